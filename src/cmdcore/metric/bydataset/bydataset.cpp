/*
 * Finds the metrics tied to one dataset and prints them as a raw record, labelled JSON or a table.
 * A dedicated endpoint is asked first; if it is unavailable, atomic metrics are searched, filtered
 * by their details and followed downstream through lineage. Both roads fill the same result type,
 * whose normalized part feeds the table and the labelled JSON, while the raw record also carries
 * detail and lineage. The lineage readers walk nested JSON recursively and skip parts of an
 * unexpected shape.
 */
#include "cmdcore/metric/bydataset/bydataset.h"

#include <deque>
#include <map>
#include <set>

#include "cmdcore/metric/search/search.h"
#include "cmdcore/metric/search/stage.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/display.h"
#include "cmdcore/metric/shared/readers.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/status_error.h"
#include "render/format.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::OrderedJson;
using support::Result;

namespace {

const char* kMetricByDatasetLong =
    "按数据集获取关联指标。\n"
    "优先调用服务端优化的 by-dataset 接口；服务端没有该接口时，回退为跨主题扫描。\n"
    "结果包含直接使用该数据集的原子指标，以及继续引用这些指标的复合指标和衍生指标。";

const char* kMetricByDatasetExample =
    "  tessvar metric by-dataset ds_xxx\n"
    "  tessvar metric by-dataset ds_xxx -f json\n"
    "  tessvar metric by-dataset ds_xxx -d project_xxx";

// These labels tell the user why a metric is listed: lineage names the dataset, the metric was
// reached from another metric, or only the metric's own detail names the dataset.
constexpr std::string_view kMatchedByDataset = "数据集血缘";
constexpr std::string_view kMatchedByDownstream = "下游血缘";
constexpr std::string_view kMatchedByDetail = "详情字段";

// Only the text is converted to upper case, so the needles must be given in capitals or they can
// never match.
bool containsUpper(std::string_view text, std::initializer_list<std::string_view> needles) {
  const std::string upper = support::ToUpper(text);
  for (std::string_view needle : needles) {
    if (upper.find(needle) != std::string::npos) return true;
  }
  return false;
}

// Drops a metric's own id from its neighbours: ["a","b"] without "a" is ["b"]. A value that is not
// an array passes through unchanged, so null for no lineage stays distinct from an empty list.
Json idsWithout(Json ids, const std::string& own) {
  if (!ids.is_array() || own.empty()) return ids;
  Json out = Json::array();
  for (Json& id : ids) {
    if (id != own) out.push_back(std::move(id));
  }
  return out;
}

// Skips empty ids and keeps the order in which ids are first seen, which a set would lose. The
// scan is linear in the length of the list.
void addUniqueID(std::vector<std::string>& ids, const std::string& id) {
  if (id.empty()) return;
  for (const std::string& seen : ids) {
    if (seen == id) return;
  }
  ids.push_back(id);
}

// The lineage of an item, none when a missing endpoint kept it out.
Result<std::optional<Json>> lineageOrNone(const Runtime& rt, const std::string& id, const Json& detail) {
  auto lineage = fetchMetricLineageMap(rt, id, detail);
  if (!lineage.ok()) {
    // Only a missing endpoint counts as no lineage. Any other error goes up and ends the whole
    // fetch.
    if (IsEndpointUnavailableError(lineage.error())) return std::optional<Json>();
    return lineage.error();
  }
  return std::move(*lineage);
}

// The downstream ids of an item as texts.
std::vector<std::string> downstreamOf(const metricByDatasetItem& item) {
  std::vector<std::string> out;
  // The list may be null when the item has no lineage, which here means nothing to follow.
  if (!item.DownstreamMetricIDs.is_array()) return out;
  for (const Json& id : item.DownstreamMetricIDs) {
    if (id.is_string()) out.push_back(id.get<std::string>());
  }
  return out;
}

// Reduces a user record to name and id, so its other members do not reach the output. Anything but
// an object becomes null.
Json userSummary(const Json& v) {
  if (!v.is_object()) return nullptr;
  return Json{{"姓名", support::JsonMemberOrNull(v, "姓名")}, {"用户ID", support::JsonMemberOrNull(v, "用户ID")}};
}

// The members appear in the output in the order they are assigned here.
OrderedJson itemRecord(const metricByDatasetItem& item) {
  OrderedJson o = OrderedJson::object();
  o["ID"] = item.ID;
  o["MatchedBy"] = item.MatchedBy;
  o["UpstreamMetricIDs"] = OrderedJson(item.UpstreamMetricIDs);
  o["DownstreamMetricIDs"] = OrderedJson(item.DownstreamMetricIDs);
  o["Detail"] = OrderedJson(item.Detail);
  o["Lineage"] = OrderedJson(item.Lineage);
  o["Normalized"] = OrderedJson(item.Normalized);
  return o;
}

// A blank id is refused before the provider is called. The id is trimmed once here, and the later
// comparisons are exact.
Error runMetricByDataset(cli::Command& cmd, const std::string& arg, const Provider& provider, const metricOptions& o) {
  const std::string datasetID = support::TrimmedCopy(arg);
  if (datasetID.empty()) return support::NewError("数据集 ID 不能为空");
  auto rt = provider(cmd);
  if (!rt.ok()) return rt.error();
  const Runtime& r = **rt;
  auto result = fetchMetricsByDataset(r, datasetID, o.dirID);
  if (!result.ok()) return support::WrapPrefix(result.error(), "获取数据集关联指标失败");
  // Raw output wins over the chosen format; formats other than JSON go to the table printer by
  // name.
  if (r.Raw) return r.printJSONValue(metricByDatasetResultRecord(*result));
  if (r.Format.text() == render::kFormatJSON) return r.printJSONValue(buildMetricByDatasetJSON(*result));
  metricPrintTable(r, buildMetricByDatasetTabular(*result), r.Format.name());
  return {};
}

}  // namespace

