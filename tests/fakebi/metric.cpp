/*
 * Answers metric-platform requests with constant JSON texts, each route picking one by a path or
 * query parameter and reporting a not-found error for an id it does not know. AddMetricFixtures
 * copies the options once into a shared const object, and every handler it installs goes through
 * one wrapper that asks `authorize` first, so a refused request gets 401 even when its id is
 * unknown. The handlers keep no state of their own between requests. The lineage routes are the
 * ones whose installation or answer depends on the options.
 */
#include "fakebi/metric.h"

#include <memory>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

// The ids listed here are the ones the tree route accepts as `projectId`; a project added here
// without a branch there gets a 404 for its tree. The counts are separate from the trees: p1 lists
// 5 for "allMetricCnt" while the root of its tree says 3.
const char* const kMetricProjectsReply = R"({"result": "ok", "response": [
  {"id": "p1", "name": "经营", "metricCnt": 3, "allMetricCnt": 5, "canManage": true, "canUse": true},
  {"id": "p2", "name": "财务 Ops", "metricCnt": "4", "allMetricCnt": "6", "canManage": false, "canUse": true}]})";

// The tree of p1 is the one the help of `metric tree` pictures.
const char* const kMetricP1TreeReply = R"({"result": "ok", "response": {
  "id": "d0", "name": "全部", "metricCnt": 3, "allMetricCnt": 3, "contents": [
    {"id": "d1", "name": "收入", "metricCnt": 2, "contents": [{"id": "d3", "name": "月度", "contents": []}]},
    {"id": "d2", "name": "成本"}]}})";

// A root with an empty "contents", so walking it yields one directory. The counts are numbers
// here, whereas the project list sends the same 4 and 6 as texts. The root id d9 is also the
// "parentDirId" of m2.
const char* const kMetricP2TreeReply = R"({"result": "ok", "response": {
  "id": "d9", "name": "全部", "metricCnt": 4, "allMetricCnt": 6, "canManage": false, "contents": []}})";

// The fullest detail. "dirPath" ends at d1, the same id as "dirId" and a directory of p1's tree,
// so these ids must change together. f_city has two names, its own 城市 and 区域城市 in
// "publicDimensionMap". "viewCnt" is a fraction beside the integer "referenceAllCnt", and the
// "values" of a business attribute are an array in a1 but a plain text in a2.
const char* const kMetricM1Reply = R"({"result": "ok", "response": {
  "id": "m1", "name": "销售额", "status": "PUBLISHED", "subType": "ATOMIC", "desc": "已支付订单的金额合计",
  "projectId": "p1", "projectName": "经营", "dirId": "d1",
  "dirPath": [{"dirId": "d0", "dirName": "全部"}, {"dirId": "d1", "dirName": "收入"}],
  "ctime": "2024-01-05 10:00:00", "utime": "2024-03-01 09:30:00", "hasDraft": false,
  "uniformResourceType": "METRIC_ATOMIC", "aggrType": "SUM", "engName": "gmv",
  "businessOwner": {"uId": "u1", "name": "张三", "avatar": "", "isDel": false},
  "creator": {"uId": "u2", "name": "李四"},
  "dsInfo": {"dsId": "ds-orders", "name": "订单"},
  "applicableDims": [
    {"fdId": "f_city", "name": "城市", "fdType": "STRING", "metaType": "DIM", "dsId": "ds-orders",
     "subs": [{"fdId": "f_district", "name": "区县", "fdType": "STRING", "metaType": "DIM", "dsId": "ds-orders"}]},
    {"fdId": "f_channel", "name": "渠道", "fdType": "STRING", "metaType": "DIM", "dsId": "ds-orders"}],
  "timeDim": {"fdId": "f_date", "name": "订单日期", "fdType": "DATE", "metaType": "DIM", "dsId": "ds-orders",
    "subs": [{"fdId": "f_date_month", "name": "订单月份", "fdType": "DATE"}]},
  "fdInfos": [{"fdId": "f_amount", "name": "金额", "fdType": "DOUBLE", "metaType": "METRIC", "dsId": "ds-orders"}],
  "publicDimensionMap": {"f_city": {"name": "区域城市"}},
  "metricChartCdId": "cd-m1-chart", "metricValueCdId": "cd-m1-value",
  "metricChartConfig": {"cdId": "cd-m1-chart", "chartType": "LINE"},
  "format": {"specifier": ",.2f", "suffix": "元"},
  "statisticsData": {"referenceAllCnt": 12, "viewCnt": 3.6},
  "canManage": true, "canUse": true,
  "bizAttrs": [{"id": "a1", "name": "业务域", "valueType": "ENUM", "values": ["华东", "华南"]},
               {"id": "a2", "name": "负责人", "valueType": "TEXT", "values": "王五"}]}})";

// No lineage resource type: neither "uniformResourceType" nor a known
// "subType".
const char* const kMetricM2Reply = R"({"result": "ok", "response": {
  "id": "m2", "name": "毛利率", "status": "OFFLINE", "subType": "RATIO", "projectId": "p2",
  "parentDirId": "d9", "dsInfo": {"id": "ds-fin"}, "canManage": "true"}})";

