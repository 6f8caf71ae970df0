// Aggregation (group by), reshaping (collapse, uncollapse), combining (join
// data, append rows) and the node's own SQL script.
#include "etlsql/etlsql.h"
#include "etlsql/internal.h"
#include "support/unicode.h"

namespace tessvar::etlsql {

using support::Json;

// The names come back already quoted, ready for both the SELECT list and GROUP BY; do not quote
// them again.
std::vector<std::string> parseZoneFieldNames(const Json& record, std::string_view key) {
  std::vector<std::string> out;
  for (const Json& obj : parseJSONTexts(record, key)) {
    if (std::string name = support::JsonTextMember(obj, "name"); !name.empty()) out.push_back(escapeIdentifier(name));
  }
  return out;
}

// Entries without a name are dropped; one without an aggregation type is kept and becomes a SUM.
std::vector<std::string> parseZoneMetrics(const Json& record, std::string_view key) {
  std::vector<std::string> out;
  for (const Json& obj : parseJSONTexts(record, key)) {
    if (std::string name = support::JsonTextMember(obj, "name"); !name.empty()) {
      out.push_back(buildAggrExpr(name, support::JsonTextMember(obj, "aggrType")));
    }
  }
  return out;
}

// The type is matched without regard to case, and the result keeps the column's name: "qty" with
// "count_distinct" gives COUNT(DISTINCT `qty`) AS `qty`. An empty or unlisted type falls back to
// SUM.
std::string buildAggrExpr(const std::string& column, const std::string& aggrType) {
  const std::string col = escapeIdentifier(column);
  const std::string type = support::ToUpper(aggrType);
  if (type == "AVG" || type == "MAX" || type == "MIN" || type == "COUNT") return type + "(" + col + ") AS " + col;
  if (type == "COUNT_DISTINCT") return "COUNT(DISTINCT " + col + ") AS " + col;
  return "SUM(" + col + ") AS " + col;
}

std::string generateGroupBySQL(const Json& record) {
  std::vector<std::string> dims = parseZoneFieldNames(record, "zoneRowJsons");
  std::vector<std::string> metrics = parseZoneMetrics(record, "zoneMetricJsons");
  // With neither dimensions nor metrics there is nothing to select, and buildSelectSQL needs at
  // least one item.
  if (dims.empty() && metrics.empty()) return std::string(kPassThrough);
  std::vector<std::string> items = dims;
  items.insert(items.end(), metrics.begin(), metrics.end());
  std::string sql = buildSelectSQL(items, "input1");
  // Metrics alone aggregate the whole input into one row, so GROUP BY is left out. Dimensions
  // alone still group, giving one row per combination.
  if (!dims.empty()) sql += "\nGROUP BY " + support::Join(dims, ", ");
  return sql;
}

// Turns columns into rows with one SELECT per configured column, joined by UNION ALL. A row with
// values in columns `a` and `b` comes out twice, once with the label 'a' and once with 'b'; a null
// value yields no row.
std::string generateCollapseColumnsSQL(const Json& record) {
  std::string dim = support::JsonTextMember(record, "dimName");
  if (dim.empty()) dim = "dimension";
  std::string value = support::JsonTextMember(record, "metricName");
  if (value.empty()) value = "value";
  const std::vector<columnSetting> settings = parseColumnSettings(record);
  if (settings.empty()) return "-- COLLAPSE_COLUMNS: no columns configured";
  std::vector<std::string> queries;
  for (const columnSetting& s : settings) {
    // The new name only changes the label written in the rows; the value is still read from the
    // original column.
    const std::string label = s.newName.empty() ? s.name : s.newName;
    const std::string col = escapeIdentifier(s.name);
    queries.push_back("SELECT *, " + quoteLiteral(label) + " AS " + escapeIdentifier(dim) + ", " + col + " AS " +
                      escapeIdentifier(value) + " FROM input1 WHERE " + col + " IS NOT NULL");
  }
  return support::Join(queries, "\nUNION ALL\n");
}

// Turns rows into columns with a PIVOT. Column `k`, value column `v` and the keys x (alias X) and
// y give PIVOT (MAX(`v`) FOR `k` IN ('x' AS `X`, 'y')).
std::string generateUncollapseColumnsSQL(const Json& record) {
  const std::string pivot = support::JsonTextMember(record, "columnName");
  const std::string valueColumn = support::JsonTextMember(record, "aggrColumn");
  std::string aggr = support::JsonTextMember(record, "aggrType");
  // PIVOT needs an aggregate function, so a missing type or "NUL" in any case is replaced by MAX.
  if (aggr.empty() || support::EqualFold(aggr, "NUL")) aggr = "MAX";
  std::vector<std::string> entries;
  for (const Json& obj : parseJSONTexts(record, "fieldJsons")) {
    std::string value = support::JsonTextMember(obj, "keyValue");
    if (value.empty()) value = support::JsonTextMember(obj, "value");
    // An entry with no key value under either member is skipped, as it would match nothing that
    // was configured.
    if (value.empty()) continue;
    std::string alias = support::JsonTextMember(obj, "targetName");
    if (alias.empty()) alias = support::JsonTextMember(obj, "name");
    // The key is data and is quoted as a literal, while the alias is a column name in backquotes;
    // an alias equal to the key is left out.
    entries.push_back(!alias.empty() && alias != value ? quoteLiteral(value) + " AS " + escapeIdentifier(alias)
                                                       : quoteLiteral(value));
  }
  if (pivot.empty() || valueColumn.empty() || entries.empty()) return "-- UNCOLLAPSE_COLUMNS: missing configuration";
  return "SELECT *\nFROM input1\nPIVOT (" + support::ToUpper(aggr) + "(" + escapeIdentifier(valueColumn) + ") FOR " +
         escapeIdentifier(pivot) + " IN (" + support::Join(entries, ", ") + "))";
}

// Serves both joins and appended rows. The settings are JSON held as text in one member, so they
// are parsed here before "fusionType" can choose between the two.
std::string generateJoinDataSQL(const Json& record) {
  const std::string* text = support::JsonStringMember(record, "fusionFullJson");
  if (text == nullptr) return "-- JOIN/UNION configuration missing";
  auto fusion = support::ParseJson(*text);
  if (!fusion.ok() || !fusion->is_object()) return "-- JOIN/UNION configuration missing";
  if (const std::string* type = support::JsonStringMember(*fusion, "fusionType"); type != nullptr && *type == "ROW") {
    return "SELECT * FROM input1\nUNION ALL\nSELECT * FROM input2";
  }
  const Json* fuses = support::JsonMember(*fusion, "columnFuses");
  // Without column settings the text still shows that two inputs are joined, but gives no kind and
  // no condition.
  if (fuses == nullptr || !fuses->is_array() || fuses->empty()) return "SELECT\n  *\nFROM input1\nJOIN input2";
  // Only the first element is read, and it describes the join of input1 with input2.
  const Json& first = (*fuses)[0];
  std::string joinType = support::JsonTextMember(first, "joinType");
  if (joinType.empty()) joinType = "INNER";
  std::vector<std::string> predicates;
  if (const Json* preds = support::JsonMember(first, "predicates"); preds != nullptr && preds->is_array()) {
    for (const Json& p : *preds) {
      const std::string left = support::JsonTextMember(p, "leftColumn");
      const std::string right = support::JsonTextMember(p, "rightColumn");
      // A predicate lacking either side is skipped, since half a comparison is not valid SQL.
      if (left.empty() || right.empty()) continue;
      predicates.push_back("input1." + escapeIdentifier(left) + " = input2." + escapeIdentifier(right));
    }
  }
  // If no predicate remains, the ON clause is left out altogether. With joinType "left" and the
  // column id on both sides, the last line is LEFT JOIN input2 ON input1.`id` = input2.`id`.
  std::string on = predicates.empty() ? std::string() : " ON " + support::Join(predicates, " AND ");
  return "SELECT\n  *\nFROM input1\n" + support::ToUpper(joinType) + " JOIN input2" + on;
}

std::string generateSQLScriptSQL(const Json& record) {
  std::string script = support::JsonTextMember(record, "sqlScript");
  if (script.empty()) return "-- No SQL script configured";
  const Json* sources = support::JsonMember(record, "sources");
  if (sources == nullptr || !sources->is_array()) return script;
  size_t number = 0;
  for (const Json& s : *sources) {
    // Counted before the check, so a skipped element still takes its number: with sources "n1", 5,
    // "n3", the text ${n3} becomes input3.
    ++number;
    if (!s.is_string() || s.get_ref<const std::string&>().empty()) continue;
    // The closing brace is part of the searched text, so replacing ${n1} leaves ${n10} alone.
    script = support::ReplaceAll(script, "${" + s.get<std::string>() + "}", "input" + std::to_string(number));
  }
  return script;
}

}  // namespace tessvar::etlsql
