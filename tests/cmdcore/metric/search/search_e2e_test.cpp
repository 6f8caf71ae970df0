// `metric search` through the real binary against the fake BI server: the
// paging loop, the fuzzy search and its order, the checks, the outputs and
// the concurrent detail stage of --with-detail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/server_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/metric_search.h"
#include "support/json.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = support::Json;
using testutil::RunResult;

using metrictest::parseJSON;

// Each test starts with the ordinary search fixtures and then replaces single routes. Registering
// a method and path again overrides the earlier handler, which the tests rely on when they call
// Route or a fixture function a second time.
class MetricSearchE2E : public metrictest::MetricServerTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the fixtures are added to the server it prepares.
    MetricServerTest::SetUp();
    fakebi::AddMetricSearchFixtures(server_);
  }

  // The offsets of the requests to a search endpoint, in order (-1 when the
  // body has none: the first page).
  std::vector<int64_t> SearchOffsets(const std::string& path = "/api/metric-platform/metrics") const {
    std::vector<int64_t> out;
    // The default of -1 keeps a missing offset apart from an explicit 0, so a test can tell that
    // the first page was asked for without the field.
    for (const auto& r : server_.RequestsTo("POST", path))
      out.push_back(parseJSON(r.body).value("offset", int64_t{-1}));
    return out;
  }

  // The requests whose path starts with `prefix`.
  size_t CallsUnder(const std::string& method, const std::string& prefix) const {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The conditional applies to the whole && expression, so a request counts only when both
    // method and prefix fit.
    for (const auto& r : server_.Requests()) n += r.method == method && r.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // The search goes through the projects one by one, so with a single project the recorded offsets
  // and call counts belong to one paging loop.
  void OnlyProject(const std::string& id) {
    server_.Route("GET", "/api/metric-platform/projects",
                  fakebi::JSON(R"({"result": "ok", "response": [{"id": ")" + id + R"(", "name": "x"}]})"));
  }
};

// A search route over `total` generated items in pages of `pageSize`,
// reporting `count`; `ignoreOffset` repeats the first page forever.
fakebi::Handler pagedSearch(int total, int count, int pageSize, bool ignoreOffset) {
  // Captured by value, because the handler runs long after this function has returned.
  return [=](const fakebi::Request& r) {
    Json body = Json::parse(r.body);
    const int64_t offset = ignoreOffset ? 0 : body.value("offset", int64_t{0});
    Json page = Json::array();
    // An offset at or past the total gives an empty page: with 25 items, offset 20 yields five and
    // offset 25 none. The reported count is independent of this, so a case can let the server
    // claim more or fewer items than it delivers.
    for (int64_t i = offset; i < total && i < offset + pageSize; ++i) {
      page.push_back(Json{{"id", "g" + std::to_string(i)}, {"name", "指标" + std::to_string(i)}});
    }
    return fakebi::JSON(Json{{"response", {{"contents", page}, {"count", count}}}}.dump());
  };
}

// The loop ends when the collected items reach the count, when a page repeats the one before, or
// when a page is empty. The reported count is the server's, except that it is raised to the number
// collected when the server says less, as in the case with count 0 and three elements.
TEST_F(MetricSearchE2E, PagingFollowsTheOffsetsAndStopsByItsThreeRules) {
  OnlyProject("p1");
  server_.Route("GET", "/api/metric-platform/metrics/{metricId}/accelerate-queries",
                fakebi::JSON(R"({"response": []})"));
  struct Case {
    const char* name;
    int total, count, pageSize;
    bool ignoreOffset;
    std::vector<int64_t> offsets;
    int64_t returned, reported;
  };
  // The next offset advances by the items received, not by a page size. In the last case the third
  // page holds only five items, so the request after 20 asks for 25 rather than 30. In the
  // repeated-page case the second page brings g0 to g9 again and is dropped, leaving 10 returned
  // out of a reported 30.
  const Case cases[] = {
      {"count reached", 30, 30, 10, false, {-1, 10, 20}, 30, 30},
      {"the same page again", 30, 30, 10, true, {-1, 10}, 10, 30},
      {"count 0 with elements", 3, 0, 10, false, {-1}, 3, 3},
      {"an empty page", 25, 40, 10, false, {-1, 10, 20, 25}, 25, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Route("POST", "/api/metric-platform/metrics", pagedSearch(c.total, c.count, c.pageSize, c.ignoreOffset));
    // Without this the offsets of the previous case would still be in the list.
    server_.ClearRequests();
    RunResult raw = Run({"metric", "search", "--raw"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(SearchOffsets(), c.offsets);
    Json combined = parseJSON(raw.out);
    EXPECT_EQ(combined["response"]["returnedCount"], c.returned);
    EXPECT_EQ(combined["response"]["count"], c.reported);
    EXPECT_EQ(combined["response"]["contents"].size(), static_cast<size_t>(c.returned));
    // The two window fields appear only when their options are given; the run with --offset and
    // --limit below shows them.
    EXPECT_FALSE(combined["response"].contains("offset"));
    EXPECT_FALSE(combined["response"].contains("limit"));
  }

  // The window is cut after collecting: offset 5 over 3 results is empty,
  // while the count still reports them; the raw text is compact and sorted.
  server_.Route("POST", "/api/metric-platform/metrics", pagedSearch(3, 3, 10, false));
  RunResult past = Run({"metric", "search", "--offset", "5", "--limit", "2", "--raw"});
  ASSERT_EQ(past.exitCode, 0) << past.err;
  EXPECT_EQ(past.out, R"({"response":{"contents":[],"count":3,"limit":2,"offset":5,"returnedCount":0},"result":"ok"})"
                      "\n");
  // The limit is the largest signed 64-bit value, so a plain offset + limit would overflow. Of
  // three results, offset 1 must leave g1 and g2.
  RunResult window = Run({"metric", "search", "--offset", "1", "--limit", "9223372036854775807", "-f", "csv"});
  ASSERT_EQ(window.exitCode, 0) << window.err;
  EXPECT_EQ(window.out,
            "指标ID,状态,名称,类型,业务口径,查询加速数,查询加速,最近修改时间,引用数,访问数\n"
            "g1,,指标1,,,0,无,,,\ng2,,指标2,,,0,无,,,\n");
}

// Bad option combinations are refused locally: an error on stderr, exit code 1, nothing on stdout
// and no metric request of either method.
TEST_F(MetricSearchE2E, ChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // "CSV" in capitals and "xls" show that the format is compared without regard to case and that
  // spellings of the excel format are covered by the same check.
  const Case cases[] = {
      {{"销售", "--fuzzy", "收入"}, "[keyword] 和 --fuzzy 不能同时使用"},
      {{"--offset", "-1"}, "--offset 不能小于 0"},
      {{"--limit", "-3"}, "--limit 不能小于 0"},
      {{"--with-detail", "--raw"}, "--with-detail 需要组合多个接口结果，不能和 --raw 同时使用；请改用 -f json"},
      {{"--with-detail", "-f", "CSV"},
       "--with-detail 包含嵌套详情，不支持 csv/excel；请使用默认格式、-f table、-f expanded 或 -f json"},
      {{"--with-detail", "-f", "xls"},
       "--with-detail 包含嵌套详情，不支持 csv/excel；请使用默认格式、-f table、-f expanded 或 -f json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"metric", "search"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The server keeps its requests across runs, so the zero count below holds for this case only
    // after clearing.
    server_.ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error: ") + c.message + "\n");
    EXPECT_EQ(CallsUnder("GET", "/api/metric-platform") + CallsUnder("POST", "/api/metric-platform"), 0u);
  }
  // An empty --fuzzy value is no fuzzy search: the keyword goes as nameLike.
  RunResult empty = Run({"metric", "search", "销售", "--fuzzy", " ，、"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(CallsTo("POST", "/api/metric-platform/metrics/fuzzy-search"), 0u);
  EXPECT_EQ(parseJSON(server_.RequestsTo("POST", "/api/metric-platform/metrics").front().body),
            parseJSON(R"({"projectId": "p1", "nameLike": "销售"})"));

  // A project filter that matches no known project is an error, not an empty result.
  RunResult noProject = Run({"metric", "search", "-d", "p9"});
  EXPECT_EQ(noProject.exitCode, 1);
  EXPECT_EQ(noProject.err, "Error: 搜索指标失败: 未找到可搜索的指标主题\n");
}

TEST_F(MetricSearchE2E, FuzzyKeywordsGoOnceEachAndExactMatchesComeFirst) {
  OnlyProject("p1");
  // The full-width comma splits the first value, the second GMV is a duplicate and is dropped, and
  // the status is trimmed. Keywords keep the order of their first appearance.
  RunResult r = Run({"metric", "search", "--fuzzy", "收入，GMV", "--fuzzy", "GMV", "--status", " PUBLISHED ", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = server_.RequestsTo("POST", "/api/metric-platform/metrics/fuzzy-search");
  ASSERT_EQ(calls.size(), 1u);
  // Compared as text, so the order of the fields in the body is fixed as well.
  EXPECT_EQ(calls[0].body, R"({"projectId":"p1","status":"PUBLISHED","fuzzyKeywords":["收入","GMV"]})");
  EXPECT_EQ(CallsTo("POST", "/api/metric-platform/metrics"), 0u);

  // A fuzzy hit whose description is the keyword exactly comes first,
  // though its priority number is larger; the other shows "liked" and 3
  // more. Items without match information keep the server's order last.
  server_.Route("GET", "/api/metric-platform/metrics/{metricId}/accelerate-queries",
                fakebi::JSON(R"({"response": []})"));
  // f1 only contains the keyword in its description, so its priority becomes 1 + 3 = 4. f3 equals
  // it and stays at 2, which puts it ahead. f2 and f4 carry no match fields and leave those
  // columns blank.
  server_.Route("POST", "/api/metric-platform/metrics/fuzzy-search", fakebi::JSON(R"({"response": {"count": 4,
    "contents": [
      {"id": "f1", "name": "月度", "desc": "月收入", "matchedBy": "desc", "matchedKeyword": "收入", "matchPriority": 1},
      {"id": "f2", "name": "无匹配"},
      {"id": "f3", "name": "总额", "desc": "收入", "matchedBy": "desc", "matchedKeyword": "收入", "matchPriority": 2},
      {"id": "f4", "name": "其他"}]}})"));
  RunResult table = Run({"metric", "search", "--fuzzy", "收入", "-f", "csv"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(
      table.out,
      "指标ID,状态,名称,类型,业务口径,命中条件,命中优先级,命中关键词,查询加速数,查询加速,最近修改时间,引用数,访问数\n"
      "f3,,总额,,收入,matched by desc,2,收入,0,无,,,\n"
      "f1,,月度,,月收入,liked by desc,4,收入,0,无,,,\n"
      "f2,,无匹配,,,,,,0,无,,,\n"
      "f4,,其他,,,,,,0,无,,,\n");

  // This particular error text is read as a server without the endpoint, and the user gets upgrade
  // advice with the server's own error appended.
  server_.Route("POST", "/api/metric-platform/metrics/fuzzy-search",
                fakebi::ErrorBody(500, 500, "No handler found for POST /api/metric-platform/metrics/fuzzy-search"));
  RunResult old = Run({"metric", "search", "--fuzzy", "收入"});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_THAT(old.err, HasSubstr("Error: 搜索指标失败: 当前 BI 服务未升级到支持指标统一模糊搜索的版本，请升级 BI "
                                 "服务后再使用 --fuzzy；升级前可临时使用 tessvar metric search <keyword> "
                                 "按指标名称搜索: "));
  // Unlike the plain search, a fuzzy search has no fallback to the metric list.
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics"), 0u);
}

TEST_F(MetricSearchE2E, PlainSearchFallsBackToTheListFilteredLocally) {
  fakebi::MetricSearchFixtureOptions options;
  options.plainSearch = false;
  // Registered again over the set-up's routes, now without the plain search endpoint.
  fakebi::AddMetricSearchFixtures(server_, options);
  RunResult r = Run({"metric", "search", "销售", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The local filter looks at names only: m7 in p2 mentions 销售额 in its description and is still
  // left out. The custom attributes become columns of their own, here 业务域 and 口径版本, blank for a
  // metric without the attribute.
  EXPECT_EQ(
      r.out,
      "指标ID,状态,名称,类型,业务口径,业务域,口径版本,查询加速数,查询加速,最近修改时间,引用数,访问数\n"
      "m1,在线,销售额,原子指标,已支付订单的金额合计,华东、华南,,2,acc-1(优先级2):订单加速/f_amount/SUM；acc-2(优先级1),"
      "2024-03-01 09:30:00,12,4\n"
      "m5,在线,销售额同比,衍生指标,销售额与去年同期相比的增长率,华东,v2,0,无,2024-03-02 10:00:00,,\n"
      "m6,OFFLINE,单均销售额,复合指标,销售额除以订单量,,,0,无,2024-03-03 11:00:00,,\n");
  // One failed POST and one list per project: the list ignores the offset,
  // so its second page would repeat the first; the filter kept one page.
  EXPECT_EQ(CallsTo("POST", "/api/metric-platform/metrics"), 2u);
  auto lists = server_.RequestsTo("GET", "/api/metric-platform/metrics");
  ASSERT_EQ(lists.size(), 2u);
  // The keyword is not in the query string, so the narrowing can only happen on the client.
  EXPECT_EQ(lists[0].target, "/api/metric-platform/metrics?projectId=p1");
  EXPECT_EQ(lists[1].target, "/api/metric-platform/metrics?projectId=p2");
}

TEST_F(MetricSearchE2E, TableAndEnvelopeOfTheFixtureCatalogue) {
  RunResult table = Run({"metric", "search", "-d", "p2", "-f", "table"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // Column widths count a Chinese character as two cells: 营业收入 fills eight, so 毛利率 gets two spaces
  // of padding. Known codes are shown as labels, such as 在线 for PUBLISHED, while OFFLINE and RATIO
  // pass through unchanged.
  EXPECT_EQ(table.out,
            "指标搜索结果\n"
            "============================================================\n"
            "  结果: 2\n"
            "  主题: p2\n"
            "\n"
            "指标ID | 状态    | 名称     | 类型     | 业务口径                   | 业务域 | 查询加速数 | 查询加速 | "
            "最近修改时间        | 引用数 | 访问数\n"
            "-------+---------+----------+----------+----------------------------+--------+------------+----------+"
            "---------------------+--------+-------\n"
            "m2     | OFFLINE | 毛利率   | RATIO    |                            |        | 0          | 无       | "
            "                    |        |       \n"
            "m7     | 在线    | 营业收入 | 原子指标 | 含销售额在内的全部营业收入 | 财务   | 0          | 无       | "
            "2024-01-20 12:00:00 |        |       \n");

  // Each keyword hits a metric in a different project, and both end up in one list. Unlike the
  // table, the envelope keeps the raw status and type codes. Fields without a value are left out,
  // but accelerations stays as an empty array.
  RunResult env = Run({"metric", "search", "--fuzzy", "同比，营业", "-f", "json"});
  ASSERT_EQ(env.exitCode, 0) << env.err;
  EXPECT_EQ(env.out, R"({
  "schemaVersion": "1.0",
  "command": "metric.search",
  "resultMode": "inline",
  "rowCount": 2,
  "data": [
    {
      "id": "m5",
      "name": "销售额同比",
      "status": "PUBLISHED",
      "type": "DERIVED",
      "description": "销售额与去年同期相比的增长率",
      "projectId": "p1",
      "match": {
        "field": "name",
        "mode": "fuzzy",
        "priority": 1,
        "keyword": "同比"
      },
      "accelerations": [],
      "customAttributes": [
        {
          "id": "a1",
          "name": "业务域",
          "values": [
            "华东"
          ]
        },
        {
          "id": "a3",
          "name": "口径版本",
          "values": [
            "v2"
          ]
        }
      ],
      "updatedAt": "2024-03-02 10:00:00"
    },
    {
      "id": "m7",
      "name": "营业收入",
      "status": "PUBLISHED",
      "type": "ATOMIC",
      "description": "含销售额在内的全部营业收入",
      "projectId": "p2",
      "match": {
        "field": "name",
        "mode": "fuzzy",
        "priority": 1,
        "keyword": "营业"
      },
      "accelerations": [],
      "customAttributes": [
        {
          "id": "a1",
          "name": "业务域",
          "values": [
            "财务"
          ]
        }
      ],
      "updatedAt": "2024-01-20 12:00:00"
    }
  ]
}
)");

  // Finding nothing is a success with an empty data array, so scripts can read the envelope
  // without a special case.
  RunResult none = Run({"metric", "search", "没有这个", "-f", "json"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(metrictest::compactJSON(none.out),
            R"({"schemaVersion":"1.0","command":"metric.search","resultMode":"inline","rowCount":0,"data":[]})");
}

// The detail adds directoryId and statistics, which the envelope of the plain search lacks for the
// same metric. Lineage has no place in the envelope, so it is not requested.
TEST_F(MetricSearchE2E, WithDetailEnvelopeTakesTheDetailAndAsksNoLineage) {
  RunResult env = Run({"metric", "search", "--fuzzy", "同比", "--with-detail", "-f", "json"});
  ASSERT_EQ(env.exitCode, 0) << env.err;
  EXPECT_EQ(metrictest::compactJSON(env.out),
            R"({"schemaVersion":"1.0","command":"metric.search","resultMode":"inline","rowCount":1,"data":[{)"
            R"("id":"m5","name":"销售额同比","status":"PUBLISHED","type":"DERIVED",)"
            R"("description":"销售额与去年同期相比的增长率","projectId":"p1","directoryId":"d1",)"
            R"("match":{"field":"name","mode":"fuzzy","priority":1,"keyword":"同比"},"accelerations":[],)"
            R"("statistics":{"referenceCount":2,"viewCount":9},)"
            R"("customAttributes":[{"id":"a1","name":"业务域","values":["华东"]},)"
            R"({"id":"a3","name":"口径版本","values":["v2"]}],"updatedAt":"2024-03-02 10:00:00"}]})");
  EXPECT_EQ(CallsUnder("POST", "/api/resource-atlas/"), 0u);
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/m5"), 1u);

  // The text form: the table, then each digest with its lineage section.
  RunResult text = Run({"metric", "search", "同比", "--with-detail", "-f", "table"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.out, ::testing::StartsWith("指标搜索结果\n"));
  EXPECT_THAT(text.out, HasSubstr("\n  结果: 1\n  关键词: 同比\n\n指标ID | "));
  // The table row ends in blank reference and view counts although the detail has 2 and 9: the
  // table is built from the search hits, not from the details.
  EXPECT_THAT(text.out, HasSubstr(" |        |       \n\n# 指标: 销售额同比\n\n## 基本信息\n- 指标ID: m5\n"));
  EXPECT_THAT(text.out,
              ::testing::EndsWith("\n## 血缘关系\n- 上游节点:\n  - m3 (METRIC_ATOMIC) / m3\n- 下游节点:\n  - 无\n"));
  EXPECT_EQ(CallsTo("POST", "/api/resource-atlas/m5"), 1u);
}

// Replaces the catalogue with a bulk set of ten metrics. The returned gauge records how many
// requests the server had open at once, and tests that do not measure concurrency ignore it.
class MetricSearchDetailStageE2E : public MetricSearchE2E {
 protected:
  std::shared_ptr<fakebi::InFlightGauge> Bulk(fakebi::MetricBulkOptions options) {
    return fakebi::AddMetricBulkFixtures(server_, options);
  }
};

TEST_F(MetricSearchDetailStageE2E, TenMetricsReadEachPartOnceWithAtMostEightInFlight) {
  fakebi::MetricBulkOptions options;
  // The delay keeps requests open long enough to overlap; with instant answers a missing limit
  // could go unnoticed.
  options.delayMs = 50;
  auto gauge = Bulk(options);
  RunResult r = Run({"metric", "search", "--with-detail"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 1; i <= 10; ++i) {
    const std::string id = "m" + std::to_string(i);
    SCOPED_TRACE(id);
    EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/" + id), 1u);
    // The table and the digest both need the accelerations, so a second read here would mean that
    // the two stages do not share them.
    EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/" + id + "/accelerate-queries"), 1u);
    EXPECT_EQ(CallsTo("POST", "/api/resource-atlas/" + id), 1u);
    EXPECT_THAT(r.out, HasSubstr("批量指标" + id));
  }
  EXPECT_EQ(CallsUnder("POST", "/api/resource-atlas/metric/"), 0u);
  // Only the upper bound is strict. The lower one merely proves that the gauge was in use, so a
  // slow machine that runs requests one after another does not fail the test.
  EXPECT_LE(gauge->Peak(), 8);
  EXPECT_GE(gauge->Peak(), 1);
  // The digests follow the table in search order.
  EXPECT_LT(r.out.find("批量指标m1\n"), r.out.find("批量指标m2\n"));
  EXPECT_LT(r.out.find("批量指标m9\n"), r.out.find("批量指标m10\n"));
}

// With eight requests in flight, m1 to m8 may already have started when m3 fails. m9 and m10 are
// next in line and must not be started after that.
TEST_F(MetricSearchDetailStageE2E, AFailingDetailStopsTheStageAndPrintsNothing) {
  fakebi::MetricBulkOptions options;
  options.delayMs = 50;
  options.failDetail = {"m3"};
  Bulk(options);
  RunResult r = Run({"metric", "search", "--with-detail", "--brief"});
  EXPECT_EQ(r.exitCode, 1);
  // Even the table of hits, known before the details, is held back, so a failed run never leaves
  // partial output.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: 获取指标详情失败: 指标 m3: 获取指标 m3 详情失败: API 500 "));
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/m9"), 0u);
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/m10"), 0u);
  EXPECT_EQ(CallsUnder("POST", "/api/resource-atlas/"), 0u);
}

// The primary lineage endpoint is tried with one metric first. Its failure settles the matter for
// the whole run, so the other nine do not each repeat a call that is bound to fail.
TEST_F(MetricSearchDetailStageE2E, AMissingPrimaryLineageFoundByTheProbeSendsEveryMetricToTheFallback) {
  fakebi::MetricBulkOptions options;
  options.primaryLineage = false;
  Bulk(options);
  RunResult r = Run({"metric", "search", "--with-detail"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(CallsTo("POST", "/api/resource-atlas/m1"), 1u);
  // The shorter prefix also covers the fallback path, so the fallback calls are subtracted: 11 in
  // total less 10 leaves the one probe.
  EXPECT_EQ(CallsUnder("POST", "/api/resource-atlas/") - CallsUnder("POST", "/api/resource-atlas/metric/"), 1u);
  // Starts at m1, because the probed metric still needs its lineage from the fallback.
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(CallsTo("POST", "/api/resource-atlas/metric/m" + std::to_string(i)), 1u) << i;
  }
  // The probed metric's detail is read once.
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/m1"), 1u);
  // The fallback's node has no name here, which leaves the gap before its type.
  EXPECT_THAT(r.out, HasSubstr("## 血缘关系\n- 上游节点:\n  -  (DATASET) / ds-bulk\n"));

  // Both forms print no lineage, so not even the probe may be sent.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"metric", "search", "--with-detail", "--brief"}, {"metric", "search", "--with-detail", "-f", "json"}}) {
    server_.ClearRequests();
    RunResult quiet = Run(args);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(CallsUnder("POST", "/api/resource-atlas/"), 0u) << args.back();
    // Ten details and ten acceleration reads share this prefix, which makes 20.
    EXPECT_EQ(CallsUnder("GET", "/api/metric-platform/metrics/m"), 20u) << args.back();
    EXPECT_THAT(quiet.out, Not(HasSubstr("血缘关系")));
  }
}

}  // namespace
}  // namespace tessvar