// ---- roads -----------------------------------------------------------------

bool shouldFallbackMetricByDataset(const Error& err) {
  // Says whether the dedicated endpoint is absent rather than failing: either a status error with
  // code 404 or an error recognised as an unavailable endpoint. No error means no fallback.
  if (!err) return false;
  if (const StatusError* se = support::As<StatusError>(err); se != nullptr && se->Code == 404) return true;
  return IsEndpointUnavailableError(err);
}

Result<metricByDatasetResult> fetchMetricsByDataset(const Runtime& rt, const std::string& datasetID,
                                                    const std::string& topicID) {
  auto fast = fetchMetricsByDatasetFast(rt, datasetID, topicID);
  // Errors that do not point to a missing endpoint are returned as they are, not hidden behind a
  // scan.
  if (fast.ok() || !shouldFallbackMetricByDataset(fast.error())) return fast;
  return fetchMetricsByDatasetLegacy(rt, datasetID, topicID);
}

// Matching ignores case and surrounding blanks, and an empty value counts as a direct dataset
// match. So " downstream " becomes the downstream label, while an unknown value comes back exactly
// as it was given.
std::string formatMetricByDatasetMatchedBy(const std::string& text) {
  const std::string upper = support::ToUpper(support::TrimSpace(text));
  if (upper.empty() || upper == "DATASET") return std::string(kMatchedByDataset);
  if (upper == "DOWNSTREAM") return std::string(kMatchedByDownstream);
  return text;
}

// Builds an item from the search entry alone: the entry serves as the detail, and the neighbour
// ids come from it instead of from a lineage request. Lineage is left unset.
metricByDatasetItem buildMetricByDatasetItemFromSearch(const Json& item) {
  metricByDatasetItem out;
  out.ID = support::JsonTextMember(item, "id");
  out.MatchedBy = formatMetricByDatasetMatchedBy(support::JsonTextMember(item, "matchedBy"));
  out.UpstreamMetricIDs = interfaceStrings(support::JsonMemberOrNull(item, "upstreamMetricIds"));
  out.DownstreamMetricIDs = interfaceStrings(support::JsonMemberOrNull(item, "downstreamMetricIds"));
  out.Detail = item;
  out.Normalized = normalizeMetricDetail(&item, nullptr);
  return out;
}

