#include <fmt/format.h>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "analysis/rowkey.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

// Rows are hashed a batch ahead of their lookup so that the slots and rows a
// lookup reads, scattered over memory, are already on their way.
constexpr size_t kAhead = 16;

// Hashes the key of every row of `t` in order. Hashing runs ahead of use,
// so an error is held back until its own row is asked for: rows before it
// report their own faults first.
class KeyHashes {
 public:
  KeyHashes(const Table& t, const std::vector<size_t>& cols, std::string_view label)
      : t_(t), cols_(cols), label_(label) {}

  // The hash of row r for a prefetch; false when it is not known.
  bool Peek(size_t r, uint64_t& h) {
    while (next_ <= r && !failed_) {
      if (Error err = HashRowKey(t_.Row(next_), cols_, scratch_, ring_[next_ % kRing])) {
        Error enc = support::WrapPrefix(err, "编码对齐键失败");
        err_ = support::WrapPrefix(enc, fmt::format("{}第 {} 行", label_, next_ + 1));
        failed_ = true;
        break;
      }
      ++next_;
    }
    if (r >= next_) return false;
    h = ring_[r % kRing];
    return true;
  }
  // The hash of row r, or the error of its key. Rows are asked for in
  // increasing order, none more than kRing - 1 after the oldest still needed.
  Error At(size_t r, uint64_t& h) {
    if (!Peek(r, h)) return err_;
    return {};
  }

 private:
  static constexpr size_t kRing = kAhead * 4;
  const Table& t_;
  const std::vector<size_t>& cols_;
  std::string_view label_;
  std::string scratch_;
  uint64_t ring_[kRing] = {};
  size_t next_ = 0;
  bool failed_ = false;
  Error err_;
};

// Indexes every row's key; a repeated key is refused, since aligning it
// would silently multiply rows.
Error IndexRows(const Table& t, const std::vector<size_t>& keyCols, std::string_view label, RowIndex& index) {
  KeyHashes hashes(t, keyCols, label);
  const size_t n = t.RowCount();
  uint64_t h = 0;
  for (size_t r = 0; r < n; ++r) {
    if (r + kAhead < n && hashes.Peek(r + kAhead, h)) index.PrefetchSlot(h);
    if (Error err = hashes.At(r, h)) return err;
    if (index.Insert(static_cast<uint32_t>(r), h) >= 0) {
      return support::NewError(
          fmt::format("{}输入的对齐键在第 {} 行重复；请先显式聚合，避免隐式多对多对齐", label, r + 1));
    }
  }
  return {};
}

std::vector<size_t> NonKeyColumns(const Table& t, const std::vector<std::string>& keys) {
  std::vector<size_t> out;
  for (size_t c = 0; c < t.Width(); ++c) {
    bool isKey = false;
    for (const auto& k : keys) isKey |= t.Columns()[c] == k;
    if (!isKey) out.push_back(c);
  }
  return out;
}

}  // namespace

JoinType ParseJoinType(std::string_view text) { return support::ToLower(support::TrimSpace(text)); }

support::Result<std::string> RowKey(const Table& t, size_t row, const std::vector<size_t>& keyColumns) {
  std::string key;
  if (Error err = AppendRowKey(key, t.Row(row), keyColumns)) {
    return support::WrapPrefix(err, "编码对齐键失败");
  }
  return key;
}

