#include <fmt/format.h>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "analysis/rowkey.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

// Indexes every row's key; a repeated key is refused, since aligning it
// would silently multiply rows.
Error IndexRows(const Table& t, const std::vector<size_t>& keyCols, std::string_view label, RowIndex& index) {
  std::string key;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    key.clear();
    if (Error err = AppendRowKey(key, t.Row(r), keyCols)) {
      Error enc = support::WrapPrefix(err, "编码对齐键失败");
      return support::WrapPrefix(enc, fmt::format("{}第 {} 行", label, r + 1));
    }
    if (index.Insert(key, static_cast<uint32_t>(r)) >= 0) {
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

support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts) {
  if (opts.keys.empty()) return support::NewError("对齐键不能为空");
  const std::string join = opts.join.empty() ? "full" : opts.join;
  const std::string lp = opts.leftPrefix.empty() ? "left" : opts.leftPrefix;
  const std::string rp = opts.rightPrefix.empty() ? "right" : opts.rightPrefix;
  if (lp == rp) return support::NewError("左右字段前缀不能相同");
  if (join != "full" && join != "inner" && join != "left" && join != "right") {
    return support::NewError(
        fmt::format("不支持的 join 类型 {}，可选: full, inner, left, right", support::Quote(join)));
  }
  std::vector<size_t> leftKeys, rightKeys;
  for (const auto& k : opts.keys) {
    auto l = left.ColumnIndex(k);
    auto r = right.ColumnIndex(k);
    if (!l || !r) return support::NewError(fmt::format("对齐键 {} 必须同时存在于左右输入", support::Quote(k)));
    leftKeys.push_back(*l);
    rightKeys.push_back(*r);
  }

  // The left index only guards against repeated keys.
  {
    RowIndex leftIndex(left, leftKeys);
    if (Error err = IndexRows(left, leftKeys, "左侧", leftIndex)) return err;
  }
  RowIndex rightIndex(right, rightKeys);
  if (Error err = IndexRows(right, rightKeys, "右侧", rightIndex)) return err;

  const std::vector<size_t> leftRest = NonKeyColumns(left, opts.keys);
  const std::vector<size_t> rightRest = NonKeyColumns(right, opts.keys);
  std::vector<std::string> columns = opts.keys;
  for (size_t c : leftRest) columns.push_back(lp + "." + left.Columns()[c]);
  for (size_t c : rightRest) columns.push_back(rp + "." + right.Columns()[c]);
  {
    std::vector<std::string> check = columns;
    if (Error err = ValidateColumns(check)) {
      return support::Wrap(err, fmt::format("对齐输出字段冲突: {}；请调整左右前缀", err.Message()));
    }
  }

  const size_t nk = opts.keys.size();
  Table out(std::move(columns));
  // Room for every row of both inputs; pages beyond the rows emitted are
  // never touched.
  out.Reserve(left.RowCount() + right.RowCount());
  out.KeepStoresOf(left);
  out.KeepStoresOf(right);
  auto emit = [&](const Value* l, const Value* r) {
    Value* row = out.AppendEmptyRow();
    for (size_t i = 0; i < nk; ++i) row[i] = l ? l[leftKeys[i]] : r[rightKeys[i]];
    if (l) {
      for (size_t i = 0; i < leftRest.size(); ++i) row[nk + i] = l[leftRest[i]];
    }
    if (r) {
      Value* dst = row + nk + leftRest.size();
      for (size_t i = 0; i < rightRest.size(); ++i) dst[i] = r[rightRest[i]];
    }
  };

  const bool keepLeft = join == "full" || join == "left";
  const bool keepRight = join == "full" || join == "right";
  std::vector<bool> matched(right.RowCount(), false);
  std::string key;
  for (size_t r = 0; r < left.RowCount(); ++r) {
    key.clear();
    (void)AppendRowKey(key, left.Row(r), leftKeys);  // encoded once already while indexing
    int64_t other = rightIndex.Find(key);
    if (other >= 0) {
      matched[static_cast<size_t>(other)] = true;
      emit(left.Row(r), right.Row(static_cast<size_t>(other)));
    } else if (keepLeft) {
      emit(left.Row(r), nullptr);
    }
  }
  if (keepRight) {
    for (size_t r = 0; r < right.RowCount(); ++r) {
      if (!matched[r]) emit(nullptr, right.Row(r));
    }
  }
  return out;
}

}  // namespace tessvar::analysis
