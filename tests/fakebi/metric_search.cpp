/*
 * Serves canned metric search, detail, lineage and by-dataset answers from JSON literals, plus a
 * second set of generated metrics whose answers can be slowed and counted. AddMetricSearchFixtures
 * parses the catalogue once, shares it with its handlers as const data, and puts an authorization
 * check in front of each route. AddMetricBulkFixtures registers its routes without that check and
 * hands back the gauge that its detail, acceleration and lineage handlers share. The handlers
 * outlive the installing call, so they hold options, catalogue and gauge through captured shared
 * pointers.
 */
#include "fakebi/metric_search.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// Keyed by project id; the order within a project is the order of the search results, so paging
// depends on it. A plain search for 销售额 in p1 matches m1, m5 and m6: with two items per page, m6
// comes alone at offset 2. Fields are not uniform (m2 has no "desc", m3 no "bizAttrs"), so code
// reading an item needs a default for an absent key.
const char* const kMsSearchCatalogue = R"({
  "p1": [
    {"id": "m1", "name": "销售额", "status": "PUBLISHED", "subType": "ATOMIC", "desc": "已支付订单的金额合计",
     "projectId": "p1", "projectName": "经营", "utime": "2024-03-01 09:30:00",
     "statisticsData": {"referenceAllCnt": 12, "viewCnt": 3.6},
     "bizAttrs": [{"id": "a1", "name": "业务域", "valueType": "ENUM", "values": ["华东", "华南"]}]},
    {"id": "m3", "name": "订单量", "status": "PUBLISHED", "subType": "ATOMIC", "desc": "已支付订单数",
     "projectId": "p1", "projectName": "经营", "utime": "2024-02-10 08:00:00",
     "statisticsData": {"referenceAllCnt": 5, "viewCnt": 40}},
    {"id": "m5", "name": "销售额同比", "status": "PUBLISHED", "subType": "DERIVED",
     "desc": "销售额与去年同期相比的增长率", "projectId": "p1", "projectName": "经营", "utime": "2024-03-02 10:00:00",
     "bizAttrs": [{"id": "a1", "name": "业务域", "values": ["华东"]}, {"id": "a3", "name": "口径版本", "values": ["v2"]}]},
    {"id": "m6", "name": "单均销售额", "status": "OFFLINE", "subType": "COMPOSITE", "desc": "销售额除以订单量",
     "projectId": "p1", "projectName": "经营", "utime": "2024-03-03 11:00:00"}],
  "p2": [
    {"id": "m2", "name": "毛利率", "status": "OFFLINE", "subType": "RATIO", "projectId": "p2"},
    {"id": "m7", "name": "营业收入", "status": "PUBLISHED", "subType": "ATOMIC", "desc": "含销售额在内的全部营业收入",
     "projectId": "p2", "projectName": "财务 Ops", "utime": "2024-01-20 12:00:00",
     "bizAttrs": [{"id": "a1", "name": "业务域", "values": ["财务"]}]}]})";

// Repeats fields of the catalogue's m5 entry; nothing ties the two texts together, so a changed
// name, status or description has to be edited in both.
const char* const kMsM5Detail = R"({"result": "ok", "response": {
  "id": "m5", "name": "销售额同比", "status": "PUBLISHED", "subType": "DERIVED", "desc": "销售额与去年同期相比的增长率",
  "projectId": "p1", "projectName": "经营", "dirId": "d1",
  "dirPath": [{"dirId": "d0", "dirName": "全部"}, {"dirId": "d1", "dirName": "收入"}],
  "utime": "2024-03-02 10:00:00", "uniformResourceType": "METRIC_DERIVED",
  "creator": {"uId": "u2", "name": "李四"}, "statisticsData": {"referenceAllCnt": 2, "viewCnt": 9},
  "bizAttrs": [{"id": "a1", "name": "业务域", "values": ["华东"]}, {"id": "a3", "name": "口径版本", "values": ["v2"]}]}})";

