#include "analysis/rowkey.h"

#include <bit>
#include <functional>

#include "analysis/internal.h"

namespace tessvar::analysis {

support::Error AppendRowKey(std::string& out, const Value* row, const std::vector<size_t>& keyColumns) {
  out.push_back('[');
  for (size_t i = 0; i < keyColumns.size(); ++i) {
    if (i) out.push_back(',');
    if (support::Error err = AppendValueJson(out, row[keyColumns[i]])) return err;
  }
  out.push_back(']');
  return {};
}

RowIndex::RowIndex(const Table& t, const std::vector<size_t>& keyColumns) : table_(t), cols_(keyColumns) {
  size_t slots = std::bit_ceil(std::max<size_t>(16, t.RowCount() * 2));
  slots_.assign(slots, 0);
  mask_ = slots - 1;
}

size_t RowIndex::Probe(std::string_view key, uint64_t h, bool& found) const {
  const uint64_t tag = h >> 32;
  size_t i = h & mask_;
  for (;; i = (i + 1) & mask_) {
    uint64_t s = slots_[i];
    if (s == 0) {
      found = false;
      return i;
    }
    if ((s >> 32) != tag) continue;
    scratch_.clear();
    // Every indexed row's key encoded once already, so this cannot fail.
    (void)AppendRowKey(scratch_, table_.Row((s & 0xFFFFFFFFu) - 1), cols_);
    if (scratch_ == key) {
      found = true;
      return i;
    }
  }
}

int64_t RowIndex::Insert(std::string_view key, uint32_t row) {
  uint64_t h = HashKey(key);
  bool found = false;
  size_t i = Probe(key, h, found);
  if (found) return static_cast<int64_t>(slots_[i] & 0xFFFFFFFFu) - 1;
  slots_[i] = (h >> 32 << 32) | (static_cast<uint64_t>(row) + 1);
  return -1;
}

int64_t RowIndex::Find(std::string_view key) const {
  bool found = false;
  size_t i = Probe(key, HashKey(key), found);
  return found ? static_cast<int64_t>(slots_[i] & 0xFFFFFFFFu) - 1 : int64_t{-1};
}

KeyIndex::KeyIndex(size_t capacity) {
  size_t slots = std::bit_ceil(std::max<size_t>(16, capacity * 2));
  slots_.assign(slots, 0);
  tags_.assign(slots, 0);
  mask_ = slots - 1;
  offsets_.reserve(capacity + 1);
  ids_.reserve(capacity);
}

uint64_t HashKey(std::string_view key) {
  uint64_t h = std::hash<std::string_view>{}(key);
  // Mix so that both the slot bits and the tag bits spread.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

size_t KeyIndex::Probe(std::string_view key, uint64_t h, bool& found) const {
  const auto tag = static_cast<uint32_t>(h >> 32);
  size_t i = h & mask_;
  for (;;) {
    uint32_t s = slots_[i];
    if (s == 0) {
      found = false;
      return i;
    }
    if (tags_[i] == tag && KeyAt(s - 1) == key) {
      found = true;
      return i;
    }
    i = (i + 1) & mask_;
  }
}

void KeyIndex::Grow() {
  std::vector<uint32_t> old = std::move(slots_);
  size_t slots = old.size() * 2;
  slots_.assign(slots, 0);
  tags_.assign(slots, 0);
  mask_ = slots - 1;
  for (uint32_t s : old) {
    if (s == 0) continue;
    uint64_t h = HashKey(KeyAt(s - 1));
    size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = s;
    tags_[i] = static_cast<uint32_t>(h >> 32);
  }
}

int64_t KeyIndex::Insert(std::string_view key, uint32_t id) {
  if ((ids_.size() + 1) * 2 > slots_.size()) Grow();
  uint64_t h = HashKey(key);
  bool found = false;
  size_t i = Probe(key, h, found);
  if (found) return ids_[slots_[i] - 1];
  bytes_.append(key);
  offsets_.push_back(bytes_.size());
  ids_.push_back(id);
  slots_[i] = static_cast<uint32_t>(ids_.size());
  tags_[i] = static_cast<uint32_t>(h >> 32);
  return -1;
}

int64_t KeyIndex::Find(std::string_view key) const {
  bool found = false;
  size_t i = Probe(key, HashKey(key), found);
  return found ? static_cast<int64_t>(ids_[slots_[i] - 1]) : int64_t{-1};
}

}  // namespace tessvar::analysis
