/*
 * Turns a decoded chart or selector reply into a render::TabularData or a list of column names and
 * types, and resolves column references against such a table. A chart's columns are its row
 * dimensions followed by its value columns; headers, aliases and schema keep that order because
 * they are joined by index alone. The rows come from a separate walk over the reply, or ready-made
 * from the caller. A list that is absent or of another type counts as empty, so an odd reply gives
 * fewer columns or cells, while an ambiguous column reference is reported as an error.
 */
#include "cmdcore/card/data/reply.h"

#include <algorithm>
#include <utility>

#include "cmdcore/card/shared/json_member.h"
#include "cmdcore/output/numfmt.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

namespace {

using render::Cell;
using support::Json;

// NUL then "missing:" and the level number: stands for a header level that
// was not an object while header paths are built. Titles do not carry NUL
// bytes in practice, so the marker does not clash with a real title.
constexpr std::string_view kMissingMarkerPrefix{"\0missing:", 9};

// "title", else "originTitle", else "Unknown".
std::string headerTitle(const Json& level) {
  std::string t = support::JsonFirstText(level, {"title", "originTitle"});
  return t.empty() ? "Unknown" : t;
}

// The leaf title of a footer column: "title", else "originTitle"; may be empty.
std::string leafTitle(const Json& level) { return support::JsonFirstText(level, {"title", "originTitle"}); }

// Static, so that rowMeta, rowValues and dataRows can return a reference whether or not the list
// is there; a local list would leave that reference dangling.
const Json& emptyList() {
  static const Json kEmpty = Json::array();
  return kEmpty;
}

const Json& rowMeta(const Json& chartMain) {
  const Json* row = support::JsonMember(chartMain, "row");
  const Json* meta = row ? support::JsonListMember(*row, "meta") : nullptr;
  return meta ? *meta : emptyList();
}

// Element i holds the dimension cells of element i of dataRows; walkRows pairs the two by index
// alone.
const Json& rowValues(const Json& chartMain) {
  const Json* row = support::JsonMember(chartMain, "row");
  const Json* values = row ? support::JsonListMember(*row, "values") : nullptr;
  return values ? *values : emptyList();
}

// The value columns: entries of column.values that are non-empty lists.
std::vector<const Json*> valueColumns(const Json& chartMain) {
  // The pointers lead into chartMain and hold only while it lives unchanged. Leaving out empty
  // entries guarantees headerPath at least one part, which extractHeaders relies on when it calls
  // back() on the path.
  std::vector<const Json*> out;
  const Json* column = support::JsonMember(chartMain, "column");
  const Json* values = column ? support::JsonListMember(*column, "values") : nullptr;
  if (!values) return out;
  for (const Json& entry : *values) {
    if (entry.is_array() && !entry.empty()) out.push_back(&entry);
  }
  return out;
}

const Json& dataRows(const Json& chartMain) {
  const Json* data = support::JsonListMember(chartMain, "data");
  return data ? *data : emptyList();
}

// Walks the data rows: `dim` gets each row-dimension element, `cell` each
// value element with its position.
template <class Row, class DimFn, class CellFn>
std::vector<Row> walkRows(const Json& chartMain, DimFn dim, CellFn cell) {
  std::vector<Row> rows;
  const Json& data = dataRows(chartMain);
  const Json& dims = rowValues(chartMain);
  rows.reserve(data.size());
  // "data" alone sets the number of rows: dimension lists beyond its end are ignored, and a data
  // element that is no list still gives a row, holding just its dimension cells.
  for (size_t i = 0; i < data.size(); ++i) {
    Row row;
    const bool hasDims = i < dims.size() && dims[i].is_array();
    row.reserve((hasDims ? dims[i].size() : 0) + (data[i].is_array() ? data[i].size() : 0));
    if (hasDims) {
      for (const Json& element : dims[i]) row.push_back(dim(element));
    }
    if (data[i].is_array()) {
      // j counts value elements only, from 0 again in each row, so the number format chosen by
      // position does not depend on how many dimension cells come first.
      for (size_t j = 0; j < data[i].size(); ++j) row.push_back(cell(data[i][j], j));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

const Json* cellValue(const Json& element) { return support::JsonMember(element, "v"); }

std::string dimTitle(const Json& element) { return support::JsonTextMember(element, "title"); }

std::vector<std::string> sortedMemberNames(const Json& obj) {
  std::vector<std::string> names;
  for (auto it = obj.begin(); it != obj.end(); ++it) names.push_back(it.key());
  // nlohmann objects already iterate in byte order; keep it explicit.
  std::sort(names.begin(), names.end());
  return names;
}

// A non-null return also proves that "result" is a non-empty list, which buildSelectorTabular
// relies on when it dereferences that member unchecked.
const Json* firstSelectorResult(const Json& reply) {
  const Json* result = support::JsonListMember(reply, "result");
  if (!result || result->empty() || !result->front().is_object()) return nullptr;
  return &result->front();
}

// Returns table headers, not the keys compared, since aliases are matched through here too. An
// exact match suppresses those differing only in case: with keys "Sales" and "sales", the
// reference "sales" gives one column, while "SALES" gives both.
template <class Fn>
std::vector<std::string> matchingBy(const render::TabularData& table, std::string_view reference, Fn keyOf) {
  std::vector<std::string> exact, folded;
  for (size_t i = 0; i < table.Headers.size(); ++i) {
    const std::string& key = keyOf(i);
    if (key == reference) {
      exact.push_back(table.Headers[i]);
    } else if (support::EqualFold(key, reference)) {
      folded.push_back(table.Headers[i]);
    }
  }
  return exact.empty() ? folded : exact;
}

}  // namespace

// Levels count from 1, which leaves 0 free for missingHeaderLevel to mean "no marker". The string
// is built from the view with its stored length, because the leading NUL would end a C string at
// once.
std::string missingHeaderMarker(int64_t level) { return std::string(kMissingMarkerPrefix) + std::to_string(level); }

int64_t missingHeaderLevel(std::string_view part) {
  if (!support::HasPrefix(part, kMissingMarkerPrefix)) return 0;
  const std::string_view digits = part.substr(kMissingMarkerPrefix.size());
  // At most 18 digits keep n below 10^18, well inside int64_t, so the loop below cannot overflow.
  if (digits.empty() || digits.size() > 18) return 0;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Each level keeps its place in the path: levels "A", null, "B" give "A", the marker for level 2,
// and "B". Dropping the null instead would make this path equal to a plain "A", "B".
std::vector<std::string> headerPath(const Json& levels) {
  std::vector<std::string> path;
  if (!levels.is_array()) return path;
  for (size_t i = 0; i < levels.size(); ++i) {
    path.push_back(levels[i].is_object() ? headerTitle(levels[i]) : missingHeaderMarker(static_cast<int64_t>(i + 1)));
  }
  return path;
}

// Escaping keeps different paths apart: the single title "A > B" becomes "A \> B", while the two
// levels "A" and "B" become "A > B". A title's own backslashes are doubled, so the lone backslash
// before "<missing level" cannot come from a title.
std::string flattenHeaderPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " > ";
    if (int64_t level = missingHeaderLevel(path[i])) {
      out += "\\<missing level " + std::to_string(level) + ">";
      continue;
    }
    for (char c : path[i]) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '>') {
        out += "\\>";
      } else {
        out.push_back(c);
      }
    }
  }
  return out;
}

