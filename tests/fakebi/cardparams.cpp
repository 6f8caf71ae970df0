/*
 * Installs canned answers for cards whose preview needs more than a plain table read.
 * AddCardParamFixtures turns the JSON texts below into responses while it registers the routes,
 * and each handler then hands out a copy of its response, whatever the request asks for. Only the
 * workbook download looks at the request, choosing between failure, a quick body and a slow one by
 * card id. Every route passes through the same authorization check first. The texts refer to each
 * other by id: the report card names its page, and the page's selectors name child cards and
 * datasets, so an id has to be changed everywhere at once.
 */
#include "fakebi/cardparams.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

using nlohmann::json;

namespace {

// The chart card declaring parameters in both places a card keeps them;
// dp_region appears twice, and the first declaration is the one that counts.
const char* kParamsCard = R"({"response":{"cdId":"cd-params","cdType":"CHART","name":"参数卡片","pgId":"pg-params",
  "content":{
    "dsInfo":{"dsId":"ds-params","columns":[{"name":"区域","fdId":"fd_region","fdType":"STRING"}],
      "config":{"dynamicParameters":[
        {"dpId":"dp_region","name":"区域参数","valueType":"STRING","defaultValue":"华东",
         "optionValue":["华东","华北"],"extra":{"kept":true}},
        {"dpId":"DATE_RANGE_PARAM_LEFT","name":"自定义开始","valueType":"DATE","defaultValue":"2024-01-01",
         "optionValue":[]}]}},
    "meta":{"chartMain":{"props":{"dynamicParameters":[
      {"dpId":"dp_region","name":"区域参数（旧）","valueType":"STRING"},
      {"dpId":"dp_day","name":"日期参数","valueType":"DATE","defaultValue":"","optionValue":[]},
      {"dpId":"dp_notype","name":"无类型"},
      {"name":"没有 dpId"}]}}}}}})";

// Has a column but neither of the two dynamicParameters lists that kParamsCard fills,
// dsInfo.config and meta.chartMain.props. Keep both out, or the card stops being the case without
// parameters.
const char* kPlainCard = R"({"response":{"cdId":"cd-plain","cdType":"CHART","name":"普通卡片",
  "content":{"dsInfo":{"dsId":"ds-plain","columns":[{"name":"区域","fdId":"fd_region","fdType":"STRING"}]}}}})";

// Dynamic zones:
//   dz_dim    维度      multi-select; 区域 (alias 大区, fd_region), 门店
//                       (fd_store), a,b (fd_ab), and k_misc named k_store
//   dz_one    单选维度  single-select; 城市 (fd_city), 省份 (fd_prov)
//   dz_linked 联动维度  fed by another card's zone (sourceDzIds)
//   dz_keys   仅键维度  keys k_a and k_b from "defaultValue", no fields
//   dz_clash  dz_keys   a zone named like another zone's dzId
//   dz_empty  空维度    no keys at all
//   dz_twin1, dz_twin2  同名维度, twice
const char* kZonesCard = R"({"response":{"cdId":"cd-zones","cdType":"CHART","name":"动态维度卡片",
  "content":{"dsInfo":{"dsId":"ds-zones"},"meta":{"chartMain":{
    "dynamicZoneInfo":{"dzMappings":[
      {"dzId":"dz_dim","name":"维度","multiSelect":true},
      {"dzId":"dz_one","name":"单选维度","multiSelect":false},
      {"dzId":"dz_linked","name":"联动维度","multiSelect":true,"sourceDzIds":[{"cdId":"cd-other","dzId":"dz_src"}]},
      {"dzId":"dz_keys","name":"仅键维度","multiSelect":true,"defaultValue":["k_a","",7]},
      {"dzId":"dz_keys","defaultValue":["k_b"],"multiSelect":true,"name":"仅键维度"},
      {"dzId":"dz_clash","name":"dz_keys"},
      {"dzId":"dz_empty","name":"空维度"},
      {"dzId":"dz_twin1","name":"同名维度","defaultValue":["t1"]},
      {"dzId":"dz_twin2","name":"同名维度","defaultValue":["t2"]},
      {"name":"没有 dzId"}]},
    "zoneData":{
      "dimension":[
        {"dzId":"dz_dim","key":"k_region","fdId":"fd_region","name":"区域","alias":"大区"},
        {"dzId":"dz_dim","key":"k_store","fdId":"fd_store","name":"门店"},
        {"dzId":"dz_dim","key":"k_ab","fdId":"fd_ab","name":"a,b"},
        {"dzId":"dz_dim","key":"k_misc","fdId":"fd_misc","name":"k_store"},
        {"dzId":"dz_one","key":"k_city","fdId":"fd_city","name":"城市"},
        {"dzId":"dz_one","key":"k_prov","fdId":"fd_prov","name":"省份"},
        {"dzId":"dz_unknown","key":"k_x","fdId":"fd_x","name":"x"}],
      "metric":[
        {"dzId":"dz_dim","key":"k_region","fdId":"fd_other","name":"另一个区域"},
        {"dzId":"dz_linked","key":"k_linked","fdId":"fd_linked","name":"联动字段"}]}}}}}})";

