/*
 * Turns decomposition and drill results into tables of text cells, then orders and cuts their
 * rows. The builders share the summary head and the six value columns, and the dim table takes its
 * rows from metricAttributionScanRows, whose layout also fits the empty scan table. Sorting works
 * on the finished cells: applyMetricAttributionResultTransforms finds the score columns by header
 * text and parses them back into numbers, so headers and cell order have to agree.
 */
#include "cmdcore/metricattribution/tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cmdcore/metric/shared/values.h"
#include "cmdcore/output/numfmt.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metricattribution {

using support::Json;

namespace {

// The metric commands' default number of decimals.
constexpr int64_t kAttributionPrecision = 6;

// The order must match the six headers from 本期值 to 贡献率 in both tables, since cells are placed by
// position.
const char* const kAttributionValueKeys[] = {"currentValue", "comparisonValue",   "changeValue",
                                             "changeRate",   "contributionValue", "contributionRate"};

std::vector<render::SummaryItem> attributionSummaryHead(std::string_view treeID, const Json& detail) {
  return {{"指标树ID", std::string(treeID)},
          {"指标树", support::JsonTextMember(detail, "metricTreeName")},
          {"根指标", support::JsonTextMember(detail, "metricName")}};
}

std::vector<std::string> attributionDimHeaders() {
  return {"维度", "维度值", "本期值", "对比期值", "变化值", "变化率", "贡献值", "贡献率", "维度内排名"};
}

// A missing or null value gives an empty cell instead of no cell, which keeps later columns under
// their headers.
std::string attributionValueCell(const Json& item, const char* key) {
  const Json* v = support::JsonMember(item, key);
  if (v == nullptr || v->is_null()) return "";
  return output::formatNumericValue(*v, kAttributionPrecision);
}

void appendAttributionValues(attributionRow& row, const Json& item) {
  for (const char* key : kAttributionValueKeys) row.push_back(attributionValueCell(item, key));
}

// Returns a pointer into result, or null when data.values is missing, which callers treat as no
// rows.
const Json* attributionValues(const Json& result) {
  const Json* data = support::JsonObjectMember(result, "data");
  return data == nullptr ? nullptr : support::JsonListMember(*data, "values");
}

}  // namespace

render::TabularData buildMetricAttributionIndexTabular(std::string_view treeID, const Json& detail,
                                                       const Json& result) {
  render::TabularData table;
  table.Summary = attributionSummaryHead(treeID, detail);
  table.Summary.push_back({"分析目标", "指标拆解"});
  table.Headers = {"子指标", "本期值", "对比期值", "变化值", "变化率", "贡献值", "贡献率"};
  if (const Json* values = attributionValues(result)) {
    for (const Json& item : *values) {
      if (!item.is_object()) continue;
      attributionRow row;
      const Json* info = support::JsonObjectMember(item, "metricInfo");
      // The name cell is added even without metricInfo, so that the values do not shift one column
      // left.
      row.push_back(info == nullptr ? std::string() : support::JsonTextMember(*info, "name"));
      appendAttributionValues(row, item);
      table.Rows.push_back(std::move(row));
    }
  }
  return table;
}

render::TabularData buildMetricAttributionDimTabular(std::string_view treeID, const Json& detail,
                                                     std::string_view dimName, const Json& result) {
  render::TabularData table;
  table.Summary = attributionSummaryHead(treeID, detail);
  table.Summary.push_back({"分析目标", "维度拆解"});
  table.Summary.push_back({"维度", std::string(dimName)});
  table.Headers = attributionDimHeaders();
  table.Rows = metricAttributionScanRows(dimName, result);
  return table;
}

render::TabularData newMetricAttributionScanTabular(std::string_view treeID, const Json& detail,
                                                    size_t dimensionCount) {
  render::TabularData table;
  table.Summary = attributionSummaryHead(treeID, detail);
  table.Summary.push_back({"分析目标", "全维扫描"});
  table.Summary.push_back({"扫描维度数", std::to_string(dimensionCount)});
  table.Headers = attributionDimHeaders();
  return table;
}

