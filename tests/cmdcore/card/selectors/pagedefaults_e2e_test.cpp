// card preview --with-default-filters end to end: the page's selector
// defaults in the chart data request the real binary sends, the first-pick
// evaluation of run-time defaults, and the configurations it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/e2e_fixture.h"
#include "fakebi/pagedefaults.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using support::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the real binary against a fake server that holds pages with selectors, then compares what
// was sent with what was reported. A test calls Preview and afterwards reads the first-pick
// bodies, the chart data bodies and the request lines, which together show how far the run got.
// Preview empties the request log first, so these readings belong to the latest run. The expected
// default objects below are shared by the tests that send them unchanged.
class PageDefaultsE2E : public cardtest::CardE2E {
 protected:
  // The page fixtures go into the server that the base class owns, so its set-up runs first.
  void SetUp() override {
    CardE2E::SetUp();
    fakebi::AddPageDefaultFixtures(server_);
  }

  // `card preview <card> --with-default-filters -o out.csv` and more flags.
  testutil::RunResult Preview(const std::vector<std::string>& flags, const std::string& card = "cd-pd") {
    // Without this, a second preview in the same test would be judged by the requests of both.
    server_.ClearRequests();
    std::vector<std::string> args = {"card", "preview", card, "--with-default-filters", "-o", "out.csv"};
    args.insert(args.end(), flags.begin(), flags.end());
    return Run(args);
  }
  std::vector<Json> FirstPicks() { return DataBodies("/api/page/first-pick"); }
  // The path is fixed to cd-pd; a preview of another card has to be checked through RequestLines.
  std::vector<Json> Data() { return DataBodies("/api/card/cd-pd/data"); }
  // The "筛选" line of the file report.
  static std::string SummaryLine(const std::string& out) {
    // A report without the line gives an empty string, so the comparison fails and substr is not
    // called with a bad position. If no line end follows, the count is still large enough to take
    // the rest.
    size_t at = out.find("筛选: ");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  }
};

// These texts are compared as whole JSON objects, so an extra or missing member fails a test just
// as a wrong value does.
const char* kRegionDefault = R"({"fdId":"fd_region","fdType":"STRING","filterType":"IN","filterValue":["华东","华北"],)"
                             R"("name":"区域"})";
// The filter goes to the derived month field d_month, while parentFdName carries the base field's
// name that the summary shows.
const char* kMonthDefault = R"({"fdId":"d_month","fdType":"SUB_DATE","filterType":"IN","filterValue":["2024-05"],)"
                            R"("granularity":"MONTH","name":"日期","parentFdName":"日期"})";
// The default is a string even though the parameter is a NUMBER, which keeps 1000000 from being
// printed as 1e+06.
const char* kLimitDefault = R"({"defaultValue":"1000000","dpId":"dp_limit","missingRequiredValue":false,"name":"上限",)"
                            R"("optionValue":[],"sourceCdId":"sel-limit","valueType":"NUMBER"})";
// Several values travel as one string joined by commas. That is why pg-comma below is refused: a
// comma inside a value could not be told from a separator.
const char* kTagsDefault = R"({"defaultValue":"x,y","dpId":"dp_tags","missingRequiredValue":false,"multiple":true,)"
                           R"("name":"标签","sourceCdId":"sel-tags","valueType":"STRING"})";

// No page id is given, so the card's metadata has to name the page; only then can the page be read
// and its defaults put into the data request.
TEST_F(PageDefaultsE2E, StaticDefaultsBecomeFiltersAndParameters) {
  testutil::RunResult r = Preview({});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same summary is expected on the error stream and in the file report, so both have to be
  // built from the same filters and parameters.
  const std::string summary =
      "区域 IN 华东,华北 [页面默认·区域筛选]; 日期(month) IN 2024-05 [页面默认·月份]; "
      "上限=1000000 [页面默认·上限选择]; 标签=x,y [页面默认·标签选择]";
  EXPECT_EQ(r.err,
            "已应用页面默认筛选: page=pg-pd selectors=区域筛选,月份,上限选择,标签选择 filters=2 "
            "dynamicParams=2; 筛选: " +
                summary + "\n");
  EXPECT_EQ(SummaryLine(r.out), "筛选: " + summary);
  auto bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["filters"], ParseJsonOrFail(std::string("[") + kRegionDefault + "," + kMonthDefault + "]"));
  EXPECT_EQ(bodies[0]["dynamicParams"], ParseJsonOrFail(std::string("[") + kLimitDefault + "," + kTagsDefault + "]"));
  EXPECT_TRUE(FirstPicks().empty()) << "static defaults need no evaluation";
  // The exact list also proves that no further request was made between the page read and the data
  // request.
  EXPECT_EQ(RequestLines(),
            (std::vector<std::string>{"GET /api/card/cd-pd", "GET /api/page/pg-pd", "POST /api/card/cd-pd/data"}));
}

