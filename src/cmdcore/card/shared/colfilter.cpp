/*
 * Turns filter texts into column-filter objects by giving each column name a field id. Field maps
 * are layered by rank: the card's embedded dataset info, then its chart zones, then the caller's
 * field infos, and last the dataset fetched from the server. A lower layer only fills names that
 * are missing or have an empty id. The texts are parsed against the card-side map first, and the
 * server is asked only when a column stays unresolved or a text can be split in more than one way.
 * After a successful fetch the texts are parsed again with the larger map, and columns still
 * without an id then fail the whole call.
 */
#include "cmdcore/card/shared/colfilter.h"

#include <ostream>
#include <utility>

#include "cmdcore/card/shared/colfilter_internal.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {
namespace {

// A zone field accepted into the zone map, with the names it goes by.
struct zoneEntry {
  std::string name;
  std::string alias;
  filter::FieldInfo info;
};

// A key with an empty FdID counts as unresolved, so finding the name in the map is not enough.
bool resolvedIn(const filter::FieldMap& fields, const std::string& column) {
  auto it = fields.find(column);
  return it != fields.end() && !it->second.FdID.empty();
}

// Entries of `source` take the place of missing or unresolved ones; a
// resolved entry is never replaced.
void fillFieldMap(filter::FieldMap& fields, const filter::FieldMap& source) {
  // Call order sets priority. If `fields` has "city" with id "a" and "area" with an empty id, a
  // source with ids "b" and "c" for them leaves "a" and puts "c" under "area".
  for (const auto& [key, info] : source) {
    auto it = fields.find(key);
    if (it == fields.end()) {
      fields.emplace(key, info);
    } else if (it->second.FdID.empty()) {
      it->second = info;
    }
  }
}

// An empty string means the column has no date-only id; callers test for that instead of getting
// an error.
std::string dateOnlyID(const std::map<std::string, std::string>& dateOnlyFields, const std::string& column) {
  auto it = dateOnlyFields.find(column);
  return it == dateOnlyFields.end() ? std::string() : it->second;
}

// A date-only id counts only for a condition with a granularity. Without one, the same column
// stays unresolved and can trigger the dataset request.
bool conditionResolved(const filter::FilterCondition& cond, const filter::FieldMap& fields,
                       const std::map<std::string, std::string>& dateOnlyFields) {
  if (resolvedIn(fields, cond.ColumnName)) return true;
  return !cond.Granularity.empty() && !dateOnlyID(dateOnlyFields, cond.ColumnName).empty();
}

void warn(const Runtime& rt, const std::string& text) {
  // Without an error writer the warning is dropped and the filter step carries on.
  if (rt.Err == nullptr) return;
  *rt.Err << support::ForTerminal(*rt.Err, text);
  rt.Err->flush();
}

}  // namespace

filter::FieldMap cardEmbeddedFieldInfo(const support::Json& content) {
  const support::Json* dsInfo = support::JsonMember(content, "dsInfo");
  if (dsInfo == nullptr || !dsInfo->is_object()) return {};
  return filter::ParseFieldInfoFromColumns(*dsInfo);
}

filter::FieldMap cardZoneFieldInfo(const support::Json& content) {
  const support::Json* chart = nullptr;
  if (const support::Json* meta = support::JsonMember(content, "meta")) {
    const support::Json* c = support::JsonMember(*meta, "chartMain");
    if (c != nullptr && c->is_object()) chart = c;
  }
  // The chart under "meta" wins; the one directly in the content is read only when the first is
  // absent or not an object.
  if (chart == nullptr) {
    const support::Json* c = support::JsonMember(content, "chartMain");
    if (c != nullptr && c->is_object()) chart = c;
  }
  if (chart == nullptr) return {};
  const support::Json* zones = support::JsonMember(*chart, "zoneData");
  if (zones == nullptr || !zones->is_object()) return {};

  filter::FieldMap fields;
  std::vector<zoneEntry> accepted;
  for (const auto& [zoneName, zone] : zones->items()) {
    (void)zoneName;
    if (!zone.is_array()) continue;
    for (const support::Json& field : zone) {
      if (!field.is_object()) continue;
      const std::string* fdID = support::JsonStringMember(field, "fdId");
      if (fdID == nullptr || fdID->empty()) continue;
      const std::string* fdType = support::JsonStringMember(field, "fdType");
      // Fields of type SUB_DATE or with a granularity stay out of the map, so their column names
      // remain open for a later layer or a date-only id.
      if (fdType != nullptr && *fdType == "SUB_DATE") continue;
      const std::string* granularity = support::JsonStringMember(field, "granularity");
      if (granularity != nullptr && !granularity->empty()) continue;

      zoneEntry entry;
      entry.name = support::JsonTextMember(field, "name");
      entry.alias = support::JsonTextMember(field, "alias");
      entry.info.FdID = *fdID;
      entry.info.FdType = support::JsonTextMember(field, "fdType");
      entry.info.MetaType = support::JsonTextMember(field, "metaType");
      entry.info.CalculationType = support::JsonTextMember(field, "calculationType");
      entry.info.IsAggregated = support::JsonBoolMember(field, "isAggregated");
      // Only fields with an id get this far, so the first field to use a name keeps it. A later
      // namesake is still accepted below and can contribute its alias.
      if (!entry.name.empty() && !resolvedIn(fields, entry.name)) fields[entry.name] = entry.info;
      accepted.push_back(std::move(entry));
    }
  }
  // Aliases wait until all zones are read, so that a real name beats an alias whatever the order.
  // If one field has alias "y" and a later one is named "y", the key "y" belongs to the later one.
  for (const zoneEntry& entry : accepted) {
    if (entry.alias.empty() || entry.alias == entry.name) continue;
    fields.emplace(entry.alias, entry.info);  // only when the key is still free
  }
  return fields;
}