// Here chartMain sits directly under content, where kZonesCard has it under content.meta. The
// single field also has a key but no fdId.
const char* kTopZonesCard = R"({"response":{"cdId":"cd-top-zones","cdType":"CHART","name":"顶层动态维度",
  "content":{"chartMain":{"dynamicZoneInfo":{"dzMappings":[{"dzId":"dz_top","name":"顶层","multiSelect":true}]},
    "zoneData":{"dimension":[{"dzId":"dz_top","key":"k_top","name":"顶层字段"}]}}}}})";

// Builds the details of a complex report card. The two page arguments are JSON values so that a
// caller can choose between leaving a member out (null) and sending it with blank text: " " for
// pgID is written as it stands, json() is not written at all.
json complexReport(const std::string& id, const std::string& name, const json& pgID, const json& pgIDs) {
  json card = {{"cdId", id},
               {"cdType", "CUSTOM"},
               {"name", name},
               {"content", {{"subType", "COMPLEX_REPORT"}, {"props", {{"version", "COMPLEX_REPORT_PRO"}}}}}};
  // Only null drops the member. An empty string passes this test, which is how cd-report-pgids
  // gets an empty pgId beside a filled pgIds.
  if (!pgID.is_null()) card["pgId"] = pgID;
  if (!pgIDs.is_null()) card["pgIds"] = pgIDs;
  return json{{"response", card}};
}