Result<metricByDatasetResult> fetchMetricsByDatasetFast(const Runtime& rt, const std::string& datasetID,
                                                        const std::string& topicID) {
  std::vector<std::string> projects;
  // Without a topic the project list is sent empty.
  if (!topicID.empty()) projects.push_back(topicID);
  auto body = metricsByDatasetAPI(rt, datasetID, projects, true, 10);
  if (!body.ok()) return body.error();
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析数据集关联指标响应失败");
  const Json page = unwrapAPIResponse(std::move(*reply));

  metricByDatasetResult result{datasetID, topicID, {}, 0};
  if (const Json* contents = support::JsonListMember(page, "contents")) {
    for (const Json& item : *contents) {
      if (!item.is_object()) continue;
      metricByDatasetItem built = buildMetricByDatasetItemFromSearch(item);
      // An entry without an id is dropped, since nothing could refer to it.
      if (built.ID.empty()) continue;
      result.Metrics.push_back(std::move(built));
    }
  }
  // The server's own count is preferred, so the scanned figure can exceed the number of metrics
  // kept. If it cannot be read as a number, the kept metrics are counted.
  auto count = intFromJSONValue(support::JsonMemberOrNull(page, "count"));
  result.Scanned = count ? *count : static_cast<int64_t>(result.Metrics.size());
  return result;
}

// Rebuilds the answer in three steps: list the atomic metrics, keep those whose detail refers to
// the dataset, then walk breadth first through their downstream metrics. Any failed request other
// than a missing lineage endpoint ends the scan without a partial result.
Result<metricByDatasetResult> fetchMetricsByDatasetLegacy(const Runtime& rt, const std::string& datasetID,
                                                          const std::string& topicID) {
  auto listing = searchMetricsAcrossProjects(rt, "", {}, "", 0, topicID, 0);
  if (!listing.ok()) return listing.error();
  auto reply = unwrapEvalResult(*listing);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标搜索响应失败");
  const Json page = unwrapAPIResponse(std::move(*reply));

  std::vector<std::string> atomicIDs;
  if (const Json* contents = support::JsonListMember(page, "contents")) {
    for (const Json& item : *contents) {
      // Only atomic metrics start the walk; metrics of other kinds are found later as downstream
      // of these.
      if (support::JsonTextMember(item, "subType") != "ATOMIC") continue;
      addUniqueID(atomicIDs, support::JsonTextMember(item, "id"));
    }
  }
  auto details = fetchMetricDetailsConcurrent(rt, atomicIDs);
  if (!details.ok()) return details.error();

  // Items by id, in the order they were recorded.
  std::map<std::string, metricByDatasetItem> recorded;
  // The map sorts by id, so the order of discovery is kept separately.
  std::vector<std::string> recordOrder;
  std::deque<std::string> queue;
  // Ids stay in this set after they leave the queue, so each is queued at most once and a cycle in
  // the lineage cannot keep the walk going.
  std::set<std::string> queued;
  auto enqueueDownstream = [&](const metricByDatasetItem& item) {
    for (const std::string& id : downstreamOf(item)) {
      if (id.empty() || recorded.count(id) != 0 || queued.count(id) != 0) continue;
      queued.insert(id);
      queue.push_back(id);
    }
  };
  auto record = [&](metricByDatasetItem item) {
    // The id is copied because the item is moved from on the last line.
    const std::string id = item.ID;
    recordOrder.push_back(id);
    // This runs before the item is in recorded. It does not queue itself, because its own id was
    // already removed from its downstream list.
    enqueueDownstream(item);
    recorded.insert_or_assign(id, std::move(item));
  };

  for (const metricAtomicDetail& atomic : *details) {
    // Metrics whose detail does not name the dataset are skipped before a lineage request is spent
    // on them.
    if (!metricDetailReferencesDataset(atomic.Detail, datasetID)) continue;
    auto lineage = lineageOrNone(rt, atomic.ID, atomic.Detail);
    if (!lineage.ok()) return lineage.error();
    // The first star opens the Result, the second the optional inside it. The pointer is needed
    // only during the call, as the item takes a copy.
    metricByDatasetItem item = buildMetricByDatasetItem(atomic.ID, atomic.Detail, *lineage ? &**lineage : nullptr);
    // The lineage label needs lineage that names the dataset. If it is missing or silent, the
    // match rests on the detail alone.
    item.MatchedBy = *lineage && metricLineageReferencesDataset(**lineage, datasetID) ? std::string(kMatchedByDataset)
                                                                                      : std::string(kMatchedByDetail);
    record(std::move(item));
  }
  // Each recorded item queues its own downstream ids, so the walk reaches indirect dependents as
  // well as direct ones.
  while (!queue.empty()) {
    const std::string id = queue.front();
    queue.pop_front();
    // An id can be queued and then recorded by the loop above. If A lists B downstream and both
    // match, B is queued with A and recorded in its own turn, so it must not be fetched again
    // here.
    if (recorded.count(id) != 0) continue;
    auto item = fetchMetricByDatasetItem(rt, id);
    if (!item.ok()) return item.error();
    item->MatchedBy = std::string(kMatchedByDownstream);
    record(std::move(*item));
  }

  metricByDatasetResult result{datasetID, topicID, {}, 0};
  std::set<std::string> listed;
  // Atomic metrics come first, in search order. One that was reached only as a downstream metric
  // is listed here too and keeps its downstream label.
  for (const std::string& id : atomicIDs) {
    auto it = recorded.find(id);
    if (it == recorded.end()) continue;
    listed.insert(id);
    result.Metrics.push_back(it->second);
  }
  int64_t downstream = 0;
  // The downstream metrics in the order they were found; a metric already
  // listed among the atomic ones is not listed again.
  for (const std::string& id : recordOrder) {
    if (listed.count(id) != 0) continue;
    const metricByDatasetItem& item = recorded.at(id);
    // An atomic metric that gets this far was not in the search listing, and it is left out of
    // both the list and the count.
    if (support::JsonTextMember(item.Detail, "subType") == "ATOMIC") continue;
    listed.insert(id);
    result.Metrics.push_back(item);
    ++downstream;
  }
  // Counts the atomic metrics examined, not just the matches: 50 atomic ones with 3 matches and 4
  // downstream metrics give 54 scanned and 7 listed.
  result.Scanned = static_cast<int64_t>(atomicIDs.size()) + downstream;
  return result;
}