// For display only: titles stay unescaped here, so the result is no substitute for
// flattenHeaderPath where names must be told apart.
std::string displayHeaderPart(std::string_view part) {
  if (int64_t level = missingHeaderLevel(part)) {
    return "<missing level " + std::to_string(level) + ">";
  }
  return std::string(part);
}

ChartHeaders extractHeaders(const Json& chartMain) {
  struct Column {
    std::vector<std::string> path;
    bool dimension;
  };
  // columns, flat and out.aliases grow together, one element per column, dimensions first. The
  // loops below index them by the same c, so a column skipped in one must be skipped in all.
  std::vector<Column> columns;
  std::vector<std::string> flat;
  ChartHeaders out;
  for (const Json& meta : rowMeta(chartMain)) {
    if (!meta.is_object()) continue;
    std::string title = headerTitle(meta);
    columns.push_back({{title}, true});
    flat.push_back(flattenHeaderPath({title}));
    out.aliases.push_back(std::move(title));
  }
  size_t depth = 0;
  for (const Json* entry : valueColumns(chartMain)) {
    std::vector<std::string> path = headerPath(*entry);
    depth = std::max(depth, path.size());
    flat.push_back(flattenHeaderPath(path));
    // Must come before the path is moved into columns on the next statement.
    out.aliases.push_back(displayHeaderPart(path.back()));
    columns.push_back({std::move(path), false});
  }
  out.headers = allocateUniqueHeaderNames(flat);
  // Only value columns count towards depth; with single-level headers headerRows stays empty and
  // the flat names are enough.
  if (depth < 2) return out;

  out.headerRows.assign(depth, std::vector<std::string>(out.headers.size()));
  for (size_t c = 0; c < columns.size(); ++c) {
    // Whatever allocateUniqueHeaderNames appended to make the name unique. This needs each unique
    // name to begin with its flat name; a shorter one would make substr throw.
    const std::string suffix = out.headers[c] == flat[c] ? std::string() : out.headers[c].substr(flat[c].size());
    const auto& path = columns[c].path;
    if (columns[c].dimension) {
      // Dimensions sit on the bottom header row, next to the data, whereas value paths fill from
      // the top. At depth 3, a dimension is written to row 2 and a two-level path to rows 0 and 1,
      // leaving its row 2 empty.
      out.headerRows[depth - 1][c] = path.front() + suffix;
      continue;
    }
    for (size_t level = 0; level < path.size(); ++level) {
      out.headerRows[level][c] = displayHeaderPart(path[level]);
    }
    // The suffix goes on the path's own last level, which is not the bottom row for a path shorter
    // than depth.
    out.headerRows[path.size() - 1][c] += suffix;
  }
  return out;
}

