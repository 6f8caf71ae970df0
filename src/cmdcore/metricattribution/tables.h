// The contribution result tables: one per query, rows ordered by
// contribution and cut to the requested count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/tabular.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

using attributionRow = std::vector<std::string>;

// The index table: one row per child metric of a decomposition result.
render::TabularData buildMetricAttributionIndexTabular(std::string_view treeID, const support::Json& detail,
                                                       const support::Json& result);
// The dim table: the scan rows of one drilled dimension.
render::TabularData buildMetricAttributionDimTabular(std::string_view treeID, const support::Json& detail,
                                                     std::string_view dimName, const support::Json& result);
// The scan table without rows: its summary names the number of dimensions.
render::TabularData newMetricAttributionScanTabular(std::string_view treeID, const support::Json& detail,
                                                    size_t dimensionCount);
// The rows of one dimension of a drill result.
std::vector<attributionRow> metricAttributionScanRows(std::string_view dimName, const support::Json& result);

// Orders the rows by score (descending unless `sort` is exactly "asc"):
// scored rows stably by score, then the rows without a score in their
// original order. For the targets index and dim, a limit above 0 then keeps
// that many rows; a scan table is never cut.
void applyMetricAttributionResultTransforms(render::TabularData& table, std::string_view target, std::string_view sort,
                                            int limit);
// |贡献值| when it reads as a number, else 贡献率 with its sign, else none.
std::optional<double> metricAttributionSortableScore(const std::vector<std::string>& headers,
                                                     const attributionRow& row);
// The cell under the first header named `column`, after one trailing "%"
// is dropped and blanks trimmed, when it is a finite decimal number (sign,
// digits, optional fraction and exponent).
std::optional<double> metricAttributionCellAsFloat(const std::vector<std::string>& headers, const attributionRow& row,
                                                   std::string_view column);

}  // namespace tessvar::cmdcore::metricattribution
