// `metric tree`, `project`, `accelerate list` and `get` through the real
// binary against the fake BI server's metric fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/server_fixture.h"
#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/metric.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "support/unicode.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using Json = support::Json;
using testutil::RunOptions;
using testutil::RunResult;

using metrictest::parseJSON;

// Drawing of project p1, shared by the tree tests. A bracket gives own count and total as 3/5 when
// they differ, and one number when they are equal (d0) or the reply has no total (d1). d3 and d2
// carry neither counts nor permissions, so they get no bracket.
const char* kP1Tree =
    "经营 (p1) [指标 3/5 / 可管理 是 / 可使用 是]\n"
    "└── 全部 (d0) [指标 3]\n"
    "    ├── 收入 (d1) [指标 2]\n"
    "    │   └── 月度 (d3)\n"
    "    └── 成本 (d2)\n";

// Requests pile up in server_ during a test, so a test that runs the binary several times has to
// call ClearRequests() before it compares MetricCalls() with an exact list.
class MetricE2E : public metrictest::MetricServerTest {
 protected:
  // Requests to the metric platform and the lineage service, as
  // "METHOD target".
  std::vector<std::string> MetricCalls() const {
    // rfind with position 0 is a prefix test. The user and version lookups are left out so that
    // the expected lists hold metric and lineage traffic alone. The target is recorded instead of
    // the path because it keeps the query string, which tells the tree calls of p1 and p2 apart.
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      if (r.path.rfind("/api/user/", 0) == 0 || r.path == "/api/server-version") continue;
      out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  // Removes index 1 (p2) from the stock two-project reply and registers the route again. This
  // relies on a later Route() for the same method and path taking over from the earlier one, as
  // the reroutes in the tests do.
  void OnlyProjectP1() {
    Json reply = parseJSON(fakebi::kMetricProjectsReply);
    reply["response"].erase(1);
    server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(reply.dump()));
  }
};

