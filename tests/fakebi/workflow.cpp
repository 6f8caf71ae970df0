/*
 * Answers workflow requests from fixed JSON text and small values built on each call, so nothing
 * is kept between requests. AddWorkflowFixtures is the entry point: it ties each path to a handler
 * and wraps that handler in Guarded with the caller's authorizer. Handlers on wildcard paths cut
 * the request target into decoded segments and choose the answer by their number and values.
 * Definitions are parsed from the constants, the list is filtered from wfListed, and the remaining
 * reads return a small setting with the request copied into it. The ids in the constants, the
 * tree, the list and wfDefinition must stay in step.
 */
#include "fakebi/workflow.h"

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using json = nlohmann::json;

// 2026-03-30 02:05:00 UTC, in seconds.
constexpr int64_t kWorkflowInstant = 1774836300;

// createTime is in milliseconds and updateTime in seconds, yet both are the same instant. The two
// SUB_PROCESS tasks name their flow differently: t-clean through params with a processType,
// t-stock through dataflowId and dbdataFlowNode as well. The actions hold irregular input on
// purpose of coverage by value: a-append lists a source id that no action has and the number 7,
// a-collapse has an empty name and no y, and a-filter has a fractional x. In this raw string the
// \n in sqlScript stays a JSON escape and becomes a line break when parsed.
const char* kWorkflowSalesDefinition = R"({
  "processDefinitionId": "wf-sales",
  "name": "销售日报",
  "domId": "dom-sales",
  "processType": "PROCESS",
  "description": "每日汇总订单并刷新销售看板",
  "scheduleReleaseState": "ONLINE",
  "currentVersionType": "RELEASE",
  "createTime": 1774836300000,
  "updateTime": 1774836300,
  "processDefinitionJson": {"tasks": [
    {"id": "t-extract", "name": "抽取订单", "type": "SHELL", "preTasks": [],
     "params": {"rawScript": "sync.sh", "dsId": "ds-orders", "datasetName": "订单明细"}},
    {"id": "t-clean", "name": "清洗订单", "type": "SUB_PROCESS", "preTasks": ["t-extract"],
     "params": {"processType": "DATAFLOW", "processDefinitionId": "df-clean", "processDefinitionName": "订单清洗流"}},
    {"id": "t-stock", "name": "库存快照", "type": "SUB_PROCESS", "dbdataFlowNode": true, "dataflowId": "df-stock",
     "preTasks": ["t-extract"],
     "params": {"processDefinitionId": "df-stock"}},
    {"id": "t-report", "name": "刷新看板", "type": "SQL", "preTasks": ["t-clean", "t-stock"]}
  ]},
  "dataflowJson": [
    {"processDefinitionId": "df-clean", "content": {"actions": [
      {"id": "a-in1", "name": "订单明细", "type": "INPUT_DATASET", "inputDsId": "ds-orders", "displayType": "EXCEL",
       "fields": [{"name": "order_id", "type": "STRING"}, {"name": "amount", "type": "DOUBLE"}],
       "position": {"x": 10, "y": 100}},
      {"id": "a-in2", "name": "客户", "type": "INPUT_DATASET", "inputDsId": "ds-customers",
       "position": {"x": 0, "y": 300}},
      {"id": "a-join", "name": "关联客户", "type": "JOIN", "sources": ["a-in1", "a-in2"], "joinType": "LEFT",
       "position": {"x": 200, "y": 200}},
      {"id": "a-filter", "name": "有效订单", "type": "FILTER_ROWS", "sources": ["a-join"],
       "options": {"combineType": "AND"}, "conditions": [{"field": "amount"}, {"field": "status"}],
       "position": {"x": 300.7, "y": 200}},
      {"id": "a-calc", "name": "计算毛利", "type": "CALCULATOR", "sources": ["a-filter"],
       "formulas": [{"name": "profit"}], "position": {"x": 400, "y": 200}},
      {"id": "a-group", "name": "按日汇总", "type": "GROUP_BY", "sources": ["a-calc"], "groupBy": ["dt", "city"],
       "position": {"x": 500, "y": 200}},
      {"id": "a-select", "name": "选择列", "type": "SELECT_COLUMNS", "sources": ["a-group"], "columns": [],
       "position": {"x": 600, "y": 200}},
      {"id": "a-collapse", "name": "", "type": "COLLAPSE_COLUMNS", "sources": ["a-select"],
       "columns": ["a", "b", "c"], "position": {"x": 650}},
      {"id": "a-append", "name": "合并历史", "type": "APPEND_ROWS", "sources": ["a-collapse", "a-missing", 7],
       "unionType": "UNION_ALL", "position": {"x": 700, "y": 200}},
      {"id": "a-sql", "name": "SQL 修正", "type": "SQL_SCRIPT", "sources": ["a-append"],
       "sqlScript": "SELECT *\nFROM t\nWHERE amount > 0", "position": {"x": 800, "y": 200}},
      {"id": "a-out", "name": "输出日报", "type": "OUTPUT_DATASET", "sources": ["a-sql"], "outputDsName": "销售日报结果",
       "parentDirId": "dir-9", "dataSourceDsId": "ds-out", "position": {"x": 900, "y": 200}},
      {"id": "a-inc", "name": "增量输出", "type": "INCREMENT_OUTPUT_DATASET", "sources": ["a-sql"],
       "position": {"x": 0, "y": 400}}
    ]}},
    {"processDefinitionId": "df-stock", "name": "库存快照流", "content": {"actions": []}}
  ]
})";