support::Error JoinedRows::Plan(const Table& left, const Table& right, const AlignOptions& opts) {
  if (opts.keys.empty()) return support::NewError("对齐键不能为空");
  const std::string join = opts.join.empty() ? "full" : opts.join;
  const std::string lp = opts.leftPrefix.empty() ? "left" : opts.leftPrefix;
  const std::string rp = opts.rightPrefix.empty() ? "right" : opts.rightPrefix;
  if (lp == rp) return support::NewError("左右字段前缀不能相同");
  if (join != "full" && join != "inner" && join != "left" && join != "right") {
    return support::NewError(
        fmt::format("不支持的 join 类型 {}，可选: full, inner, left, right", support::Quote(join)));
  }
  std::vector<size_t>& leftKeys = leftKeys_;
  std::vector<size_t>& rightKeys = rightKeys_;
  for (const auto& k : opts.keys) {
    auto l = left.ColumnIndex(k);
    auto r = right.ColumnIndex(k);
    if (!l || !r) return support::NewError(fmt::format("对齐键 {} 必须同时存在于左右输入", support::Quote(k)));
    leftKeys.push_back(*l);
    rightKeys.push_back(*r);
  }

  // The left index only guards against repeated keys; its memory is
  // reused for the right one.
  RowIndex index(left, leftKeys, left.RowCount());
  if (Error err = IndexRows(left, leftKeys, "左侧", index)) return err;
  index.Reset(right, rightKeys, right.RowCount());
  if (Error err = IndexRows(right, rightKeys, "右侧", index)) return err;

  leftRest_ = NonKeyColumns(left, opts.keys);
  rightRest_ = NonKeyColumns(right, opts.keys);
  std::vector<std::string> columns = opts.keys;
  for (size_t c : leftRest_) columns.push_back(lp + "." + left.Columns()[c]);
  for (size_t c : rightRest_) columns.push_back(rp + "." + right.Columns()[c]);
  {
    std::vector<std::string> check = columns;
    if (Error err = ValidateColumns(check)) {
      return support::Wrap(err, fmt::format("对齐输出字段冲突: {}；请调整左右前缀", err.Message()));
    }
  }
  columns_ = std::move(columns);

  const bool keepLeft = join == "full" || join == "left";
  const bool keepRight = join == "full" || join == "right";
  // Room for every row of both inputs; pages beyond the rows matched are
  // never touched.
  leftRow_.reserve(left.RowCount() + (keepRight ? right.RowCount() : 0));
  rightRow_.reserve(leftRow_.capacity());
  auto emit = [&](uint32_t l, uint32_t r) {
    leftRow_.push_back(l);
    rightRow_.push_back(r);
  };
  std::vector<bool> matched(right.RowCount(), false);
  // Each lookup is prepared in three steps ahead of it: the slot, then the
  // candidate row's cells, then the bytes of its key.
  KeyHashes hashes(left, leftKeys, "左侧");
  const size_t n = left.RowCount();
  uint64_t h = 0;
  for (size_t r = 0; r < n; ++r) {
    if (r + 3 * kAhead < n && hashes.Peek(r + 3 * kAhead, h)) index.PrefetchSlot(h);
    if (r + 2 * kAhead < n && hashes.Peek(r + 2 * kAhead, h)) index.PrefetchCandidate(h);
    if (r + kAhead < n && hashes.Peek(r + kAhead, h)) index.PrefetchCandidateKey(h);
    (void)hashes.At(r, h);  // every left key was hashed while indexing
    int64_t e = index.Find(left.Row(r), leftKeys, h);
    if (e >= 0) {
      const uint32_t other = index.RowOf(static_cast<size_t>(e));
      matched[other] = true;
      emit(static_cast<uint32_t>(r), other);
    } else if (keepLeft) {
      emit(static_cast<uint32_t>(r), kNoRow);
    }
  }
  if (keepRight) {
    for (size_t r = 0; r < right.RowCount(); ++r) {
      if (!matched[r]) emit(kNoRow, static_cast<uint32_t>(r));
    }
  }
  return {};
}

void JoinedRows::FillFrom(const Table& left, const Table& right, size_t r, Value* out) const {
  const size_t nk = leftKeys_.size();
  const Value* l = leftRow_[r] == kNoRow ? nullptr : left.Row(leftRow_[r]);
  const Value* x = rightRow_[r] == kNoRow ? nullptr : right.Row(rightRow_[r]);
  for (size_t i = 0; i < nk; ++i) out[i] = l ? l[leftKeys_[i]] : x[rightKeys_[i]];
  Value* dst = out + nk;
  for (size_t i = 0; i < leftRest_.size(); ++i) dst[i] = l ? l[leftRest_[i]] : Value();
  dst += leftRest_.size();
  for (size_t i = 0; i < rightRest_.size(); ++i) dst[i] = x ? x[rightRest_[i]] : Value();
}

void JoinedRows::Fill(size_t r, Value* out) const { FillFrom(left_, right_, r, out); }

void JoinedRows::Prefetch(size_t r) const {
  if (leftRow_[r] != kNoRow) __builtin_prefetch(left_.Row(leftRow_[r]));
  if (rightRow_[r] != kNoRow) __builtin_prefetch(right_.Row(rightRow_[r]));
}

bool JoinedRows::InputsHoldFloats() const {
  for (const Table* t : {&left_, &right_}) {
    const size_t n = t->RowCount() * t->Width();
    const Value* cells = t->RowCount() ? t->Row(0) : nullptr;
    for (size_t i = 0; i < n; ++i) {
      if (cells[i].kind() == Kind::Float) return true;
    }
  }
  return false;
}

support::Result<JoinedRows> AlignRows(Table left, Table right, const AlignOptions& opts) {
  JoinedRows rows;
  if (Error err = rows.Plan(left, right, opts)) return err;
  rows.left_ = std::move(left);
  rows.right_ = std::move(right);
  return rows;
}

support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts) {
  JoinedRows rows;
  if (Error err = rows.Plan(left, right, opts)) return err;
  Table out(rows.columns_);
  out.Reserve(rows.RowCount());
  out.KeepStoresOf(left);
  out.KeepStoresOf(right);
  for (size_t r = 0; r < rows.RowCount(); ++r) rows.FillFrom(left, right, r, out.AppendEmptyRow());
  return out;
}

Result NewResult(std::string operation, JoinedRows rows, support::Json metadata) {
  Result r = NewResult(std::move(operation), Table(rows.Columns()), std::move(metadata));
  r.RowCount = rows.RowCount();
  r.Joined = std::make_shared<const JoinedRows>(std::move(rows));
  return r;
}

}  // namespace tessvar::analysis