// ---- readers -----------------------------------------------------------------

Result<std::vector<metricAtomicDetail>> fetchMetricDetailsConcurrent(const Runtime& rt,
                                                                     const std::vector<std::string>& ids) {
  // Sized in advance so that each call writes only its own slot. This needs no lock and keeps the
  // details in the order of ids, whatever order they finish in.
  std::vector<metricAtomicDetail> slots(ids.size());
  Error err = runMetricSearchDetailStage(ids.size(), [&](size_t i) -> Error {
    auto detail = fetchMetricDetailMap(rt, ids[i]);
    if (!detail.ok()) return detail.error();
    slots[i] = metricAtomicDetail{ids[i], std::move(*detail)};
    return {};
  });
  // One failed detail discards the whole batch.
  if (err) return err;
  return slots;
}

// Fetches detail and lineage for one id. MatchedBy is left for the caller to set, since only the
// caller knows how the id was reached.
Result<metricByDatasetItem> fetchMetricByDatasetItem(const Runtime& rt, const std::string& metricID) {
  auto detail = fetchMetricDetailMap(rt, metricID);
  if (!detail.ok()) return detail.error();
  auto lineage = lineageOrNone(rt, metricID, *detail);
  if (!lineage.ok()) return lineage.error();
  return buildMetricByDatasetItem(metricID, *detail, *lineage ? &**lineage : nullptr);
}

metricByDatasetItem buildMetricByDatasetItem(const std::string& metricID, const Json& detail, const Json* lineage) {
  // A shared null value stands in for absent lineage, so the two id lookups below need no branch
  // of their own.
  static const Json kNoLineage;
  const Json& l = lineage != nullptr ? *lineage : kNoLineage;
  metricByDatasetItem item;
  item.ID = metricID;
  // The backward graph gives the upstream ids and the forward graph the downstream ones. Swapping
  // them would send the fallback walk towards the sources instead of the dependents.
  item.UpstreamMetricIDs = idsWithout(metricLineageMetricIDs(l, "backwardAtlas"), metricID);
  item.DownstreamMetricIDs = idsWithout(metricLineageMetricIDs(l, "forwardAtlas"), metricID);
  item.Detail = detail;
  item.Lineage = lineage != nullptr ? *lineage : Json();
  item.Normalized = normalizeMetricDetail(&detail, lineage);
  return item;
}