std::string formatChartCell(const Json* v, size_t j, const std::vector<output::outputNumberFormat>& formats,
                            const CellFormatOptions& options) {
  if (!v) return "";
  const output::outputNumberFormat* format = nullptr;
  // Formats repeat across the value columns: with 2 formats, positions 0, 2 and 4 take the first
  // and 1 and 3 the second. The emptiness test has to come first, as it guards the modulo against
  // zero.
  if (!formats.empty() && output::numberFormatCarriesSomething(formats[j % formats.size()])) {
    format = &formats[j % formats.size()];
  }
  return output::formatOutputNumericValue(*v, format, options.valueFormat, options.precision);
}

std::vector<std::vector<std::string>> extractRows(const Json& chartMain, const CellFormatOptions& options) {
  // Taken out once per page rather than per cell, since all rows share the same formats.
  const std::vector<output::outputNumberFormat> formats = output::extractMetricValueFormats(chartMain);
  return walkRows<std::vector<std::string>>(chartMain, dimTitle, [&](const Json& element, size_t j) {
    return formatChartCell(cellValue(element), j, formats, options);
  });
}

// Uses the same walk as extractRows, so cell [r][c] here is the unformatted counterpart of cell
// [r][c] there.
std::vector<std::vector<Cell>> extractRawRows(const Json& chartMain) {
  return walkRows<std::vector<Cell>>(
      chartMain, [](const Json& element) { return Cell::Text(dimTitle(element)); },
      [](const Json& element, size_t) {
        const Json* v = cellValue(element);
        return v ? Cell::FromJson(*v) : Cell::Text("");
      });
}

