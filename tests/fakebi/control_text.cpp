/*
 * Registers ready-made answers that carry the kControl constants in names, descriptions, cells and
 * ids, often beside an ordinary entry for comparison. Each helper builds its JSON once and hands
 * the server a finished Response, so request bodies, filters and paging parameters change nothing.
 * Shared ids tie the answers together: the page tree leads to the page, the page to its card, and
 * the folder list to the form. `ok` and `formOK` supply the two envelopes, while the card answers
 * and the raw ones bring their own shape.
 */
#include "fakebi/control_text.h"

#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// Used for the row header and the column header alike; `title` is the caption shown and `origin`
// goes out as "originTitle".
json controlHeader(const std::string& title, const std::string& origin, const std::string& fdType) {
  return json{{"title", title}, {"originTitle", origin}, {"fdType", fdType}};
}

// `dump()` throws on a string that is not valid UTF-8, so the constants placed in these answers
// must be valid UTF-8.
Response ok(const json& response) { return JSON(json{{"result", "ok"}, {"response", response}}.dump()); }

// The envelope of the "/survey-engine" routes: the payload sits under "data", with `code` 0 beside
// it, where `ok` uses "response".
Response formOK(const json& data) { return JSON(json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump()); }

void addCard(Server& server) {
  // `json::array` is spelled out because nlohmann reads a braced list of string-keyed pairs as an
  // object; with it, a list of one column stays a list. The names here match the titles in
  // `chartMain` below.
  json zones = {{"dimension", json::array({{{"name", "城市"}, {"fdType", "STRING"}}})},
                {"metric", json::array({{{"name", "数量"}, {"fdType", "INT"}, {"aggrType", "SUM"}}})}};
  json card = {{"response",
                {{"cdId", kControlCardId},
                 {"cdType", "CHART"},
                 {"name", kControlCardName},
                 {"content", {{"chartType", "TABLE"}, {"meta", {{"chartMain", {{"zoneData", zones}}}}}}}}}};
  // A one-by-one table: `row.values[0][0]` holds kControlCell, `column.values[0][0]` heads the
  // quantity, and `data[0][0]` holds 7. `count` 1 and `hasMoreData` false tell a paging reader to
  // stop after this answer, so they must change along with the rows.
  json chartMain = {{"row",
                     {{"meta", json::array({controlHeader("城市", "city", "STRING")})},
                      {"values", json::array({json::array({{{"title", kControlCell}}})})}}},
                    {"column", {{"values", json::array({json::array({controlHeader("数量", "quantity", "INT")})})}}},
                    {"data", json::array({json::array({{{"v", 7}}})})},
                    {"count", 1},
                    {"offset", 0},
                    {"limit", 1000},
                    {"hasMoreData", false}};
  json data = {{"response", {{"chartMain", chartMain}}}};
  server.Route("GET", std::string("/api/card/") + kControlCardId, JSON(card.dump()));
  server.Route("POST", std::string("/api/card/") + kControlCardId + "/data", JSON(data.dump()));

  // The page's selector has a fixed default on the card's city field.
  json selector = {
      {"cdId", "sel-ctl"},
      {"cdType", "SELECTOR"},
      {"name", kControlName},
      {"content",
       {{"selectorType", "LIST"},
        {"defaultValue", {{"valueType", "FIXED_VALUE"}, {"value", json::array({kControlName})}}},
        {"settings",
         {{"asFilter",
           {{"columnMappings", json::array({{{"targetFields", json::array({{{"cdId", kControlCardId},
                                                                            {"fdId", "f_city"},
                                                                            {"name", "城市"},
                                                                            {"fdType", "STRING"}}})}}})}}}}}}}};
  // The chart is listed by id, type and name only, its details coming from the card route above.
  // The selector is embedded whole, since no card route is registered here for "sel-ctl".
  json page = {
      {"pgId", kControlPageId},
      {"name", kControlName},
      {"cards", json::array({{{"cdId", kControlCardId}, {"cdType", "CHART"}, {"name", kControlCardName}}, selector})}};
  server.Route("GET", std::string("/api/page/") + kControlPageId, ok(page));
}