filter::FieldMap cardOwnFieldInfo(const support::Json& content) {
  filter::FieldMap fields = cardEmbeddedFieldInfo(content);
  fillFieldMap(fields, cardZoneFieldInfo(content));
  return fields;
}

support::Result<filter::FieldMap> fetchCardFieldInfo(const Runtime& rt, std::string_view dsID) {
  // The id becomes part of the request path, so an id that fails this conversion ends the call
  // before any request is sent.
  auto segment = support::PathSegmentID(dsID);
  if (!segment.ok()) return segment.error();
  auto body = rt.Do("GET", "/api/data-source/" + *segment, "");
  if (!body.ok()) return body.error();
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) {
    return support::WrapPrefix(decoded.error(), "解析数据集响应失败");
  }
  return filter::ParseFieldInfoFromColumns(unwrapAPIResponse(*decoded));
}

std::vector<support::Json> buildColumnFiltersWithDateOnly(const std::vector<filter::FilterCondition>& conditions,
                                                          const filter::FieldMap& fields,
                                                          const std::map<std::string, std::string>& dateOnlyFields) {
  std::vector<support::Json> out;
  out.reserve(conditions.size());
  for (const filter::FilterCondition& cond : conditions) {
    // A resolved field wins even when the condition has a granularity; the date-only id is just
    // the fallback. Conditions should have passed conditionResolved first, otherwise the id set
    // here can be empty.
    if (!cond.Granularity.empty() && !resolvedIn(fields, cond.ColumnName)) {
      // The filter object looks up only its own column, so a one-entry map
      // stands for the copy with the calendar selector's base id.
      filter::FieldInfo dateOnly;
      dateOnly.FdID = dateOnlyID(dateOnlyFields, cond.ColumnName);
      const filter::FieldMap one{{cond.ColumnName, dateOnly}};
      out.push_back(
          filter::buildColumnFilter(cond.ColumnName, cond.Operator, cond.Values, cond.Granularity, one, false));
      continue;
    }
    out.push_back(
        filter::buildColumnFilter(cond.ColumnName, cond.Operator, cond.Values, cond.Granularity, fields, false));
  }
  return out;
}

support::Result<std::vector<support::Json>> resolveCardColumnFilters(
    const Runtime& rt, const std::vector<std::string>& filterTexts, const cardMeta& meta,
    const std::map<std::string, filter::FieldInfo>& fieldInfos,
    const std::map<std::string, std::string>& dateOnlyFields) {
  if (filterTexts.empty()) return std::vector<support::Json>{};

  const support::Json content = meta.content.value_or(support::Json::object());
  filter::FieldMap fields = cardOwnFieldInfo(content);
  fillFieldMap(fields, fieldInfos);

  // The parser is given the known columns, so its result can depend on the map; this is why the
  // texts are parsed again once the map grows.
  auto parsed = filter::ParseFilterFlagsWithColumns(filterTexts, fields);
  if (!parsed.ok()) return parsed.error();
  std::vector<filter::FilterCondition> conditions = std::move(*parsed);

  bool anyUnresolved = false;
  for (const auto& cond : conditions) {
    if (!conditionResolved(cond, fields, dateOnlyFields)) anyUnresolved = true;
  }

  bool complete = false;
  // A condition with a granularity and a date-only id is already resolved, so it causes no request
  // by itself.
  if (!meta.dsID.empty() && (anyUnresolved || filter::HasAmbiguousOperatorSplit(filterTexts))) {
    auto dataset = fetchCardFieldInfo(rt, meta.dsID);
    if (!dataset.ok()) {
      // A failed fetch is not fatal: the first parse stands, and the call fails below only if one
      // of its columns has no id.
      warn(rt, "警告: 获取数据集字段类型失败: " + dataset.error().Message() + "\n");
    } else {
      // The map must be filled before the second parse, or that parse would see the same columns
      // as the first.
      fillFieldMap(fields, *dataset);
      auto reparsed = filter::ParseFilterFlagsWithColumns(filterTexts, fields);
      if (!reparsed.ok()) return reparsed.error();
      conditions = std::move(*reparsed);
      // An empty dataset map proves nothing about other columns, so the ambiguity warnings below
      // stay enabled.
      complete = !dataset->empty();
    }
  }

  std::vector<std::string> unresolved;
  // Checked afresh because the second parse may have changed the column names. All failing columns
  // are gathered into one error, and a column used by two conditions is listed twice.
  for (const auto& cond : conditions) {
    if (!conditionResolved(cond, fields, dateOnlyFields)) unresolved.push_back(cond.ColumnName);
  }
  if (!unresolved.empty()) {
    return support::NewError("无法解析筛选字段 " + support::Quote(support::Join(unresolved, ", ")) +
                             "：卡片与数据集元数据均缺少 fdId");
  }

  if (!complete) {
    for (const auto& amb : filter::ResidualAmbiguities(filterTexts, fields)) {
      warn(rt, "警告: 筛选 " + support::Quote(amb.Expr) + " 已按列 " + support::Quote(amb.ChosenColumn) +
                   " 解析，但无法取得完整数据集字段信息，不能排除你想筛选的是列 " + support::Quote(amb.LongerPrefix) +
                   "；请核对返回结果\n");
    }
  }

  return buildColumnFiltersWithDateOnly(conditions, fields, dateOnlyFields);
}

}  // namespace tessvar::cmdcore::card
