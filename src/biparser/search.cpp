/*
 * Converts two kinds of search answer into the same outer form, a "count" and a list of "items".
 * The simple parser expects its records under "contents" and reads fixed keys. The global parser
 * has to find both the records and the count, which may be nested or split into groups, and then
 * tries several key spellings for each field. Both tolerate missing data by writing defaults, and
 * neither returns an error.
 */
#include "biparser/search.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::biparser {

using support::Json;

namespace {

// The value of the first key the object holds with a non-null value. Empty
// texts, zeros and empty lists count as present.
const Json* firstPresent(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const Json* v = support::JsonMember(obj, key);
    if (v != nullptr && !v->is_null()) return v;
  }
  return nullptr;
}

// Separates "no number" from 0, so that findGlobalSearchCount can tell whether any group had a
// count.
std::optional<double> numericValue(const Json* v) {
  if (v == nullptr) return std::nullopt;
  return support::JsonNumber(*v);
}

// Text form of any decoded value; null or missing is empty.
std::string stringFromAny(const Json* v) {
  if (v == nullptr || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  return support::FormatValue(*v);
}

// Takes both objects with a "dirName" and plain strings, and skips blank names: " A ", "" and
// {"dirName": "B"} give "A>B".
std::string joinDirectoryPath(const Json* v) {
  if (v == nullptr || !v->is_array()) return "";
  std::vector<std::string> names;
  for (const auto& el : *v) {
    std::string name;
    if (el.is_object()) {
      name = stringFromAny(support::JsonMember(el, "dirName"));
    } else if (el.is_string()) {
      name = el.get<std::string>();
    } else {
      continue;
    }
    auto trimmed = support::TrimSpace(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return support::Join(names, ">");
}

// Unlike directory entries, owners must be objects; plain strings in the list are skipped.
std::string joinOwnerNames(const Json* v) {
  if (v == nullptr || !v->is_array()) return "";
  std::vector<std::string> names;
  for (const auto& el : *v) {
    if (!el.is_object()) continue;
    std::string name = stringFromAny(support::JsonMember(el, "name"));
    auto trimmed = support::TrimSpace(name);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
  return support::Join(names, ",");
}

// --- simple parse ----------------------------------------------------------

std::string buildSearchPath(const Json& data) {
  // Shows each directory with its id, as in "A (d1) > B (d2)". Names are not trimmed or filtered
  // here, so every object in the list yields a piece.
  const Json* dirPath = support::JsonMember(data, "dirPath");
  if (dirPath == nullptr || !dirPath->is_array()) return "";
  std::vector<std::string> pieces;
  for (const auto& el : *dirPath) {
    if (!el.is_object()) continue;
    pieces.push_back(support::JsonTextMember(el, "dirName") + " (" + support::JsonTextMember(el, "dirId") + ")");
  }
  return support::Join(pieces, " > ");
}

// Maps one record with fixed keys. Each output key is written for every record, which the sorting
// in ParseSearchResultsSimple relies on.
Json simpleItem(const Json& el) {
  Json item = Json::object();
  const Json* id = firstPresent(el, {"dataFlowId", "dsId", "id"});
  item["id"] = id != nullptr ? *id : Json("unknown");

  std::string type;
  // The presence of an id key decides the type, even if its value is null, and "dataFlowId" is
  // tested first: a record with both ids is an ETL. "resourceType" is consulted only when neither
  // key exists.
  if (el.contains("dataFlowId")) {
    type = "ETL";
  } else if (el.contains("dsId")) {
    type = "DATA_SET";
  } else {
    type = support::JsonTextMember(el, "resourceType");
    if (type.empty()) type = "OTHER";
  }
  item["resourceType"] = type;

  item["name"] = support::JsonMemberOrNull(el, "name");
  item["status"] = support::JsonTextMember(el, "status");
  item["description"] = support::JsonTextMember(el, "description");
  item["displayType"] = support::JsonTextMember(el, "displayType");
  item["path"] = support::JsonMemberOrNull(el, "path");
  item["parentDir"] = support::JsonMemberOrNull(el, "parentDirName");
  item["created"] = support::JsonMemberOrNull(el, "ctime");
  item["updated"] = support::JsonMemberOrNull(el, "utime");

  const Json* executions = support::JsonMember(el, "executionCount");
  // Counts that are missing or not numeric, including numbers sent as text, become 0.
  item["executions"] = executions != nullptr && executions->is_number() ? *executions : Json(0);
  const Json* successes = support::JsonMember(el, "executionSuccessCount");
  item["successes"] = successes != nullptr && successes->is_number() ? *successes : Json(0);

  const Json* trigger = support::JsonMember(el, "triggerType");
  item["schedule"] = trigger != nullptr && trigger->is_string() ? *trigger : Json("MANUAL");

  const Json* cron = support::JsonMember(el, "cron");
  item["cronType"] = cron != nullptr ? support::JsonTextMember(*cron, "cronType") : std::string();
  item["cronValue"] = cron != nullptr ? support::JsonTextMember(*cron, "value") : std::string();

  const Json* config = support::JsonMember(el, "config");
  const Json* enable = config != nullptr ? support::JsonMember(*config, "enableSchedule") : nullptr;
  // Only a boolean true enables the schedule; 1 or "true" does not.
  item["enableSchedule"] = enable != nullptr && enable->is_boolean() && enable->get<bool>();
  return item;
}

// --- global parse ----------------------------------------------------------

// Flattens a list of result groups ({"resourceType", "data": [...]}) into
// their records. nullopt when the array is not a list of groups.
std::optional<std::vector<Json>> flattenGlobalSearchGroups(const Json& arr) {
  // Checks the whole array before copying anything. One element without a "data" list means these
  // are not groups, and the caller then takes the elements as records. An empty array passes and
  // gives an empty list.
  for (const auto& el : arr) {
    const Json* data = support::JsonMember(el, "data");
    if (data == nullptr || !data->is_array()) return std::nullopt;
  }
  std::vector<Json> records;
  for (const auto& group : arr) {
    std::string groupType = stringFromAny(support::JsonMember(group, "resourceType"));
    // Indexing a const object requires the key to exist, which the first pass has established for
    // every group.
    for (const auto& rec : group["data"]) {
      if (!rec.is_object()) continue;
      Json copy = rec;
      // The group's type only fills a gap; a record that has the key keeps its own value.
      if (!copy.contains("resourceType") && !groupType.empty()) copy["resourceType"] = groupType;
      records.push_back(std::move(copy));
    }
  }
  return records;
}

// Keys under which records are looked for, in order of preference.
constexpr std::string_view kRecordKeys[] = {"response", "contents", "items",  "records",
                                            "list",     "data",     "result", "results"};

// Goes depth-first through nested objects, so {"data": {"items": [...]}} is found through "data".
// An object without records lets the search go on with the next key, but the first array ends it,
// even an empty one.
std::optional<std::vector<Json>> findGlobalSearchRecords(const Json& obj) {
  for (auto key : kRecordKeys) {
    const Json* v = support::JsonMember(obj, key);
    if (v == nullptr || v->is_null()) continue;
    if (v->is_object()) {
      if (auto found = findGlobalSearchRecords(*v)) return found;
      continue;
    }
    if (v->is_array()) {
      if (auto groups = flattenGlobalSearchGroups(*v)) return groups;
      return std::vector<Json>(v->begin(), v->end());
    }
  }
  return std::nullopt;
}

const Json* firstCount(const Json& obj) { return firstPresent(obj, {"count", "total", "totalCount"}); }

// Prefers a count on the object itself, returned unchanged. Next comes the sum over the groups in
// "response", and last a search in nested objects.
std::optional<Json> findGlobalSearchCount(const Json& obj) {
  if (const Json* c = firstCount(obj)) return *c;

  const Json* response = support::JsonMember(obj, "response");
  if (response != nullptr && response->is_array()) {
    double sum = 0;
    bool found = false;
    for (const auto& el : *response) {
      if (!el.is_object()) continue;
      if (auto n = numericValue(firstCount(el))) {
        sum += *n;
        found = true;
      }
    }
    // The sum is kept as a double, so groups of 3 and 4 give 7.0. If no group had a count, the
    // search goes on instead of reporting 0.
    if (found) return Json(sum);
  }

  for (auto key : {"response", "data", "result", "results"}) {
    const Json* v = support::JsonMember(obj, key);
    if (v == nullptr || !v->is_object()) continue;
    if (auto c = findGlobalSearchCount(*v)) return c;
  }
  return std::nullopt;
}

// Matches exact spellings only: "dashboard" becomes "PAGE", but a spelling outside the table is
// passed through as it came. An empty type becomes "OTHER".
std::string normalizeResourceType(const std::string& found) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"ETL", "ETL"},          {"etl", "ETL"},           {"dataFlow", "ETL"},
      {"DATA_FLOW", "ETL"},    {"CARD", "CARD"},         {"card", "CARD"},
      {"PAGE", "PAGE"},        {"page", "PAGE"},         {"DASHBOARD", "PAGE"},
      {"dashboard", "PAGE"},   {"DATA_SET", "DATA_SET"}, {"DATASET", "DATA_SET"},
      {"dataSet", "DATA_SET"}, {"dataset", "DATA_SET"},  {"DATA_SOURCE", "DATA_SET"},
  };
  if (found.empty()) return "OTHER";
  for (const auto& [from, to] : kTypes) {
    if (found == from) return std::string(to);
  }
  return found;
}

// Tries the alternative keys of each field in order. An empty text counts as present and stops
// that search, so a record with an empty "id" does not fall back to "resourceId".
Json globalItem(const Json& rec) {
  Json item = Json::object();
  item["id"] = stringFromAny(firstPresent(rec, {"id", "resourceId", "resourceID", "resId", "targetId", "dataFlowId",
                                                "dsId", "pgId", "pageId", "cdId", "cardId"}));
  item["name"] = stringFromAny(firstPresent(rec, {"name", "resourceName", "title", "displayName"}));
  item["resourceType"] = normalizeResourceType(
      stringFromAny(firstPresent(rec, {"resourceType", "type", "resourceTypeName", "category", "resourceCategory"})));
  item["status"] = support::JsonTextMember(rec, "status");
  item["description"] = stringFromAny(firstPresent(rec, {"description", "desc", "summary"}));
  item["displayType"] = stringFromAny(firstPresent(rec, {"displayType", "subType", "fileType", "cardType"}));
  std::string path = stringFromAny(firstPresent(rec, {"path", "fullPath", "directoryPath", "resourcePath"}));
  // Used also when a path key exists but is empty, as the test is on the resulting text.
  if (path.empty()) path = joinDirectoryPath(support::JsonMember(rec, "dirPath"));
  item["path"] = path;
  item["parentDir"] = stringFromAny(firstPresent(rec, {"parentDirName", "parentName", "dirName"}));
  item["owners"] = joinOwnerNames(support::JsonMember(rec, "owners"));
  const Json* created = firstPresent(rec, {"ctime", "created", "createdAt", "createTime"});
  item["created"] = created != nullptr ? *created : Json(nullptr);
  const Json* updated = firstPresent(rec, {"utime", "updated", "updatedAt", "updateTime"});
  item["updated"] = updated != nullptr ? *updated : Json(nullptr);
  return item;
}

}  // namespace