// The page of the complex report. Its selectors map these source fields:
//   城市      sel-city (城市选择): child-a 城市 (STRING), child-b 所在城市
//             (type only in child-b's columns)
//   下单日期  sel-date (日期选择, settings on the card itself): child-a
//             下单日期, fd_date_month, no type, no dataset
//   金额/数量 sel-amount (金额选择): child-b fields typed only by ds-b
//   参数源    sel-dp: a dynamic-parameter target beside a field target
//   区域      sel-region1 and sel-region2: two selectors, one source name
//   门店      sel-two (双目标选择): two targets
//   省份      sel-one (单一选择): one target
//   残缺      sel-broken: a target without fdId
//   坏数据集  sel-badds: targets typed by nothing, datasets ds-broken and ".."
//   树字段    sel-tree: a tree selector, never a mapping
const char* kReportPage = R"({"response":{"pgId":"pg-report","name":"经营看板","cards":[
  {"cdId":"cd-report","cdType":"CUSTOM","name":"月度经营报表"},
  {"cdId":"child-a","cdType":"CHART","name":"子卡A","content":{"dsInfo":{"dsId":"ds-a","columns":[
    {"fdId":"fd_city_a","fdType":"STRING"}]}}},
  {"cdId":"child-b","cdType":"CHART","name":"子卡B","content":{"dsInfo":{"dsId":"ds-b","columns":[
    {"fdId":"fd_city_b","fdType":"STRING"},{"fdId":"fd_amount_b"}]}}},
  {"cdId":"sel-city","cdType":"SELECTOR","name":"城市选择","content":{"selectorType":"LIST","settings":{"asFilter":{
    "columnMappings":[{"sourceField":{"name":"城市"},"targetFields":[
      {"cdId":"child-a","dsId":"ds-a","fdId":"fd_city_a","name":"城市","fdType":"STRING"},
      {"cdId":"child-b","dsId":"ds-b","fdId":"fd_city_b","name":"所在城市"}]}]}}}},
  {"cdId":"sel-date","cdType":"SELECTOR","name":"日期选择","content":{"selectorType":"DATE"},
   "settings":{"asFilter":{"columnMappings":[{"sourceField":{"name":"下单日期"},"targetFields":[
      {"cdId":"child-a","fdId":"fd_date_month","name":"下单日期"}]}]}}},
  {"cdId":"sel-amount","cdType":"SELECTOR","name":"金额选择","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"金额"},"targetFields":[{"cdId":"child-b","dsId":"ds-b","fdId":"fd_amount_b","name":"金额"}]},
    {"sourceField":{"name":"数量"},"targetFields":[{"cdId":"child-b","dsId":"ds-b","fdId":"fd_qty_b","name":"数量"}]}
  ]}}}},
  {"cdId":"sel-dp","cdType":"SELECTOR","name":"参数选择","content":{"selectorType":"LIST","settings":{"asFilter":{
    "columnMappings":[{"sourceField":{"name":"参数源"},"targetFields":[
      {"cdId":"child-a","dsId":"ds-a","fdId":"fd_city_a","name":"城市","fdType":"STRING"},{"dpId":"dp_x"}]}]}}}},
  {"cdId":"sel-region1","cdType":"SELECTOR","name":"区域选择一","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"区域"},"targetFields":[{"cdId":"child-a","fdId":"fd_r","name":"区域","fdType":"STRING"}]}]}}}},
  {"cdId":"sel-region2","cdType":"SELECTOR","name":"区域选择二","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"区域"},"targetFields":[{"cdId":"child-b","fdId":"fd_r","name":"区域","fdType":"STRING"}]}]}}}},
  {"cdId":"sel-two","cdType":"SELECTOR","name":"双目标选择","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"门店"},"targetFields":[
      {"cdId":"child-a","fdId":"fd_s","name":"门店","fdType":"STRING"},
      {"cdId":"child-b","fdId":"fd_s","name":"门店","fdType":"STRING"}]}]}}}},
  {"cdId":"sel-one","cdType":"SELECTOR","name":"单一选择","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"省份"},"targetFields":[
      {"cdId":"child-b","dsId":"ds-b","fdId":"fd_prov","name":"所在省份","fdType":"STRING"}]}]}}}},
  {"cdId":"sel-broken","cdType":"SELECTOR","name":"残缺选择","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"残缺"},"targetFields":[{"cdId":"child-a","name":"残缺","fdType":"STRING"}]}]}}}},
  {"cdId":"sel-badds","cdType":"SELECTOR","name":"坏数据集选择","content":{"settings":{"asFilter":{"columnMappings":[
    {"sourceField":{"name":"坏数据集"},"targetFields":[
      {"cdId":"child-c","dsId":"ds-broken","fdId":"fd_x","name":"坏字段"}]},
    {"sourceField":{"name":"怪数据集"},"targetFields":[{"cdId":"child-c","dsId":"..","fdId":"fd_y","name":"怪字段"}]}
  ]}}}},
  {"cdId":"sel-tree","cdType":"SELECTOR","name":"树选择","content":{"selectorType":"TREE","settings":{"asFilter":{
    "columnMappings":[{"sourceField":{"name":"树字段"},"targetFields":[
      {"cdId":"child-a","fdId":"fd_t","name":"树字段","fdType":"STRING"}]}]}}}}
]}})";