void addMetrics(Server& server) {
  server.Route("GET", "/api/metric-platform/projects",
               ok(json::array({{{"id", "p-ctl"}, {"name", kControlName}, {"metricCnt", 1}, {"allMetricCnt", 1}},
                               {{"id", "p-two"}, {"name", "经营"}, {"metricCnt", 2}, {"allMetricCnt", 2}}})));
  // The inner folder's empty "contents" is an explicit array, so a reader walking the tree finds a
  // list with no children and not a null.
  server.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree",
               ok({{"id", "d0"},
                   {"name", kControlName},
                   {"contents", json::array({{{"id", "d1"}, {"name", kControlName}, {"contents", json::array()}}})}}));
  // Also the prefix of the "/accelerate-queries" route, so both follow the same metric id.
  const std::string metric = std::string("/api/metric-platform/metrics/") + kControlMetricId;
  server.Route("GET", metric,
               ok({{"id", kControlMetricId},
                   {"name", kControlName},
                   {"status", "PUBLISHED"},
                   {"desc", kControlName},
                   {"dsInfo", {{"dsId", "ds-ctl"}, {"name", kControlName}}}}));
  // The entries are not in ascending `acceleratePriority`: 2 comes before 1, so a reader that
  // sorts upwards puts "acc-two" first. The first entry names the same dataset, "ds-ctl", as the
  // metric itself.
  server.Route(
      "GET", metric + "/accelerate-queries",
      ok(json::array(
          {{{"id", "acc-ctl"}, {"acceleratePriority", 2}, {"dsInfo", {{"dsId", "ds-ctl"}, {"name", kControlName}}}},
           {{"id", "acc-two"}, {"acceleratePriority", 1}, {"dsInfo", {{"dsId", "ds-two"}, {"name", "订单"}}}}})));
}

// A directory tree of `type` nodes: a folder named kControlName holding one
// resource named kControlName, next to a plain resource.
json directoryTree(const std::string& type) {
  // Builds root -> [ctl-dir -> [ctl-leaf], plain-leaf]. Each `parentDirId` repeats the nesting, so
  // a node that is moved needs both changed. `type` marks the leaves only; folders are always
  // "DIRECTORY".
  json leaf = {{"id", "ctl-leaf"}, {"name", kControlName}, {"type", type}, {"parentDirId", "ctl-dir"}};
  json dir = {{"id", "ctl-dir"},
              {"name", kControlName},
              {"type", "DIRECTORY"},
              {"parentDirId", "root"},
              {"contents", json::array({leaf})}};
  json plain = {{"id", "plain-leaf"}, {"name", "库存"}, {"type", type}, {"parentDirId", "root"}};
  return {{"id", "root"}, {"name", "全部"}, {"type", "DIRECTORY"}, {"contents", json::array({dir, plain})}};
}

void addDirectories(Server& server) {
  // `total` 2 equals the length of `totalList` and `totalPage` is 1, so a paging reader is done
  // after one request. The answer is the same whatever page is asked for.
  server.Route("POST", "/api/offline-dev/process/list-paging",
               ok({{"total", 2},
                   {"currentPage", 1},
                   {"totalPage", 1},
                   {"totalList", json::array({{{"name", kControlName},
                                               {"processDefinitionId", "wf-ctl"},
                                               {"currentVersionType", "ONLINE"},
                                               {"description", kControlName}},
                                              {{"name", "库存盘点"},
                                               {"processDefinitionId", "wf-two"},
                                               {"currentVersionType", "ONLINE"},
                                               {"description", "每日"}}})}}));
  // The leaves here are "PROCESS", unlike the two trees below, whose leaf type repeats the name in
  // the path.
  server.Route("GET", "/api/directory/MASTER_FLOW/authorized-tree", ok(directoryTree("PROCESS")));
  server.Route("GET", "/api/directory/DATA_SET/authorized-tree", ok(directoryTree("DATA_SET")));
  server.Route("GET", "/api/directory/ETL/authorized-tree", ok(directoryTree("ETL")));
  // Written out by hand because page leaves carry `pgId` and `pgType` where `directoryTree` writes
  // `id` and `type`. The leaf's id is the one addCard serves under "/api/page/".
  json pages = {{"id", "root"},
                {"name", "全部"},
                {"type", "DIRECTORY"},
                {"contents", json::array({{{"id", "ctl-dir"},
                                           {"name", kControlName},
                                           {"type", "DIRECTORY"},
                                           {"parentDirId", "root"},
                                           {"contents", json::array({{{"pgId", kControlPageId},
                                                                      {"name", kControlName},
                                                                      {"pgType", "DASHBOARD"},
                                                                      {"parentDirId", "ctl-dir"}}})}}})}};
  server.Route("GET", "/api/page-v3", ok(pages));
}