// Differs from the catalogue entry in its empty "projectName", and its "dirPath" stops at d0
// although "dirId" is d2, so the path does not end in the metric's own directory.
const char* const kMsM6Detail = R"({"result": "ok", "response": {
  "id": "m6", "name": "单均销售额", "status": "OFFLINE", "subType": "COMPOSITE", "desc": "销售额除以订单量",
  "projectId": "p1", "projectName": "", "dirId": "d2", "dirPath": [{"dirId": "d0", "dirName": "全部"}],
  "utime": "2024-03-03 11:00:00", "formula": "m1 / m3"}})";

// Its own dataset is ds-fin; ds-orders appears only deep inside a field.
const char* const kMsM7Detail = R"({"result": "ok", "response": {
  "id": "m7", "name": "营业收入", "status": "PUBLISHED", "subType": "ATOMIC", "desc": "含销售额在内的全部营业收入",
  "projectId": "p2", "projectName": "财务 Ops", "dirId": "d9", "utime": "2024-01-20 12:00:00",
  "dsInfo": {"dsId": "ds-fin", "name": "财务"},
  "fdInfos": [{"fdId": "f_income", "name": "收入", "fdType": "DOUBLE", "metaType": "METRIC", "dsId": "ds-fin",
               "sources": {"refs": [{"fdId": "f_amount", "dsId": "ds-orders"}]}}],
  "businessOwner": {"uId": "u3", "name": "王五"}}})";

json msNode(const std::string& id, const std::string& type) {
  return json{{"resourceId", id}, {"uniformResourceType", type}, {"name", id}};
}

// Both directions start as empty lists, so an id without a branch still gets a well-formed answer
// with no relations. The branches vary the shape on purpose of content only: edges may stand under
// "nodes" or under "links".
json msLineageOf(const std::string& id) {
  json backward = json{{"nodes", json::array()}, {"links", json::array()}};
  json forward = json{{"nodes", json::array()}, {"links", json::array()}};
  if (id == "m3") {
    backward["nodes"].push_back(msNode("ds-orders", "DATASET"));
    forward["nodes"] = json::array({msNode("m5", "METRIC_DERIVED"), msNode("m6", "METRIC_COMPOSITE")});
  } else if (id == "m5") {
    backward["nodes"].push_back(msNode("m3", "METRIC_ATOMIC"));
    // The edge from m5 to m6 is given only as a link; "nodes" stays empty, so a reader that looks
    // at nodes alone finds nothing downstream of m5.
    forward["links"].push_back(json{
        {"sourceId", "m5"}, {"sourceType", "METRIC_DERIVED"}, {"targetId", "m6"}, {"targetType", "METRIC_COMPOSITE"}});
  } else if (id == "m6") {
    // m5 is listed both here and in the forward nodes below, which closes the cycle: a walk along
    // the lineage has to remember the ids it has visited or it will not end.
    backward["nodes"] =
        json::array({msNode("m1", "METRIC_ATOMIC"), msNode("m3", "METRIC_ATOMIC"), msNode("m5", "METRIC_DERIVED")});
    forward["nodes"].push_back(msNode("m5", "METRIC_DERIVED"));
  } else if (id == "m7") {
    // This node has "categoryName" in place of the "uniformResourceType" that msNode writes, so
    // its type must be read from the other key.
    backward["nodes"].push_back(json{{"resourceId", "ds-fin"}, {"categoryName", "DATA_SET"}, {"name", "财务"}});
  }
  return json{
      {"result", "ok"},
      {"response", {{"crtNode", msNode(id, "METRIC")}, {"backwardAtlas", backward}, {"forwardAtlas", forward}}}};
}