// Holds the types that kReportPage leaves open for sel-amount: child-b lists fd_amount_b without
// fdType and does not list fd_qty_b, so DOUBLE and INT can be found only here.
const char* kDatasetB = R"({"response":{"dsId":"ds-b","columns":[
  {"name":"金额","fdId":"fd_amount_b","fdType":"DOUBLE"},{"name":"数量","fdId":"fd_qty_b","fdType":"INT"}]}})";

// Shared by the data routes of all four chart cards. The count of 1 and hasMoreData false tell a
// paging reader to stop after this answer, which matters because the same row would come back for
// any offset.
const char* kOneRowChart = R"({"response":{"chartMain":{
  "row":{"meta":[{"title":"区域","fdType":"STRING"}],"values":[[{"title":"华东"}]]},
  "column":{"values":[[{"title":"销售额","fdType":"DOUBLE"}]]},
  "data":[[{"v":12.5}]],"count":1,"hasMoreData":false}}})";

// Must stay valid JSON, text element included, because DynamicParameterListReply parses it with
// the throwing form of parse. The two entries with one name differ in dpId, so that name alone
// does not pick a parameter.
const char* kParamList = R"([
  {"dpId":"srv_rate","name":"汇率","valueType":"NUMBER","defaultValue":"1","optionValue":[]},
  {"dpId":"srv_a","name":"同名参数","valueType":"STRING","defaultValue":""},
  {"dpId":"srv_b","name":"同名参数","valueType":"STRING","defaultValue":""},
  {"dpId":"srv_untyped","name":"无类型参数","defaultValue":""},
  "not a parameter",
  {"name":"没有 dpId"}])";

}  // namespace

// Builds the bytes once, on first use, and returns a reference that stays valid for the rest of
// the program, so a test can compare a download with exactly what the route sends. The result has
// 283 bytes: 4 + 4 + 19 for the entry name + 256.
const std::string& ComplexReportWorkbook() {
  static const std::string bytes = [] {
    std::string b = "PK\x03\x04";
    // The explicit length is needed because the literal holds NUL bytes; without it the string
    // would end after \x14.
    b += std::string("\x14\x00\x06\x00", 4);
    b += "[Content_Types].xml";
    // Adds each byte value from 0 to 255 once, so a client that decodes the body as text or stops
    // at a NUL ends up with different bytes.
    for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
    return b;
  }();
  return bytes;
}

// Parses the list once and wraps it in the envelope asked for, so the five successful shapes carry
// the same parameters and differ only in what surrounds them.
Response DynamicParameterListReply(DynamicParamListShape shape) {
  const json list = json::parse(kParamList);
  switch (shape) {
    case DynamicParamListShape::Array: return JSON(list.dump());
    case DynamicParamListShape::Response: return JSON(json{{"response", list}}.dump());
    // The "response" member is present but holds a text, so a reader that settles on "response"
    // merely because it exists misses the list under "data".
    case DynamicParamListShape::Data: return JSON(json{{"data", list}, {"response", "busy"}}.dump());
    // The inner dump gives the array as text, the json constructor makes that text a JSON string,
    // and the outer dump quotes and escapes it. The body therefore has to be decoded twice; with a
    // single dump it would equal the Array shape.
    case DynamicParamListShape::StringArray: return JSON(json(list.dump()).dump());
    case DynamicParamListShape::StringResponse: return JSON(json(json{{"response", list}}.dump()).dump());
    case DynamicParamListShape::ServerError: return ErrorBody(500, 500, "动态参数服务不可用");
  }
  // Reached only with a value outside the enumerators, as each case above returns.
  return ErrorBody(500, 500, "unknown shape");
}

