// workflow end to end: the real binary against the fake BI server, with a
// signed-in profile in a private configuration directory and a fixed time
// zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cmdcore/fake_transport.h"
#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "fakebi/workflow.h"
#include "render/tabular.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = support::Json;
using testutil::RunOptions;
using testutil::RunResult;

const char* kListPath = "/api/offline-dev/process/list-paging";
// Two adjacent raw literals that form one string. Bodies are compared with it as text, so the
// alphabetical key order and the lack of spaces are part of the check.
const char* kDefaultListBody =
    R"({"isAll":true,"isFetchChildDirs":true,"orderBy":"update_time","orderType":"desc","pageNo":1,"pageSize":20,)"
    R"("processType":"PROCESS","searchType":"ALL"})";

// Binary mode keeps the bytes as stored, with no newline translation. A file that cannot be opened
// is recorded as a failure and yields an empty string.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(TESSVAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The list table of the fixture's three workflows, as a person reads it.
render::TabularData ListedTable(const std::vector<std::vector<std::string>>& rows, const std::string& page = "1/1") {
  // The total and the count for this page both come from the rows, which fits an answer that lists
  // everything on one page. A test whose answer disagrees replaces Summary afterwards.
  render::TabularData t;
  t.Title = "工作流列表";
  t.Summary = {{"总数", std::to_string(rows.size())}, {"页码", page}, {"本页", std::to_string(rows.size())}};
  t.Headers = {"名称", "ID", "版本类型", "更新时间", "描述"};
  t.Rows = rows;
  t.Footer = "共 " + std::to_string(rows.size()) + " 条记录";
  return t;
}

const std::vector<std::string> kSalesRow = {"销售日报", "wf-sales", "RELEASE", "2026-03-30 10:05",
                                            "每日汇总订单并刷新销售看板..."};
const std::vector<std::string> kPlainRow = {"库存盘点", "wf-plain", "DRAFT", "2026-03-30 10:05",
                                            "Nightly stock count across all stores ok"};
const std::vector<std::string> kBrokenRow = {"已损坏工作流", "wf-broken", "", "2026-03-01 08:00:00", ""};

std::string EmbeddedTable() {
  render::TabularData t;
  t.Title = "内嵌数据流 (2)";
  t.Headers = {"数据流名称", "数据流ID", "类型", "所属工作流", "工作流ID"};
  t.Rows = {{"清洗订单", "df-clean", "DATAFLOW", "销售日报", "wf-sales"},
            {"库存快照", "df-stock", "DB_DATAFLOW", "销售日报", "wf-sales"}};
  return "\n" + render::RenderTabular(t, "table");
}

// Gives a test its own server, configuration directory and signed-in profile. A test calls Run,
// then checks the printed output and, through Sent, what reached the server. Requests pile up
// across runs, so a test that compares those of one run clears them first.
class WorkflowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token has to be the one SaveProfile writes into the profile, or the server would not
    // recognise the binary's requests as signed in.
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "bob", "bob@example.com"});
    SaveProfile("acme");
    fakebi::AddWorkflowFixtures(server_);
  }

  // A test can call this again to replace the profile that SetUp wrote. ASSERT_FALSE leaves just
  // this helper, so a failed save is reported but does not stop the caller.
  void SaveProfile(const std::string& domain) {
    config::Profile p = commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1");
    p.Domain = domain;
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), {p});
    ASSERT_FALSE(err) << err.Message();
  }

  // Takes args by value because it puts "workflow" in front of them. The zone goes into the
  // environment of the binary, so the test process keeps its own and needs no tzset().
  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "workflow");
    RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.env["TZ"] = "CST-8";
    return testutil::RunTessvar(args, opts);
  }

  // "METHOD target" of every request so far, in order.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const fakebi::Request& r : server_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  // Declared after server_ because it is built from it: members are constructed in declaration
  // order and destroyed in reverse, so the server outlives bi_.
  fakebi::Conformance bi_{server_};
};

// ---------------------------------------------------------------------------
// list

