#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "analysis/rowkey.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

struct RankedRow {
  double value;    // 0 when null
  uint32_t index;  // position in the input table
  bool isNull;
};

}  // namespace

support::Result<Table> TopN(const Table& t, const std::vector<std::string>& groupBy, const std::string& valueField,
                            int64_t limit, SortOrder order, std::string rankField, const std::string& shareField) {
  auto vc = t.ColumnIndex(valueField);
  if (!vc) return support::NewError(fmt::format("排序字段 {} 不存在", support::Quote(valueField)));
  std::vector<size_t> groupCols;
  for (const auto& g : groupBy) {
    auto c = t.ColumnIndex(g);
    if (!c) return support::NewError(fmt::format("分组字段 {} 不存在", support::Quote(g)));
    groupCols.push_back(*c);
  }
  if (limit < 1) return support::NewError("limit 必须大于 0");
  if (order.empty()) order = "desc";
  if (order != "desc" && order != "asc") {
    return support::NewError(fmt::format("不支持的排序方式 {}，可选: desc, asc", support::Quote(order)));
  }
  if (rankField.empty()) rankField = "rank";
  if (t.HasColumn(rankField)) {
    return support::NewError(fmt::format("排名输出字段 {} 已存在；请使用新字段名", support::Quote(rankField)));
  }
  const bool withShare = !support::TrimSpace(shareField).empty();
  if (withShare) {
    if (shareField == rankField) return support::NewError("排名字段和占比字段不能相同");
    if (t.HasColumn(shareField)) {
      return support::NewError(fmt::format("占比输出字段 {} 已存在；请使用新字段名", support::Quote(shareField)));
    }
  }

  // Partitions in order of first appearance.
  const size_t n = t.RowCount();
  KeyIndex groups(std::min<size_t>(n, 1 << 16));
  std::vector<uint32_t> groupOf(n);
  std::vector<RankedRow> ranked(n);
  std::vector<size_t> groupSize;
  std::string key;
  for (size_t r = 0; r < n; ++r) {
    const Value* row = t.Row(r);
    key.clear();
    if (Error err = AppendRowKey(key, row, groupCols)) {
      Error enc = support::WrapPrefix(err, "编码对齐键失败");
      return support::WrapPrefix(enc, fmt::format("第 {} 行", r + 1));
    }
    int64_t g = groups.Insert(key, static_cast<uint32_t>(groupSize.size()));
    if (g < 0) {
      g = static_cast<int64_t>(groupSize.size());
      groupSize.push_back(0);
    }
    auto num = NumericValue(row[*vc]);
    if (!num) {
      return support::WrapPrefix(num.error(), fmt::format("第 {} 行字段 {}", r + 1, support::Quote(valueField)));
    }
    groupOf[r] = static_cast<uint32_t>(g);
    ++groupSize[static_cast<size_t>(g)];
    ranked[r] = RankedRow{num->value, static_cast<uint32_t>(r), num->isNull};
  }

  // Lay the partitions out one after another, each in input order.
  std::vector<size_t> start(groupSize.size() + 1, 0);
  for (size_t g = 0; g < groupSize.size(); ++g) start[g + 1] = start[g] + groupSize[g];
  std::vector<RankedRow> parts(n);
  {
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t r = 0; r < n; ++r) parts[fill[groupOf[r]]++] = ranked[r];
  }
  std::vector<uint32_t>().swap(groupOf);
  std::vector<RankedRow>().swap(ranked);

  const bool asc = order == "asc";
  // Non-null values first; equal values keep input order; then by value.
  // The index decides every tie, so this is a strict total order.
  auto before = [asc](const RankedRow& a, const RankedRow& b) {
    if (a.isNull != b.isNull) return !a.isNull;
    if (a.value == b.value) return a.index < b.index;
    return asc ? a.value < b.value : a.value > b.value;
  };

  std::vector<std::string> columns = AppendColumn(t.Columns(), rankField);
  if (withShare) columns = AppendColumn(columns, shareField);
  Table out(std::move(columns));
  out.KeepStoresOf(t);
  auto store = std::make_shared<Store>();
  const size_t w = t.Width();
  for (size_t g = 0; g < groupSize.size(); ++g) {
    RankedRow* first = parts.data() + start[g];
    RankedRow* last = parts.data() + start[g + 1];
    double sum = 0;
    for (RankedRow* p = first; p != last; ++p) {
      if (p->isNull) continue;
      sum += p->value;
      if (!std::isfinite(sum)) {
        return support::NewError(fmt::format("分组 {} 的数值合计不是有限数值", groups.KeyAt(g)));
      }
    }
    const size_t keep = std::min<size_t>(static_cast<size_t>(last - first), static_cast<uint64_t>(limit));
    std::partial_sort(first, first + keep, last, before);
    for (size_t k = 0; k < keep; ++k) {
      const RankedRow& rr = first[k];
      Value* row = out.AppendEmptyRow();
      const Value* in = t.Row(rr.index);
      std::copy(in, in + w, row);
      row[w] = Value::Int(static_cast<int64_t>(k + 1));
      if (withShare && !rr.isNull && sum != 0) row[w + 1] = store->Float(rr.value / sum);
    }
  }
  out.KeepStore(std::move(store));
  return out;
}

}  // namespace tessvar::analysis
