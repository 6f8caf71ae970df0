/*
 * Turns a decoded search reply into its two outputs: a table for people and a list of contract
 * records. Both walk "contents", pass over entries that are not objects and keep the reply's
 * order. The table takes its acceleration cells from "accelerateQueries", while the records take
 * theirs from a detail result or from "contractAccelerateQueries". Those keys are written into the
 * items by the detail stage or by enrichMetricSearchAccelerations, so one of these has to run
 * before the builders here if accelerations are to appear.
 */
#include "cmdcore/metric/search/searchtable.h"

#include <map>

#include "cmdcore/metric/search/search.h"
#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/values.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Json;

namespace {

// Other status values pass through as they came, so a new server status still shows up in the
// table. searchSubTypeText treats unknown types the same way.
std::string searchStatusText(const std::string& status) { return status == "PUBLISHED" ? "在线" : status; }

std::string searchSubTypeText(const std::string& subType) {
  if (subType == "ATOMIC") return "原子指标";
  if (subType == "DERIVED") return "衍生指标";
  if (subType == "COMPOSITE") return "复合指标";
  return subType;
}

// The object entries of "accelerateQueries" as a list.
Json searchAccelerationObjects(const Json& item) {
  // Without a list the result is an empty array rather than null, which the table then shows as
  // the count 0 and the text "无".
  Json out = Json::array();
  if (const Json* list = support::JsonListMember(item, "accelerateQueries")) {
    for (const Json& a : *list) {
      if (a.is_object()) out.push_back(a);
    }
  }
  return out;
}

std::string statisticsCell(const Json& item, std::string_view key) {
  // Without a statistics object the cell stays empty, so unknown is not shown as zero.
  const Json* stats = support::JsonObjectMember(item, "statisticsData");
  return stats != nullptr ? numberString(support::JsonMemberOrNull(*stats, key)) : std::string();
}

}  // namespace

// One item with any of these fields is enough to switch the match columns on for the whole table;
// the other items then fill them as far as they can.
bool metricSearchHasMatchInfo(const Json& items) {
  if (!items.is_array()) return false;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    if (!support::JsonFirstText(item, {"matchedBy", "matchedByText", "matchedKeyword"}).empty() ||
        !numberString(support::JsonMemberOrNull(item, "matchPriority")).empty()) {
      return true;
    }
  }
  return false;
}

render::TabularData buildMetricSearchTabular(const Json& result, const std::string& keyword,
                                             const std::vector<std::string>& fuzzyKeywords,
                                             const std::string& projectFilter) {
  const Json& items = support::JsonMemberOrNull(result, "contents");
  // The attribute names are collected over all items before the first row is built, so that
  // headers and cells share one order. An item that lacks an attribute gets an empty cell in its
  // place.
  const std::vector<std::string> attrNames = collectMetricBizAttrNames(items);
  // Decided once, because headers and rows both depend on it and must stay equally wide. With two
  // attribute names and match columns, each has 5 + 2 + 3 + 5 = 15 cells.
  const bool matchColumns = !fuzzyKeywords.empty() || metricSearchHasMatchInfo(items);

  render::TabularData t;
  t.Title = "指标搜索结果";
  t.Headers = {"指标ID", "状态", "名称", "类型", "业务口径"};
  for (const std::string& name : attrNames) t.Headers.push_back(name);
  if (matchColumns) {
    for (const char* h : {"命中条件", "命中优先级", "命中关键词"}) t.Headers.emplace_back(h);
  }
  // These five headers must keep the order in which the row's last five cells are pushed below.
  for (const char* h : {"查询加速数", "查询加速", "最近修改时间", "引用数", "访问数"}) t.Headers.emplace_back(h);

  if (items.is_array()) {
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      std::vector<std::string> row{
          support::JsonTextMember(item, "id"), searchStatusText(support::JsonTextMember(item, "status")),
          support::JsonTextMember(item, "name"), searchSubTypeText(support::JsonTextMember(item, "subType")),
          support::JsonTextMember(item, "desc")};
      std::map<std::string, std::string> attrs = metricBizAttrValues(item);
      for (const std::string& name : attrNames) {
        auto it = attrs.find(name);
        row.push_back(it != attrs.end() ? it->second : std::string());
      }
      if (matchColumns) {
        row.push_back(metricSearchDisplayMatchedByText(item, fuzzyKeywords));
        // An item without a usable priority shows none rather than the
        // stand-in that ranks it last.
        const bool usable = metricSearchMatchPriority(item) != kMetricSearchNoRank;
        row.push_back(usable ? std::to_string(metricSearchDisplayMatchPriority(item, fuzzyKeywords)) : std::string());
        row.push_back(support::JsonTextMember(item, "matchedKeyword"));
      }
      // metricAccelerateBrief expects the normalised entries with Chinese keys, not the server's
      // records, so this has to be the "accelerateQueries" list.
      Json accelerations = searchAccelerationObjects(item);
      row.push_back(std::to_string(accelerations.size()));
      row.push_back(metricAccelerateBrief(accelerations));
      row.push_back(support::JsonTextMember(item, "utime"));
      row.push_back(statisticsCell(item, "referenceAllCnt"));
      row.push_back(statisticsCell(item, "viewCnt"));
      t.Rows.push_back(std::move(row));
    }
  }

  // Counts the rows built, so entries that were passed over are not included. The total is added
  // when it differs: 20 rows with "count" 135 show both figures, 20 rows with "count" 20 show one.
  const auto rows = static_cast<int64_t>(t.Rows.size());
  t.Summary.push_back({"结果", std::to_string(rows)});
  if (auto count = intFromJSONValue(support::JsonMemberOrNull(result, "count")); count && *count != rows) {
    t.Summary.push_back({"总数", std::to_string(*count)});
  }
  // An offset of 0 says nothing about the page, so it is left out; a limit of 0 is treated the
  // same way.
  if (auto offset = intFromJSONValue(support::JsonMemberOrNull(result, "offset")); offset && *offset > 0) {
    t.Summary.push_back({"偏移", std::to_string(*offset)});
  }
  if (auto limit = intFromJSONValue(support::JsonMemberOrNull(result, "limit")); limit && *limit > 0) {
    t.Summary.push_back({"限制", std::to_string(*limit)});
  }
  if (!projectFilter.empty()) t.Summary.push_back({"主题", projectFilter});
  if (!keyword.empty()) t.Summary.push_back({"关键词", keyword});
  if (!fuzzyKeywords.empty()) t.Summary.push_back({"模糊搜索", support::Join(fuzzyKeywords, "、")});
  return t;
}

