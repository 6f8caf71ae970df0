// The card's chart reply as a batch result: named columns with their roles,
// rows in column order with the server's number literals, the client-side
// re-sort, the page, and the values raw, formatted or both.
#include <sstream>

#include <fmt/format.h>

#include "cmdcore/metric/batch/batch.h"
#include "cmdcore/metric/query/results.h"
#include "cmdcore/metric/shared/chartreply.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/output/numfmt.h"
#include "cmdcore/output/output.h"
#include "render/cell.h"
#include "render/tabular.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::LiteralValue;
using support::Result;

namespace {

using Kind = LiteralValue::Kind;
using batchRow = std::vector<LiteralValue>;

// Turns a field list into columns that all carry the given role, in list order. With `required`
// false, a null or absent list and an empty array all give zero columns. With it true, each of
// those three is an error, so a grouping the item asked for cannot vanish unnoticed.
Result<std::vector<metricBatchColumn>> metricBatchColumns(const LiteralValue* fields, std::string_view role,
                                                          bool required) {
  std::vector<metricBatchColumn> out;
  if (!required && (fields == nullptr || fields->isNull())) return out;
  if (fields == nullptr || fields->kind() != Kind::Array || (required && fields->items().empty())) {
    return support::NewError(fmt::format("{}Fields 缺失或类型无效", role));
  }
  for (const LiteralValue& el : fields->items()) {
    if (el.kind() != Kind::Object) return support::NewError(fmt::format("{}Fields 元素必须为对象", role));
    std::string name = metricChartLabel(el, kChartColumnNameKeys);
    if (name.empty()) return support::NewError(fmt::format("{}Fields 列名缺失", role));
    out.push_back(metricBatchColumn{std::move(name), std::string(role)});
  }
  return out;
}

// Metric headers get no optional case: a result needs at least one metric column, so an absent or
// empty list is an error. Each group yields one column, so the number of groups becomes the width
// that `metricBatchRows` demands of every value row.
Result<std::vector<metricBatchColumn>> metricBatchCardMetricColumns(const LiteralValue* groups) {
  if (groups == nullptr || groups->kind() != Kind::Array || groups->items().empty()) {
    return support::NewError("指标列头缺失或类型无效");
  }
  std::vector<metricBatchColumn> out;
  for (const LiteralValue& group : groups->items()) {
    if (group.kind() != Kind::Array || group.items().empty()) return support::NewError("指标列头元素必须为非空数组");
    // The metric's own header is the last cell of its group; a parent
    // header stands before it.
    std::string name = metricChartPathLabel(group, kChartColumnNameKeys);
    if (name.empty()) return support::NewError("指标列名缺失");
    out.push_back(metricBatchColumn{std::move(name), "metric"});
  }
  return out;
}

// Checks each row against `width`, the column count derived from the headers, so a cell's index
// can later stand for its column. One row of another length fails the whole reply instead of being
// padded or cut.
Result<std::vector<batchRow>> metricBatchRows(const LiteralValue* rows, size_t width, bool dimension) {
  std::vector<batchRow> out;
  // Absent rows are fine only when there are no columns to fill, as for a card without dimensions.
  // Once a column exists, missing rows are an error.
  if ((rows == nullptr || rows->isNull()) && width == 0) return out;
  if (rows == nullptr || rows->kind() != Kind::Array) return support::NewError("数据行缺失或类型无效");
  out.reserve(rows->items().size());
  for (const LiteralValue& row : rows->items()) {
    if (row.kind() != Kind::Array || row.items().size() != width) return support::NewError("数据行列数与字段不一致");
    batchRow cells;
    cells.reserve(width);
    for (const LiteralValue& cell : row.items()) {
      // A cell may be a bare scalar or an object wrapping one: {"title": "East"} in a dimension
      // row gives "East", {"v": 12.50} in a metric row gives 12.50. A null scalar passes; an array
      // or object is refused even when it was found inside the wrapper.
      const LiteralValue* value = &cell;
      if (cell.kind() == Kind::Object) {
        value = cell.find(dimension ? "title" : "v");
        if (value == nullptr) return support::NewError("数据单元格缺少值（维度 title / 指标 v）");
      }
      if (value->kind() == Kind::Array || value->kind() == Kind::Object) {
        return support::NewError("数据单元格类型无效");
      }
      cells.push_back(*value);
    }
    out.push_back(std::move(cells));
  }
  return out;
}

// Stable sort of the rows by the ascending column, else descending by the
// other, through the table sort (numbers compare as numbers, else as text).
void batchSortRows(std::vector<batchRow>& rows, const std::vector<std::string>& names, std::string_view asc,
                   std::string_view desc) {
  // The table is scaffolding for the shared sort. The real rows stay in `rows` until the new order
  // is known, and only their cells are copied into it.
  render::TabularData table;
  table.Headers = names;
  // One empty entry per row keeps `Rows` as long as `RawRows`.
  table.Rows.assign(rows.size(), {});
  table.RawRows.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<render::Cell> cells;
    cells.reserve(rows[i].size() + 1);
    for (const LiteralValue& v : rows[i]) cells.push_back(render::Cell::FromLiteral(v));
    // Past the named columns: the row's position, to carry the order back.
    cells.push_back(render::Cell::Int64(static_cast<int64_t>(i)));
    table.RawRows.push_back(std::move(cells));
  }
  table.SortRows = table.RawRows;
  std::ostringstream notices;  // no column selection: nothing is noted
  (void)output::applyOutputTransforms(table, asc, desc, 0, {}, notices);
  std::vector<batchRow> sorted;
  sorted.reserve(rows.size());
  // The last cell of each sorted row is its former index. Rows holding 30, 10, 20 sorted ascending
  // come back with the indices 1, 2, 0, and the originals are moved out in that order. Each index
  // must occur once, as a row moved twice would arrive empty.
  for (const auto& cells : table.RawRows)
    sorted.push_back(std::move(rows[static_cast<size_t>(cells.back().int64Value())]));
  rows = std::move(sorted);
}

}  // namespace