// The query metric: a physical field whose name looks like a date form, a
// public name shared by two stores, a public name over a field with a
// child, a DATE time dimension with YEAR and MONTH children and no DAY
// child, a field without id, and its cards inside "metricChartConfig".
const char* const kMetricM3Reply = R"json({"result": "ok", "response": {
  "id": "m3", "name": "订单量", "status": "PUBLISHED", "subType": "ATOMIC", "projectId": "p1", "dirId": "d1",
  "dsInfo": {"dsId": "ds-orders", "name": "订单"},
  "applicableDims": [
    {"fdId": "f_city", "name": "城市", "alias": "所在城市", "fdType": "STRING", "dsId": "ds-orders",
     "subs": [{"fdId": "f_district", "name": "区县", "fdType": "STRING", "dsId": "ds-orders"}]},
    {"fdId": "f_store_a", "name": "门店A", "fdType": "STRING", "dsId": "ds-orders"},
    {"fdId": "f_store_b", "name": "门店B", "fdType": "STRING", "dsId": "ds-orders"},
    {"fdId": "f_month_label", "name": "订单日期 toMonth", "fdType": "STRING", "dsId": "ds-orders"},
    "not a field"],
  "timeDim": {"fdId": "f_date", "name": "日期", "fdType": "DATE", "dsId": "ds-orders",
    "subs": [{"fdId": "f_date_YEAR", "name": "日期(年)", "fdType": "SUB_DATE", "granularity": "YEAR",
              "parentFdName": "日期", "dsId": "ds-orders"},
             {"fdId": "f_date_MONTH", "name": "日期(月)", "fdType": "SUB_DATE", "granularity": "month",
              "parentFdName": "日期", "dsId": "ds-orders"}]},
  "fdInfos": [{"fdId": "f_qty", "name": "数量", "fdType": "DOUBLE", "metaType": "METRIC", "dsId": "ds-orders"},
              {"name": "备注", "fdType": "STRING"}],
  "publicDimensionMap": {"f_city": {"name": "区域"}, "f_store_a": {"name": "门店"}, "f_store_b": {"name": "门店"},
                         "f_qty": {"name": " "}},
  "metricChartConfig": {"metricChartCdId": "cd-m3-chart", "metricValueCdId": "cd-m3-value"}}})json";

// A metric whose only card is its value card.
const char* const kMetricM4Reply = R"json({"result": "ok", "response": {
  "id": "m4", "name": "客单价", "status": "PUBLISHED",
  "applicableDims": [{"fdId": "f_city", "name": "城市", "fdType": "STRING", "dsId": "ds-orders"}],
  "metricChartConfig": {"metricValueCdId": "cd-m4-value"}}})json";

// The entries are not sorted by priority: 2 comes before 1, and the second is a text.
// "applicableDims" mixes an object with a bare name, and acc-2 has nothing but its id and
// priority, so a reader has to cope with absent "dsInfo", "fdInfos" and "timeDim".
const char* const kMetricM1AccelerationsReply = R"({"result": "ok", "response": [
  {"id": "acc-1", "acceleratePriority": 2, "dsInfo": {"dsId": "ds-acc", "name": "订单加速"},
   "fdInfos": [{"fdId": "f_amount", "fdName": "金额"}], "aggrType": "SUM",
   "applicableDims": [{"fdId": "f_city", "name": "城市"}, "渠道"],
   "timeDim": {"fdId": "f_date", "name": "订单日期", "fdType": "DATE"}, "sourceDsIds": ["ds-orders"]},
  {"id": "acc-2", "acceleratePriority": "1"}]})";

// "subNodes" nest two levels deep (f_amount, then f_amount_raw), which a reader that looks at
// direct children alone would miss. The link ends in m1, the id of "crtNode", and the type there
// equals the "uniformResourceType" of m1's detail. The forward side is present with empty arrays
// rather than left out.
const char* const kMetricM1LineageReply = R"({"result": "ok", "response": {
  "crtNode": {"resourceId": "m1", "uniformResourceType": "METRIC_ATOMIC", "name": "销售额"},
  "backwardAtlas": {
    "nodes": [{"resourceId": "ds-orders", "uniformResourceType": "DATASET", "name": "订单", "categoryName": "数据集",
               "content": {"rows": 3000},
               "fields": [{"name": "金额", "fdId": "f_amount", "fdType": "DOUBLE", "meta": "METRIC"}],
               "subNodes": [{"resourceId": "f_amount", "name": "金额",
                             "subNodes": [{"resourceId": "f_amount_raw", "name": "原始金额"}]}]}],
    "links": [{"sourceId": "ds-orders", "targetId": "m1", "sourceType": "DATASET", "targetType": "METRIC_ATOMIC",
               "dsFieldMetricLinks": [{"sourceFdId": "f_amount", "targetMetricId": "m1"}]}]},
  "forwardAtlas": {"nodes": [], "links": []}}})";