std::string buildMetricGroupFooter(const Json& chartMain) {
  std::vector<groupInfo> groups;
  const Json* column = support::JsonMember(chartMain, "column");
  const Json* values = column ? support::JsonListMember(*column, "values") : nullptr;
  if (!values) return "";
  for (const Json& entry : *values) {
    // A group needs at least one level above the leaf, so single-level columns never appear in the
    // footer.
    if (!entry.is_array() || entry.size() < 2) continue;
    bool grouped = false;
    std::string lastZone;
    std::vector<std::string> titles;
    for (size_t i = 0; i + 1 < entry.size(); ++i) {
      const Json& level = entry[i];
      if (!level.is_object() || support::JsonTextMember(level, "zoneType") != "METRIC_GROUP") continue;
      grouped = true;
      const std::string zone = support::JsonTextMember(level, "zoneId");
      // Neighbouring group levels with the same zoneId count once: zones 1, 1, 2 give at most two
      // titles. Levels that are no METRIC_GROUP are passed over without resetting lastZone.
      if (zone == lastZone) continue;
      lastZone = zone;
      if (std::string t = support::JsonTextMember(level, "title"); !t.empty()) titles.push_back(std::move(t));
    }
    if (!grouped || !entry.back().is_object()) continue;
    std::string leaf = leafTitle(entry.back());
    if (leaf.empty()) continue;
    const std::string key = support::Join(titles, " > ");
    // Columns are gathered by joined titles, not by zoneId, so zones with equal titles share a
    // line. The linear search over a vector keeps groups in the order they first appear.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const groupInfo& g) { return g.path == key; });
    if (it == groups.end()) {
      groups.push_back({key, {}});
      // push_back may reallocate and invalidate the iterator, so it is set again.
      it = groups.end() - 1;
    }
    it->metrics.push_back(std::move(leaf));
  }
  if (groups.empty()) return "";
  std::string out = "数值组 (以下列按组归属，结构化输出列名使用完整路径):\n";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += "\n";
    out += "  \"" + groups[i].path + "\" 包含列: " + support::Join(groups[i].metrics, ", ");
  }
  return out;
}

chartRows extractChartRows(const Json& chartMain, const CellFormatOptions& options, bool sortKeys) {
  chartRows out;
  out.rows = extractRows(chartMain, options);
  // Without sortKeys, sortRows stays empty, which saves a second walk over the page.
  if (sortKeys) out.sortRows = extractRawRows(chartMain);
  return out;
}

render::TabularData buildChartTabular(const Json& reply, std::string_view cardID, const CellFormatOptions& options,
                                      chartRows* rows) {
  render::TabularData table;
  const std::string id(cardID);
  const Json* chartMain = support::JsonMember(reply, "chartMain");
  if (!chartMain || !chartMain->is_object()) {
    table.Title = "卡片: " + id + " (无 chartMain 数据)";
    table.Summary.push_back({"cdId", id});
    return table;
  }
  const int64_t count = detail::wholeNumberMember(*chartMain, "count");
  const int64_t limit = detail::wholeNumberMember(*chartMain, "limit");
  const bool hasMore = support::JsonBoolMember(*chartMain, "hasMoreData").value_or(false);

  ChartHeaders headers = extractHeaders(*chartMain);
  table.Headers = std::move(headers.headers);
  table.HeaderRows = std::move(headers.headerRows);
  table.HeaderAliases = std::move(headers.aliases);
  // Given rows are moved from, so the caller's object is used up. In that case chartMain's own
  // "data" and "row"."values" are not read and may be empty.
  if (rows) {
    table.Rows = std::move(rows->rows);
    table.SortRows = std::move(rows->sortRows);
  } else {
    table.Rows = extractRows(*chartMain, options);
    table.SortRows = extractRawRows(*chartMain);
  }
  // RawRows copies the sort cells, so when the caller's rows were made without sort keys it is
  // empty too.
  if (support::EqualFold(options.valueFormat, "raw")) table.RawRows = table.SortRows;
  table.Footer = buildMetricGroupFooter(*chartMain);

  table.Summary.push_back({"cdId", id});
  table.Summary.push_back({"type", "CHART"});
  // This total is the reply's "count"; the next entry counts the rows actually in the table, so
  // the two may differ.
  table.Summary.push_back({"总行数", std::to_string(count)});
  table.Summary.push_back({"返回行", std::to_string(table.Rows.size())});
  if (options.valueFormat == "formatted") {
    const auto formats = output::extractMetricValueFormats(*chartMain);
    if (std::any_of(formats.begin(), formats.end(), [](const auto& f) { return f.degraded; })) {
      table.Summary.push_back({"格式降级", "存在未完整支持的高级格式，已按基础小数/单位输出"});
    }
  }
  if (limit >= 1) table.Summary.push_back({"取数上限", std::to_string(limit)});
  if (hasMore) table.Summary.push_back({"更多数据", "是"});
  return table;
}