TEST_F(PageDefaultsE2E, TheUsersValuesReplaceTheDefaultsOnTheSameFieldOrParameter) {
  // The user writes names, which resolve to fd_region and dp_limit. The defaults on those targets
  // drop out, and the user's values are added behind the remaining ones, so each list still has
  // two entries.
  testutil::RunResult r = Preview({"--filter", "区域 EQ 华南", "--dynamic-param", "上限=5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  const Json& filters = bodies[0]["filters"];
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], ParseJsonOrFail(kMonthDefault)) << "the other default stays ahead";
  EXPECT_EQ(filters[1]["fdId"], "fd_region");
  EXPECT_EQ(filters[1]["filterValue"], ParseJsonOrFail(R"(["华南"])"));
  const Json& params = bodies[0]["dynamicParams"];
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0], ParseJsonOrFail(kTagsDefault));
  EXPECT_EQ(params[1]["dpId"], "dp_limit");
  EXPECT_EQ(params[1]["defaultValue"], "5");
  EXPECT_EQ(SummaryLine(r.out),
            "筛选: 日期(month) IN 2024-05 [页面默认·月份]; 区域 EQ 华南 [--filter]; 标签=x,y [页面默认·标签选择]; "
            "上限=5 [--dynamic-param]");
  // The selector list still names 区域筛选 and 上限选择, although their defaults were replaced.
  EXPECT_THAT(r.err, StartsWith("已应用页面默认筛选: page=pg-pd selectors=区域筛选,月份,上限选择,标签选择 filters=2 "
                                "dynamicParams=2; "));

  // The same date field at another granularity replaces the month default.
  r = Preview({"--filter", "日期 TODATE EQ 2024-05-02"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  ASSERT_EQ(bodies[0]["filters"].size(), 2u);
  EXPECT_EQ(bodies[0]["filters"][0], ParseJsonOrFail(kRegionDefault));
  // The fields d_day and d_month share the base d once their suffixes are cut, so they count as
  // one target. Without that, the chart would be filtered by the month and the day at once.
  EXPECT_EQ(bodies[0]["filters"][1]["fdId"], "d_day");
  EXPECT_THAT(SummaryLine(r.out), HasSubstr("日期(day) EQ 2024-05-02 [--filter]"));
}

// A page that contains the card but links no selector to it is no error: the preview runs
// unfiltered, and the summary says that the page was checked.
TEST_F(PageDefaultsE2E, NoAssociatedSelectorMeansNoDefaultsAndNoEvaluation) {
  testutil::RunResult r = Preview({"--page-id", "pg-none"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "已应用页面默认筛选: page=pg-none selectors= filters=0 dynamicParams=0; "
            "筛选: 无（已检查页面筛选器，无关联默认条件）\n");
  EXPECT_TRUE(FirstPicks().empty());
  auto bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  // A missing member and an empty list are both accepted, since either leaves the chart without
  // filters.
  EXPECT_TRUE(!bodies[0].contains("filters") || bodies[0]["filters"].empty()) << bodies[0].dump();
}

// Besides the message, each case fixes the requests made before the refusal, and so the order of
// the checks.
TEST_F(PageDefaultsE2E, PageChoice) {
  struct Case {
    std::string card;
    std::vector<std::string> flags;
    std::string error;  // empty: the preview runs on pg-pd
    std::vector<std::string> requests;
  };
  // Several pages or none in the metadata end the run before a page is read. A page id from the
  // user settles the choice, but the page then has to contain the card, which shows after reading
  // it. The malformed id is refused before it gets into a request path.
  const Case cases[] = {
      {"cd-pd", {}, "", {"GET /api/card/cd-pd", "GET /api/page/pg-pd", "POST /api/card/cd-pd/data"}},
      {"cd-pd-multi",
       {},
       "卡片属于多个页面，请使用 --page-id 指定默认筛选上下文；候选页面: p1, p2",
       {"GET /api/card/cd-pd-multi"}},
      {"cd-pd-nopage",
       {},
       "卡片元信息未提供所属页面；使用 --with-default-filters 时请同时传 --page-id <pgId>",
       {"GET /api/card/cd-pd-nopage"}},
      {"cd-pd-multi",
       {"--page-id", "pg-pd"},
       "页面 pg-pd 不包含卡片 cd-pd-multi，无法应用默认筛选",
       {"GET /api/card/cd-pd-multi", "GET /api/page/pg-pd"}},
      {"cd-pd",
       {"--page-id", "pg-nocard"},
       "页面 pg-nocard 不包含卡片 cd-pd，无法应用默认筛选",
       {"GET /api/card/cd-pd", "GET /api/page/pg-nocard"}},
      {"cd-pd", {"--page-id", ".."}, "无效的资源 ID: \"..\"", {"GET /api/card/cd-pd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card + " " + (c.flags.empty() ? "" : c.flags.back()));
    testutil::RunResult r = Preview(c.flags, c.card);
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
      EXPECT_EQ(r.exitCode, 1);
      // The whole error stream is compared, so no line about applied defaults may come before the
      // error.
      EXPECT_EQ(r.err, "Error: " + c.error + "\n");
    }
    EXPECT_EQ(RequestLines(), c.requests);
  }
}

// Each selector's value filters the next one: sel-a-v goes into the request for sel-b, sel-b-v
// into the one for sel-c, and sel-c-v into the chart. As each request needs the previous reply,
// three rounds are required.
TEST_F(PageDefaultsE2E, FirstPickCascadeIsEvaluatedUpstreamFirst) {
  testutil::RunResult r = Preview({"--page-id", "pg-chain"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto picks = FirstPicks();
  ASSERT_EQ(picks.size(), 3u);
  // The first selector has nothing upstream, so its entry has no filters member at all.
  EXPECT_EQ(picks[0], ParseJsonOrFail(R"({"selectInfos":[{"cdId":"sel-a","dsId":"ds-a"}]})"));
  EXPECT_EQ(picks[1], ParseJsonOrFail(R"({"selectInfos":[{"cdId":"sel-b","filters":[{"fdId":"fb","fdType":"STRING",)"
                                      R"("filterType":"IN","filterValue":["sel-a-v"],"name":"fb"}]}]})"));
  EXPECT_EQ(picks[2],
            ParseJsonOrFail(R"({"selectInfos":[{"cdId":"sel-c","dsId":"ds-c","filters":[{"fdId":"fc",)"
                            R"("fdType":"STRING","filterType":"IN","filterValue":["sel-b-v"],"name":"fc"}]}]})"));
  auto bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["filters"], ParseJsonOrFail(R"([{"fdId":"fd_region","fdType":"STRING","filterType":"IN",)"
                                                  R"("filterValue":["sel-c-v"],"name":"区域"}])"));
  // Only C writes to the chart, so it alone is listed under selectors; A and B were evaluated on
  // the way and appear under runtimeResolved.
  EXPECT_EQ(r.err,
            "已应用页面默认筛选: page=pg-chain selectors=C filters=1 dynamicParams=0 runtimeResolved=A,B,C; "
            "筛选: 区域 IN sel-c-v [页面默认·C·运行态求值]\n");
  EXPECT_EQ(RequestLines(), (std::vector<std::string>{"GET /api/card/cd-pd", "GET /api/page/pg-chain",
                                                      "POST /api/page/first-pick", "POST /api/page/first-pick",
                                                      "POST /api/page/first-pick", "POST /api/card/cd-pd/data"}));
}

// The limit of 20 is inclusive and counts selectors, not requests: 19 parents and one leaf are
// evaluated in two requests.
TEST_F(PageDefaultsE2E, TwentyPendingSelectorsAreEvaluatedTwentyOneAndCyclesAreRefusedWithoutARequest) {
  testutil::RunResult r = Preview({"--page-id", "pg-many20"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto picks = FirstPicks();
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0]["selectInfos"].size(), 19u) << "every ready parent in one request";
  ASSERT_EQ(picks[1]["selectInfos"].size(), 1u);
  EXPECT_EQ(picks[1]["selectInfos"][0]["cdId"], "fp-leaf");
  // The leaf waits for all its parents and then carries one filter for each of them.
  EXPECT_EQ(picks[1]["selectInfos"][0]["filters"].size(), 19u);
  EXPECT_THAT(r.err, HasSubstr(" runtimeResolved=上游01,上游02,"));
  EXPECT_THAT(r.err, HasSubstr(",上游19,叶; "));

  struct Case {
    const char* page;
    const char* error;
  };
  // Count and cycle are both checked before the first evaluation, so a refused page causes no
  // partial work on the server.
  const Case refused[] = {
      {"pg-many21", "无法应用页面默认筛选：需要运行态求值的选择器过多（21 个，上限 20），请检查页面级联配置"},
      {"pg-cycle", "无法应用页面默认筛选：选择器级联存在循环依赖，无法确定求值顺序: 循环Y, 循环X"},
  };
  for (const Case& c : refused) {
    testutil::RunResult failed = Preview({"--page-id", c.page});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, std::string("Error: ") + c.error + "\n");
    EXPECT_TRUE(FirstPicks().empty()) << c.page;
    EXPECT_TRUE(Data().empty()) << c.page;
  }
}

// The same answer arrives in four different wrappings and has to lead to the same filter. The
// shape is part of page id, selector id and value: for data, the selector is fp-data and the value
// fp-data-v.
TEST_F(PageDefaultsE2E, FirstPickRepliesInEveryShape) {
  for (std::string shape : {"response", "data", "array", "string"}) {
    SCOPED_TRACE(shape);
    testutil::RunResult r = Preview({"--page-id", "pg-shape-" + shape});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto picks = FirstPicks();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0], ParseJsonOrFail(R"({"selectInfos":[{"cdId":"fp-)" + shape + R"("}]})"));
    auto bodies = Data();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["filters"][0]["filterValue"], ParseJsonOrFail(R"(["fp-)" + shape + R"(-v"])"));
    EXPECT_THAT(r.err, HasSubstr(" runtimeResolved=首选" + shape + "; "));
  }
  // A reply without an entry for the requested selector is an error and is not taken as an empty
  // default. The evaluation was sent by then, but the data request must not follow.
  testutil::RunResult missing = Preview({"--page-id", "pg-shape-missing"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: 无法应用页面默认筛选：选择器 \"首选missing\": 服务端未返回该选择器的运行态默认值\n");
  EXPECT_EQ(FirstPicks().size(), 1u);
  EXPECT_TRUE(Data().empty());
}

// One selector that cannot be carried over ends the whole preview; it is not skipped, as the
// result would then differ from the page without notice.
TEST_F(PageDefaultsE2E, ConfigurationsThatCannotBeReproducedEndThePreview) {
  struct Case {
    const char* page;
    const char* error;
    size_t firstPicks;
  };
  // All pages but one are refused from their configuration alone. The exception is pg-custom,
  // where one evaluation is sent before the refusal. Values matter as well as types: pg-notmulti
  // puts several values into dp_limit, which is not marked as multiple, and in pg-dup two
  // selectors write to the same field.
  const Case cases[] = {
      {"pg-tree", "无法应用页面默认筛选：选择器 \"树\" 类型 TREE_SELECTOR/TREE 首版暂不支持", 0},
      {"pg-kind", "无法应用页面默认筛选：选择器 \"组合\" 类型 SELECTOR/COMBINATION 首版暂不支持", 0},
      {"pg-level", "无法应用页面默认筛选：选择器 \"聚合\" 的 filterLevel=AGGREGATE 映射首版暂不支持", 0},
      {"pg-aggr", "无法应用页面默认筛选：选择器 \"求和\" 的 aggrType=sum 映射首版暂不支持", 0},
      {"pg-twomaps", "无法应用页面默认筛选：选择器 \"两映射\" 的 多个 columnMappings 映射首版暂不支持", 0},
      {"pg-custom", "无法应用页面默认筛选：选择器 \"自定义\" 类型 CUSTOM_SELECTOR/LIST 首版暂不支持", 1},
      {"pg-treeparent", "无法应用页面默认筛选：选择器 \"叶子\": 级联上游选择器 \"树上游\" 类型 TREE_SELECTOR 暂不支持",
       0},
      {"pg-required", "无法应用页面默认筛选：必填选择器 \"必填\" 没有可确定的默认值", 0},
      {"pg-dup", "无法应用页面默认筛选：多个选择器同时写入字段 d，默认值来源不唯一", 0},
      {"pg-comma",
       "无法应用页面默认筛选：选择器 \"逗号\" (PARAMETER): 动态参数 \"dp_tags\" 的默认值包含逗号，首版无法安全序列化",
       0},
      {"pg-notmulti",
       "无法应用页面默认筛选：选择器 \"多值\" (PARAMETER): 动态参数 \"dp_limit\" "
       "不是明确的多选参数，不能应用多个默认值",
       0},
      {"pg-autolink", "无法应用页面默认筛选：选择器 \"无此列\" 使用运行态 autoLink，首版无法静态确定目标字段", 0},
      {"pg-unmapped", "无法应用页面默认筛选：选择器 \"点名\" 缺少指向卡片 cd-pd 的 columnMappings.targetFields", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    testutil::RunResult r = Preview({"--page-id", c.page});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n");
    EXPECT_EQ(FirstPicks().size(), c.firstPicks);
    EXPECT_TRUE(Data().empty());
    // The command line names out.csv as destination, so an empty directory shows that no partial
    // or empty file is left behind.
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{}) << "nothing written";
  }
}

// A calendar gives a start and an end, sent as one BT filter on the base field d and not on a
// derived month or day field.
TEST_F(PageDefaultsE2E, CalendarSelectorsFilterTheBaseDateField) {
  testutil::RunResult r = Preview({"--page-id", "pg-calendar"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  // The card's own metadata types d as DATE; the page's copy says STRING.
  EXPECT_EQ(bodies[0]["filters"], ParseJsonOrFail(R"([{"fdId":"d","fdType":"DATE","filterType":"BT",)"
                                                  R"("filterValue":["2024-05-01","2024-05-31"],"name":"日期"}])"));
  // The filter has no granularity, so the label stands without a date part in parentheses.
  EXPECT_EQ(SummaryLine(r.out), "筛选: 日期 BT 2024-05-01,2024-05-31 [页面默认·日历]");

  // A calendar target of unknown base type lends its base id to a date-part
  // --filter, which the card alone cannot resolve.
  const std::vector<std::string> filter = {"--filter", "下单日期 TOMONTH EQ 2024-05"};
  r = Preview({"--page-id", "pg-dateonly", filter[0], filter[1]});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  bodies = Data();
  ASSERT_EQ(bodies.size(), 1u);
  // The one entry is the user's filter; no page default stands beside it.
  ASSERT_EQ(bodies[0]["filters"].size(), 1u);
  // The id is derived: the page supplies the base od, and the granularity MONTH adds the suffix
  // _month.
  EXPECT_EQ(bodies[0]["filters"][0]["fdId"], "od_month");
  EXPECT_EQ(bodies[0]["filters"][0]["granularity"], "MONTH");
  EXPECT_EQ(SummaryLine(r.out), "筛选: 下单日期(month) EQ 2024-05 [--filter]");
  // Run does not empty the log as Preview does. Without this call, Data() would still return the
  // request of the previous run and the last check would fail.
  server_.ClearRequests();
  // The same filter without --with-default-filters fails before the data request, which shows that
  // the base id came from the page.
  testutil::RunResult alone = Run({"card", "preview", "cd-pd", filter[0], filter[1]});
  EXPECT_EQ(alone.exitCode, 1);
  EXPECT_TRUE(Data().empty());
}

}  // namespace
}  // namespace tessvar