TEST_F(MetricE2E, TreeDrawsEveryProjectWithItsDirectories) {
  // Starting with a single project pins the output without a separator. The second run then shows
  // that the blank line stands between projects and does not trail the last one.
  OnlyProjectP1();
  RunResult one = Run({"metric", "tree"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, std::string("# 指标目录树\n\n") + kP1Tree);

  // Brings p2 back and empties the log, so the call list below belongs to this run and not to the
  // single-project one.
  server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(fakebi::kMetricProjectsReply));
  server_.ClearRequests();
  RunResult two = Run({"metric", "tree"});
  ASSERT_EQ(two.exitCode, 0) << two.err;
  // p2's project line prints 4/6 although the JSON envelope leaves its counts out: they arrive as
  // texts, which the drawing shows as they are and the envelope does not carry.
  EXPECT_EQ(two.out, std::string("# 指标目录树\n\n") + kP1Tree +
                         "\n"
                         "财务 Ops (p2) [指标 4/6 / 可管理 否 / 可使用 是]\n"
                         "└── 全部 (d9) [指标 4/6 / 可管理 否]\n");
  // The project list has to come first because it supplies the ids. One tree request per project
  // follows, in list order, with the id in the query.
  EXPECT_EQ(MetricCalls(), (std::vector<std::string>{
                               "GET /api/metric-platform/projects",
                               "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p1",
                               "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p2",
                           }));

  // --brief drops ids, counts and permissions but keeps the names, the branch lines and the blank
  // line between projects.
  RunResult brief = Run({"metric", "tree", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out,
            "# 指标目录树\n\n经营\n└── 全部\n    ├── 收入\n    │   └── 月度\n    └── 成本\n\n财务 Ops\n└── 全部\n");
}

TEST_F(MetricE2E, TreeEnvelopeCountsEveryNodeAndRawPrintsTheCombinedReplies) {
  // The upper-case format name is accepted here, unlike in metric_attribution tree, where JSON in
  // capitals falls back to text.
  RunResult env = Run({"metric", "tree", "-f", "JSON"});
  ASSERT_EQ(env.exitCode, 0) << env.err;
  // The prefix and suffix pin the two-space indentation and the final newline, which the compacted
  // comparison below cannot see.
  EXPECT_THAT(env.out, ::testing::StartsWith("{\n  \"schemaVersion\": \"1.0\",\n  \"command\": \"metric.tree\",\n"));
  EXPECT_THAT(env.out, ::testing::EndsWith("\n}\n"));
  // rowCount is 8: the synthetic root, two projects, four directories under p1 (d0, d1, d3, d2)
  // and d9 under p2. Count members missing from the reply are left out instead of being written as
  // null, while children is written even when empty.
  EXPECT_EQ(metrictest::compactJSON(env.out),
            R"({"schemaVersion":"1.0","command":"metric.tree","resultMode":"inline","rowCount":8,"data":{)"
            R"("id":"metric-directory-tree","name":"metricDirectoryTree","type":"ROOT","children":[)"
            R"({"id":"p1","name":"经营","type":"METRIC_PROJECT","metricCount":3,"allMetricCount":5,)"
            R"("canManage":true,"canUse":true,"children":[)"
            R"({"id":"d0","name":"全部","type":"METRIC_DIRECTORY","metricCount":3,"allMetricCount":3,"children":[)"
            R"({"id":"d1","name":"收入","type":"METRIC_DIRECTORY","metricCount":2,"children":[)"
            R"({"id":"d3","name":"月度","type":"METRIC_DIRECTORY","children":[]}]},)"
            R"({"id":"d2","name":"成本","type":"METRIC_DIRECTORY","children":[]}]}]},)"
            R"({"id":"p2","name":"财务 Ops","type":"METRIC_PROJECT","canManage":false,"canUse":true,"children":[)"
            R"({"id":"d9","name":"全部","type":"METRIC_DIRECTORY","metricCount":4,"allMetricCount":6,)"
            R"("canManage":false,"children":[]}]}]}})");

  // The count stays 8 because --brief strips members, not nodes. Both spellings are checked since
  // the match is case-sensitive: allMetricCount contains MetricCount but not metricCount.
  RunResult brief = Run({"metric", "tree", "-f", "json", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_THAT(brief.out, HasSubstr("\"rowCount\": 8"));
  EXPECT_THAT(brief.out, ::testing::Not(HasSubstr("metricCount")));
  EXPECT_THAT(brief.out, ::testing::Not(HasSubstr("MetricCount")));
  EXPECT_THAT(brief.out, ::testing::Not(HasSubstr("canManage")));

  // --raw wins over -f json, so no envelope appears. Several replies have to fit in one document,
  // so each project is paired with the response member of its own tree reply.
  RunResult raw = Run({"metric", "tree", "--raw", "-f", "json"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_THAT(raw.out, ::testing::StartsWith("{\n  \"response\": [\n"));
  Json projects = parseJSON(fakebi::kMetricProjectsReply)["response"];
  EXPECT_EQ(parseJSON(raw.out),
            (Json{{"result", "ok"},
                  {"response",
                   {{{"project", projects[0]}, {"tree", parseJSON(fakebi::kMetricP1TreeReply)["response"]}},
                    {{"project", projects[1]}, {"tree", parseJSON(fakebi::kMetricP2TreeReply)["response"]}}}}}));
}

TEST_F(MetricE2E, TreeWithoutProjectsOrWithAnUnnamedNode) {
  // An empty project list is a success. The text form prints a placeholder under the heading, and
  // the envelope still counts its synthetic root, which gives rowCount 1.
  server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(R"({"result": "ok", "response": []})"));
  RunResult text = Run({"metric", "tree"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "# 指标目录树\n\n(no data)\n");
  RunResult env = Run({"metric", "tree", "-f", "json"});
  ASSERT_EQ(env.exitCode, 0) << env.err;
  EXPECT_EQ(metrictest::compactJSON(env.out),
            R"({"schemaVersion":"1.0","command":"metric.tree","resultMode":"inline","rowCount":1,"data":{)"
            R"("id":"metric-directory-tree","name":"metricDirectoryTree","type":"ROOT","children":[]}})");

  OnlyProjectP1();
  // d0 has no name member and d1 has an empty one; both must be treated alike. The text form draws
  // a placeholder for each, while the JSON form refuses the tree because name is a required member
  // of its contract.
  server_.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree",
                fakebi::JSON(R"({"response": {"id": "d0", "contents": [{"id": "d1", "name": ""}]}})"));
  RunResult unnamed = Run({"metric", "tree"});
  ASSERT_EQ(unnamed.exitCode, 0) << unnamed.err;
  EXPECT_THAT(unnamed.out, HasSubstr("└── (未命名目录) (d0)\n    └── (未命名目录) (d1)\n"));
  // The error names d0, the outer of the two unnamed nodes. Standard output must stay empty so
  // that a script reading it gets no partial document.
  RunResult refused = Run({"metric", "tree", "-f", "json"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              HasSubstr("Error: 构造指标目录树 JSON 契约失败: 指标目录响应缺少稳定契约必填字段: id=\"d0\" name=\"\""));

  // One failing tree read fails the whole command, and the message has to say which project it was
  // reading.
  server_.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", fakebi::ErrorBody(500, 500, "boom"));
  RunResult failed = Run({"metric", "tree"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, HasSubstr("Error: 获取指标目录树失败: 获取主题 p1 目录树失败: "));
}

TEST_F(MetricE2E, ProjectFillsNumericCountsFromTheTreeOnly) {
  // p1's total is 3 here, while the tree heading prints 3/5 for the same project: the 5 comes from
  // the project list and is overwritten by the total of root directory d0.
  RunResult all = Run({"metric", "project", "-f", "csv"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // p1's counts were numbers: its tree root's counts replace them; p2's
  // were texts and stay.
  EXPECT_EQ(all.out, "主题ID,名称,可管理,可使用,全部指标数\np1,经营,是,是,3\np2,财务 Ops,否,是,6\n");
  // No tree is read for p2, since its text counts are not going to be replaced.
  EXPECT_EQ(MetricCalls(), (std::vector<std::string>{
                               "GET /api/metric-platform/projects",
                               "GET /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=p1",
                           }));

  // The keyword is trimmed and matched without regard to case against the name 财务 Ops. The summary
  // line echoes it trimmed but with the case the user typed, so the third round expects oPs.
  for (const char* keyword : {"ops", "OPS", " oPs "}) {
    server_.ClearRequests();
    RunResult ops = Run({"metric", "project", keyword, "-f", "table"});
    ASSERT_EQ(ops.exitCode, 0) << ops.err;
    EXPECT_THAT(ops.out, HasSubstr("p2"));
    EXPECT_THAT(ops.out, ::testing::Not(HasSubstr("p1")));
    EXPECT_THAT(ops.out, HasSubstr("结果数: 1"));
    EXPECT_THAT(ops.out, HasSubstr("关键词: " + support::TrimmedCopy(keyword)));
    // The filter runs before the counts are filled in. With p1 filtered out, its tree is not
    // requested, which leaves the project list as the sole call.
    EXPECT_EQ(MetricCalls(), std::vector<std::string>{"GET /api/metric-platform/projects"}) << keyword;
  }

  // Raw output of this command is not the server's bytes: the list is already filtered to p1, and
  // allMetricCnt is the filled-in 3 instead of the 5 that was sent.
  RunResult raw = Run({"metric", "project", "经营", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(parseJSON(raw.out), parseJSON(R"({"result": "ok", "response": [
    {"id": "p1", "name": "经营", "metricCnt": 3, "allMetricCnt": 3, "canManage": true, "canUse": true}]})"));

  // The JSON form is the table's rows under their column titles, so the count comes out as the
  // text "3" and the flags as 是.
  RunResult json = Run({"metric", "project", "经营", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(parseJSON(json.out),
            parseJSON(R"([{"主题ID": "p1", "名称": "经营", "可管理": "是", "可使用": "是", "全部指标数": "3"}])"));
}

TEST_F(MetricE2E, ProjectRepliesWithoutAListOrWithAnEmptyOne) {
  // A list under items is not recognised, and the reply is refused instead of being shown as
  // empty. The contents case further down is the accepted counterpart.
  server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(R"({"response": {"items": []}})"));
  RunResult bad = Run({"metric", "project"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("Error: 指标主题响应格式不正确"));

  server_.Route("GET", "/api/metric-platform/projects", fakebi::Text("<html>"));
  RunResult text = Run({"metric", "project"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_THAT(text.err, HasSubstr("Error: 解析指标主题响应失败: 无法解析 JSON 响应"));

  // The reply is a JSON string that itself holds JSON, so it takes a second decoding before
  // response.contents is found. An empty list found that way is a normal result with zero rows.
  server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(R"("{\"response\": {\"contents\": []}}")"));
  RunResult empty = Run({"metric", "project", "-f", "table"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_THAT(empty.out, HasSubstr("指标主题列表"));
  EXPECT_THAT(empty.out, HasSubstr("结果数: 0"));

  server_.Route("GET", "/api/metric-platform/projects", fakebi::JSON(fakebi::kMetricProjectsReply));
  // The body is valid JSON but an array, and it gets the same message as unparsable text. It is
  // reached because p1's numeric counts require its tree.
  server_.Route("GET", "/api/directory/METRIC_PLATFORM/unauthorized-tree", fakebi::JSON("[1]"));
  RunResult tree = Run({"metric", "project"});
  EXPECT_EQ(tree.exitCode, 1);
  EXPECT_THAT(tree.err, HasSubstr("Error: 解析主题 p1 目录树响应失败: 无法解析 JSON 响应"));
}

TEST_F(MetricE2E, AccelerateListReadsEveryReplyShape) {
  // The records mix the edge cases: priority 2.5 is cut to 2, a dimension may be plain text or an
  // object, an object without a name shows its id (f_d), and the entry that is no object is
  // dropped. The missing time dimension leaves an empty last column.
  const char* records = R"([{"id": "acc-1", "acceleratePriority": 2.5, "dsInfo": {"id": "ds-acc", "name": "加速"},
    "fdInfos": [{"fdName": "金额", "fdId": "f1"}], "aggrType": "SUM", "applicableDims": ["城市", {"fdId": "f_d"}]},
    "skipped"])";
  const std::string want =
      "加速指标ID,优先级,数据集ID,数据集名称,字段,聚合,适用维度,时间维度\n"
      "acc-1,2,ds-acc,加速,金额 (f1),SUM,城市、f_d,\n";
  // The same records are served in each wrapping the helper returns and must give identical CSV.
  // The reply is attached to the check so that a failure shows which shape broke.
  for (const std::string& reply : metrictest::accelerationReplyShapes(records)) {
    server_.Route("GET", "/api/metric-platform/metrics/{id}/accelerate-queries", fakebi::JSON(reply));
    RunResult r = Run({"metric", "acc", "list", "m9", "-f", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want) << reply;
  }
}

TEST_F(MetricE2E, AccelerateListFormats) {
  // The padded id must reach the server as plain m1, which the call list below confirms. The tests
  // between them also cover the three spellings accelerate, acceleration and acc.
  RunResult table = Run({"metric", "accelerate", "list", " m1 ", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, ::testing::StartsWith("指标查询加速列表\n"));
  EXPECT_THAT(table.out, HasSubstr("结果数: 2"));
  EXPECT_THAT(table.out, HasSubstr("金额 (f_amount)"));
  EXPECT_THAT(table.out, HasSubstr("城市 (f_city)、渠道"));
  EXPECT_EQ(MetricCalls(), std::vector<std::string>{"GET /api/metric-platform/metrics/m1/accelerate-queries"});

  // The JSON form re-indents the server's whole reply and builds no rows or envelope from it;
  // --raw, checked next, prints the same reply byte for byte plus a newline.
  RunResult json = Run({"metric", "acceleration", "list", "m1", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, support::WriteJsonIndent(parseJSON(fakebi::kMetricM1AccelerationsReply)) + "\n");

  RunResult raw = Run({"metric", "acc", "list", "m1", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, std::string(fakebi::kMetricM1AccelerationsReply) + "\n");

  // The message needs both parts: the prefix says which step failed, and the server's own text
  // says why.
  server_.Route("GET", "/api/metric-platform/metrics/{id}/accelerate-queries",
                fakebi::ErrorBody(404, 1002, "无此指标"));
  RunResult missing = Run({"metric", "acc", "list", "m1"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: 查询指标查询加速失败: "));
  EXPECT_THAT(missing.err, HasSubstr("无此指标"));
}

TEST_F(MetricE2E, AccelerateListRefusesABlankIdBeforeReadingTheConfiguration) {
  testutil::TempDir empty;
  // The configuration directory is empty, so a command that loaded it first would have no settings
  // to work with. Getting exactly the blank-id message shows that the argument is checked earlier.
  RunOptions opts;
  opts.configDir = empty.path();
  RunResult r = testutil::RunTessvar({"metric", "acc", "list", "  "}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: metric_id 不能为空\n");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Digest of m1 without lineage, which is also the complete --brief output. PUBLISHED and ATOMIC
// are shown as labels, and names missing in an acceleration leave gaps such as "数据集:  ()". Some
// values differ from the envelope for the same metric (views 4 against 3, acc-2 priority 1 against
// null), so neither expectation can be derived from the other.
const char* kM1Text =
    "# 指标: 销售额\n"
    "\n"
    "## 基本信息\n"
    "- 指标ID: m1\n"
    "- 状态: 在线\n"
    "- 类型: 原子指标\n"
    "- 主题ID: p1 (经营)\n"
    "- 目录路径: 全部 / 收入\n"
    "- 资源类型: METRIC_ATOMIC\n"
    "- 业务口径: 已支付订单的金额合计\n"
    "\n"
    "## 时间信息\n"
    "- 创建时间: 2024-01-05 10:00:00\n"
    "- 最近修改时间: 2024-03-01 09:30:00\n"
    "- 是否有草稿: 否\n"
    "\n"
    "## 人员信息\n"
    "- 业务负责人: 张三 (u1)\n"
    "- 创建人: 李四 (u2)\n"
    "\n"
    "## 统计信息\n"
    "- 引用数: 12\n"
    "- 访问数: 4\n"
    "\n"
    "## 权限\n"
    "- 可管理: 是\n"
    "- 可使用: 是\n"
    "\n"
    "## 数据口径\n"
    "- 聚合方式: SUM\n"
    "- 时间维度: 订单日期 (fdId: f_date) [DATE]\n"
    "- 指标字段:\n"
    "  - 金额 (fdId: f_amount) [DOUBLE/METRIC]\n"
    "\n"
    "- 适用维度:\n"
    "  - 城市 (fdId: f_city) [STRING/DIM]\n"
    "  - 渠道 (fdId: f_channel) [STRING/DIM]\n"
    "\n"
    "\n"
    "## 数据集\n"
    "- 名称: 订单\n"
    "- 数据集ID: ds-orders\n"
    "\n"
    "## 查询加速\n"
    "- acc-1 (优先级: 2) | 数据集: 订单加速 (ds-acc) | 聚合: SUM\n"
    "  - 指标字段:  (f_amount)\n"
    "  - 适用维度: 城市 (f_city)\n"
    "  - 时间维度: 订单日期 (fdId: f_date)\n"
    "- acc-2 (优先级: 1) | 数据集:  ()\n"
    "\n"
    "\n"
    "## 自定义属性\n"
    "- 业务域 [ENUM]: 华东、华南\n"
    "- 负责人 [TEXT]: 王五\n";

// Kept apart from kM1Text because --brief omits it. It begins with its own blank lines, so the two
// constants concatenate to the exact full output.
const char* kM1Lineage =
    "\n"
    "\n"
    "## 血缘关系\n"
    "- 上游节点:\n"
    "  - 订单 (DATASET) / ds-orders\n"
    "    - 子节点: 金额 (f_amount)\n"
    "- 下游节点:\n"
    "  - 无\n";

TEST_F(MetricE2E, GetPrintsTheDigestWithLineage) {
  RunResult r = Run({"metric", "get", "m1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kM1Text) + kM1Lineage);
  // The order matters: the lineage request needs the resource type found in the metric reply, and
  // it is sent last.
  EXPECT_EQ(MetricCalls(), (std::vector<std::string>{
                               "GET /api/metric-platform/metrics/m1",
                               "GET /api/metric-platform/metrics/m1/accelerate-queries",
                               "POST /api/resource-atlas/m1",
                           }));
  // The type in the body is the metric's own resource type, the same METRIC_ATOMIC that the digest
  // prints.
  EXPECT_EQ(server_.RequestsTo("POST", "/api/resource-atlas/m1").at(0).body, R"({"resourceTypeName":"METRIC_ATOMIC"})");

  // An older server without the first lineage endpoint gets the second.
  fakebi::AddMetricFixtures(server_, {.primaryLineage = false});
  server_.ClearRequests();
  RunResult old = Run({"metric", "get", "m1"});
  ASSERT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(old.out, std::string(kM1Text) + kM1Lineage);
  // The first endpoint is still tried and shows up in the log; the second is called after that
  // attempt fails. The printed result must be the same either way.
  EXPECT_EQ(MetricCalls(), (std::vector<std::string>{
                               "GET /api/metric-platform/metrics/m1",
                               "GET /api/metric-platform/metrics/m1/accelerate-queries",
                               "POST /api/resource-atlas/m1",
                               "POST /api/resource-atlas/metric/m1",
                           }));
}

TEST_F(MetricE2E, GetRawBriefAndMetricsWithoutLineageType) {
  // --raw stops after the metric request: accelerations and lineage are not fetched, and -f json
  // does not wrap or re-indent the body.
  RunResult raw = Run({"metric", "get", "m1", "--raw", "-f", "json"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, std::string(fakebi::kMetricM1Reply) + "\n");
  EXPECT_EQ(MetricCalls(), std::vector<std::string>{"GET /api/metric-platform/metrics/m1"});

  server_.ClearRequests();
  RunResult brief = Run({"metric", "get", "m1", "--brief"});
  ASSERT_EQ(brief.exitCode, 0) << brief.err;
  EXPECT_EQ(brief.out, kM1Text);
  // The two calls are the metric and its accelerations. --brief saves the lineage request as well
  // as its section.
  EXPECT_THAT(MetricCalls(), SizeIs(2));

  server_.ClearRequests();
  // m2 yields no lineage type, so the section and its request are both skipped without an error.
  // It also shows the fallbacks: OFFLINE and RATIO are printed unchanged, and the directory
  // appears by id where m1 has a path.
  RunResult m2 = Run({"metric", "get", "m2"});
  ASSERT_EQ(m2.exitCode, 0) << m2.err;
  EXPECT_THAT(m2.out, ::testing::StartsWith("# 指标: 毛利率\n"));
  EXPECT_THAT(m2.out, HasSubstr("- 状态: OFFLINE\n- 类型: RATIO\n- 主题ID: p2\n- 目录ID: d9\n"));
  EXPECT_THAT(m2.out, ::testing::Not(HasSubstr("血缘关系")));
  EXPECT_THAT(MetricCalls(), SizeIs(2));
}

TEST_F(MetricE2E, GetEnvelopeMakesNoLineageCall) {
  RunResult r = Run({"metric", "get", "m1", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("{\n  \"schemaVersion\": \"1.0\",\n  \"command\": \"metric.get\",\n"));
  // Unlike the digest, the envelope keeps the server's codes (PUBLISHED, ATOMIC). Values it cannot
  // represent are explicit nulls, as in acc-2's priority and the values of the TEXT attribute, and
  // each field repeats the id of its dataset.
  EXPECT_EQ(
      metrictest::compactJSON(r.out),
      R"({"schemaVersion":"1.0","command":"metric.get","resultMode":"inline","rowCount":1,"data":{)"
      R"("id":"m1","name":"销售额","status":"PUBLISHED","type":"ATOMIC","description":"已支付订单的金额合计",)"
      R"("projectId":"p1","directoryId":"d1","dataset":{"id":"ds-orders","name":"订单"},"dimensions":[)"
      R"({"id":"f_city","name":"城市","type":"STRING","role":"DIM","datasetId":"ds-orders"},)"
      R"({"id":"f_channel","name":"渠道","type":"STRING","role":"DIM","datasetId":"ds-orders"}],)"
      R"("timeField":{"id":"f_date","name":"订单日期","type":"DATE","role":"DIM","datasetId":"ds-orders"},)"
      R"("measureFields":[{"id":"f_amount","name":"金额","type":"DOUBLE","role":"METRIC","datasetId":"ds-orders"}],)"
      R"("accelerations":[{"id":"acc-1","priority":2},{"id":"acc-2","priority":null}],)"
      R"("statistics":{"referenceCount":12,"viewCount":3},"permissions":{"canManage":true,"canUse":true},)"
      R"("customAttributes":[{"id":"a1","name":"业务域","type":"ENUM","values":["华东","华南"]},)"
      R"({"id":"a2","name":"负责人","type":"TEXT","values":null}],"updatedAt":"2024-03-01 09:30:00"}})");
  EXPECT_EQ(MetricCalls(), (std::vector<std::string>{
                               "GET /api/metric-platform/metrics/m1",
                               "GET /api/metric-platform/metrics/m1/accelerate-queries",
                           }));
}

TEST_F(MetricE2E, GetBodiesThatAreNoObject) {
  // A body that is not JSON is passed through in text mode and counts as success, so a maintenance
  // notice reaches the user.
  server_.Route("GET", "/api/metric-platform/metrics/m3", fakebi::Text("维护中"));
  RunResult text = Run({"metric", "get", "m3"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "维护中\n");

  // The envelope is never replaced by the server's text.
  RunResult env = Run({"metric", "get", "m3", "-f", "json"});
  EXPECT_EQ(env.exitCode, 1);
  EXPECT_EQ(env.out, "");
  EXPECT_THAT(env.err, HasSubstr("Error: 解析指标详情响应失败: 无法解析 JSON 响应"));

  // The acceleration reply is a valid empty list, so the missing name is the one thing left that
  // can make the envelope fail.
  server_.Route("GET", "/api/metric-platform/metrics/m4", fakebi::JSON(R"({"response": {"id": "m4"}})"));
  server_.Route("GET", "/api/metric-platform/metrics/m4/accelerate-queries", fakebi::JSON(R"({"response": []})"));
  RunResult unnamed = Run({"metric", "get", "m4", "-f", "json"});
  EXPECT_EQ(unnamed.exitCode, 1);
  EXPECT_THAT(unnamed.err,
              HasSubstr("Error: 构造指标详情 JSON 契约失败: 指标响应缺少稳定契约必填字段: id=\"m4\" name=\"\""));
}

TEST_F(MetricE2E, GetEscapesTheIdAndRefusesIdsThatNameNoMetric) {
  // The slash and the space must be escaped, or the id would spread over two path segments and
  // address another resource. The size is asserted first because the next line indexes the log.
  RunResult slash = Run({"metric", "get", "a/b c"});
  EXPECT_EQ(slash.exitCode, 1);
  EXPECT_THAT(slash.err, HasSubstr("Error: 获取指标详情失败: "));
  ASSERT_THAT(server_.Requests(), SizeIs(1));
  EXPECT_EQ(server_.Requests()[0].target, "/api/metric-platform/metrics/a%2Fb%20c");

  // These ids would leave the path at, or move it above, the metrics collection. They are refused
  // before any traffic, including the user and version lookups, since the unfiltered log is
  // checked.
  for (const char* id : {"", "..", "."}) {
    server_.ClearRequests();
    RunResult r = Run({"metric", "get", id});
    EXPECT_EQ(r.exitCode, 1) << id;
    EXPECT_EQ(r.err, std::string("Error: 获取指标详情失败: 无效的资源 ID: \"") + id + "\"\n");
    EXPECT_THAT(server_.Requests(), IsEmpty()) << id;
  }

  server_.ClearRequests();
  RunResult missing = Run({"metric", "get", "m5"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: 获取指标详情失败: "));
  EXPECT_THAT(missing.err, HasSubstr("指标不存在"));
}

TEST_F(MetricE2E, GetWrapsAccelerationAndLineageFailures) {
  server_.Route("GET", "/api/metric-platform/metrics/{id}/accelerate-queries",
                fakebi::ErrorBody(500, 500, "加速服务异常"));
  // A failed acceleration read discards the metric already fetched. Nothing goes to standard
  // output, so a partial digest cannot be taken for a full one.
  RunResult accel = Run({"metric", "get", "m1"});
  EXPECT_EQ(accel.exitCode, 1);
  EXPECT_EQ(accel.out, "");
  EXPECT_THAT(accel.err, HasSubstr("Error: 获取指标查询加速信息失败: "));

  // Puts the working acceleration route back; otherwise the lineage step would not be reached.
  fakebi::AddMetricFixtures(server_);
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::ErrorBody(403, 403, "无血缘权限"));
  RunResult denied = Run({"metric", "get", "m1"});
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_THAT(denied.err, HasSubstr("Error: 获取指标血缘失败: "));
  // A 403 from the first lineage endpoint is final. Falling back here would hide a permission
  // error behind a second request.
  EXPECT_THAT(server_.RequestsTo("POST", "/api/resource-atlas/metric/m1"), IsEmpty());

  // An unreadable lineage body is an error even in text mode, whereas an unreadable metric body is
  // printed as it came.
  server_.Route("POST", "/api/resource-atlas/{id}", fakebi::Text("oops"));
  RunResult unreadable = Run({"metric", "get", "m1"});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("Error: 解析指标血缘响应失败: 无法解析 JSON 响应"));
}

}  // namespace
}  // namespace tessvar