// Here processType and scheduleReleaseState are numbers, where wf-sales has strings. The task has
// no preTasks key at all, and there are no times and no dataflowJson, so a reader of this
// definition has to cope with absent keys.
const char* kWorkflowPlainDefinition = R"({
  "processDefinitionId": "wf-plain",
  "name": "库存盘点",
  "processType": 0,
  "scheduleReleaseState": 0,
  "processDefinitionJson": {"tasks": [{"id": "p-1", "name": "盘点", "type": "SHELL"}]}
})";

// The workflow directory: the three listed workflows in two folders.
const char* kWorkflowTree = R"({"response": {"name": "工作流", "id": "root", "type": "DIRECTORY", "contents": [
  {"name": "销售", "id": "dir-sales", "type": "DIRECTORY", "parentDirId": "root", "contents": [
    {"name": "销售日报", "id": "wf-sales", "type": "PROCESS", "parentDirId": "dir-sales"}]},
  {"name": "仓储", "id": "dir-stock", "type": "DIRECTORY", "parentDirId": "root", "contents": [
    {"name": "库存盘点", "id": "wf-plain", "type": "PROCESS", "parentDirId": "dir-stock"},
    {"name": "已损坏工作流", "id": "wf-broken", "type": "PROCESS", "parentDirId": "dir-stock"}]}]}})";

// updateTime comes in three forms: milliseconds, seconds and a text date. wf-broken also lacks
// currentVersionType and has an empty description. The first description is 20 Chinese characters
// and the second 40 Latin ones, which are equally wide where a Chinese character takes two
// columns.
json wfListed() {
  return json::array({
      {{"processDefinitionId", "wf-sales"},
       {"name", "销售日报"},
       {"currentVersionType", "RELEASE"},
       {"updateTime", kWorkflowInstant * 1000},
       {"description", "每日汇总订单并刷新销售看板并推送给管理层"}},
      {{"processDefinitionId", "wf-plain"},
       {"name", "库存盘点"},
       {"currentVersionType", "DRAFT"},
       {"updateTime", kWorkflowInstant},
       {"description", "Nightly stock count across all stores ok"}},
      {{"processDefinitionId", "wf-broken"},
       {"name", "已损坏工作流"},
       {"updateTime", "2026-03-01 08:00:00"},
       {"description", ""}},
  });
}