std::vector<attributionRow> metricAttributionScanRows(std::string_view dimName, const Json& result) {
  std::vector<attributionRow> rows;
  const Json* values = attributionValues(result);
  if (values == nullptr) return rows;
  for (size_t i = 0; i < values->size(); ++i) {
    const Json& item = (*values)[i];
    if (!item.is_object()) continue;
    attributionRow row;
    // emplace_back is needed because std::string converts from string_view explicitly.
    row.emplace_back(dimName);
    std::string joined;
    if (const Json* parts = support::JsonListMember(item, "dimensionValue")) {
      for (size_t k = 0; k < parts->size(); ++k) {
        if (k > 0) joined += "/";
        // A part that is not a string adds no text but keeps its slash, so ["A", 3, "B"] becomes
        // "A//B".
        if ((*parts)[k].is_string()) joined += (*parts)[k].get<std::string>();
      }
    }
    row.push_back(std::move(joined));
    appendAttributionValues(row, item);
    // The rank is the position in the result, fixed before any sorting, and skipped entries use up
    // a number. If the second of three entries is no object, the rows get ranks 1 and 3.
    row.push_back(std::to_string(i + 1));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<double> metricAttributionCellAsFloat(const std::vector<std::string>& headers, const attributionRow& row,
                                                   std::string_view column) {
  auto it = std::find(headers.begin(), headers.end(), column);
  if (it == headers.end()) return std::nullopt;
  const size_t index = static_cast<size_t>(it - headers.begin());
  // Rows may be shorter than the header list, so the index is checked against the row itself.
  if (index >= row.size()) return std::nullopt;
  std::string_view cell = row[index];
  // The percent sign is dropped without scaling: "12.5%" reads as 12.5, not 0.125.
  if (!cell.empty() && cell.back() == '%') cell.remove_suffix(1);
  const std::string text(support::TrimSpace(cell));
  if (!support::IsPlainDecimal(text)) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  // A well-formed number can still overflow: 1e999 becomes infinity in strtod and counts as no
  // value.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> metricAttributionSortableScore(const std::vector<std::string>& headers,
                                                     const attributionRow& row) {
  // The absolute value ranks by size of effect, so -30 scores 30 and comes before 20 in descending
  // order.
  if (auto value = metricAttributionCellAsFloat(headers, row, "贡献值")) return std::fabs(*value);
  return metricAttributionCellAsFloat(headers, row, "贡献率");
}

void applyMetricAttributionResultTransforms(render::TabularData& table, std::string_view target, std::string_view sort,
                                            int limit) {
  struct scoredRow {
    std::optional<double> score;
    attributionRow row;
  };
  std::vector<scoredRow> rows;
  rows.reserve(table.Rows.size());
  for (auto& row : table.Rows) {
    // The score has to be read before the row is moved out on the next line.
    auto score = metricAttributionSortableScore(table.Headers, row);
    rows.push_back({score, std::move(row)});
  }
  // Rows without a score cannot be compared; they keep their order after the
  // scored ones, which are then a strict weak order to sort.
  auto unscored =
      std::stable_partition(rows.begin(), rows.end(), [](const scoredRow& r) { return r.score.has_value(); });
  const bool ascending = sort == "asc";
  // Dereferencing the scores relies on the range ending at unscored. Scores 5, none, 9, 5 come out
  // descending as 9, 5, 5, none, with the two fives in their original order.
  std::stable_sort(rows.begin(), unscored, [ascending](const scoredRow& a, const scoredRow& b) {
    return ascending ? *a.score < *b.score : *a.score > *b.score;
  });
  table.Rows.clear();
  for (auto& r : rows) table.Rows.push_back(std::move(r.row));
  // Cutting after the sort keeps the leading rows. The test for a limit above 0 comes before the
  // cast, which would turn a negative limit into a huge count.
  if ((target == "index" || target == "dim") && limit > 0 && table.Rows.size() > static_cast<size_t>(limit)) {
    table.Rows.resize(static_cast<size_t>(limit));
  }
}

}  // namespace tessvar::cmdcore::metricattribution