// Stands in for an endpoint that is switched off. The route itself stays registered, so the answer
// still comes from a handler and names the method and path of the request.
Response msNoHandler(const Request& r) {
  return ErrorBody(500, 500, "No handler found for " + r.method + " " + r.path);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF, which the bytes of Chinese text would be where char is signed.
std::string msLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An empty part is found at position 0 of any text, so callers that mean "no filter" by an empty
// string may skip the call, while an empty fuzzy keyword matches on the name.
bool msContains(const std::string& text, const std::string& part) {
  return msLower(text).find(msLower(part)) != std::string::npos;
}

// An absent key and a value of another type both read as "". A search body without "projectId"
// therefore looks up the project "", which the catalogue does not have, and gets no items.
std::string msText(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "count" is the number of matches before paging, which tells a client whether to ask again. With
// 3 matches, a page size of 2 and offset 2, the page holds one item and "count" is 3. A negative
// offset starts at 0; one past the end gives an empty page.
Response msSearchPage(const json& matched, int64_t offset, int pageSize) {
  json page = json::array();
  for (int64_t i = std::max<int64_t>(0, offset);
       i < static_cast<int64_t>(matched.size()) && page.size() < static_cast<size_t>(pageSize); ++i) {
    page.push_back(matched[static_cast<size_t>(i)]);
  }
  return JSON(json{{"result", "ok"}, {"response", {{"contents", page}, {"count", matched.size()}}}}.dump());
}

// The fuzzy match of one item: the field, the keyword and the priority.
bool msFuzzyMatch(const json& item, const json& keywords, json& out) {
  // The field is the outer loop, so a name match with a late keyword beats a description match
  // with an early one. For m6 and the keywords 订单, 销售额, the name matches 销售额 with priority 1,
  // although the description contains 订单.
  for (const auto& [field, priority] : std::vector<std::pair<std::string, int>>{{"name", 1}, {"desc", 2}}) {
    for (const json& kw : keywords) {
      if (kw.is_string() && msContains(msText(item, field.c_str()), kw.get<std::string>())) {
        // The copy is made only on a hit, so `out` keeps its former value when the function
        // returns false.
        out = item;
        out["matchedBy"] = field;
        out["matchedKeyword"] = kw;
        out["matchPriority"] = priority;
        return true;
      }
    }
  }
  // Reached only when neither name nor description matched. Attribute values are compared,
  // attribute names are not: 华东 finds m1 with priority 3, while 业务域 does not find it.
  for (const json& kw : keywords) {
    for (const json& attr : item.value("bizAttrs", json::array())) {
      for (const json& v : attr.value("values", json::array())) {
        if (v.is_string() && kw.is_string() && msContains(v.get<std::string>(), kw.get<std::string>())) {
          out = item;
          out["matchedBy"] = "bizAttr";
          out["matchedKeyword"] = kw;
          out["matchPriority"] = 3;
          return true;
        }
      }
    }
  }
  return false;
}

// Looks the id up across the projects and returns an annotated copy, leaving the shared catalogue
// unchanged. An id that is not there gives an empty object.
json msByDatasetItem(const json& catalogue, const std::string& id, const char* matchedBy, json upstream,
                     json downstream) {
  for (const auto& [project, items] : catalogue.items()) {
    for (const json& item : items) {
      if (msText(item, "id") != id) continue;
      json out = item;
      out["matchedBy"] = matchedBy;
      // Moving inside the loop is sound because the function returns right after, so neither list
      // can be read again once moved from.
      out["upstreamMetricIds"] = std::move(upstream);
      out["downstreamMetricIds"] = std::move(downstream);
      return out;
    }
  }
  return json::object();
}

}  // namespace

// Parses the literal anew on each call, independent of any installed server. An unknown project
// gives "[]".
std::string MetricSearchCatalogue(const std::string& projectID) {
  json catalogue = json::parse(kMsSearchCatalogue);
  return catalogue.value(projectID, json::array()).dump();
}

void AddMetricSearchFixtures(Server& server, const MetricSearchFixtureOptions& options) {
  auto opt = std::make_shared<const MetricSearchFixtureOptions>(options);
  auto catalogue = std::make_shared<const json>(json::parse(kMsSearchCatalogue));
  // The check runs before the wrapped handler, so a refused request gets 401 even on an endpoint
  // whose switch is off or whose body is malformed.
  auto guarded = [opt](Handler h) {
    return Handler([opt, h = std::move(h)](const Request& r) {
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };

  server.Route("POST", "/api/metric-platform/metrics", guarded([opt, catalogue](const Request& r) {
                 if (!opt->plainSearch) return msNoHandler(r);
                 // With exceptions turned off, a parse failure yields a discarded value, which is
                 // not an object and so ends in the 400 below.
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object()) return ErrorBody(400, 400, "请求体不是 JSON 对象");
                 const std::string nameLike = msText(body, "nameLike");
                 const std::string status = msText(body, "status");
                 json matched = json::array();
                 for (const json& item : catalogue->value(msText(body, "projectId"), json::array())) {
                   // Both filters are skipped when empty. The name filter is a case-insensitive
                   // substring test, the status filter an exact comparison.
                   if (!nameLike.empty() && !msContains(msText(item, "name"), nameLike)) continue;
                   if (!status.empty() && msText(item, "status") != status) continue;
                   matched.push_back(item);
                 }
                 return msSearchPage(matched, body.value("offset", int64_t{0}), opt->pageSize);
               }));
  server.Route(
      "GET", "/api/metric-platform/metrics", guarded([catalogue](const Request& r) {
        // The fixture's project ids need no escaping.
        json items = json::array();
        for (const auto& [project, list] : catalogue->items()) {
          // The whole query string is compared, so a further parameter makes the match fail:
          // "projectId=p1&offset=0" gets an empty list with "count" 0. This list is not paged and
          // does not depend on the plainSearch switch.
          if (r.query == "projectId=" + project) items = list;
        }
        return JSON(json{{"result", "ok"}, {"response", {{"contents", items}, {"count", items.size()}}}}.dump());
      }));
  server.Route("POST", "/api/metric-platform/metrics/fuzzy-search", guarded([opt, catalogue](const Request& r) {
                 if (!opt->fuzzySearch) return msNoHandler(r);
                 json body = json::parse(r.body, nullptr, false);
                 if (!body.is_object()) return ErrorBody(400, 400, "请求体不是 JSON 对象");
                 const json keywords = body.value("fuzzyKeywords", json::array());
                 const std::string status = msText(body, "status");
                 json matched = json::array();
                 for (const json& item : catalogue->value(msText(body, "projectId"), json::array())) {
                   if (!status.empty() && msText(item, "status") != status) continue;
                   json hit;
                   // Hits stay in catalogue order and are not sorted by "matchPriority"; a client
                   // that wants the best match first has to sort. For 销售额 in p2 the only hit is
                   // m7, through its description.
                   if (msFuzzyMatch(item, keywords, hit)) matched.push_back(std::move(hit));
                 }
                 return msSearchPage(matched, body.value("offset", int64_t{0}), opt->pageSize);
               }));

  const std::vector<std::pair<std::string, const char*>> details = {
      {"m5", kMsM5Detail}, {"m6", kMsM6Detail}, {"m7", kMsM7Detail}};
  for (const auto& [id, reply] : details) {
    server.Route("GET", "/api/metric-platform/metrics/" + id,
                 guarded([reply = std::string(reply)](const Request&) { return JSON(reply); }));
  }
  // Each name becomes an owned std::string, so the lineage lambda below captures a copy that
  // remains valid after the loop.
  for (const std::string id : {"m3", "m5", "m6", "m7"}) {
    server.Route("GET", "/api/metric-platform/metrics/" + id + "/accelerate-queries",
                 guarded([](const Request&) { return JSON(R"({"result": "ok", "response": []})"); }));
    // One handler serves both lineage paths, so a client that falls back from one to the other
    // gets the same answer.
    auto lineage = guarded([id](const Request&) { return JSON(msLineageOf(id).dump()); });
    server.Route("POST", "/api/resource-atlas/" + id, lineage);
    server.Route("POST", "/api/resource-atlas/metric/" + id, lineage);
  }

  server.Route(
      "POST", "/api/metric-platform/metrics/by-dataset", guarded([opt, catalogue](const Request& r) {
        // The failing modes return before the body is read, so they answer alike for any dataset.
        switch (opt->byDataset) {
          case MetricByDatasetMode::NotFound: return ErrorBody(404, 404, "Not Found");
          case MetricByDatasetMode::NoHandler: return msNoHandler(r);
          case MetricByDatasetMode::Forbidden: return ErrorBody(403, 403, "没有访问该数据集的权限");
          case MetricByDatasetMode::Served: break;
        }
        // Unlike in the searches, a malformed body is no error here: it gives an empty list with
        // "result" ok, as an unknown dataset does.
        json body = json::parse(r.body, nullptr, false);
        json contents = json::array();
        if (body.is_object() && msText(body, "dsId") == "ds-orders") {
          const json projects = body.value("projectIds", json::array());
          // An empty "projectIds" lets each item through; otherwise only its first entry counts.
          // ["p1"] gives m1, m3, m5 and m6, and ["p2"] gives m7.
          auto inProject = [&](const json& item) {
            return projects.empty() || projects.front() == msText(item, "projectId");
          };
          // The "matchedBy" texts differ in case and surrounding blanks, so an exact comparison
          // with "DATASET" would find m1 but not m3. The loop variable is a copy because the
          // elements of an initializer list are const and could not be moved from below.
          for (json item : {msByDatasetItem(*catalogue, "m1", "DATASET", json::array(), json::array()),
                            msByDatasetItem(*catalogue, "m3", " dataset ", json::array(), {"m5", "m6"}),
                            msByDatasetItem(*catalogue, "m7", "DETAIL_FIELD", json::array(), json::array()),
                            msByDatasetItem(*catalogue, "m5", "DOWNSTREAM", {"m3"}, {"m6"}),
                            msByDatasetItem(*catalogue, "m6", "downstream", {"m1", "m3", "m5"}, {"m5"})}) {
            if (inProject(item)) contents.push_back(std::move(item));
          }
        }
        return JSON(json{{"result", "ok"}, {"response", {{"contents", contents}, {"count", contents.size()}}}}.dump());
      }));
}

// ---- the bulk set ------------------------------------------------------------

void InFlightGauge::Enter() {
  // Count and peak change under one lock, so two requests entering together cannot lose an update
  // or a new peak.
  std::lock_guard lock(mu_);
  ++now_;
  peak_ = std::max(peak_, now_);
}

// Must follow exactly one Enter; a path that forgets it leaves the count high and inflates later
// peaks.
void InFlightGauge::Leave() {
  std::lock_guard lock(mu_);
  --now_;
}

int InFlightGauge::Peak() const {
  std::lock_guard lock(mu_);
  return peak_;
}

// The flag is set under the mutex so that a waiter cannot miss the wake-up between testing it and
// going to sleep. It is never reset, so later waits return at once.
void InFlightGauge::MarkFailed() {
  std::lock_guard lock(mu_);
  failedSeen_ = true;
  failed_.notify_all();
}

// The predicate covers spurious wake-ups and a failure marked before the wait began. A timeout is
// not reported: the caller simply goes on, so a test whose failing metric is never requested does
// not hang.
void InFlightGauge::WaitFailed() {
  std::unique_lock lock(mu_);
  failed_.wait_for(lock, std::chrono::seconds(10), [&] { return failedSeen_; });
}

std::shared_ptr<InFlightGauge> AddMetricBulkFixtures(Server& server, const MetricBulkOptions& options) {
  auto gauge = std::make_shared<InFlightGauge>();
  auto opt = std::make_shared<const MetricBulkOptions>(options);
  auto metricID = [opt](int i) { return opt->prefix + std::to_string(i); };

  json items = json::array();
  for (int i = 1; i <= opt->count; ++i) {
    items.push_back(json{{"id", metricID(i)},
                         {"name", "批量指标" + std::to_string(i)},
                         {"status", "PUBLISHED"},
                         {"subType", "ATOMIC"},
                         {"projectId", "pb"}});
  }
  server.Route("GET", "/api/metric-platform/projects",
               JSON(R"({"result": "ok", "response": [{"id": "pb", "name": "批量"}]})"));
  // The body is ignored, including any "offset": each search returns the full list in one answer.
  server.Route("POST", "/api/metric-platform/metrics",
               JSON(json{{"result", "ok"}, {"response", {{"contents", items}, {"count", items.size()}}}}.dump()));
  server.Route("POST", "/api/metric-platform/metrics/by-dataset", ErrorBody(404, 404, "Not Found"));

  // A slow answer, counted while it is being made.
  auto slow = [gauge, opt](std::function<Response(const Request&)> answer) {
    return Handler([gauge, opt, answer = std::move(answer)](const Request& r) {
      gauge->Enter();
      Response out = answer(r);
      if (opt->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(opt->delayMs));
      gauge->Leave();
      return out;
    });
  };
  // Brackets the gauge by hand instead of using `slow`, because a failing metric must answer
  // without delay. Ids are not checked against the generated range, so an id beyond the count also
  // gets a detail.
  server.Route("GET", "/api/metric-platform/metrics/{metricId}", Handler([gauge, opt](const Request& r) {
                 const std::string& id = r.params.at("metricId");
                 gauge->Enter();
                 if (opt->failDetail.count(id) != 0) {
                   // The mark has to come before the return, so waiters may wake slightly before
                   // the client has the error; the hold after WaitFailed covers that gap.
                   gauge->MarkFailed();
                   gauge->Leave();
                   return ErrorBody(500, 500, "指标 " + id + " 详情读取失败");
                 }
                 // Once any failure is configured, delayMs no longer applies to details. Held
                 // requests still count as in flight, and each blocks its thread, so the failing
                 // request must be able to run beside them or the wait lasts until its timeout.
                 if (!opt->failDetail.empty()) {
                   gauge->WaitFailed();
                   std::this_thread::sleep_for(std::chrono::milliseconds(opt->holdAfterFailureMs));
                 } else if (opt->delayMs > 0) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(opt->delayMs));
                 }
                 // The name is built from the full id, so with the default prefix the detail says
                 // 批量指标m1 where the search list says 批量指标1.
                 json detail = {{"id", id},
                                {"name", "批量指标" + id},
                                {"status", "PUBLISHED"},
                                {"subType", "ATOMIC"},
                                {"projectId", "pb"},
                                {"dsInfo", {{"dsId", opt->datasetID}, {"name", "批量数据集"}}}};
                 gauge->Leave();
                 return JSON(json{{"result", "ok"}, {"response", detail}}.dump());
               }));
  server.Route("GET", "/api/metric-platform/metrics/{metricId}/accelerate-queries",
               slow([](const Request&) { return JSON(R"({"result": "ok", "response": []})"); }));
  // Serves two routes whose path parameter has different names, hence the test for "metricId"
  // before falling back to "resourceId".
  auto lineage = [opt](const Request& r) {
    const std::string id = r.params.count("metricId") ? r.params.at("metricId") : r.params.at("resourceId");
    json backward = {{"nodes", json::array({{{"resourceId", opt->datasetID}, {"uniformResourceType", "DATASET"}}})}};
    return JSON(
        json{{"result", "ok"}, {"response", {{"backwardAtlas", backward}, {"forwardAtlas", json::object()}}}}.dump());
  };
  // The refusal also runs inside `slow`, so a switched-off primary route is delayed and counted
  // like a real answer.
  server.Route("POST", "/api/resource-atlas/{resourceId}",
               slow([opt, lineage](const Request& r) { return opt->primaryLineage ? lineage(r) : msNoHandler(r); }));
  server.Route("POST", "/api/resource-atlas/metric/{metricId}", slow(lineage));
  return gauge;
}

}  // namespace tessvar::fakebi
