/*
 * Turns metric operations into server calls made through Runtime::Do. An operation builds its
 * path, with path ids escaped by idPath or editSessionPath, writes any body as JSON text and
 * returns the reply body as text for its caller to parse. Search and lineage retry on another
 * endpoint when the first is reported unavailable; the search fallback then filters the plain
 * listing locally, because its GET request carries only the project id. Nothing is kept between
 * calls apart from the constant contract. The version check stands apart: no operation here calls
 * it, so a caller that needs it runs it itself.
 */
#include "cmdcore/metric/shared/api.h"

#include <algorithm>

#include <fmt/format.h>

#include "cmdcore/serverversion/serverversion.h"
#include "cmdcore/status_error.h"
#include "cmdcore/version.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::LiteralValue;
using support::OrderedJson;
using support::Result;

namespace {

constexpr std::string_view kMetricsPath = "/api/metric-platform/metrics";

// "/api/…/" + the escaped id + rest, or the refusal of an id that cannot
// name a resource.
Result<std::string> idPath(std::string_view prefix, std::string_view id, std::string_view rest = "") {
  auto seg = support::PathSegmentID(id);
  if (!seg.ok()) return seg.error();
  // Only the id is escaped. The prefix and rest are joined as written, so they must already be
  // valid path text and bring their own slashes: "m1" with the rest "/accelerate-queries" ends in
  // "/m1/accelerate-queries".
  std::string path(prefix);
  path += *seg;
  path += rest;
  return path;
}

// Both lineage endpoints take the same body and differ only in the prefix, so they share this
// call. A refused id returns before any request is made.
Result<std::string> lineageCall(const Runtime& rt, std::string_view prefix, std::string_view metricID,
                                std::string_view resourceTypeName) {
  auto path = idPath(prefix, metricID);
  if (!path.ok()) return path.error();
  OrderedJson body = OrderedJson::object();
  body["resourceTypeName"] = std::string(resourceTypeName);
  return rt.Do("POST", *path, support::WriteJson(body));
}

// A card edit-session path: prefix, card id, "/edit/", session id, suffix.
Result<std::string> editSessionPath(std::string_view prefix, std::string_view cardID, std::string_view sessionID,
                                    std::string_view suffix) {
  // The card id is checked first, so when both ids are bad the caller sees the card's error.
  auto card = support::PathSegmentID(cardID);
  if (!card.ok()) return card.error();
  auto session = support::PathSegmentID(sessionID);
  if (!session.ok()) return session.error();
  return std::string(prefix) + *card + "/edit/" + *session + std::string(suffix);
}

// Returns a pointer into the object's own member list, or nullptr for a non-object or a missing
// key. With duplicate keys the first one wins. The pointer must not be used after members are
// added to that object or sorted.
LiteralValue* mutableMember(LiteralValue& obj, std::string_view key) {
  if (obj.kind() != LiteralValue::Kind::Object) return nullptr;
  for (auto& [k, v] : obj.members()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Object members in ascending byte order of their keys, at every depth.
void sortLiteralKeys(LiteralValue& v) {
  if (v.kind() == LiteralValue::Kind::Array) {
    for (auto& item : v.items()) sortLiteralKeys(item);
  } else if (v.kind() == LiteralValue::Kind::Object) {
    auto& members = v.members();
    // The stable sort keeps members with equal keys in the order the server sent them. Arrays keep
    // their order; only the objects inside them are sorted.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& member : members) sortLiteralKeys(member.second);
  }
}

// A missing member and one that is not a string both read as empty, so an item whose status is a
// number cannot match a non-empty status filter.
std::string literalText(const LiteralValue& obj, std::string_view key) {
  const LiteralValue* v = obj.find(key);
  return v != nullptr && v->kind() == LiteralValue::Kind::String ? v->text() : std::string();
}

}  // namespace

const Contract& MetricContract() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. An operation added below needs its method and path template listed here; the metrics
  // path appears under both POST and GET because search falls back from one to the other.
  static const Contract contract{"metric",
                                 {
                                     {"POST", "/api/metric-platform/metrics", false},
                                     {"GET", "/api/metric-platform/metrics", false},
                                     {"POST", "/api/metric-platform/metrics/fuzzy-search", false},
                                     {"POST", "/api/metric-platform/metrics/by-dataset", false},
                                     {"GET", "/api/metric-platform/metrics/{metricId}", false},
                                     {"GET", "/api/metric-platform/metrics/{metricId}/accelerate-queries", false},
                                     {"POST", "/api/resource-atlas/{resourceId}", false},
                                     {"POST", "/api/resource-atlas/metric/{metricId}", false},
                                     {"GET", "/api/metric-platform/projects", false},
                                     {"GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", false},
                                     {"POST", "/api/metric-platform/metric-data/v2", false},
                                     {"GET", "/api/card/{cdId}/edit/session", false},
                                     {"GET", "/api/card/{cdId}/edit", false},
                                     {"POST", "/api/oriput/card/{cdId}/edit/{sessionId}/modify", true},
                                     {"POST", "/api/card/{cdId}/edit/{sessionId}/data", false},
                                     {"GET", "/api/server-version", false},
                                     {"GET", "/api/user/profile", false},
                                 }};
  return contract;
}

// Leaves out fields that hold their default: project "p1" with offset 20 and nothing else gives
// just projectId and offset. Only an offset of exactly 0 is dropped, so a negative one would be
// sent.
std::string metricSearchInputJSON(const metricSearchInput& in) {
  OrderedJson o = OrderedJson::object();
  o["projectId"] = in.ProjectID;
  if (!in.Status.empty()) o["status"] = in.Status;
  if (!in.NameLike.empty()) o["nameLike"] = in.NameLike;
  if (!in.FuzzyKeywords.empty()) o["fuzzyKeywords"] = in.FuzzyKeywords;
  if (in.Offset != 0) o["offset"] = in.Offset;
  return support::WriteJson(o);
}

std::string metricsByDatasetInputJSON(const metricsByDatasetInput& in) {
  OrderedJson o = OrderedJson::object();
  o["dsId"] = in.DsID;
  if (!in.ProjectIDs.empty()) o["projectIds"] = in.ProjectIDs;
  o["includeDownstream"] = in.IncludeDownstream;
  // Only 0 means that no depth was given; a negative depth is written as it stands.
  if (in.MaxDepth != 0) o["maxDepth"] = in.MaxDepth;
  return support::WriteJson(o);
}

// The value is turned into text at once, so later changes to the caller's object do not reach the
// request.
metricRequestBody::metricRequestBody(const support::Json& v) : text_(support::WriteJson(v)) {}
metricRequestBody::metricRequestBody(const support::OrderedJson& v) : text_(support::WriteJson(v)) {}
metricRequestBody::metricRequestBody(const support::LiteralValue& v) : text_(v.Write()) {}

Result<std::string> metricSearchAPI(const Runtime& rt, const metricSearchInput& in) {
  // Works on a copy because the input is const. Clearing the keywords makes metricSearchInputJSON
  // leave the key out.
  metricSearchInput plain = in;
  plain.FuzzyKeywords.clear();
  auto body = rt.Do("POST", kMetricsPath, metricSearchInputJSON(plain));
  // Only a missing endpoint leads to the fallback. Any other failure goes back as it is, so it is
  // not hidden behind a second request.
  if (body.ok() || !IsEndpointUnavailableError(body.error())) return body;

  // Older servers only list a project's metrics, all of them on every page.
  std::string path = std::string(kMetricsPath) + "?" + support::EncodeQuery({{"projectId", in.ProjectID}});
  auto list = rt.Do("GET", path, "");
  if (!list.ok()) return list;
  // Filters made of blanks count as unset, in line with the trimming in
  // filterMetricSearchResponse.
  if (support::IsBlank(in.NameLike) && support::IsBlank(in.Status)) return list;
  return filterMetricSearchResponse(*list, in.NameLike, in.Status);
}

Result<std::string> metricFuzzySearchAPI(const Runtime& rt, const std::string& projectID, const std::string& status,
                                         const std::string& nameLike, const std::vector<std::string>& fuzzyKeywords,
                                         int64_t offset) {
  // The fields are filled by position. The first three are all strings, so swapping status and
  // nameLike here or in the struct would still compile.
  metricSearchInput in{projectID, status, nameLike, fuzzyKeywords, offset};
  auto body = rt.Do("POST", "/api/metric-platform/metrics/fuzzy-search", metricSearchInputJSON(in));
  if (!body.ok() && IsEndpointUnavailableError(body.error())) {
    // There is no fallback as in metricSearchAPI; the user gets advice instead. The cause's
    // message is appended by hand so that the text shows both the advice and the server's answer.
    return support::Wrap(
        body.error(),
        "当前 BI 服务未升级到支持指标统一模糊搜索的版本，请升级 BI 服务后再使用 --fuzzy；升级前可临时使用 "
        "tessvar metric search <keyword> 按指标名称搜索: " +
            body.error().Message());
  }
  return body;
}

Result<std::string> metricsByDatasetAPI(const Runtime& rt, const std::string& dsID,
                                        const std::vector<std::string>& projectIDs, bool includeDownstream,
                                        int64_t maxDepth) {
  metricsByDatasetInput in{dsID, projectIDs, includeDownstream, maxDepth};
  return rt.Do("POST", "/api/metric-platform/metrics/by-dataset", metricsByDatasetInputJSON(in));
}

Result<std::string> metricGet(const Runtime& rt, std::string_view metricID) {
  auto path = idPath("/api/metric-platform/metrics/", metricID);
  if (!path.ok()) return path.error();
  return rt.Do("GET", *path, "");
}

Result<std::string> metricAccelerateQueries(const Runtime& rt, std::string_view metricID) {
  auto path = idPath("/api/metric-platform/metrics/", metricID, "/accelerate-queries");
  if (!path.ok()) return path.error();
  return rt.Do("GET", *path, "");
}

Result<std::string> metricLineagePrimary(const Runtime& rt, std::string_view metricID,
                                         std::string_view resourceTypeName) {
  return lineageCall(rt, "/api/resource-atlas/", metricID, resourceTypeName);
}

Result<std::string> metricLineageFallback(const Runtime& rt, std::string_view metricID,
                                          std::string_view resourceTypeName) {
  return lineageCall(rt, "/api/resource-atlas/metric/", metricID, resourceTypeName);
}

// Only an unavailable primary endpoint leads to the second call. If that fails as well, the caller
// gets the fallback's error and the primary one is dropped.
Result<std::string> metricLineage(const Runtime& rt, std::string_view metricID, std::string_view resourceTypeName) {
  auto primary = metricLineagePrimary(rt, metricID, resourceTypeName);
  if (!primary.ok() && IsEndpointUnavailableError(primary.error())) {
    return metricLineageFallback(rt, metricID, resourceTypeName);
  }
  return primary;
}

Result<std::string> metricListProjects(const Runtime& rt) { return rt.Do("GET", "/api/metric-platform/projects", ""); }

Result<std::string> metricDirectoryTree(const Runtime& rt, std::string_view projectID) {
  std::string path = "/api/directory/METRIC_PLATFORM/unauthorized-tree?" +
                     support::EncodeQuery({{"projectId", std::string(projectID)}});
  return rt.Do("GET", path, "");
}

Result<std::string> queryMetricDataV2(const Runtime& rt, const metricRequestBody& body) {
  return rt.Do("POST", "/api/metric-platform/metric-data/v2", body.text());
}

Result<std::string> getCardEditSession(const Runtime& rt, std::string_view cardID) {
  auto path = idPath("/api/card/", cardID, "/edit/session");
  if (!path.ok()) return path.error();
  return rt.Do("GET", *path, "");
}

Result<std::string> getCardEditMeta(const Runtime& rt, std::string_view cardID) {
  auto path = idPath("/api/card/", cardID, "/edit");
  if (!path.ok()) return path.error();
  return rt.Do("GET", *path, "");
}

Result<std::string> modifyCardEditMeta(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                                       const metricRequestBody& editConfig) {
  // The modify call has its own prefix, "/api/oriput/card/", while the data call uses
  // "/api/card/". The two must not be merged, even though the rest of the path has the same shape.
  auto path = editSessionPath("/api/oriput/card/", cardID, sessionID, "/modify");
  if (!path.ok()) return path.error();
  return rt.Do("POST", *path, editConfig.text());
}

Result<std::string> queryCardEditData(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                                      const metricRequestBody& body) {
  // Card "c1" and session "s1" give "/api/card/c1/edit/s1/data".
  auto path = editSessionPath("/api/card/", cardID, sessionID, "/data");
  if (!path.ok()) return path.error();
  return rt.Do("POST", *path, body.text());
}

std::string filterMetricSearchResponse(std::string_view body, std::string_view nameFilter,
                                       std::string_view statusFilter) {
  const std::string name = support::ToLower(support::TrimSpace(nameFilter));
  // The status is trimmed but not lower-cased, so it is compared exactly, case included, unlike
  // the name.
  const std::string_view status = support::TrimSpace(statusFilter);
  if (name.empty() && status.empty()) return std::string(body);

  // The literal-keeping reader, so that ids and amounts beyond a double's
  // precision come back with every digit the server wrote.
  auto doc = support::ParseJsonLiteral(body);
  // A body that cannot be parsed is passed on untouched, which leaves reporting the bad reply to
  // whoever reads it next.
  if (!doc.ok()) return std::string(body);
  LiteralValue* response = mutableMember(*doc, "response");
  if (response == nullptr || response->kind() != LiteralValue::Kind::Object) return std::string(body);
  LiteralValue* contents = mutableMember(*response, "contents");
  if (contents == nullptr || contents->kind() != LiteralValue::Kind::Array) return std::string(body);

  std::vector<LiteralValue> kept;
  for (LiteralValue& item : contents->items()) {
    // Entries that are not objects are dropped as soon as any filter is set, and they do not
    // count.
    if (item.kind() != LiteralValue::Kind::Object) continue;
    // The filter " Sales " becomes "sales" and matches the name "Total Sales". An item without a
    // text name reads as empty and is dropped when a name filter is set.
    if (!name.empty() &&
        support::ToLower(support::TrimSpace(literalText(item, "name"))).find(name) == std::string::npos) {
      continue;
    }
    if (!status.empty() && support::TrimSpace(literalText(item, "status")) != status) continue;
    kept.push_back(std::move(item));
  }
  // The size has to be read before kept is moved into the document on the next line. With three
  // items of which two match, count becomes 2.
  LiteralValue count = LiteralValue::Number(std::to_string(kept.size()));
  contents->items() = std::move(kept);
  if (LiteralValue* existing = mutableMember(*response, "count")) {
    *existing = std::move(count);
  } else {
    // Adding a member may move the others in memory, so the contents pointer must not be used
    // after this.
    response->members().emplace_back("count", std::move(count));
  }
  // Sorting comes last because it moves members around, after which response and contents no
  // longer point at the members they were looked up for.
  sortLiteralKeys(*doc);
  return doc->Write();
}

// Fetches, parses and compares the version, and fails closed: a failed request, an unreadable
// reply or an empty version is returned as an error, just like a version that is too old.
Error ensureMetricGenericVersionSupported(const Runtime& rt) {
  auto body = serverversion::fetchServerVersionRaw(rt);
  if (!body.ok()) return support::Wrap(body.error(), "校验 BI 版本失败: " + body.error().Message());
  auto info = serverversion::ParseServerVersionInfo(*body);
  if (!info.ok()) return support::Wrap(info.error(), "解析 BI 版本响应失败: " + info.error().Message());
  std::string version = support::TrimmedCopy(info->Version);
  if (version.empty()) return support::NewError("当前 BI 未返回 version，无法确认是否支持指标泛化查询");
  // An empty Error means success. A server at exactly the minimum version passes.
  if (CompareVersions(version, kMetricGenericMinVersion) >= 0) return {};
  return support::NewError(fmt::format("当前 BI 版本为 {}，指标泛化查询要求 BI 版本 >= {}，请升级 BI 后再执行", version,
                                       kMetricGenericMinVersion));
}

}  // namespace tessvar::cmdcore::metric