// ---- dataset references and lineage ids ----------------------------------------

bool metricDetailReferencesDataset(const Json& detail, std::string_view datasetID) {
  // An empty id is refused because it would compare equal to an empty dsId text.
  if (datasetID.empty() || !detail.is_object()) return false;
  if (const Json* ds = support::JsonObjectMember(detail, "dsInfo");
      ds != nullptr && support::JsonTextMember(*ds, "dsId") == datasetID) {
    return true;
  }
  // These members are searched at any depth, whereas dsInfo above is checked only at its top
  // level.
  for (const char* key : {"fdInfos", "timeDim", "formulaField"}) {
    if (containsDatasetID(support::JsonMemberOrNull(detail, key), datasetID)) return true;
  }
  return false;
}

// Searches depth first and compares only values under the key "dsId". For "ds_1",
// {"a":[{"dsId":"ds_1"}]} matches but {"id":"ds_1"} does not. Scalars and null end the recursion
// with false.
bool containsDatasetID(const Json& v, std::string_view datasetID) {
  if (v.is_object()) {
    if (support::JsonTextMember(v, "dsId") == datasetID) return true;
    for (const auto& member : v.items()) {
      if (containsDatasetID(member.value(), datasetID)) return true;
    }
    return false;
  }
  if (v.is_array()) {
    for (const Json& el : v) {
      if (containsDatasetID(el, datasetID)) return true;
    }
  }
  return false;
}

bool metricLineageReferencesDataset(const Json& lineage, std::string_view datasetID) {
  if (datasetID.empty() || !lineage.is_object()) return false;
  // Both directions are searched, and a missing graph is simply passed over.
  for (const char* key : {"backwardAtlas", "forwardAtlas"}) {
    const Json* atlas = support::JsonObjectMember(lineage, key);
    if (atlas == nullptr) continue;
    if (lineageNodesContainDataset(support::JsonMemberOrNull(*atlas, "nodes"), datasetID)) return true;
    if (lineageLinksContainDataset(support::JsonMemberOrNull(*atlas, "links"), datasetID)) return true;
  }
  return false;
}

bool lineageNodesContainDataset(const Json& nodes, std::string_view datasetID) {
  if (!nodes.is_array()) return false;
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    // The id alone is not enough, because nodes also describe other kinds of resource. Either of
    // the two type texts may identify a dataset.
    if (support::JsonTextMember(node, "resourceId") == datasetID &&
        lineageTypeLooksLikeDataset(
            {support::JsonTextMember(node, "uniformResourceType"), support::JsonTextMember(node, "categoryName")})) {
      return true;
    }
    // Children are searched even when the node itself is of another kind, since a group can hold
    // datasets.
    if (lineageNodesContainDataset(support::JsonMemberOrNull(node, "subNodes"), datasetID)) return true;
  }
  return false;
}

// A link matches if either end is the dataset. Each end is tested against its own type, so an id
// at one end is never paired with the type at the other.
bool lineageLinksContainDataset(const Json& links, std::string_view datasetID) {
  if (!links.is_array()) return false;
  for (const Json& link : links) {
    if (!link.is_object()) continue;
    if (support::JsonTextMember(link, "sourceId") == datasetID &&
        lineageTypeLooksLikeDataset({support::JsonTextMember(link, "sourceType")})) {
      return true;
    }
    if (support::JsonTextMember(link, "targetId") == datasetID &&
        lineageTypeLooksLikeDataset({support::JsonTextMember(link, "targetType")})) {
      return true;
    }
    if (lineageLinksContainDataset(support::JsonMemberOrNull(link, "subLinks"), datasetID)) return true;
  }
  return false;
}

// One matching text is enough, and the name may be part of a longer one: both "data_set" and
// "MY_DATASET" qualify.
bool lineageTypeLooksLikeDataset(std::initializer_list<std::string_view> types) {
  for (std::string_view t : types) {
    if (containsUpper(t, {"DATA_SET", "DATASET"})) return true;
  }
  return false;
}