render::TabularData buildSelectorTabular(const Json& reply, std::string_view cardID, std::string_view cardType) {
  render::TabularData table;
  table.Summary.push_back({"cdId", std::string(cardID)});
  table.Summary.push_back({"type", cardType == "TREE_SELECTOR" ? "TREE_SELECTOR" : "SELECTOR"});
  table.Summary.push_back({"总数", std::to_string(detail::wholeNumberMember(reply, "count"))});
  table.Summary.push_back({"限制", std::to_string(detail::wholeNumberMember(reply, "limit"))});
  if (support::JsonBoolMember(reply, "exceedLimit").value_or(false)) table.Summary.push_back({"超出限制", "是"});

  const Json* first = firstSelectorResult(reply);
  if (!first) return table;
  // The first option alone decides the columns. Members found only in later options are not shown,
  // and a member a later option lacks gives an empty cell.
  table.Headers = sortedMemberNames(*first);
  for (const Json& option : *support::JsonListMember(reply, "result")) {
    if (!option.is_object()) continue;
    std::vector<std::string> row;
    row.reserve(table.Headers.size());
    for (const std::string& header : table.Headers) {
      const Json* v = support::JsonMember(option, header);
      row.push_back(v ? support::FormatValue(*v) : std::string());
    }
    table.Rows.push_back(std::move(row));
  }
  return table;
}

std::vector<cardPreviewSchemaColumn> collectChartSchemaColumns(const Json& chartMain) {
  std::vector<std::string> names;
  std::vector<std::string> types;
  auto typeOf = [](const Json& level) {
    std::string t = support::JsonTextMember(level, "fdType");
    return t.empty() ? std::string("-") : t;
  };
  // Takes the same columns in the same order as extractHeaders, so both pass the same flat names
  // to allocateUniqueHeaderNames. Changing the skip rules in one place alone would make schema and
  // table names drift apart.
  for (const Json& meta : rowMeta(chartMain)) {
    if (!meta.is_object()) continue;
    names.push_back(flattenHeaderPath({headerTitle(meta)}));
    types.push_back(typeOf(meta));
  }
  for (const Json* entry : valueColumns(chartMain)) {
    names.push_back(flattenHeaderPath(headerPath(*entry)));
    std::string type = "-";
    // The deepest level that is an object decides the type. If it has no "fdType" the type is "-",
    // even when a level above it has one.
    for (auto it = entry->rbegin(); it != entry->rend(); ++it) {
      if (it->is_object()) {
        type = typeOf(*it);
        break;
      }
    }
    types.push_back(std::move(type));
  }
  names = allocateUniqueHeaderNames(names);
  std::vector<cardPreviewSchemaColumn> schema;
  schema.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) schema.push_back({std::move(names[i]), std::move(types[i])});
  return schema;
}

std::vector<cardPreviewSchemaColumn> buildCardPreviewSchema(const Json& reply, std::string_view cardType) {
  std::vector<cardPreviewSchemaColumn> schema;
  if (cardType == "SELECTOR" || cardType == "TREE_SELECTOR") {
    if (const Json* first = firstSelectorResult(reply)) {
      for (std::string& name : sortedMemberNames(*first)) schema.push_back({std::move(name), "-"});
    }
    return schema;
  }
  const Json* chartMain = support::JsonMember(reply, "chartMain");
  if (!chartMain || !chartMain->is_object()) return schema;
  return collectChartSchemaColumns(*chartMain);
}