namespace {

// Shared by the detail, acceleration and lineage routes, so an unknown metric looks the same on
// each of them.
Response metricNotFound() { return ErrorBody(404, 1002, "指标不存在"); }

// The raw value of one query parameter (the fixture's ids need no decoding).
std::string rawQueryValue(const std::string& query, const std::string& name) {
  // The "=" belongs to the key so that a longer name does not match: looking for "projectId"
  // passes over "projectIds=p1".
  const std::string key = name + "=";
  size_t at = 0;
  // `at` may equal the size, for an empty query or after a trailing "&"; compare accepts that
  // position and finds no match. One past it would throw, and the condition stops there.
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    // In "a=1&projectId=p2" the second pair starts at 4 and ends at 16; the key takes 10
    // characters, so the value is the 2 characters from 14, "p2". The length cannot go below zero
    // because a name without "&" can match only inside its pair. The first match wins, and a
    // missing parameter reads the same as an empty one.
    if (query.compare(at, key.size(), key) == 0) return query.substr(at + key.size(), end - at - key.size());
    // Steps over the "&". After the last pair this gives size + 1, which ends the loop.
    at = end + 1;
  }
  return "";
}

}  // namespace

// Takes a copy of the options, so the caller's object may go away and later changes to it have no
// effect. Anything `authorize` captured by reference must still live as long as requests can
// arrive.
void AddMetricFixtures(Server& server, const MetricFixtureOptions& options) {
  auto opt = std::make_shared<const MetricFixtureOptions>(options);
  // Wraps a handler with the access check. The result owns the wrapped handler and a share of the
  // options, since it is called after this function has returned.
  auto guarded = [opt](Handler h) {
    return Handler([opt, h = std::move(h)](const Request& r) {
      // The emptiness test comes first because calling an empty std::function throws. The check
      // runs per request, so a test can change its outcome through state that `authorize` reads.
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };

  server.Route("GET", "/api/metric-platform/projects",
               guarded([](const Request&) { return JSON(kMetricProjectsReply); }));
  // A request without `projectId` reads as an empty id and takes the 404 branch too.
  server.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", guarded([](const Request& r) {
                 std::string project = rawQueryValue(r.query, "projectId");
                 if (project == "p1") return JSON(kMetricP1TreeReply);
                 if (project == "p2") return JSON(kMetricP2TreeReply);
                 return ErrorBody(404, 1002, "主题不存在");
               }));
  // The name passed to `at` must be the placeholder in the route's path; a mismatch would throw
  // instead of giving a 404.
  server.Route("GET", "/api/metric-platform/metrics/{metricId}", guarded([](const Request& r) {
                 const std::string& id = r.params.at("metricId");
                 if (id == "m1") return JSON(kMetricM1Reply);
                 if (id == "m2") return JSON(kMetricM2Reply);
                 if (id == "m3") return JSON(kMetricM3Reply);
                 if (id == "m4") return JSON(kMetricM4Reply);
                 return metricNotFound();
               }));
  // Tells a metric without accelerations from an unknown one: m2 gets a successful empty list,
  // while m3 and m4 get the not-found error here although their details exist.
  server.Route("GET", "/api/metric-platform/metrics/{metricId}/accelerate-queries", guarded([](const Request& r) {
                 const std::string& id = r.params.at("metricId");
                 if (id == "m1") return JSON(kMetricM1AccelerationsReply);
                 if (id == "m2") return JSON(R"({"result": "ok", "response": []})");
                 return metricNotFound();
               }));
  // Serves two routes whose placeholders have different names, hence the lookup under either one.
  // m1 is the only id with lineage; m2 to m4 are not found here even though they have details.
  auto lineage = [](const Request& r) {
    const std::string& id = r.params.count("metricId") ? r.params.at("metricId") : r.params.at("resourceId");
    return id == "m1" ? JSON(kMetricM1LineageReply) : metricNotFound();
  };
  // With both options false nothing is installed on the general atlas path, so whatever an earlier
  // fixture set put there still answers, for m1 as well.
  if (!opt->lineageForEveryID) {
    if (opt->primaryLineage) {
      // A literal path rather than a placeholder, so other resource ids stay with the routes
      // installed before.
      server.Route("POST", "/api/resource-atlas/m1",
                   guarded([](const Request&) { return JSON(kMetricM1LineageReply); }));
    }
  } else {
    // The route is installed even when `primaryLineage` is false, because it has to cover earlier
    // routes of the same path. The handler then answers 500 for every id, m1 included, and names
    // the path: asking for m2 ends the message in "/api/resource-atlas/m2".
    server.Route("POST", "/api/resource-atlas/{resourceId}", guarded([opt, lineage](const Request& r) {
                   if (!opt->primaryLineage) {
                     return ErrorBody(500, 500,
                                      "No handler found for POST /api/resource-atlas/" + r.params.at("resourceId"));
                   }
                   return lineage(r);
                 }));
  }
  // Installed whatever the options say, which leaves a way to m1's lineage when the general path
  // answers 500.
  server.Route("POST", "/api/resource-atlas/metric/{metricId}", guarded(lineage));
}

}  // namespace tessvar::fakebi