// Also a substring test, so "ATOMIC_METRIC" counts as a metric.
bool lineageTypeLooksLikeMetric(std::initializer_list<std::string_view> types) {
  for (std::string_view t : types) {
    if (containsUpper(t, {"METRIC"})) return true;
  }
  return false;
}

// Adds a node's id before those of its children and appends to the caller's list, so ids already
// present are not repeated.
void collectMetricIDsFromNodes(const Json& nodes, std::vector<std::string>& ids) {
  if (!nodes.is_array()) return;
  for (const Json& node : nodes) {
    if (!node.is_object()) continue;
    if (lineageTypeLooksLikeMetric(
            {support::JsonTextMember(node, "uniformResourceType"), support::JsonTextMember(node, "categoryName")})) {
      addUniqueID(ids, support::JsonTextMember(node, "resourceId"));
    }
    collectMetricIDsFromNodes(support::JsonMemberOrNull(node, "subNodes"), ids);
  }
}

// Takes the metric ids at both ends of a link, which can include the metric whose lineage is being
// read; buildMetricByDatasetItem removes that one.
void collectMetricIDsFromLinks(const Json& links, std::vector<std::string>& ids) {
  if (!links.is_array()) return;
  for (const Json& link : links) {
    if (!link.is_object()) continue;
    if (lineageTypeLooksLikeMetric({support::JsonTextMember(link, "sourceType")}))
      addUniqueID(ids, support::JsonTextMember(link, "sourceId"));
    if (lineageTypeLooksLikeMetric({support::JsonTextMember(link, "targetType")}))
      addUniqueID(ids, support::JsonTextMember(link, "targetId"));
    collectMetricIDsFromLinks(support::JsonMemberOrNull(link, "subLinks"), ids);
  }
}

Json metricLineageMetricIDs(const Json& lineage, std::string_view atlasKey) {
  const Json* atlas = support::JsonObjectMember(lineage, atlasKey);
  // Null means the graph is absent; a graph without metrics gives an empty array. The JSON outputs
  // keep this difference.
  if (atlas == nullptr) return nullptr;
  std::vector<std::string> ids;
  // Nodes are read before links, so an id found in both keeps its position from the nodes.
  collectMetricIDsFromNodes(support::JsonMemberOrNull(*atlas, "nodes"), ids);
  collectMetricIDsFromLinks(support::JsonMemberOrNull(*atlas, "links"), ids);
  return Json(ids);
}

// ---- outputs -------------------------------------------------------------------

std::string metricDatasetSummary(const Json& dataset) {
  if (!dataset.is_object()) return "";
  const std::string name = support::JsonTextMember(dataset, "名称");
  const std::string id = support::JsonTextMember(dataset, "数据集ID");
  // Name "Sales" and id "ds_1" give "Sales (ds_1)". With only one of them present, that one is
  // shown alone.
  if (!name.empty() && !id.empty()) return name + " (" + id + ")";
  return name.empty() ? id : name;
}

render::TabularData buildMetricByDatasetTabular(const metricByDatasetResult& result) {
  render::TabularData t;
  t.Title = "数据集关联指标";
  // The cells of each row below must follow the order of these eleven headers.
  t.Headers = {"指标ID", "状态",     "名称",         "类型",   "主题",  "目录路径",
               "数据集", "关联方式", "最近修改时间", "引用数", "访问数"};
  for (const metricByDatasetItem& item : result.Metrics) {
    const Json& n = item.Normalized;
    std::string topic = support::JsonTextMember(n, "主题名称");
    // The topic id stands in when the topic has no name.
    if (topic.empty()) topic = support::JsonTextMember(n, "主题ID");
    std::vector<std::string> path;
    Json dirs = interfaceStrings(support::JsonMemberOrNull(n, "目录路径"));
    if (dirs.is_array()) {
      // get throws on a value that is not a string, so this relies on interfaceStrings to yield
      // strings. The parts "a" and "b" are shown as "a/b".
      for (const Json& d : dirs) path.push_back(d.get<std::string>());
    }
    const Json* stats = support::JsonObjectMember(n, "统计信息");
    t.Rows.push_back({support::JsonTextMember(n, "指标ID"), support::JsonTextMember(n, "状态"),
                      support::JsonTextMember(n, "名称"), support::JsonTextMember(n, "类型"), topic,
                      support::Join(path, "/"), metricDatasetSummary(support::JsonMemberOrNull(n, "数据集")),
                      item.MatchedBy, support::JsonTextMember(n, "最近修改时间"),
                      stats != nullptr ? support::JsonTextMember(*stats, "引用数") : "",
                      stats != nullptr ? support::JsonTextMember(*stats, "访问数") : ""});
  }
  t.Summary = {{"数据集ID", result.DatasetID},
               {"结果数", std::to_string(result.Metrics.size())},
               {"扫描指标数", std::to_string(result.Scanned)}};
  if (!result.TopicID.empty()) t.Summary.push_back({"主题", result.TopicID});
  return t;
}