std::optional<metricContractMatch> metricContractMatchValue(const Json& item,
                                                            const std::vector<std::string>& fuzzyKeywords) {
  // "matchedBy" takes precedence; the text form is consulted when it is blank.
  std::string field = support::TrimmedCopy(support::JsonTextMember(item, "matchedBy"));
  if (field.empty()) {
    std::string text = support::JsonTextMember(item, "matchedByText");
    constexpr std::string_view kPrefix = "matched by ";
    // The prefix is removed only at the very start and in this exact case: "matched by name" gives
    // "name", while a text without it is kept whole.
    if (text.rfind(kPrefix, 0) == 0) text.erase(0, kPrefix.size());
    field = support::TrimmedCopy(text);
  }
  std::string keyword = support::JsonTextMember(item, "matchedKeyword");
  int64_t priority = metricSearchMatchPriority(item);
  // The no-rank value would otherwise reach the record as a real priority. As 0 it also lets the
  // next test recognise an item without any match information.
  if (priority == kMetricSearchNoRank) priority = 0;
  if (field.empty() && keyword.empty() && priority == 0) return std::nullopt;
  return metricContractMatch{std::move(field), metricSearchExactMatch(item, fuzzyKeywords) ? "exact" : "fuzzy",
                             priority, std::move(keyword)};
}

support::Result<std::vector<metricContractMetric>> metricSearchContractItems(
    const Json& result, const std::vector<metricSearchDetailResult>* details,
    const std::vector<std::string>& fuzzyKeywords) {
  // Results are found by id, not by position. The map points into `details`, which must stay
  // unchanged during the call; for a repeated id the first result is kept.
  std::map<std::string, const metricSearchDetailResult*> byID;
  if (details != nullptr) {
    for (const metricSearchDetailResult& d : *details) {
      if (!d.MetricID.empty()) byID.emplace(d.MetricID, &d);
    }
  }
  std::vector<metricContractMetric> out;
  const Json* contents = support::JsonListMember(result, "contents");
  if (contents == nullptr) return out;
  for (const Json& item : *contents) {
    if (!item.is_object()) continue;
    const metricSearchDetailResult* found = nullptr;
    // Empty ids never enter the map, so an item without an id finds nothing and is described from
    // its own fields.
    if (auto it = byID.find(support::JsonTextMember(item, "id")); it != byID.end()) found = it->second;

    // Raw is null when no detail was read, and the search item then serves as the primary source
    // as well.
    const Json* primary = found != nullptr && found->Raw.is_object() ? &found->Raw : &item;
    std::vector<Json> accelerations;
    // A found result decides the accelerations even when its list is empty; the copy stored in the
    // item is read only when there is no result.
    if (found != nullptr) {
      accelerations = found->Accelerations;
    } else if (const Json* stored = support::JsonListMember(item, "contractAccelerateQueries")) {
      for (const Json& a : *stored) {
        if (a.is_object()) accelerations.push_back(a);
      }
    }
    auto record = metricContractFromRaw(primary, &item, &accelerations);
    // One item that cannot be converted fails the whole call, and the records made so far are
    // dropped.
    if (!record.ok()) return record.error();
    record->Match = metricContractMatchValue(item, fuzzyKeywords);
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace tessvar::cmdcore::metric