support::Result<Json> ParseSearchResultsSimple(const Json& data) {
  Json result = Json::object();
  result["count"] = support::JsonMemberOrNull(data, "count");
  result["searchPath"] = buildSearchPath(data);

  std::vector<Json> items;
  const Json* contents = support::JsonMember(data, "contents");
  if (contents != nullptr && contents->is_array()) {
    for (const auto& el : *contents) {
      if (el.is_object()) items.push_back(simpleItem(el));
    }
  }
  // The server orders pages as their tree does; everything else reads
  // better by name.
  bool hasPage = std::any_of(items.begin(), items.end(), [](const Json& it) { return it["resourceType"] == "PAGE"; });
  // One page among the items is enough to keep the received order for the whole list.
  if (!hasPage) {
    auto nameOf = [](const Json& it) {
      const Json& n = it["name"];
      return n.is_string() ? n.get<std::string>() : std::string();
    };
    // Names that aren't text compare as empty and therefore come first. Being stable, the sort
    // keeps items of equal name in their received order.
    std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) { return nameOf(a) < nameOf(b); });
  }
  result["items"] = Json(std::move(items));
  return result;
}

// Looks for records and count separately, so the count may be larger than the number of items, for
// instance when the answer holds one page of a longer result.
support::Result<Json> ParseGlobalSearchResults(const Json& data) {
  Json items = Json::array();
  if (auto records = findGlobalSearchRecords(data)) {
    for (const auto& rec : *records) {
      if (rec.is_object()) items.push_back(globalItem(rec));
    }
  }
  Json result = Json::object();
  if (auto count = findGlobalSearchCount(data)) {
    result["count"] = std::move(*count);
  } else {
    // Must be read before the items are moved into the result below.
    result["count"] = items.size();
  }
  result["items"] = std::move(items);
  return result;
}

}  // namespace tessvar::biparser