TEST_F(WorkflowE2E, ListSendsTheFixedBodyAndOnlyTheExtrasAskedFor) {
  // The whole body is compared, so side effects of an option show as well. An empty search word
  // adds nothing, while " 销售 " keeps its spaces. --parent-dir also turns isFetchChildDirs to
  // false. --show-child=false sends no showChild, and page number 0 and page size -5 go out as
  // typed.
  struct Case {
    std::vector<std::string> args;
    std::string body;
  } cases[] = {
      {{}, kDefaultListBody},
      {{""}, kDefaultListBody},
      {{" 销售 "},
       R"({"isAll":true,"isFetchChildDirs":true,"orderBy":"update_time","orderType":"desc","pageNo":1,"pageSize":20,)"
       R"("processType":"PROCESS","searchType":"ALL","searchVal":" 销售 "})"},
      {{"--parent-dir", "D"},
       R"({"isAll":true,"isFetchChildDirs":false,"orderBy":"update_time","orderType":"desc","pageNo":1,"pageSize":20,)"
       R"("parentDirId":"D","processType":"PROCESS","searchType":"ALL"})"},
      {{"--show-child"},
       R"({"isAll":true,"isFetchChildDirs":true,"orderBy":"update_time","orderType":"desc","pageNo":1,"pageSize":20,)"
       R"("processType":"PROCESS","searchType":"ALL","showChild":true})"},
      {{"--page-no", "0", "--page-size", "-5", "--show-child=false"},
       R"({"isAll":true,"isFetchChildDirs":true,"orderBy":"update_time","orderType":"desc","pageNo":0,"pageSize":-5,)"
       R"("processType":"PROCESS","searchType":"ALL"})"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    // With the embedded view on, a definition would be read for the listed workflows too;
    // switching it off leaves the list call as the single request.
    std::vector<std::string> args = {"list", "--show-embedded=false"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(c.args);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, std::string("POST ") + kListPath);
    EXPECT_EQ(requests[0].body, c.body) << ::testing::PrintToString(c.args);
  }
}

TEST_F(WorkflowE2E, ListPrintsTheTableThenTheEmbeddedDataFlows) {
  const std::string listTable = render::RenderTabular(ListedTable({kSalesRow, kPlainRow, kBrokenRow}), "table");
  RunResult r = Run({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, listTable + EmbeddedTable());
  EXPECT_EQ(r.err, "") << "the workflow whose definition fails is left out silently";
  // The list call comes first, then one definition per listed workflow in row order. wf-broken is
  // asked for as well, and its failure affects neither the exit code nor the error output.
  EXPECT_THAT(Sent(), ElementsAreArray({std::string("POST ") + kListPath,
                                        std::string("GET /api/offline-dev/process/wf-sales/select-by-id"),
                                        std::string("GET /api/offline-dev/process/wf-plain/select-by-id"),
                                        std::string("GET /api/offline-dev/process/wf-broken/select-by-id")}));

  // csv changes nothing: the list is always a text table.
  RunResult csv = Run({"list", "-f", "csv"});
  EXPECT_EQ(csv.out, r.out);

  server_.ClearRequests();
  RunResult off = Run({"list", "--show-embedded=false"});
  EXPECT_EQ(off.out, listTable);
  EXPECT_EQ(server_.RequestCount(), 1u);

  // Workflows without data-flow tasks add no second table.
  RunResult plain = Run({"list", "库存"});
  EXPECT_EQ(plain.out, render::RenderTabular(ListedTable({kPlainRow}), "table"));
}

TEST_F(WorkflowE2E, ListAsJSONOrRawReadsNoDefinitions) {
  RunResult json = Run({"list", "-f", "JSON"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  Json page = ParseJsonOrFail(json.out);
  EXPECT_EQ(page["total"], 3);
  EXPECT_EQ(page["currentPage"], 1);
  ASSERT_EQ(page["totalList"].size(), 3u);
  EXPECT_EQ(page["totalList"][0]["processDefinitionId"], "wf-sales");
  EXPECT_FALSE(page.contains("request")) << "the page object only";
  EXPECT_THAT(json.out, StartsWith("{\n  \"currentPage\": 1,\n"));

  RunResult raw = Run({"list", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  Json whole = ParseJsonOrFail(raw.out);
  // Raw output wraps the exchange: the request body is kept as the text that was sent, and
  // response holds the same page that -f json prints alone.
  EXPECT_EQ(whole["request"]["body"], kDefaultListBody);
  EXPECT_EQ(whole["response"], page);
  // Nothing was cleared between the two runs, so this covers both.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/offline-dev/process/wf-sales/select-by-id").size(), 0u);
}

TEST_F(WorkflowE2E, ListWithoutCountersAndWithUnusableIds) {
  server_.Route("POST", kListPath, fakebi::JSON(R"({"response":{"total":3.9,"totalList":[
      {"name":"点号","processDefinitionId":".."},
      7,
      {"name":"销售日报","processDefinitionId":"wf-sales","updateTime":0},
      {"name":"空号","processDefinitionId":""}]}})"));
  RunResult r = Run({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  render::TabularData t =
      ListedTable({{"点号", "..", "", "-", ""}, {"销售日报", "wf-sales", "", "-", ""}, {"空号", "", "", "-", ""}});
  // The total 3.9 is cut to 3, and absent page counters show as 1/1. The count for this page is 4
  // because it includes the element 7, which gets no row.
  t.Summary = {{"总数", "3"}, {"页码", "1/1"}, {"本页", "4"}};
  EXPECT_EQ(r.out, render::RenderTabular(t, "table") + EmbeddedTable());
  EXPECT_THAT(Sent(), ElementsAreArray({std::string("POST ") + kListPath,
                                        std::string("GET /api/offline-dev/process/wf-sales/select-by-id")}))
      << "ids that cannot name a workflow are skipped before anything is sent";
}

// ---------------------------------------------------------------------------
// get and lineage

TEST_F(WorkflowE2E, GetPrintsTheDigest) {
  RunResult r = Run({"get", "wf-sales"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, ReadSourceFile("tests/cmdcore/workflow/testdata/wf-sales.digest.txt"));

  RunResult json = Run({"get", "wf-sales", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  Json def = ParseJsonOrFail(json.out);
  EXPECT_EQ(def["processDefinitionId"], "wf-sales");
  EXPECT_EQ(def["dataflowJson"].size(), 2u);
  // The JSON form keeps createTime as a number in milliseconds; turning it into a local date is
  // left to the digest.
  EXPECT_THAT(json.out, StartsWith("{\n  \"createTime\": 1774836300000,\n"));

  RunResult raw = Run({"get", "wf-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(ParseJsonOrFail(raw.out)["response"], def);

  // A failed read of the one workflow asked for ends the command with code 1 and nothing on
  // standard output, whereas list passes over the same workflow in silence.
  RunResult broken = Run({"get", "wf-broken"});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_THAT(broken.err, StartsWith("Error: 查询详情失败: API 500"));
  EXPECT_THAT(broken.err, HasSubstr("工作流定义读取失败"));
  EXPECT_EQ(broken.out, "");
}

TEST_F(WorkflowE2E, LineagePrintsItsSummaryOrTheObject) {
  RunResult r = Run({"lineage", "wf-sales"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The resource counts are of entries, not of distinct ids: the 3 datasets include ds-orders
  // twice, once from the task t-extract and once from the data flow df-clean, as the JSON form
  // below shows.
  EXPECT_EQ(r.out,
            "工作流: 销售日报 (wf-sales)\n"
            "节点: 4, 依赖边: 4\n"
            "资源引用: 数据集 3, 数据流 3, 子流程 2\n"
            "- t-extract -> t-clean\n"
            "- t-extract -> t-stock\n"
            "- t-clean -> t-report\n"
            "- t-stock -> t-report\n");

  RunResult json = Run({"lineage", "wf-sales", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  Json lineage = ParseJsonOrFail(json.out);
  EXPECT_EQ(lineage["name"], "销售日报");
  EXPECT_EQ(lineage["nodes"][2], ParseJsonOrFail(R"({"id":"t-stock","name":"库存快照","type":"DB_DATAFLOW"})"));
  EXPECT_EQ(lineage["edges"][3],
            ParseJsonOrFail(R"({"from":"t-stock","fromName":"库存快照","to":"t-report","toName":"刷新看板"})"));
  // One id can stand in two lists: df-clean is a process as seen from the task t-clean and a data
  // flow as listed by the definition itself.
  EXPECT_EQ(lineage["resources"], ParseJsonOrFail(R"({
      "datasets":[{"id":"ds-orders","name":"订单明细","source":"task:t-extract"},
                  {"id":"ds-orders","name":"订单明细","source":"dataflow:df-clean"},
                  {"id":"ds-customers","name":"客户","source":"dataflow:df-clean"}],
      "dataflows":[{"id":"df-stock","name":"库存快照","source":"task:t-stock"},
                   {"id":"df-clean","name":"","source":"dataflow"},
                   {"id":"df-stock","name":"库存快照流","source":"dataflow"}],
      "processes":[{"id":"df-clean","name":"订单清洗流","source":"task:t-clean"},
                   {"id":"df-stock","name":"","source":"task:t-stock"}]})"));

  // The identifier shown is the one typed; a definition with one task and
  // no dependencies has no edge lines.
  RunResult plain = Run({"lineage", "wf-plain"});
  EXPECT_EQ(plain.out, "工作流: 库存盘点 (wf-plain)\n节点: 1, 依赖边: 0\n资源引用: 数据集 0, 数据流 0, 子流程 0\n");
}

// ---------------------------------------------------------------------------
// settings reads

TEST_F(WorkflowE2E, SettingsReadsAskWithTheRightDomain) {
  const std::string salesDef = "GET /api/offline-dev/process/wf-sales/select-by-id";
  const std::string plainDef = "GET /api/offline-dev/process/wf-plain/select-by-id";
  // The schedule commands read the definition first to learn its domain, and send domId empty if
  // it has none, as with wf-plain. Instance reads choose in steps: --dom-id wins and spares the
  // definition read, then comes the domain of the --workflow-id workflow, then the profile's acme.
  // Query values are escaped, a space as + and & as %26.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sent;
    std::string label;
    std::string body = "";
  } cases[] = {
      {{"schedule", "get", "wf-plain"},
       {plainDef, "GET /api/offline-dev/process/wf-plain/schedule/info?domId="},
       "调度配置"},
      {{"schedule", "get", "wf-sales"},
       {salesDef, "GET /api/offline-dev/process/wf-sales/schedule/info?domId=dom-sales"},
       "调度配置"},
      {{"schedule", "event", "wf-sales"},
       {salesDef, "GET /api/offline-dev/event/trigger/config?domId=dom-sales&processDefinitionId=wf-sales"},
       "事件调度配置"},
      {{"schedule", "event", "wf-plain"},
       {plainDef, "GET /api/offline-dev/event/trigger/config?domId=&processDefinitionId=wf-plain"},
       "事件调度配置"},
      {{"alert", "get", "wf-sales"}, {"GET /api/offline-dev/alert/fetch/wf-sales/details"}, "告警配置"},
      {{"permission", "get", "wf-sales"},
       {"POST /api/resource-authenticate/batch-get-resource-permission"},
       "权限",
       R"({"resources":[{"resourceId":"wf-sales","resourceType":"MASTER_FLOW"}]})"},
      {{"instance", "get", "I", "--dom-id", "a b"},
       {"GET /api/offline-dev/process/instance/I/select-by-id?domId=a+b"},
       "实例详情"},
      {{"instance", "get", "I", "--dom-id", "x&y", "--workflow-id", "wf-sales"},
       {"GET /api/offline-dev/process/instance/I/select-by-id?domId=x%26y"},
       "实例详情"},
      {{"instance", "get", "I", "--workflow-id", "wf-sales"},
       {salesDef, "GET /api/offline-dev/process/instance/I/select-by-id?domId=dom-sales"},
       "实例详情"},
      {{"instance", "get", "I", "--workflow-id", "wf-plain"},
       {plainDef, "GET /api/offline-dev/process/instance/I/select-by-id?domId=acme"},
       "实例详情"},
      {{"instance", "get", "I"}, {"GET /api/offline-dev/process/instance/I/select-by-id?domId=acme"}, "实例详情"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    std::string label = ::testing::PrintToString(c.args);
    ASSERT_EQ(r.exitCode, 0) << label << r.err;
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent)) << label;
    // The last request is the one for the setting; a request before it reads the definition.
    EXPECT_EQ(server_.Requests().back().body, c.body) << label;
    // The label line, then the answer's "response" object indented.
    const std::string head = c.label + ":\n{\n  \"";
    // rfind with position 0 can match at the start alone, which makes it a prefix test. It has to
    // pass before the label is cut off below.
    ASSERT_EQ(r.out.rfind(head, 0), 0u) << label << "\n" << r.out;
    // Skips the label, its colon and the newline. size() and substr() both count bytes, so the cut
    // is right for Chinese labels too.
    Json shown = ParseJsonOrFail(r.out.substr(c.label.size() + 2));
    // The answer repeats the target that was requested. The expected value is the last sent line
    // after its first space, without the method.
    EXPECT_EQ(shown["target"], c.sent.back().substr(c.sent.back().find(' ') + 1)) << label;
  }
}

TEST_F(WorkflowE2E, SettingsReadsWithoutAProfileDomainSendNoQuery) {
  // Overwrites the profile from SetUp. With no domain from an option, a workflow or the profile,
  // domId is left out altogether, while the schedule reads send it empty.
  SaveProfile("");
  RunResult r = Run({"instance", "get", "I"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(Sent(), ElementsAreArray({std::string("GET /api/offline-dev/process/instance/I/select-by-id")}));
}

TEST_F(WorkflowE2E, SettingsAsJSONHaveNoLabelAndRawIsTheBody) {
  RunResult json = Run({"alert", "get", "wf-sales", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_THAT(json.out, StartsWith("{\n  \"alertType\": \"FAILURE\",\n"));
  EXPECT_EQ(ParseJsonOrFail(json.out)["processDefinitionId"], "wf-sales");

  RunResult plain = Run({"alert", "get", "wf-sales"});
  // The default output is the label line followed by exactly what -f json prints.
  EXPECT_EQ(plain.out, "告警配置:\n" + json.out);

  RunResult raw = Run({"alert", "get", "wf-sales", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(ParseJsonOrFail(raw.out)["response"], ParseJsonOrFail(json.out));
  EXPECT_THAT(raw.out, StartsWith("{\"response\":{"));
}

// ---------------------------------------------------------------------------
// identifiers

TEST_F(WorkflowE2E, IdsThatNameNoResourceAreRefusedWithNothingSent) {
  // As path segments, "." and ".." would be taken as steps within the path and an empty id would
  // name nothing. The message prefix tells which read refused the id: the direct one or the one
  // for --workflow-id.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"get", ""}, "Error: 查询详情失败: 无效的资源 ID: \"\"\n"},
      {{"get", "."}, "Error: 查询详情失败: 无效的资源 ID: \".\"\n"},
      {{"get", ".."}, "Error: 查询详情失败: 无效的资源 ID: \"..\"\n"},
      {{"instance", "get", "I", "--workflow-id", ".."}, "Error: 查询工作流失败: 无效的资源 ID: \"..\"\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One check after the loop is enough, because the records are not cleared between rows.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(WorkflowE2E, IdsTravelAsOneEscapedSegment) {
  // A slash, #, ? and % are escaped, so an id cannot add a segment, open a query or cut the path
  // short; = stays as it is. Unlike a bare "..", "../i" is accepted, since its escaped slash makes
  // the segment an ordinary name. get exits with 1 because there is no workflow a/b, yet its
  // request is sent and can be checked.
  struct Case {
    std::vector<std::string> args;
    std::string target;
    int exitCode;
  } cases[] = {
      {{"get", "a/b"}, "/api/offline-dev/process/a%2Fb/select-by-id", 1},
      {{"alert", "get", "a/b"}, "/api/offline-dev/alert/fetch/a%2Fb/details", 0},
      {{"alert", "get", "x#y?z=%"}, "/api/offline-dev/alert/fetch/x%23y%3Fz=%25/details", 0},
      {{"instance", "get", "../i"}, "/api/offline-dev/process/instance/..%2Fi/select-by-id?domId=acme", 0},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
  // The server sees one id, "/" and all.
  RunResult alert = Run({"alert", "get", "a/b", "-f", "json"});
  EXPECT_EQ(ParseJsonOrFail(alert.out)["processDefinitionId"], "a/b");
  RunResult missing = Run({"get", "a/b"});
  EXPECT_THAT(missing.err, HasSubstr("Error: 查询详情失败: API 404"));
  EXPECT_THAT(missing.err, HasSubstr("工作流不存在: a/b"));
}

TEST_F(WorkflowE2E, TreeShowsTheWorkflowDirectory) {
  RunResult r = Run({"tree"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("🔁 MASTER_FLOW (工作流/经典数据流) 目录结构\n"));
  for (const char* name : {"销售", "销售日报", "仓储", "库存盘点", "已损坏工作流"}) EXPECT_THAT(r.out, HasSubstr(name));
  // One directory call supplies the names. No definition is read, so the broken workflow is shown
  // like the others.
  EXPECT_THAT(Sent(), ElementsAreArray({std::string("GET /api/directory/MASTER_FLOW/authorized-tree")}));
}

// ---------------------------------------------------------------------------
// the tree of commands

TEST_F(WorkflowE2E, HelpTexts) {
  RunResult list = Run({"list", "--help"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_THAT(list.out, StartsWith("分页搜索工作流。使用 --show-embedded 可同时展示工作流内嵌的数据流节点。\n\n示例:\n"
                                   "  tessvar workflow list\n"
                                   "  tessvar workflow list 销售\n"
                                   "  tessvar workflow list --show-embedded\n"
                                   "  tessvar workflow list --page-size 20 --page-no 2\n"));
  for (const char* usage :
       {"页码 (从 1 开始)", "每页条数", "父目录 ID", "是否显示子工作流", "展示工作流内嵌的数据流节点 (默认开启)"}) {
    EXPECT_THAT(list.out, HasSubstr(usage));
  }

  RunResult get = Run({"get", "--help"});
  EXPECT_THAT(get.out, StartsWith("根据 processDefinitionId 查询工作流或数据流的完整定义。\n\n"
                                  "返回内容包含工作流节点 DAG、数据流 actions、调度配置等。\n\n示例:\n"
                                  "  tessvar workflow get <processDefinitionId>\n"
                                  "  tessvar workflow get <processDefinitionId> --raw\n"
                                  "  tessvar workflow get <processDefinitionId> -f json\n"));

  RunResult instance = Run({"instance", "get", "--help"});
  EXPECT_THAT(instance.out, HasSubstr("Domain ID；为空时使用当前环境的 domain"));
  EXPECT_THAT(instance.out, HasSubstr("工作流 ID；指定后优先从工作流详情解析 domId"));

  RunResult group = Run({"--help"});
  for (const char* line : {"分页搜索工作流", "查询工作流/数据流详情", "查询工作流节点血缘", "查询工作流调度配置",
                           "查询工作流告警配置", "查询工作流权限", "查询工作流实例", "获取工作流目录树"}) {
    EXPECT_THAT(group.out, HasSubstr(line));
  }
  // A command group without a subcommand prints its help and succeeds; an unknown subcommand is an
  // error whose message gives the full command path.
  RunResult schedule = Run({"schedule"});
  EXPECT_EQ(schedule.exitCode, 0);
  EXPECT_THAT(schedule.out, HasSubstr("查询工作流事件调度配置"));
  RunResult unknown = Run({"alert", "nope"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, HasSubstr("unknown command \"nope\" for \"tessvar workflow alert\""));

  // Help and usage errors are settled without the server. The count covers the whole test, since
  // nothing was cleared on the way.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessvar
