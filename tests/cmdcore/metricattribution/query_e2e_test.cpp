// metric_attribution query through the real binary against the fake BI
// server: the bodies it sends, the tables it prints and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metricattribution/server_fixture.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = support::Json;
using testutil::RunResult;

// Runs metric_attribution query as a separate process and checks both ends: the requests the fake
// server recorded, and the exit code, output and error text. A run reads the tree, then sends one
// metric-decompose POST for the index target, one drill for dim, or a drill per dimension for
// scan. The server and its request log live for a whole test, so loops clear the log before a run
// whose bodies they count. Routes can be replaced during a test, and later ones win. Failure cases
// also check that nothing was printed.
class AttributionQueryE2E : public attributiontest::AttributionServerTest {
 protected:
  // Puts the group and command names in front of the arguments. The list is taken by value, so a
  // case's own arguments stay as they were.
  RunResult Query(std::vector<std::string> args) {
    args.insert(args.begin(), {"metric_attribution", "query"});
    return Run(args);
  }
  static Json J(const char* text) { return support::ParseJson(text).value(); }
  // The sales tree's saved comparison, as the server sent it.
  static Json SavedSetting() {
    // The key "keep" has no role in the command's flags. It is there to show that the setting is
    // passed on whole, in plain requests as well as in those where the periods change it.
    return J(R"({"advType": "COMPARATIVE", "advValue": {"advType": "COMPARATIVE", "dateFdId": "fd-date",
      "valueType": "VALUE", "granularity": "DAY", "mode": "NORMAL", "offsetType": "DAY", "offset": 7, "keep": "yes",
      "window": {"period": ["2024-03-01"], "withMacro": true}}})");
  }
};

TEST_F(AttributionQueryE2E, IndexSendsTheRelationTreeAndSortsByContribution) {
  RunResult r = Query({"mt-sales", "--filter", "城市 IN 北京,上海", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto bodies = Bodies("/metric-decompose");
  ASSERT_EQ(bodies.size(), 1u);
  // Without period flags the saved comparison is still sent, but comparisonEnabled stays false.
  // The filter's 城市 is resolved to fd-city with its type. In the relation tree the root has no
  // operation, decomposeMode appears only on ma-app, and leaves carry no children key.
  Json want = {
      {"comparisonEnabled", false},
      {"contributionCalcEnabled", false},
      {"timeComparisonSetting", SavedSetting()},
      {"metricDecomposeInfo",
       {{"filters",
         J(R"([{"fdId": "fd-city", "fdType": "STRING", "filterType": "IN", "filterValue": ["北京", "上海"], "name": "城市"}])")},
        {"metricRelationTree", J(R"([
      {"metricId": "ma-sales", "children": [
        {"metricId": "ma-online", "operation": "+", "children": [
          {"metricId": "ma-app", "operation": "+", "decomposeMode": "dimension"},
          {"metricId": "ma-web", "operation": "+"}]},
        {"metricId": "ma-offline", "operation": "-"}]}])")}}}};
  EXPECT_EQ(bodies[0], want);
  // Compact with sorted keys, as sent.
  const auto sent = server_.RequestsTo("POST", "/api/metric-platform/metric-tree/mt-sales/metric-decompose");
  // Guards the reads of sent[0] below, which check the exact text and the headers that the parsed
  // body cannot show.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, support::WriteJson(want));
  // The Referer follows the target: index ends in metric, while a drill ends in dimension.
  EXPECT_EQ(sent[0].Header("Referer"), BaseURL() + "/metrics-store/hierarchy/mt-sales/edit/metric");
  EXPECT_EQ(sent[0].Header("x-dom-id"), DomHeader());
  EXPECT_EQ(sent[0].Header("user-id"), UserHeader());
  // Without --sort the order is descending by size regardless of sign: 30, 20, 12, 7, 5, 2, 1.5,
  // 0.25. The sign is still printed, and an absent rate is an empty last cell.
  EXPECT_EQ(r.out,
            "子指标,本期值,对比期值,变化值,变化率,贡献值,贡献率\n"
            "子指标2,1235.5,1000,0.123457,12.5%,-30,\n"
            "子指标3,1236.5,1000,0.123457,12.5%,20,\n"
            "子指标6,1239.5,1000,0.123457,12.5%,12,\n"
            "子指标8,1241.5,1000,0.123457,12.5%,-7,\n"
            "子指标1,1234.5,1000,0.123457,12.5%,5,\n"
            "子指标5,1238.5,1000,0.123457,12.5%,-2,\n"
            "子指标4,1237.5,1000,0.123457,12.5%,1.5,\n"
            "子指标7,1240.5,1000,0.123457,12.5%,0.25,\n");
}

// Ascending order starts from the smallest size, so the cut at three keeps 0.25, 1.5 and -2 rather
// than the most negative values. Sorting therefore has to come before the cut.
TEST_F(AttributionQueryE2E, LimitCutsIndexAndDimButNeverScan) {
  RunResult asc = Query({"mt-sales", "--sort", "asc", "--limit", "3", "-f", "csv"});
  ASSERT_EQ(asc.exitCode, 0) << asc.err;
  EXPECT_EQ(asc.out,
            "子指标,本期值,对比期值,变化值,变化率,贡献值,贡献率\n"
            "子指标7,1240.5,1000,0.123457,12.5%,0.25,\n"
            "子指标4,1237.5,1000,0.123457,12.5%,1.5,\n"
            "子指标5,1238.5,1000,0.123457,12.5%,-2,\n");
  RunResult all = Query({"mt-sales", "--limit", "0", "-f", "csv"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // Nine line ends are the header and all eight rows, so a limit of 0 means no cut.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 9);
  RunResult scan = Query({"mt-sales", "--target", "scan", "--limit", "1", "-f", "csv"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  // Seven lines are the header and six rows over the two default dimensions, although the limit
  // was 1.
  EXPECT_EQ(std::count(scan.out.begin(), scan.out.end(), '\n'), 7);
}

TEST_F(AttributionQueryE2E, DimBodiesAndTable) {
  struct Case {
    std::vector<std::string> flags;
    int nodeNum;
    const char* orderBy;
  };
  // For dim the limit also goes to the server as nodeNum, 20 when not given, and the sort goes as
  // orderBy. A blank --sort counts as descending.
  const Case cases[] = {
      {{}, 20, "contributionDesc"},
      {{"--limit", "7", "--sort", ""}, 7, "contributionDesc"},
      {{"--sort", "asc"}, 20, "contributionAsc"},
  };
  for (const Case& c : cases) {
    // Drills of earlier cases would otherwise still be in the log and break the check for exactly
    // one body.
    server_.ClearRequests();
    // Target and dimension are padded with blanks, and the target is in capitals, to show that
    // both are trimmed and that the target's case does not matter.
    std::vector<std::string> args = {"mt-sales", "--target", " DIM ", "--dim", " 城市 ", "-f", "csv"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Query(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto bodies = Bodies("/drill");
    ASSERT_EQ(bodies.size(), 1u);
    // Unlike the index request, a drill asks for the contribution calculation. Without filters,
    // drillFilters is an empty array and not left out.
    Json want = {{"comparisonEnabled", false},
                 {"contributionCalcEnabled", true},
                 {"timeComparisonSetting", SavedSetting()},
                 {"drillInfo",
                  {{"dimensionFdId", "fd-city"},
                   {"drillFilters", Json::array()},
                   {"nodeNum", c.nodeNum},
                   {"orderBy", c.orderBy}}}};
    EXPECT_EQ(bodies[0], want) << c.nodeNum;
    const auto sent = server_.RequestsTo("POST", "/api/metric-platform/metric-tree/mt-sales/drill");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Header("Referer"), BaseURL() + "/metrics-store/hierarchy/mt-sales/edit/dimension");
  }
  // The default format prints a title line with the tree, root metric, target and dimension. The
  // csv output below starts straight at the column names.
  RunResult table = Query({"mt-sales", "--target", "dim", "--dim", "城市"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out,
              HasSubstr("指标树ID: mt-sales  指标树: 销售额拆解  根指标: 销售额  分析目标: 维度拆解  维度: 城市"));
  RunResult csv = Query({"mt-sales", "--target", "dim", "--dim", "城市", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  // |-25| first; then 10; the row scored by its rate -40% last; the rank is
  // the server's position, counting the element that is no row.
  EXPECT_EQ(csv.out,
            "维度,维度值,本期值,对比期值,变化值,变化率,贡献值,贡献率,维度内排名\n"
            "城市,fd-city,,,,,-25,,4\n"
            "城市,华东/上海,300,200,100,0.5,10,40%,1\n"
            "城市,华东/,80,,,,,-40%,3\n");
}

TEST_F(AttributionQueryE2E, ScanChoosesItsDimensions) {
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> fdIDs;
  };
  // A --scan-dim value may be a comma list and may be repeated. The given order is kept, a
  // repeated dimension is drilled once, and 区域 is accepted though it is not among the defaults. An
  // unknown name in --exclude-dim is ignored, not refused.
  const Case cases[] = {
      // The decomposable ids of the tree, the unknown one skipped.
      {{"mt-sales"}, {"fd-channel", "fd-city"}},
      {{"mt-sales", "--scan-dim", "渠道,城市", "--scan-dim", "区域"}, {"fd-channel", "fd-city", "fd-region"}},
      {{"mt-sales", "--scan-dim", "城市", "--scan-dim", "城市"}, {"fd-city"}},
      {{"mt-sales", "--exclude-dim", "城市", "--exclude-dim", "无此维度"}, {"fd-channel"}},
      // No decomposable id applies: every applicable dimension, nested ones
      // after their parent, the time dimension last.
      {{"mt-plain"}, {"fd-channel", "fd-region", "fd-city", "fd-date"}},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    std::vector<std::string> args = c.flags;
    // A group limit of 0 falls back to 5 nodes per drill, which the loop below checks in each
    // body.
    args.insert(args.end(), {"--target", "Scan", "--group-limit", "0"});
    RunResult r = Query(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> sent;
    for (const Json& body : Bodies("/drill")) {
      sent.push_back(body["drillInfo"]["dimensionFdId"].get<std::string>());
      EXPECT_EQ(body["drillInfo"]["nodeNum"], 5);
    }
    // Comparing the whole list checks the order of the drills as well as which dimensions were
    // drilled, because the log keeps requests in arrival order.
    EXPECT_EQ(sent, c.fdIDs) << c.flags.back();
    EXPECT_THAT(r.out, HasSubstr("分析目标: 全维扫描  扫描维度数: " + std::to_string(c.fdIDs.size())));
  }
  RunResult three = Query({"mt-sales", "--target", "scan", "--group-limit", "3"});
  ASSERT_EQ(three.exitCode, 0) << three.err;
  // The log was not cleared after the loop, so only the last drill is sure to belong to this run.
  EXPECT_EQ(Bodies("/drill").back()["drillInfo"]["nodeNum"], 3);
}

TEST_F(AttributionQueryE2E, ScanStopsAtTheFirstFailedDrillAndPrintsNothing) {
  fakebi::AttributionFixtureOptions failing;
  // The second drill is the one for 城市. The first has succeeded by then, yet none of its rows may
  // be printed, and the third dimension must not be asked for, which leaves two bodies.
  failing.failDrillCall = 2;
  Reinstall(failing);
  RunResult r = Query({"mt-sales", "--target", "scan", "--scan-dim", "渠道,城市,区域"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 查询维度 城市 贡献数据失败: "));
  EXPECT_THAT(r.out, IsEmpty());
  EXPECT_EQ(Bodies("/drill").size(), 2u);
}

TEST_F(AttributionQueryE2E, RawPrintsTheBodiesAndTheScanDocument) {
  // The answer is a JSON string that itself holds JSON. Raw output unwraps that one layer and
  // prints the inner text with a line end.
  server_.Route("POST", "/api/metric-platform/metric-tree/mt-sales/metric-decompose",
                fakebi::JSON(R"("{\"data\":{}}")"));
  RunResult index = Query({"mt-sales", "--raw"});
  ASSERT_EQ(index.exitCode, 0) << index.err;
  EXPECT_EQ(index.out, "{\"data\":{}}\n");

  // Both dimensions are drilled at the same address, so the route tells them apart by the
  // dimension id in the body.
  server_.Route("POST", "/api/metric-platform/metric-tree/mt-sales/drill", [](const fakebi::Request& req) {
    return req.body.find("fd-city") != std::string::npos ? fakebi::Text("\"busy\"") : fakebi::JSON(R"({"a":1})");
  });
  RunResult scan = Query({"mt-sales", "--target", "scan", "--raw"});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  // The expected tree comes from the get command, so the comparison follows whatever the fixture
  // holds.
  auto tree = support::ParseJson(Run({"metric_attribution", "get", "mt-sales", "--raw"}).out).value();
  // An answer that can be read is stored as JSON under 原始响应. The one for 城市 is stored as text
  // under another key, with its outer quotes removed, so raw output survives an answer that a
  // normal scan refuses.
  const Json doc = {
      {"metricTree", tree},
      {"responses", {{{"维度", "渠道"}, {"原始响应", {{"a", 1}}}}, {{"维度", "城市"}, {"原始响应文本", "busy"}}}},
      {"target", "scan"}};
  EXPECT_EQ(scan.out, support::WriteJsonIndent(doc) + "\n");

  // Without --raw the unreadable drill body of a scanned dimension fails.
  RunResult failed = Query({"mt-sales", "--target", "scan"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, HasSubstr("Error: 解析维度 城市 响应失败: 无法解析 JSON 响应"));
  EXPECT_THAT(failed.out, IsEmpty());
}

TEST_F(AttributionQueryE2E, PeriodsRewriteTheSavedComparison) {
  RunResult r = Query({"mt-sales", "--period", "2024-03-08", "--last-period", "2024-03-01", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto bodies = Bodies("/metric-decompose");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["comparisonEnabled"], true);
  // Only the window changes: it takes the new period, and withMacro turns false. The dates are 7
  // days apart, which equals the saved offset, so offset still reads 7.
  EXPECT_EQ(bodies[0]["timeComparisonSetting"], J(R"({"advType": "COMPARATIVE", "advValue": {
      "advType": "COMPARATIVE", "dateFdId": "fd-date", "valueType": "VALUE", "granularity": "DAY", "mode": "NORMAL",
      "offsetType": "DAY", "offset": 7, "keep": "yes", "window": {"period": ["2024-03-08"], "withMacro": false}}})"));

  // Without a saved comparison a single period is accepted and ignored.
  server_.ClearRequests();
  // The same lone --period is an error on mt-sales, which has a saved comparison to rewrite.
  RunResult plain = Query({"mt-plain", "--period", "2024-03-08"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const auto plainBodies = Bodies("/metric-decompose");
  ASSERT_EQ(plainBodies.size(), 1u);
  EXPECT_FALSE(plainBodies[0].contains("timeComparisonSetting"));
  EXPECT_EQ(plainBodies[0]["comparisonEnabled"], false);
}

// The period here is malformed and has no partner, and either would fail by itself. The runs
// succeed because the period flags are not looked at once a comparison is given as JSON.
TEST_F(AttributionQueryE2E, TimeComparisonJSONWins) {
  struct Case {
    const char* text;
    // No value means the body must lack the key altogether, which is different from an empty
    // object.
    std::optional<Json> setting;
  };
  // An empty object is sent as it is, while null, even with blanks around it, removes the setting.
  // Comparison is switched on in both cases.
  const Case cases[] = {
      {"{}", Json::object()}, {" null ", std::nullopt}, {R"({"advType":"X"})", J(R"({"advType":"X"})")}};
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Query({"mt-sales", "--time-comparison-json", c.text, "--period", "bad"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto bodies = Bodies("/metric-decompose");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["comparisonEnabled"], true) << c.text;
    if (c.setting) {
      EXPECT_EQ(bodies[0]["timeComparisonSetting"], *c.setting) << c.text;
    } else {
      EXPECT_FALSE(bodies[0].contains("timeComparisonSetting")) << c.text;
    }
  }
}

TEST_F(AttributionQueryE2E, FailuresPrintNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool sent;  // whether any request goes out
  };
  // Target, sort and resource id are checked before any request; the other failures come after
  // reading has begun. The sort, unlike the target, must be in lower case. Equal periods are
  // refused like reversed ones. 2024-3-1 differs in shape from 2024-03-01 and counts as another
  // granularity, whereas 2024-02-30 has the right shape and fails only as a date.
  const Case cases[] = {
      {{"mt-sales", "--target", "all"}, "--target 只支持 index、dim、scan", false},
      {{"mt-sales", "--target", "dim"}, "--target dim 时必须指定 --dim", false},
      {{"mt-sales", "--sort", "DESC"}, "--sort 只支持 asc 或 desc", false},
      {{"..", "--target", "dim", "--dim", "城市"}, "获取指标树详情失败: 无效的资源 ID: \"..\"", false},
      {{"mt-sales", "--time-comparison-json", "[1]"}, "--time-comparison-json 不是合法 JSON: ", true},
      {{"mt-sales", "--time-comparison-json", "{"}, "--time-comparison-json 不是合法 JSON: invalid JSON", true},
      {{"mt-sales", "--period", "2024-03-08"}, "--period 和 --last-period 需要同时指定", true},
      {{"mt-noadv", "--period", "2024-03-08", "--last-period", "2024-03-01"},
       "默认时间对比配置缺少 advValue，无法根据 --period/--last-period 构造请求",
       true},
      {{"mt-sales", "--period", "2024-03-01", "--last-period", "2024-03-08"}, "--last-period 必须早于 --period", true},
      {{"mt-sales", "--period", "2024-03-01", "--last-period", "2024-03-01"}, "--last-period 必须早于 --period", true},
      {{"mt-sales", "--period", "2024-03", "--last-period", "2024-02"},
       "目前仅支持 YYYY-MM-DD 格式的 --period/--last-period",
       true},
      {{"mt-sales", "--period", "2024-03-01", "--last-period", "2024-3-1"},
       "暂不支持不同粒度的 --period/--last-period 组合",
       true},
      {{"mt-sales", "--period", "2024-02-30", "--last-period", "2024-02-01"},
       "解析 --period 失败: parsing time \"2024-02-30\": day out of range",
       true},
      {{"mt-sales", "--period", "2024-02-03", "--last-period", "2024-13-01"},
       "解析 --last-period 失败: parsing time \"2024-13-01\": month out of range",
       true},
      {{"mt-sales", "--target", "dim", "--dim", "渠 道"}, "维度不存在或不适用于该指标: 渠 道", true},
      {{"mt-sales", "--target", "scan", "--scan-dim", "城市", "--exclude-dim", "城市"},
       "没有可扫描的适用维度，请使用 --scan-dim 指定维度",
       true},
      {{"mt-empty"}, "指标树详情缺少根指标 ID", true},
      {{"mt-none"}, "获取指标树详情失败: ", true},
      {{"mt-sales", "--filter", "城市 FOO 1"}, "解析 filter \"城市 FOO 1\" 失败: ", true},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Query(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.message));
    EXPECT_THAT(r.out, IsEmpty()) << c.message;
    // Looks at requests of any path, so a case marked false must fail without touching the server
    // at all.
    EXPECT_EQ(!server_.Requests().empty(), c.sent) << c.message;
    // Whatever was read before the failure, no drill or decompose request may follow.
    EXPECT_THAT(Bodies("/drill"), IsEmpty()) << c.message;
    EXPECT_THAT(Bodies("/metric-decompose"), IsEmpty()) << c.message;
  }
}

TEST_F(AttributionQueryE2E, RootMetricFailures) {
  server_.Route("GET", "/api/metric-platform/metrics/ma-sales", fakebi::Text("oops"));
  RunResult unreadable = Query({"mt-sales"});
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("Error: 获取根指标详情失败: 解析根指标详情失败: 无法解析 JSON 响应"));
  // Replaces the unreadable answer with a server error. Both share the outer message, and only the
  // unreadable one adds the parse failure.
  server_.Route("GET", "/api/metric-platform/metrics/ma-sales", fakebi::ErrorBody(500, 500, "boom"));
  RunResult failed = Query({"mt-sales"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, HasSubstr("Error: 获取根指标详情失败: "));
  // The root metric's route still fails here, but the error names the tree, so the tree is read
  // first. "[1]" is valid JSON, yet anything but an object is reported as unreadable.
  server_.Route("GET", "/api/metric-platform/metric-tree/**", fakebi::Text("[1]"));
  RunResult tree = Query({"mt-sales"});
  EXPECT_EQ(tree.exitCode, 1);
  EXPECT_THAT(tree.err, HasSubstr("Error: 获取指标树详情失败: 解析指标树详情失败: 无法解析 JSON 响应"));
}

}  // namespace
}  // namespace tessvar