// Exact names are tried over the whole schema before case is ignored, so a later exact match beats
// an earlier one in another case. Among names equal but for case the first wins, with no ambiguity
// error.
int64_t cardPreviewSchemaIndex(const std::vector<cardPreviewSchemaColumn>& schema, std::string_view name) {
  for (size_t i = 0; i < schema.size(); ++i) {
    if (schema[i].Name == name) return static_cast<int64_t>(i);
  }
  for (size_t i = 0; i < schema.size(); ++i) {
    if (support::EqualFold(schema[i].Name, name)) return static_cast<int64_t>(i);
  }
  return -1;
}

std::vector<cardPreviewSchemaColumn> filterCardPreviewSchema(const std::vector<cardPreviewSchemaColumn>& schema,
                                                             const std::vector<std::string>& names) {
  // Columns come out in the order of names, repeated if a name is. Unknown names are dropped, but
  // if none is found the whole schema is returned instead of an empty one.
  if (schema.empty() || names.empty()) return schema;
  std::vector<cardPreviewSchemaColumn> out;
  for (const std::string& name : names) {
    const int64_t i = cardPreviewSchemaIndex(schema, name);
    if (i >= 0) out.push_back(schema[static_cast<size_t>(i)]);
  }
  return out.empty() ? schema : out;
}

std::vector<std::string> matchingHeaderNames(const render::TabularData& table, std::string_view reference) {
  return matchingBy(table, reference, [&](size_t i) -> const std::string& { return table.Headers[i]; });
}

std::vector<std::string> matchingHeaderAliases(const render::TabularData& table, std::string_view reference) {
  std::vector<std::string> aliases;
  // Complete aliases are used as they are. Otherwise each column takes its own alias, then its
  // lowest non-empty header row, then its full name.
  if (table.HeaderAliases.size() == table.Headers.size()) {
    aliases = table.HeaderAliases;
  } else {
    for (size_t i = 0; i < table.Headers.size(); ++i) {
      std::string alias;
      if (i < table.HeaderAliases.size()) alias = table.HeaderAliases[i];
      for (auto row = table.HeaderRows.rbegin(); alias.empty() && row != table.HeaderRows.rend(); ++row) {
        if (i < row->size()) alias = (*row)[i];
      }
      aliases.push_back(alias.empty() ? table.Headers[i] : alias);
    }
  }
  return matchingBy(table, reference, [&](size_t i) -> const std::string& { return aliases[i]; });
}

support::Error ambiguousCardColumnError(std::string_view reference, const std::vector<std::string>& matches) {
  return support::NewError("列名 " + support::Quote(reference) + " 存在歧义，请使用完整路径：" +
                           support::Join(matches, ", "));
}

support::Result<std::string> resolveCardColumnReference(const render::TabularData& table, std::string_view reference) {
  if (reference.empty()) return std::string();
  // Full names go before aliases, and several matches at either stage end the search. With headers
  // "A > Sales" and "B > Sales", "Sales" matches no name but two aliases and gives the error.
  for (auto matches : {matchingHeaderNames(table, reference), matchingHeaderAliases(table, reference)}) {
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) return ambiguousCardColumnError(reference, matches);
  }
  // An unknown reference is passed back unchanged, so success does not prove that the column
  // exists.
  return std::string(reference);
}

support::Result<std::vector<std::string>> resolveCardColumnReferences(const render::TabularData& table,
                                                                      const std::vector<std::string>& references) {
  std::vector<std::string> out;
  out.reserve(references.size());
  for (const std::string& reference : references) {
    auto resolved = resolveCardColumnReference(table, reference);
    // The first ambiguous reference ends the run and discards the names resolved so far; on
    // success, out has one name per reference, in the same order.
    if (!resolved.ok()) return resolved.error();
    out.push_back(std::move(*resolved));
  }
  return out;
}

}  // namespace tessvar::cmdcore::card
