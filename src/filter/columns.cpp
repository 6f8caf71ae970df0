// Column-filter objects of the BI API and the dataset preview's filter body.
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/tables.h"
#include "support/unicode.h"

namespace tessvar::filter {
namespace {

// One column of a response, kept in column order for the alias pass.
struct colEntry {
  std::string name;
  std::string alias;
  FieldInfo info;
};

// Returns null when the map has no such key, so callers must check before reading facts. The
// pointer refers into `fields` and is valid only while that map keeps the entry. The temporary
// string is needed because this map's `find` takes a `std::string` key, not a view.
const FieldInfo* lookupField(const FieldMap& fields, std::string_view column) {
  auto it = fields.find(std::string(column));
  return it == fields.end() ? nullptr : &it->second;
}

std::string orDefault(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Starting from an explicit array means a condition without values, such as IS_NULL, still yields
// an empty list.
support::Json stringList(const std::vector<std::string>& values) {
  support::Json list = support::Json::array();
  for (const auto& v : values) list.push_back(v);
  return list;
}

// Strips trailing "-", "_" and blanks.
std::string_view trimRightSeparators(std::string_view s) {
  while (!s.empty() && (s.back() == '-' || s.back() == '_' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Splits at the first `sep`; true when both sides are non-empty.
bool splitOnce(std::string_view s, std::string_view sep, std::string_view& before, std::string_view& after) {
  size_t pos = s.find(sep);
  if (pos == std::string_view::npos) return false;
  // Both outputs are views into the buffer behind `s`, so that string must outlive them. They are
  // written before the emptiness check, so a false result can still have changed them.
  before = s.substr(0, pos);
  after = s.substr(pos + sep.size());
  return !before.empty() && !after.empty();
}

// Rewrites week and quarter values into the server's display form
// ("2024 W05", "2024年第1季度"); other granularities pass values untouched.
std::string convertDateValue(const std::string& value, std::string_view granularity) {
  // The granularity is compared exactly, so only the upper-case word selects a conversion.
  if (granularity == "WEEK") {
    std::string trimmed(support::TrimSpace(value));
    std::string upper = support::ToUpper(trimmed);
    // "2024-w05" is upper-cased to "2024-W05" and becomes "2024 W05" here; a value already written
    // "2024 w05" needs only the upper-casing.
    upper = support::ReplaceAll(upper, "-W", " W");
    upper = support::ReplaceAll(upper, "_W", " W");
    if (upper.find(" W") != std::string::npos) return upper;
    std::string_view year, week;
    // Handles the form with no separator: "2024W05" splits into "2024" and "05" and gives "2024
    // W05".
    if (splitOnce(upper, "W", year, week)) return std::string(trimRightSeparators(year)) + " W" + std::string(week);
    // Without a usable W the text can't be read as a week, so it goes back trimmed but in its
    // original case: " 2024-05 " gives "2024-05".
    return trimmed;
  }
  if (granularity == "QUARTER") {
    std::string trimmed(support::TrimSpace(value));
    std::string upper = support::ToUpper(trimmed);
    std::string_view year, quarter;
    // "2024-q1" splits here into "2024" and "1". "2024Q1" has no "-Q" and is split by the plain
    // "Q" below, giving the same "2024年第1季度".
    if (!splitOnce(upper, "-Q", year, quarter)) {
      if (!splitOnce(upper, "Q", year, quarter)) return trimmed;
      while (!year.empty() && year.back() == '-') year.remove_suffix(1);
    }
    return std::string(year) + "年第" + std::string(quarter) + "季度";
  }
  return value;
}

// The members every full-form object carries besides the basic ones.
void addFullMembers(support::Json& obj, const FieldInfo* info, std::string metaType) {
  // The caller supplies this value because the plain and date-part forms choose it differently.
  obj["metaType"] = std::move(metaType);
  obj["compareColumn"] = false;
  obj["dateType"] = "default";
  obj["calculationType"] = orDefault(info ? info->CalculationType : std::string(), "normal");
  // An unknown column and an absent flag both come out as false, so the absent/false distinction
  // kept in FieldInfo ends here.
  obj["isAggregated"] = info && info->IsAggregated ? *info->IsAggregated : false;
}

support::Json buildSubDateFilter(std::string_view column, std::string_view op, const std::vector<std::string>& values,
                                 std::string_view granularity, const FieldMap& fields, bool full) {
  const FieldInfo* info = lookupField(fields, column);
  support::Json converted = support::Json::array();
  for (const auto& v : values) converted.push_back(convertDateValue(v, granularity));

  support::Json obj = support::Json::object();
  obj["name"] = std::string(column);
  // The fixed type replaces the field's own FdType, which this form does not output.
  obj["fdType"] = "SUB_DATE";
  obj["filterType"] = std::string(op);
  obj["filterValue"] = std::move(converted);
  obj["granularity"] = std::string(granularity);
  obj["parentFdName"] = std::string(column);
  // The id is left out when unknown rather than sent as a bare suffix.
  if (info && !info->FdID.empty()) obj["fdId"] = info->FdID + std::string(granularitySuffix(granularity));
  if (info && !info->DatasetID.empty()) obj["dsId"] = info->DatasetID;
  // A date part is always a dimension, whatever the underlying field is.
  if (full) addFullMembers(obj, info, "DIM");
  return obj;
}

}  // namespace

// Works in two passes, because an alias may only take a key once every column name is in place. A
// response without a usable column list gives an empty map, which the filter parser treats as
// having no field knowledge.
FieldMap ParseFieldInfoFromColumns(const support::Json& response) {
  FieldMap fields;
  if (!response.is_object()) return fields;
  auto columns = response.find("columns");
  if (columns == response.end() || !columns->is_array()) return fields;

  std::vector<colEntry> entries;
  for (const auto& col : *columns) {
    if (!col.is_object()) continue;
    colEntry entry;
    entry.name = support::JsonTextMember(col, "name");
    entry.alias = support::JsonTextMember(col, "alias");
    entry.info.FdID = support::JsonTextMember(col, "fdId");
    entry.info.FdType = support::JsonTextMember(col, "fdType");
    entry.info.MetaType = support::JsonTextMember(col, "metaType");
    entry.info.CalculationType = support::JsonTextMember(col, "calculationType");
    // Only a real JSON boolean sets the flag; a string such as "true" leaves it absent.
    if (auto agg = col.find("isAggregated"); agg != col.end() && agg->is_boolean()) {
      entry.info.IsAggregated = agg->get<bool>();
    }
    // Assignment lets a later column of the same name replace the earlier one. The copy must
    // happen before `entry` is moved below. A column without a name is still kept, since its alias
    // may be usable.
    if (!entry.name.empty()) fields[entry.name] = entry.info;
    entries.push_back(std::move(entry));
  }
  // Names always win over aliases; among aliases the first column wins.
  for (const auto& entry : entries) {
    if (entry.alias.empty() || entry.alias == entry.name) continue;
    // `emplace` leaves an existing key alone. With columns A (alias B) and B, the key B keeps the
    // facts of column B.
    fields.emplace(entry.alias, entry.info);
  }
  return fields;
}

support::Json buildColumnFilter(std::string_view column, std::string_view op, const std::vector<std::string>& values,
                                std::string_view granularity, const FieldMap& fields, bool full) {
  // Date-part conditions leave here; the rest of the function handles whole columns, whose values
  // are passed on unconverted.
  if (!granularity.empty()) return buildSubDateFilter(column, op, values, granularity, fields, full);

  const FieldInfo* info = lookupField(fields, column);
  support::Json obj = support::Json::object();
  obj["name"] = std::string(column);
  obj["fdType"] = orDefault(info ? info->FdType : std::string(), "STRING");
  obj["filterType"] = std::string(op);
  obj["filterValue"] = stringList(values);
  if (info && !info->FdID.empty()) obj["fdId"] = info->FdID;
  // ParseFieldInfoFromColumns does not fill DatasetID, so "dsId" appears only when the map's facts
  // were supplied with one.
  if (info && !info->DatasetID.empty()) obj["dsId"] = info->DatasetID;
  if (full) addFullMembers(obj, info, orDefault(info ? info->MetaType : std::string(), "DIM"));
  return obj;
}

std::vector<support::Json> BuildColumnFilters(const std::vector<FilterCondition>& conditions, const FieldMap& fields) {
  std::vector<support::Json> out;
  out.reserve(conditions.size());
  for (const auto& c : conditions) {
    out.push_back(buildColumnFilter(c.ColumnName, c.Operator, c.Values, c.Granularity, fields, false));
  }
  return out;
}

namespace {
std::string normalizeCombineType(std::string_view text) {
  // Blanks and case are ignored, so " or " gives "OR"; everything else, including empty or
  // misspelled text, falls back to "AND".
  return support::ToUpper(support::TrimSpace(text)) == "OR" ? "OR" : "AND";
}
}  // namespace

support::Json BuildFilterBody(const std::vector<FilterCondition>& conditions, std::string_view combineType,
                              const FieldMap& fields) {
  support::Json list = support::Json::array();
  for (const auto& c : conditions) {
    support::Json entry = support::Json::object();
    entry["type"] = "condition";
    // Constant for each entry: a negative condition is expressed by its operator, such as NE,
    // inside "value".
    entry["not"] = false;
    entry["value"] = buildColumnFilter(c.ColumnName, c.Operator, c.Values, c.Granularity, fields, true);
    list.push_back(std::move(entry));
  }
  support::Json body = support::Json::object();
  body["combineType"] = normalizeCombineType(combineType);
  // With no conditions the body still carries both members, with "conditions" as an empty array.
  body["conditions"] = std::move(list);
  return body;
}

}  // namespace tessvar::filter