// Each metric carries the same set of keys, with null where a value is missing, so a reader need
// not test for presence. Only the topic id of the whole result is optional.
Json buildMetricByDatasetJSON(const metricByDatasetResult& result) {
  Json metrics = Json::array();
  for (const metricByDatasetItem& item : result.Metrics) {
    const Json& n = item.Normalized;
    Json m = Json::object();
    for (const char* key : {"指标ID", "名称", "状态", "类型", "主题ID", "主题名称", "目录ID", "目录路径", "业务口径",
                            "数据集", "最近修改时间", "统计信息"}) {
      m[key] = support::JsonMemberOrNull(n, key);
    }
    m["指标字段"] = metricDisplayFields(support::JsonMemberOrNull(n, "指标字段"));
    // The time dimension is cut down to name, field id and field type.
    if (const Json* timeDim = support::JsonObjectMember(n, "时间维度")) {
      m["时间维度"] = Json{{"名称", support::JsonMemberOrNull(*timeDim, "名称")},
                           {"字段ID", support::JsonMemberOrNull(*timeDim, "字段ID")},
                           {"字段类型", support::JsonMemberOrNull(*timeDim, "字段类型")}};
    } else {
      m["时间维度"] = nullptr;
    }
    m["关联方式"] = item.MatchedBy;
    m["上游指标ID"] = item.UpstreamMetricIDs;
    m["下游指标ID"] = item.DownstreamMetricIDs;
    m["业务负责人"] = userSummary(support::JsonMemberOrNull(n, "业务负责人"));
    m["创建人"] = userSummary(support::JsonMemberOrNull(n, "创建人"));
    m["自定义属性"] = metricDisplayBizAttrs(support::JsonMemberOrNull(n, "自定义属性"));
    metrics.push_back(std::move(m));
  }
  Json out = Json::object();
  out["数据集ID"] = result.DatasetID;
  out["结果数"] = result.Metrics.size();
  out["扫描指标数"] = result.Scanned;
  out["指标"] = std::move(metrics);
  if (!result.TopicID.empty()) out["主题ID"] = result.TopicID;
  return out;
}

OrderedJson metricByDatasetResultRecord(const metricByDatasetResult& result) {
  OrderedJson o = OrderedJson::object();
  o["DatasetID"] = result.DatasetID;
  o["TopicID"] = result.TopicID;
  // No matches gives null here, whereas buildMetricByDatasetJSON gives an empty array.
  if (result.Metrics.empty()) {
    o["Metrics"] = nullptr;
  } else {
    OrderedJson items = OrderedJson::array();
    for (const metricByDatasetItem& item : result.Metrics) items.push_back(itemRecord(item));
    o["Metrics"] = std::move(items);
  }
  o["Scanned"] = result.Scanned;
  return o;
}

// Exactly one argument is demanded, which makes reading args[0] in the handler valid. The handler
// shares opts with the flag, so it sees the parsed value.
std::unique_ptr<cli::Command> newMetricByDatasetCmd(Provider provider, std::shared_ptr<metricOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("by-dataset <ds_id>", "按数据集获取关联指标");
  cmd->longHelp = kMetricByDatasetLong;
  cmd->example = kMetricByDatasetExample;
  cmd->args = cli::ExactArgs(1);
  cmd->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runMetricByDataset(self, args[0], provider, *opts);
  };
  // The value of this flag is what the fetch functions receive as the topic id.
  cmd->Flags().String(&opts->dirID, "dir-id", "d", "", "限定搜索主题 ID (可选)");
  return cmd;
}

}  // namespace tessvar::cmdcore::metric
