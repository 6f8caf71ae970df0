#include <fmt/format.h>
#include <algorithm>
#include <atomic>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "analysis/rowkey.h"
#include "support/textfmt.h"
#include "support/unicode.h"
#include "support/workers.h"

namespace tessvar::analysis {

namespace {

using support::Error;

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

// Rows per partition of the join: each partition's slots (about 16 bytes a
// key) stay in the processor's cache while its rows are indexed and probed.
constexpr size_t kPartitionRows = size_t{1} << 13;
constexpr size_t kMaxPartitions = size_t{1} << 12;

// The key hash of every row of one input, hashed on several threads. Rows
// from the first whose key cannot be encoded on are left out.
struct SideHashes {
  LargeVector<uint64_t> hash;
  size_t rows = 0;  // rows hashed: all, or those before the first failure
  Error failure;    // that row's error
};

SideHashes HashKeys(const Table& t, const std::vector<size_t>& cols, std::string_view label, size_t workers) {
  const size_t n = t.RowCount();
  SideHashes out;
  out.hash.resize(n);  // written below; not cleared first
  workers = std::max<size_t>(1, std::min(workers, n));
  std::vector<size_t> failedAt(workers, n);
  std::vector<Error> failures(workers);
  support::RunConcurrently(workers, [&](size_t k) {
    std::string scratch;
    for (size_t r = n * k / workers, end = n * (k + 1) / workers; r < end; ++r) {
      if (Error err = HashRowKey(t.Row(r), cols, scratch, out.hash[r])) {
        failedAt[k] = r;
        failures[k] = std::move(err);
        return;
      }
    }
  });
  out.rows = n;
  for (size_t k = 0; k < workers; ++k) {
    if (failedAt[k] == n) continue;
    out.rows = failedAt[k];
    Error enc = support::WrapPrefix(failures[k], "编码对齐键失败");
    out.failure = support::WrapPrefix(enc, fmt::format("{}第 {} 行", label, out.rows + 1));
    break;
  }
  return out;
}

// The rows of one input grouped by partition (the top bits of their
// hash), each partition's rows in increasing order, with their hashes.
struct Partitions {
  LargeVector<uint64_t> hash;
  LargeVector<uint32_t> row;
  std::vector<size_t> start;  // partition p is [start[p], start[p + 1])
};

Partitions Scatter(const SideHashes& side, int bits, size_t workers) {
  const size_t n = side.rows, parts = size_t{1} << bits;
  auto partOf = [bits](uint64_t h) { return bits == 0 ? size_t{0} : static_cast<size_t>(h >> (64 - bits)); };
  workers = std::max<size_t>(1, std::min(workers, n));
  // Each worker counts its stretch of rows, then writes them after the rows
  // of the stretches before it, so that every partition stays in row order.
  std::vector<size_t> at(workers * parts, 0);
  support::RunConcurrently(workers, [&](size_t k) {
    size_t* count = at.data() + k * parts;
    for (size_t r = n * k / workers, end = n * (k + 1) / workers; r < end; ++r) ++count[partOf(side.hash[r])];
  });
  Partitions out;
  out.start.resize(parts + 1);
  size_t total = 0;
  for (size_t p = 0; p < parts; ++p) {
    out.start[p] = total;
    for (size_t k = 0; k < workers; ++k) {
      const size_t c = at[k * parts + p];
      at[k * parts + p] = total;
      total += c;
    }
  }
  out.start[parts] = total;
  out.hash.resize(n);
  out.row.resize(n);
  support::RunConcurrently(workers, [&](size_t k) {
    size_t* next = at.data() + k * parts;
    for (size_t r = n * k / workers, end = n * (k + 1) / workers; r < end; ++r) {
      const uint64_t h = side.hash[r];
      const size_t i = next[partOf(h)]++;
      out.hash[i] = h;
      out.row[i] = static_cast<uint32_t>(r);
    }
  });
  return out;
}

// Indexes the rows of one partition in order; a repeated key is refused,
// since aligning it would silently multiply rows. Returns the first row
// whose key an earlier row holds, or `none`.
size_t IndexPartition(const Partitions& side, size_t p, RowIndex& index, size_t none) {
  for (size_t i = side.start[p]; i < side.start[p + 1]; ++i) {
    if (index.Insert(side.row[i], side.hash[i]) >= 0) return side.row[i];
  }
  return none;
}

// The error of one input's keys: its first repeated key or the first key
// that cannot be encoded, whichever row comes first.
Error SideError(const SideHashes& side, size_t repeatedAt, std::string_view label) {
  if (repeatedAt < side.rows) {
    return support::NewError(
        fmt::format("{}输入的对齐键在第 {} 行重复；请先显式聚合，避免隐式多对多对齐", label, repeatedAt + 1));
  }
  return side.failure;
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

JoinType ParseJoinType(std::string_view text) { return JoinType(support::ToLower(support::TrimSpace(text))); }

support::Result<std::string> RowKey(const Table& t, size_t row, const std::vector<size_t>& keyColumns) {
  std::string key;
  if (Error err = AppendRowKey(key, t.Row(row), keyColumns)) {
    return support::WrapPrefix(err, "编码对齐键失败");
  }
  return key;
}

support::Error JoinedRows::Plan(const Table& left, const Table& right, const AlignOptions& opts, size_t threadsToUse,
                                size_t partitionRows) {
  if (opts.keys.empty()) return support::NewError("对齐键不能为空");
  const std::string lp = opts.leftPrefix.empty() ? "left" : opts.leftPrefix;
  const std::string rp = opts.rightPrefix.empty() ? "right" : opts.rightPrefix;
  if (lp == rp) return support::NewError("左右字段前缀不能相同");
  if (!opts.join.known()) {
    return support::NewError(
        fmt::format("不支持的 join 类型 {}，可选: full, inner, left, right", support::Quote(opts.join.text())));
  }
  const Join join = opts.join.value();
  std::vector<size_t>& leftKeys = leftKeys_;
  std::vector<size_t>& rightKeys = rightKeys_;
  for (const auto& k : opts.keys) {
    auto l = left.ColumnIndex(k);
    auto r = right.ColumnIndex(k);
    if (!l || !r) return support::NewError(fmt::format("对齐键 {} 必须同时存在于左右输入", support::Quote(k)));
    leftKeys.push_back(*l);
    rightKeys.push_back(*r);
  }

  // Both inputs are split by key hash into partitions whose index fits the
  // cache, and the partitions are indexed and probed on several threads. The
  // left index only guards against repeated keys; each partition's memory is
  // reused for the right one.
  const size_t threads = threadsToUse ? threadsToUse : ProcessorsToUse();
  const size_t partRows = partitionRows ? partitionRows : kPartitionRows;
  const size_t most = std::max(left.RowCount(), right.RowCount());
  const size_t wantParts = std::min(kMaxPartitions, (most + partRows - 1) / partRows);
  int bits = 0;
  while ((size_t{1} << bits) < wantParts) ++bits;
  const size_t parts = size_t{1} << bits;
  const size_t workers = std::max<size_t>(1, std::min(threads, (most + partRows - 1) / partRows));
  const SideHashes lh = HashKeys(left, leftKeys, "左侧", workers);
  const SideHashes rh = HashKeys(right, rightKeys, "右侧", workers);
  const Partitions leftParts = Scatter(lh, bits, workers);
  const Partitions rightParts = Scatter(rh, bits, workers);

  // Per left row the right row it meets (kNoRow for none); per right row
  // whether a left row met it. Every cell is written by the one partition
  // that holds its row.
  LargeVector<uint32_t> meets(lh.rows);
  std::vector<uint8_t> matched(right.RowCount(), 0);
  std::vector<size_t> leftRepeat(workers, lh.rows), rightRepeat(workers, rh.rows);
  std::atomic<size_t> nextPart{0};
  support::RunConcurrently(workers, [&](size_t k) {
    try {
      RowIndex index(left, leftKeys, 0);
      // Each lookup is prepared ahead of it: the rows' cells, then the bytes
      // of their keys (matching the 1M x 1M inner join of bench/analyze on
      // two processors: 0.27 s with this, 0.35 s without).
      constexpr size_t kAhead = 16;
      for (size_t p = nextPart++; p < parts; p = nextPart++) {
        index.Reset(left, leftKeys, leftParts.start[p + 1] - leftParts.start[p]);
        leftRepeat[k] = std::min(leftRepeat[k], IndexPartition(leftParts, p, index, lh.rows));
        index.Reset(right, rightKeys, rightParts.start[p + 1] - rightParts.start[p]);
        rightRepeat[k] = std::min(rightRepeat[k], IndexPartition(rightParts, p, index, rh.rows));
        const size_t from = leftParts.start[p], to = leftParts.start[p + 1];
        for (size_t i = from; i < to; ++i) {
          if (i + 2 * kAhead < to) {
            __builtin_prefetch(left.Row(leftParts.row[i + 2 * kAhead]));
            index.PrefetchCandidate(leftParts.hash[i + 2 * kAhead]);
          }
          if (i + kAhead < to) {
            const Value* ahead = left.Row(leftParts.row[i + kAhead]);
            for (size_t c : leftKeys) ahead[c].Prefetch();
            index.PrefetchCandidateKey(leftParts.hash[i + kAhead]);
          }
          const uint32_t l = leftParts.row[i];
          const int64_t e = index.Find(left.Row(l), leftKeys, leftParts.hash[i]);
          uint32_t other = kNoRow;
          if (e >= 0) {
            other = index.RowOf(static_cast<size_t>(e));
            matched[other] = 1;
          }
          meets[l] = other;
        }
      }
    } catch (...) {
      nextPart = parts;  // the other threads stop at their next partition
      throw;
    }
  });
  // The first fault by row wins, the left input's before the right one's.
  if (Error err = SideError(lh, *std::min_element(leftRepeat.begin(), leftRepeat.end()), "左侧")) return err;
  if (Error err = SideError(rh, *std::min_element(rightRepeat.begin(), rightRepeat.end()), "右侧")) return err;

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

  const bool keepLeft = join == Join::Full || join == Join::Left;
  const bool keepRight = join == Join::Full || join == Join::Right;
  // Room for every row of both inputs; pages beyond the rows matched are
  // never touched.
  leftRow_.reserve(left.RowCount() + (keepRight ? right.RowCount() : 0));
  rightRow_.reserve(leftRow_.capacity());
  auto emit = [&](uint32_t l, uint32_t r) {
    leftRow_.push_back(l);
    rightRow_.push_back(r);
  };
  // Left rows in their order, then the right rows no left row met.
  for (size_t l = 0; l < left.RowCount(); ++l) {
    if (meets[l] != kNoRow) {
      emit(static_cast<uint32_t>(l), meets[l]);
    } else if (keepLeft) {
      emit(static_cast<uint32_t>(l), kNoRow);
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

support::Result<JoinedRows> JoinedRows::Match(const Table& left, const Table& right, const AlignOptions& opts,
                                              size_t threads, size_t partitionRows) {
  JoinedRows rows;
  if (Error err = rows.Plan(left, right, opts, threads, partitionRows)) return err;
  return rows;
}

void JoinedRows::Hold(Table left, Table right) {
  left_ = std::move(left);
  right_ = std::move(right);
}

support::Result<JoinedRows> AlignRows(Table left, Table right, const AlignOptions& opts, size_t threads,
                                      size_t partitionRows) {
  auto rows = JoinedRows::Match(left, right, opts, threads, partitionRows);
  if (!rows.ok()) return rows.error();
  rows->Hold(std::move(left), std::move(right));
  return rows;
}

support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts) {
  auto rows = JoinedRows::Match(left, right, opts, 0, 0);
  if (!rows.ok()) return rows.error();
  Table out(rows->Columns());
  out.Reserve(rows->RowCount());
  out.KeepStoresOf(left);
  out.KeepStoresOf(right);
  for (size_t r = 0; r < rows->RowCount(); ++r) rows->FillFrom(left, right, r, out.AppendEmptyRow());
  return out;
}

}  // namespace tessvar::analysis
