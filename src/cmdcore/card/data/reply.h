// Card data replies turned into tables: chart and selector cards, the
// preview schema, and the column names a user passes to sort and pick
// columns, resolved against the table's headers.
//
// Everything here is a pure function of its inputs. A member of the wrong
// JSON kind counts as absent; a malformed reply never fails, it only yields
// fewer columns, rows or cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/output/numfmt.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// How chart cells are printed: the normalised value format ("formatted" or
// "raw") and the most decimals for values without format decimals.
struct CellFormatOptions {
  std::string valueFormat = "formatted";
  int64_t precision = 6;
};

// One line of the preview schema.
struct cardPreviewSchemaColumn {
  std::string Name;
  std::string Type;  // "-" when the reply gives none
};

// One metric group of the chart footer.
struct groupInfo {
  std::string path;
  std::vector<std::string> metrics;
};

// The rows of a chart reply as the table keeps them: display texts and sort
// keys, one entry per data row.
struct chartRows {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<render::Cell>> sortRows;
};
// The rows of `chartMain`: extractRows, and extractRawRows when `sortKeys`
// (sorting and raw values need them; otherwise they are left empty).
chartRows extractChartRows(const support::Json& chartMain, const CellFormatOptions& options, bool sortKeys);

// With `rows` given, they are the table's rows and the reply's own rows are
// not read (a paged read turns each page into rows as it arrives).
render::TabularData buildChartTabular(const support::Json& reply, std::string_view cardID,
                                      const CellFormatOptions& options, chartRows* rows = nullptr);
render::TabularData buildSelectorTabular(const support::Json& reply, std::string_view cardID,
                                         std::string_view cardType);

std::vector<cardPreviewSchemaColumn> buildCardPreviewSchema(const support::Json& reply, std::string_view cardType);
std::vector<cardPreviewSchemaColumn> filterCardPreviewSchema(const std::vector<cardPreviewSchemaColumn>& schema,
                                                             const std::vector<std::string>& names);

// The header a user's column name means; a name that matches nothing comes
// back unchanged; a name matching several headers is an error.
support::Result<std::string> resolveCardColumnReference(const render::TabularData& table, std::string_view reference);
support::Result<std::vector<std::string>> resolveCardColumnReferences(const render::TabularData& table,
                                                                      const std::vector<std::string>& references);

// Building blocks.
struct ChartHeaders {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> headerRows;
  std::vector<std::string> aliases;
};
ChartHeaders extractHeaders(const support::Json& chartMain);
std::vector<std::string> headerPath(const support::Json& levels);
std::string flattenHeaderPath(const std::vector<std::string>& path);
std::string displayHeaderPart(std::string_view part);
// The level number of a missing-level marker, 0 when `part` is none.
int64_t missingHeaderLevel(std::string_view part);
std::string missingHeaderMarker(int64_t level);
using render::allocateUniqueHeaderNames;
std::vector<std::vector<std::string>> extractRows(const support::Json& chartMain, const CellFormatOptions& options);
// One value cell of a data row: its "v" (nullptr when it has none) in
// column `j`, with the metric formats of the chart.
std::string formatChartCell(const support::Json* v, size_t j, const std::vector<output::outputNumberFormat>& formats,
                            const CellFormatOptions& options);
std::vector<std::vector<render::Cell>> extractRawRows(const support::Json& chartMain);
std::string buildMetricGroupFooter(const support::Json& chartMain);
std::vector<cardPreviewSchemaColumn> collectChartSchemaColumns(const support::Json& chartMain);
// Index of the schema column named `name` (exact, else ignoring case); -1 when none.
int64_t cardPreviewSchemaIndex(const std::vector<cardPreviewSchemaColumn>& schema, std::string_view name);
std::vector<std::string> matchingHeaderNames(const render::TabularData& table, std::string_view reference);
std::vector<std::string> matchingHeaderAliases(const render::TabularData& table, std::string_view reference);
support::Error ambiguousCardColumnError(std::string_view reference, const std::vector<std::string>& matches);

}  // namespace tessvar::cmdcore::card