// Everything is read from the options during this call, and the handlers keep their own copies.
// Changing the options afterwards has no effect on a server already set up.
void AddCardParamFixtures(Server& server, const CardParamFixtureOptions& options) {
  // Copied because the handlers outlive this call, while the options may be the temporary made for
  // the default argument.
  auto authorize = options.authorize;
  // Wraps a handler so that the check runs before it. A refused request gets 401 even on a route
  // whose own answer would be a 500.
  auto guarded = [authorize](Handler h) {
    return Handler([authorize, h = std::move(h)](const Request& r) {
      // An empty std::function tests false, and calling it would throw, so the first operand has
      // to stay in front.
      if (authorize && !authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };
  // Captures by reference, which is fine only because it is called within this function; the
  // handler it registers takes the response by value.
  auto fixed = [&](const std::string& method, const std::string& path, Response response) {
    server.Route(method, path, guarded([response](const Request&) { return response; }));
  };

  fixed("GET", "/api/card/cd-params", JSON(kParamsCard));
  fixed("GET", "/api/card/cd-plain", JSON(kPlainCard));
  fixed("GET", "/api/card/cd-zones", JSON(kZonesCard));
  fixed("GET", "/api/card/cd-top-zones", JSON(kTopZonesCard));
  // Each chart card needs its own literal data path, so a card added to the routes above belongs
  // in this list too.
  for (const char* id : {"cd-params", "cd-plain", "cd-zones", "cd-top-zones"}) {
    fixed("POST", std::string("/api/card/") + id + "/data", JSON(kOneRowChart));
  }
  // The shape is settled here, so a test that wants another one needs another set of options.
  fixed("GET", "/api/dynamic-parameter/query", DynamicParameterListReply(options.listShape));

  fixed("GET", "/api/card/cd-report",
        JSON(complexReport("cd-report", "月度经营报表", "pg-report", json::array({"pg-report"})).dump()));
  // The name is two blanks and pgId is empty, which leaves pgIds, with two entries, as the only
  // member naming a page.
  fixed("GET", "/api/card/cd-report-pgids",
        JSON(complexReport("cd-report-pgids", "  ", "", json::array({"pg-report", "pg-other"})).dump()));
  // A blank pgId and no pgIds member at all: the card names no page in either place.
  fixed("GET", "/api/card/cd-report-nopage", JSON(complexReport("cd-report-nopage", "无页面报表", " ", json()).dump()));
  // This card and the slow one below name the same page as cd-report and differ from it only in
  // the download.
  fixed("GET", "/api/card/cd-report-broken",
        JSON(complexReport("cd-report-broken", "坏报表", "pg-report", json()).dump()));
  fixed("GET", "/api/card/cd-report-slow", JSON(complexReport("cd-report-slow", "慢报表", "pg-report", json()).dump()));
  fixed("GET", "/api/page/pg-report", JSON(kReportPage));
  fixed("GET", "/api/data-source/ds-b", JSON(kDatasetB));
  // The page's sel-badds points here for a field whose type is given neither in the target nor by
  // a child card.
  fixed("GET", "/api/data-source/ds-broken", ErrorBody(500, 500, "数据集服务不可用"));

  // One pattern serves the downloads of all reports. The id is compared only with the failing and
  // the slow card, so any other id gets the plain workbook.
  server.Route("POST", "/api/complex-report-pro/{cdId}/data", guarded([](const Request& r) {
                 if (r.params.at("cdId") == "cd-report-broken") return ErrorBody(500, 500, "报表导出失败");
                 Response out;
                 out.body = ComplexReportWorkbook();
                 out.contentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
                 if (r.params.at("cdId") == "cd-report-slow") {
                   // Pads the 283 workbook bytes with x up to 65536. At 1024 bytes a piece that
                   // makes 64 pieces, and with 500 ms between them the transfer lasts about 32
                   // seconds. Fewer bytes or larger pieces shorten it.
                   out.body.resize(64 * 1024, 'x');
                   out.chunkBytes = 1024;
                   out.chunkDelayMs = 500;
                 }
                 return out;
               }));
}

}  // namespace tessvar::fakebi
