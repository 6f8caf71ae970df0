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

  const bool asc = order == "asc";
  // Non-null values first; equal values keep input order; then by value.
  // The index decides every tie, so this is a strict total order.
  auto before = [asc](const RankedRow& a, const RankedRow& b) {
    if (a.isNull != b.isNull) return !a.isNull;
    if (a.value == b.value) return a.index < b.index;
    return asc ? a.value < b.value : a.value > b.value;
  };

  // One pass keeps, for each partition (in order of first appearance), its
  // total in input order and its `limit` first rows in a heap whose top is
  // the last of them; rows outside every heap are never stored.
  struct Group {
    double sum = 0;
    std::vector<RankedRow> best;
  };
  const size_t n = t.RowCount();
  const size_t keepMax = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(limit), n));
  RowIndex groups(t, groupCols, std::min<size_t>(n, 1 << 12));
  std::vector<Group> parts;
  std::string scratch;
  for (size_t r = 0; r < n; ++r) {
    const Value* row = t.Row(r);
    uint64_t h = 0;
    if (Error err = HashRowKey(row, groupCols, scratch, h)) {
      Error enc = support::WrapPrefix(err, "编码对齐键失败");
      return support::WrapPrefix(enc, fmt::format("第 {} 行", r + 1));
    }
    int64_t g = groups.Insert(static_cast<uint32_t>(r), h);
    if (g < 0) {
      g = static_cast<int64_t>(parts.size());
      parts.emplace_back();
    }
    auto num = NumericValue(row[*vc]);
    if (!num) {
      return support::WrapPrefix(num.error(), fmt::format("第 {} 行字段 {}", r + 1, support::Quote(valueField)));
    }
    Group& part = parts[static_cast<size_t>(g)];
    if (!num->isNull) part.sum += num->value;
    const RankedRow rr{num->value, static_cast<uint32_t>(r), num->isNull};
    if (part.best.size() < keepMax) {
      part.best.push_back(rr);
      std::push_heap(part.best.begin(), part.best.end(), before);
    } else if (before(rr, part.best.front())) {
      std::pop_heap(part.best.begin(), part.best.end(), before);
      part.best.back() = rr;
      std::push_heap(part.best.begin(), part.best.end(), before);
    }
  }

  std::vector<std::string> columns = AppendColumn(t.Columns(), rankField);
  if (withShare) columns = AppendColumn(columns, shareField);
  Table out(std::move(columns));
  out.KeepStoresOf(t);
  auto store = std::make_shared<Store>();
  const size_t w = t.Width();
  for (size_t g = 0; g < parts.size(); ++g) {
    // Values are finite, so a total that stops being finite stays so.
    if (!std::isfinite(parts[g].sum)) {
      std::string key;
      (void)AppendRowKey(key, t.Row(groups.RowOf(g)), groupCols);  // hashed above, so encodable
      return support::NewError(fmt::format("分组 {} 的数值合计不是有限数值", key));
    }
  }
  for (Group& part : parts) {
    std::sort_heap(part.best.begin(), part.best.end(), before);
    const double sum = part.sum;
    for (size_t k = 0; k < part.best.size(); ++k) {
      const RankedRow& rr = part.best[k];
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