// A percent-encoded path segment decoded ("+" stays).
std::string wfDecodeSegment(const std::string& s) {
  // -1 marks a character that is no hex digit, which lets the loop below test an escape before
  // using it.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text and be valid; otherwise the "%" is copied as it stands,
    // so "50%" and "%zz" come out unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, the "/" character. Bytes of 128 and more are pushed one by
      // one, so an escaped UTF-8 character is put together again over several rounds.
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The segments of the request's path as sent, each decoded, after the
// first `skip` of them.
std::vector<std::string> wfRawSegments(const Request& r, size_t skip) {
  // Without a "?" find returns npos, and substr then takes the whole target.
  std::string path = r.target.substr(0, r.target.find('?'));
  // The split has to come before the decoding: "a%2Fb" is one segment here and becomes "a/b"
  // below, while decoding first would make two segments of it.
  std::vector<std::string> segs = PathSegments(path);
  std::vector<std::string> out;
  // When the path has no more than `skip` segments the loop does not run and the result is empty,
  // so callers check the size before they index.
  for (size_t i = skip; i < segs.size(); ++i) out.push_back(wfDecodeSegment(segs[i]));
  return out;
}

// Takes the setting by value, adds the request's fields to that copy and moves it under
// "response". A setting key called "method", "target", "query" or "body" would be overwritten.
json wfEcho(const Request& r, json setting) {
  setting["method"] = r.method;
  setting["target"] = r.target;
  setting["query"] = r.query;
  setting["body"] = r.body;
  return json{{"response", std::move(setting)}};
}

Response wfDefinition(const std::string& id) {
  const char* text = nullptr;
  if (id == "wf-sales") text = kWorkflowSalesDefinition;
  if (id == "wf-plain") text = kWorkflowPlainDefinition;
  // This has to stand before the null check: text is still null for wf-broken, which would
  // otherwise answer 404 like an unknown id.
  if (id == "wf-broken") return ErrorBody(500, 5001, "工作流定义读取失败");
  if (text == nullptr) return ErrorBody(404, 404, "工作流不存在: " + id);
  // Parsing and dumping again sends compact JSON. json::parse throws on malformed text, so an edit
  // that breaks a constant shows up at the first read of that definition.
  return JSON(json{{"response", json::parse(text)}}.dump());
}

// GET /api/offline-dev/process/**: a definition, its schedule, or an
// instance.
Response wfProcessGet(const Request& r) {
  // Skips "api", "offline-dev" and "process": for /api/offline-dev/process/wf-sales/select-by-id
  // the rest is "wf-sales" and "select-by-id".
  std::vector<std::string> rest = wfRawSegments(r, 3);
  if (rest.size() == 2 && rest[1] == "select-by-id") return wfDefinition(rest[0]);
  // The id is echoed without a lookup, so an unknown workflow gets a schedule too, unlike the
  // definition read above.
  if (rest.size() == 3 && rest[1] == "schedule" && rest[2] == "info") {
    return JSON(wfEcho(r, {{"processDefinitionId", rest[0]}, {"crontab", "0 0 6 * * ?"}}).dump());
  }
  if (rest.size() == 3 && rest[0] == "instance" && rest[2] == "select-by-id") {
    return JSON(wfEcho(r, {{"processInstanceId", rest[1]}, {"state", "SUCCESS"}}).dump());
  }
  return ErrorBody(404, 404, "no route for " + r.target);
}

Response wfListPaging(const Request& r) {
  json request = json::parse(r.body, nullptr, false);
  // With exceptions turned off, a body that does not parse gives a discarded value, which is no
  // object either, so this one check covers bad JSON as well as arrays and scalars.
  if (!request.is_object()) return ErrorBody(400, 400, "请求体不是 JSON 对象");
  std::string keyword = request.value("searchVal", "");
  json items = json::array();
  for (const json& item : wfListed()) {
    // An empty keyword is found at position 0 of each name, so a request without "searchVal" keeps
    // the whole list. "库存" keeps wf-plain alone, and "total" is then 1.
    if (item["name"].get<std::string>().find(keyword) != std::string::npos) items.push_back(item);
  }
  // The entries of a braced list are evaluated in order, so the size is read before items is moved
  // away. Nothing is cut into pages: "currentPage" repeats the asked number, while the rows and
  // "totalPage" stay the same for any page.
  json page = {{"total", items.size()},
               {"currentPage", request.value("pageNo", 1)},
               {"totalPage", 1},
               {"totalList", std::move(items)}};
  json echo = {{"method", r.method}, {"target", r.target}, {"body", r.body}};
  return JSON(json{{"response", std::move(page)}, {"request", std::move(echo)}}.dump());
}

}  // namespace

void AddWorkflowFixtures(Server& server, const Authorizer& authorize) {
  server.Route("GET", "/api/directory/MASTER_FLOW/authorized-tree",
               Guarded(authorize, [](const Request&) { return JSON(kWorkflowTree); }));
  server.Route("POST", "/api/offline-dev/process/list-paging", Guarded(authorize, wfListPaging));
  server.Route("GET", "/api/offline-dev/process/**", Guarded(authorize, wfProcessGet));
  server.Route("GET", "/api/offline-dev/event/trigger/config", Guarded(authorize, [](const Request& r) {
                 return JSON(wfEcho(r, {{"triggerType", "EVENT"}, {"enabled", true}}).dump());
               }));
  server.Route("GET", "/api/offline-dev/alert/fetch/**", Guarded(authorize, [](const Request& r) {
                 // Four segments are skipped here, since "alert" and "fetch" both come before the
                 // id.
                 std::vector<std::string> rest = wfRawSegments(r, 4);
                 if (rest.size() != 2 || rest[1] != "details") return ErrorBody(404, 404, "no route for " + r.target);
                 return JSON(wfEcho(r, {{"processDefinitionId", rest[0]}, {"alertType", "FAILURE"}}).dump());
               }));
  server.Route("POST", "/api/resource-authenticate/batch-get-resource-permission",
               Guarded(authorize, [](const Request& r) {
                 return JSON(wfEcho(r, {{"permissions", json::array({"READ", "EDIT"})}}).dump());
               }));
}

}  // namespace tessvar::fakebi