// Blank input means raw. "both" is matched here, ignoring case and outer spaces, before the rest
// goes to the output package's own normalizer. That normalizer's error is replaced so that the
// message lists all three choices.
Result<std::string> normalizeMetricBatchValueFormat(std::string_view value) {
  if (support::IsBlank(value)) return std::string("raw");
  if (support::EqualFold(support::TrimSpace(value), "both")) return std::string("both");
  if (auto format = output::normalizeValueFormat(value); format.ok()) return format;
  return support::NewError(fmt::format("valueFormat 仅支持 formatted、raw 或 both，当前为 {}", support::Quote(value)));
}

// Tries the ascending name, then the descending one, then the name resolved while the query was
// prepared, and returns the first column that matches in the column's own spelling. With the
// columns Region and Sales, " sales " gives "Sales". An empty return means that nothing matched.
std::string metricBatchResultSortColumn(const std::vector<std::string>& columns, const metricBatchItem& item) {
  for (std::string_view name :
       {support::TrimSpace(item.SortAsc), support::TrimSpace(item.SortDesc), std::string_view(item.resolvedSort)}) {
    if (name.empty()) continue;
    for (const std::string& column : columns) {
      if (support::EqualFold(column, name)) return column;
    }
  }
  return {};
}

// Parses the reply, checks columns and rows, joins them, sorts, cuts the page and formats last.
// Sorting has to precede the cut, and formatting follows both so that the sort sees the server's
// values and not display text. `item.resolvedSort` must be filled in beforehand for the sort
// fallback to work.
Result<metricBatchData> adaptMetricBatchCardData(std::string_view text, const Json& detail,
                                                 const metricBatchItem& item) {
  auto valueFormat = normalizeMetricBatchValueFormat(item.ValueFormat);
  if (!valueFormat.ok()) return valueFormat.error();
  const std::string inner = unwrapEvalString(text);
  auto doc = support::ParseJsonLiteral(inner);
  if (!doc.ok()) return doc.error();
  if (doc->kind() != Kind::Object) return support::NewError("指标数据响应不是 JSON 对象");
  const LiteralValue* reply = &*doc;
  // The payload may sit under a "response" object or at the top level; both shapes are read the
  // same way from here on.
  if (const LiteralValue* response = chartnode::childObject(reply, "response")) reply = response;

  const metricChartReply<LiteralValue> parts = readMetricChartReply(*reply);
  if (parts.data == nullptr) {
    std::string name = support::JsonTextMember(detail, "name");
    if (name.empty()) name = item.MetricID;
    return metricChartNoDataError(name);
  }
  if (parts.chartMain == nullptr) return support::NewError("指标数据响应缺少 data.chartMain");

  // Only dimensions named by the item make the dimension fields mandatory. Without them the card's
  // own grouping applies, and it may have none.
  const bool dimsRequired = item.Dimensions && !item.Dimensions->empty();
  auto dimColumns = metricBatchColumns(parts.dimensionFields, "dimension", dimsRequired);
  if (!dimColumns.ok()) return dimColumns.error();
  auto metricColumns = metricBatchCardMetricColumns(parts.metricHeaders);
  if (!metricColumns.ok()) return metricColumns.error();
  auto dimRows = metricBatchRows(parts.dimensionRows, dimColumns->size(), true);
  if (!dimRows.ok()) return dimRows.error();
  auto metricRows = metricBatchRows(parts.valueRows, metricColumns->size(), false);
  if (!metricRows.ok()) return metricRows.error();
  // Without dimension columns the metric rows alone set the row count, so the two lists are
  // compared only when both contribute cells.
  const bool withDims = !dimColumns->empty();
  if (withDims && dimRows->size() != metricRows->size()) return support::NewError("维度与指标行数不一致");

  std::vector<batchRow> rows;
  rows.reserve(metricRows->size());
  for (size_t i = 0; i < metricRows->size(); ++i) {
    batchRow full;
    // Rows are paired by index, dimension cells first: ["East"] and [10, 0.2] become ["East", 10,
    // 0.2]. This matches the column order built below and the order of `names` used for sorting.
    if (withDims) full = std::move((*dimRows)[i]);
    for (LiteralValue& v : (*metricRows)[i]) full.push_back(std::move(v));
    rows.push_back(std::move(full));
  }

  if (!item.SortAsc.empty() || !item.SortDesc.empty()) {
    std::vector<std::string> names;
    for (const auto& c : *dimColumns) names.push_back(c.Name);
    for (const auto& c : *metricColumns) names.push_back(c.Name);
    const std::string found = metricBatchResultSortColumn(names, item);
    // What an offset skips depends on the row order, so a page beyond the start is refused when
    // the sort column is not in the result. With offset 0 the request goes on.
    if (found.empty() && item.Offset > 0) {
      const std::string& given = item.SortAsc.empty() ? item.SortDesc : item.SortAsc;
      return support::NewError(fmt::format("分页排序字段 {} 不在取数结果列中", support::Quote(given)));
    }
    if (!found.empty()) {
      // The matched column's spelling replaces the caller's, and the direction follows whichever
      // of the two sort fields was filled in.
      batchSortRows(rows, names, item.SortAsc.empty() ? "" : found, item.SortAsc.empty() ? found : "");
    } else {
      batchSortRows(rows, names, item.SortAsc, item.SortDesc);
    }
  }

  const int64_t pageSize = item.Limit.value_or(kMetricBatchDefaultLimit);
  const size_t total = rows.size();
  // Both bounds are clamped to the row count. With 25 rows, offset 20 and limit 10 give rows 20 to
  // 24, while offset 30 gives 25 and 25, an empty page and not an error.
  const size_t from = std::min(total, static_cast<size_t>(std::max<int64_t>(0, item.Offset)));
  const size_t to = std::min(total, from + static_cast<size_t>(std::max<int64_t>(0, pageSize)));
  std::vector<batchRow> page(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(from)),
                             std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(to)));

  metricBatchData out;
  out.ValueFormat = *valueFormat;
  out.Columns = std::move(*dimColumns);
  // Taken before the metric columns are appended, as it marks where metric cells begin in every
  // row.
  const size_t dimWidth = out.Columns.size();
  for (auto& c : *metricColumns) out.Columns.push_back(std::move(c));
  if (out.ValueFormat != "raw") {
    const Json chartMainJson = parts.chartMain->ToJson();
    const std::vector<outputNumberFormat> formats = output::extractMetricValueFormats(chartMainJson);
    const std::optional<outputNumberFormat> fallback = metricQueryMetricFormat(detail);
    std::vector<batchRow> formatted;
    // For "both" the page is copied, so `Rows` keeps the raw literals beside `FormattedRows`. For
    // "formatted" the page is moved out, rewritten and moved back.
    if (out.ValueFormat == "both") {
      formatted = page;
    } else {
      formatted = std::move(page);
    }
    for (batchRow& r : formatted) {
      // `k` counts metric columns only, because the formats are indexed that way: with two
      // dimension columns, k = 0 is cell 2. Dimension cells are left as they came.
      for (size_t k = 0; dimWidth + k < r.size(); ++k) {
        const outputNumberFormat* format =
            metricQueryFormatAt(formats, static_cast<int64_t>(k), fallback ? &*fallback : nullptr);
        // The formatted value is stored as a string literal, so a metric that was a JSON number
        // becomes JSON text.
        r[dimWidth + k] =
            LiteralValue::String(output::formatOutputNumericValue(r[dimWidth + k], format, "formatted", 6));
      }
    }
    if (out.ValueFormat == "both") {
      out.FormattedRows = std::move(formatted);
    } else {
      page = std::move(formatted);
    }
  }
  // page was moved from only on the road that moves the formatted rows back.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  out.RowCount = static_cast<int64_t>(page.size());
  out.Rows = std::move(page);
  out.Offset = item.Offset;
  // The limit reported is the page size in force, including the default when the item gave none.
  // It can exceed `RowCount`, which counts the rows of this page and not of the whole reply.
  out.Limit = pageSize;
  return out;
}

}  // namespace tessvar::cmdcore::metric