void addForms(Server& server) {
  server.Route("GET", "/survey-engine/api/form/list",
               formOK({{"contents", json::array({{{"fmId", kControlFormId},
                                                  {"name", kControlName},
                                                  {"fmType", "NORMAL"},
                                                  {"creator", "alice"},
                                                  {"uTime", "2026-01-05 10:00:00"}},
                                                 {{"fmId", "fm-two"},
                                                  {"name", "拜访记录"},
                                                  {"fmType", "NORMAL"},
                                                  {"creator", "bob"},
                                                  {"uTime", "2026-01-06 09:30:00"}}})}}));
  // The folder's only child is the form kControlFormId from the list above, here under `id` where
  // the list says `fmId`.
  server.Route("GET", "/survey-engine/api/folder/list",
               formOK({{"child", json::array({{{"name", kControlName},
                                               {"id", "dir-ctl"},
                                               {"fileType", "FOLDER"},
                                               {"child", json::array({{{"name", kControlName},
                                                                       {"id", kControlFormId},
                                                                       {"fileType", "FORM"}}})}}})}}));
  const std::string form = std::string("/survey-engine/api/form/") + kControlFormId;
  // The `fdId` values declared here are the keys of the rows in the data answer below; renaming
  // one means changing the definition, the columns and both rows.
  server.Route("GET", form,
               formOK({{"fmId", kControlFormId},
                       {"name", kControlName},
                       {"fmType", "NORMAL"},
                       {"definition", json::array({{{"fdId", "fd_ctl"}, {"name", kControlName}, {"type", "STRING"}},
                                                   {{"fdId", "fd_amt"}, {"name", "金额"}, {"type", "NUMBER"}}})}}));
  server.Route("GET", form + "/all-columns", formOK(json::array()));
  // `count` matches the two rows and is below `limit` 50, so one answer holds them all. The first
  // row has kControlName as its text, the second a plain value.
  server.Route("POST", form + "/data",
               formOK({{"columns", json::array({{{"fdId", "fd_ctl"}, {"name", kControlName}},
                                                {{"fdId", "fd_amt"}, {"name", "金额"}}})},
                       {"data", json::array({{{"rowId", "r1"}, {"fd_ctl", kControlName}, {"fd_amt", 7}},
                                             {{"rowId", "r2"}, {"fd_ctl", "平"}, {"fd_amt", 8}}})},
                       {"count", 2},
                       {"limit", 50},
                       {"offset", 0}}));
}

// Serves kControlName in several body forms: inside the envelope, as a bare JSON string, as plain
// text and within an HTML attribute.
void addRawAnswers(Server& server) {
  server.Route("GET", std::string("/api/task/") + kControlTaskId,
               ok({{"taskId", kControlTaskId}, {"name", kControlName}, {"status", "SUCCESS"}}));
  // The whole body is one quoted JSON string, with no object around it. `dump()` escapes quotes,
  // backslashes and control characters, whereas the Text route below sends the constant as it is.
  server.Route("GET", std::string("/api/task/") + kControlTaskId + "-string", JSON(json(kControlName).dump()));
  server.Route("GET", "/api/ctl/string", JSON(json(kControlName).dump()));
  server.Route("GET", "/api/ctl/text", Text(kControlName));
  // Conformance registers this path and "/api/user/profile" too, but asks for a credential there;
  // these two answer without one. Installing both fixtures on one server registers each path
  // twice.
  server.Route("GET", "/api/server-version",
               ok({{"version", kControlName}, {"dataVersion", "1"}, {"upgradeTime", "2026-01-01"}}));
  server.Route("GET", "/api/user/profile",
               ok({{"domId", "acme"}, {"loginId", "alice"}, {"name", kControlName}, {"uId", "u-1"}}));
  // The login page's state, HTML-escaped in its attribute.
  std::string state = json{{"runtime", {{"defaultCompanyDomain", kControlName}}}}.dump();
  std::string attribute;
  // A double quote would end the attribute, so {"runtime" becomes {&quot;runtime&quot;. Going byte
  // by byte keeps UTF-8 intact, as no byte of a multi-byte character equals '"'.
  for (char c : state) attribute += c == '"' ? std::string("&quot;") : std::string(1, c);
  server.Route("GET", "/auth/index", Text("<div data-initial-state=\"" + attribute + "\"></div>"));
}

}  // namespace

// The helpers share constants but no state, and none relies on a route of another, so their order
// is free.
void AddControlTextFixtures(Server& server) {
  addCard(server);
  addMetrics(server);
  addDirectories(server);
  addForms(server);
  addRawAnswers(server);
}

}  // namespace tessvar::fakebi
