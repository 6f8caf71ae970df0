#include "analysis/rowkey.h"

#include <bit>
#include <cstring>

#include "analysis/internal.h"
#include "support/unicode.h"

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

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ULL;

uint64_t MixWord(uint64_t h, uint64_t w) {
  h = (h ^ w) * kMul;
  return h ^ (h >> 29);
}

uint64_t Finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Eight bytes at a time; the length goes in so that a shorter text padded
// with zero bytes does not collide with a longer one by construction.
uint64_t HashBytes(uint64_t h, std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  h = MixWord(h, n);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = MixWord(h, w);
  }
  if (n) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = MixWord(h, w);
  }
  return h;
}

// Cell classes whose members can encode alike; cells of different classes
// never do (a text encodes with a quote, a list with a bracket, null and
// the booleans as their words, every number as a number).
// A text that is not UTF-8 has each stray byte written as \ufffd, so texts
// of other bytes can encode alike: it is hashed and compared by its encoding,
// which no UTF-8 text's encoding equals.
enum : uint64_t {
  kClassNull = 1,
  kClassBool = 2,
  kClassText = 3,
  kClassNumber = 4,
  kClassList = 5,
  kClassMendedText = 6
};

// Whether the text is UTF-8, quickly for the common ASCII text.
bool IsUtf8Text(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ULL) return support::IsValidUtf8(s);
  }
  for (; n > 0; ++p, --n) {
    if (static_cast<unsigned char>(*p) >= 0x80) return support::IsValidUtf8(s);
  }
  return true;
}

bool EncodedAsNumber(Kind k) { return k == Kind::Number || k == Kind::Int || k == Kind::Float; }

}  // namespace

support::Error HashRowKey(const Value* row, const std::vector<size_t>& keyColumns, std::string& scratch,
                          uint64_t& out) {
  uint64_t h = keyColumns.size();
  for (size_t c : keyColumns) {
    const Value v = row[c];
    switch (v.kind()) {
      case Kind::Null: h = MixWord(h, kClassNull); break;
      case Kind::Bool: h = MixWord(h, kClassBool << 8 | (v.boolValue() ? 1 : 0)); break;
      case Kind::Text:
        if (IsUtf8Text(v.text())) {
          h = HashBytes(MixWord(h, kClassText), v.text());
          break;
        }
        scratch.clear();
        AppendJsonString(scratch, v.text());
        h = HashBytes(MixWord(h, kClassMendedText), scratch);
        break;
      case Kind::Number: h = HashBytes(MixWord(h, kClassNumber), v.text()); break;
      case Kind::Int:
      case Kind::Float:
      case Kind::List:
        // Hashed by their encoding, which a literal written alike shares.
        scratch.clear();
        if (support::Error err = AppendValueJson(scratch, v)) return err;
        h = HashBytes(MixWord(h, v.kind() == Kind::List ? kClassList : kClassNumber), scratch);
        break;
    }
  }
  out = Finish(h);
  return {};
}

bool SameRowKey(const Value* a, const std::vector<size_t>& aColumns, const Value* b,
                const std::vector<size_t>& bColumns, std::string& scratchA, std::string& scratchB) {
  for (size_t i = 0; i < aColumns.size(); ++i) {
    const Value x = a[aColumns[i]];
    const Value y = b[bColumns[i]];
    if (x == y) continue;  // the same cell, or the same immediate value
    const Kind kx = x.kind();
    const Kind ky = y.kind();
    if (kx == Kind::Text || ky == Kind::Text || (kx == Kind::Number && ky == Kind::Number)) {
      if (kx != ky) return false;
      if (x.text() == y.text()) continue;
      if (kx == Kind::Number || IsUtf8Text(x.text()) || IsUtf8Text(y.text())) return false;
      scratchA.clear();
      scratchB.clear();
      AppendJsonString(scratchA, x.text());
      AppendJsonString(scratchB, y.text());
      if (scratchA != scratchB) return false;
      continue;
    }
    const bool listX = kx == Kind::List;
    const bool listY = ky == Kind::List;
    if (!(listX && listY) && !(EncodedAsNumber(kx) && EncodedAsNumber(ky))) return false;
    scratchA.clear();
    scratchB.clear();
    // Keys in an index were encoded once when hashed, so these cannot fail.
    (void)AppendValueJson(scratchA, x);
    (void)AppendValueJson(scratchB, y);
    if (scratchA != scratchB) return false;
  }
  return true;
}

RowIndex::RowIndex(const Table& t, const std::vector<size_t>& keyColumns, size_t capacity) {
  Reset(t, keyColumns, capacity);
}

void RowIndex::Reset(const Table& t, const std::vector<size_t>& keyColumns, size_t capacity) {
  table_ = &t;
  cols_ = &keyColumns;
  size_t slots = std::bit_ceil(std::max<size_t>(16, capacity * 2));
  slots_.assign(slots, 0);
  mask_ = slots - 1;
  rows_.clear();
  listed_ = false;
  size_ = 0;
}

size_t RowIndex::FirstCandidate(uint64_t h) const {
  const uint64_t tag = h >> 32;
  size_t i = h & mask_;
  while (slots_[i] != 0 && (slots_[i] >> 32) != tag) i = (i + 1) & mask_;
  return i;
}

void RowIndex::PrefetchCandidate(uint64_t h) const {
  uint64_t s = slots_[FirstCandidate(h)];
  if (s != 0) __builtin_prefetch(table_->Row(RowOf((s & 0xFFFFFFFFu) - 1)));
}

void RowIndex::PrefetchCandidateKey(uint64_t h) const {
  uint64_t s = slots_[FirstCandidate(h)];
  if (s == 0) return;
  const Value* row = table_->Row(RowOf((s & 0xFFFFFFFFu) - 1));
  for (size_t c : *cols_) row[c].Prefetch();
}

int64_t RowIndex::Find(const Value* other, const std::vector<size_t>& otherColumns, uint64_t h) const {
  const uint64_t tag = h >> 32;
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    const uint64_t s = slots_[i];
    if (s == 0) return -1;
    if ((s >> 32) != tag) continue;
    const size_t e = (s & 0xFFFFFFFFu) - 1;
    if (SameRowKey(table_->Row(RowOf(e)), *cols_, other, otherColumns, scratchA_, scratchB_)) {
      return static_cast<int64_t>(e);
    }
  }
}

void RowIndex::Grow() {
  std::vector<uint64_t> old(slots_.size() * 2, 0);
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  std::string scratch;
  for (uint64_t s : old) {
    if (s == 0) continue;
    uint64_t h = 0;
    // Hashed once already when inserted, so this cannot fail.
    (void)HashRowKey(table_->Row(RowOf((s & 0xFFFFFFFFu) - 1)), *cols_, scratch, h);
    size_t i = h & mask_;
    while (slots_[i] != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

int64_t RowIndex::Insert(uint32_t row, uint64_t h) {
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const int64_t have = Find(table_->Row(row), *cols_, h);
  if (have >= 0) return have;
  size_t i = h & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  if (!listed_ && row != size_) {
    // The first entry held by a row of another number: list them all.
    listed_ = true;
    rows_.reserve(std::max<size_t>(16, size_ * 2));
    for (size_t e = 0; e < size_; ++e) rows_.push_back(static_cast<uint32_t>(e));
  }
  if (listed_) rows_.push_back(row);
  ++size_;
  slots_[i] = (h >> 32 << 32) | size_;
  return -1;
}

}  // namespace tessvar::analysis
