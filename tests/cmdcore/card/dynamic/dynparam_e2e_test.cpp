// card preview --dynamic-param end to end: the card's own declarations,
// the built-in date-range parameters and the server's list, checked in the
// chart data request the real binary sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/e2e_fixture.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using support::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DynamicParamE2E : public cardtest::CardParamsE2E {
 protected:
  // Counts reads of the server's parameter list since the log was last cleared, which shows
  // whether a lookup went beyond the card and the built-ins.
  size_t ListReads() { return server_.RequestsTo("GET", "/api/dynamic-parameter/query").size(); }
};

// A resolved parameter is sent as a copy of its declaration with defaultValue replaced by the
// flag's value; the other members have to survive unchanged.
TEST_F(DynamicParamE2E, TextsResolveToDeclarationCopiesWithTheirValue) {
  struct Case {
    const char* card;
    std::vector<std::string> texts;
    std::string params;  // the request's "dynamicParams"; unused when the preview fails
    // Checked for failing cases too, since a lookup may reach the server before it fails.
    size_t listReads;
    const char* error = "";
  };
  // The card's declaration of dp_region with the value of the flag.
  auto region = [](const char* value) {
    // The value goes through JsonQuote because it is spliced into JSON text. The "extra" member is
    // there to prove that members beyond the usual ones are copied along.
    return std::string(R"([{"defaultValue":)") + support::JsonQuote(value) +
           R"(,"dpId":"dp_region","extra":{"kept":true},"name":"区域参数","optionValue":["华东","华北"],)"
           R"("valueType":"STRING"}])";
  };
  // A text splits at its first "=", so "dp_region=a=b" has the value a=b. Spaces are trimmed from
  // the name but kept in the value, and the value need not be among optionValue. On cd-params the
  // card's own declaration of DATE_RANGE_PARAM_LEFT is used, and the built-in name 开始日期参数 is not
  // found there; unknown names on that card cause no list read. On cd-plain the built-ins and then
  // the server list apply. Parameters are sent in flag order, even when they come from different
  // sources.
  const Case cases[] = {
      {"cd-params", {"dp_region=2024-05-01"}, region("2024-05-01"), 0},
      {"cd-params", {" dp_region = 华北 "}, region(" 华北 "), 0},
      {"cd-params", {"dp_region=a=b"}, region("a=b"), 0},
      {"cd-params", {"区域参数="}, region(""), 0},
      {"cd-params",
       {"dp_day=2024-03-01"},
       R"([{"defaultValue":"2024-03-01","dpId":"dp_day","name":"日期参数","optionValue":[],"valueType":"DATE"}])",
       0},
      {"cd-params",
       {"DATE_RANGE_PARAM_LEFT=2024-02-01"},
       R"([{"defaultValue":"2024-02-01","dpId":"DATE_RANGE_PARAM_LEFT","name":"自定义开始","optionValue":[],)"
       R"("valueType":"DATE"}])",
       0},
      {"cd-plain",
       {"开始日期参数=2024-01-01", "DATE_RANGE_PARAM_RIGHT=2024-01-31"},
       R"([{"defaultValue":"2024-01-01","dpId":"DATE_RANGE_PARAM_LEFT","name":"开始日期参数","optionValue":[],)"
       R"("valueType":"DATE"},{"defaultValue":"2024-01-31","dpId":"DATE_RANGE_PARAM_RIGHT","name":"结束日期参数",)"
       R"("optionValue":[],"valueType":"DATE"}])",
       0},
      {"cd-plain",
       {"汇率=7.1"},
       R"([{"defaultValue":"7.1","dpId":"srv_rate","name":"汇率","optionValue":[],"valueType":"NUMBER"}])",
       1},
      {"cd-plain",
       {"srv_b= x", "开始日期参数=2024-01-01", "srv_a=y"},
       R"([{"defaultValue":" x","dpId":"srv_b","name":"同名参数","valueType":"STRING"},)"
       R"({"defaultValue":"2024-01-01","dpId":"DATE_RANGE_PARAM_LEFT","name":"开始日期参数","optionValue":[],)"
       R"("valueType":"DATE"},{"defaultValue":"y","dpId":"srv_a","name":"同名参数","valueType":"STRING"}])",
       1},
      // Failures.
      {"cd-params", {"dp_region=1", " dp_region =2"}, "", 0, R"(动态参数 "dp_region" 被重复指定，请只保留一个)"},
      {"cd-params",
       {"区域参数=1", "dp_region=2"},
       "",
       0,
       R"(动态参数 "区域参数" 和 "dp_region" 指向同一个 dpId "dp_region"，请只保留一个)"},
      {"cd-params", {"开始日期参数=2024-02-01"}, "", 0, R"(未找到动态参数 "开始日期参数")"},
      {"cd-params", {"nope=1"}, "", 0, R"(未找到动态参数 "nope")"},
      {"cd-params", {"dp_notype=1"}, "", 0, R"(动态参数 "dp_notype" 缺少必要字段 valueType)"},
      {"cd-plain", {"同名参数=x"}, "", 1, R"(动态参数名 "同名参数" 存在 2 个匹配项，请改用 dpId=值)"},
      {"cd-plain", {"无类型参数=1"}, "", 1, R"(动态参数 "无类型参数" 缺少必要字段 valueType)"},
      {"cd-plain", {"没有 dpId=1"}, "", 1, R"(未找到动态参数 "没有 dpId")"},
      {"cd-plain", {"abc"}, "", 0, R"(动态参数 "abc" 格式错误，应为 参数名=值 或 dpId=值)"},
      {"cd-plain", {" =1"}, "", 0, R"(动态参数 " =1" 缺少参数名或 dpId)"},
  };
  for (const Case& c : cases) {
    // Both the list reads and the data bodies are taken from this log, so each case needs a fresh
    // one.
    server_.ClearRequests();
    std::vector<std::string> flags = {"-f", "csv"};
    for (const std::string& t : c.texts) flags.insert(flags.end(), {"--dynamic-param", t});
    testutil::RunResult r = Preview(c.card, flags);
    SCOPED_TRACE(c.texts.front());
    // Stands before the error branch so that it holds for successful and failing cases alike.
    EXPECT_EQ(ListReads(), c.listReads);
    auto bodies = DataBodies(std::string("/api/card/") + c.card + "/data");
    if (*c.error) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n");
      EXPECT_TRUE(bodies.empty()) << "no data request after a failed parameter";
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "区域,销售额\n华东,12.5\n");
    ASSERT_EQ(bodies.size(), 1u);
    // Compared as parsed JSON: member order does not matter, but the order of the parameters does.
    EXPECT_EQ(bodies[0]["dynamicParams"], ParseJsonOrFail(c.params));
    EXPECT_EQ(bodies[0]["view"], "GRID");
  }
}

TEST_F(DynamicParamE2E, ServerListIsReadInEveryReplyShapeOnlyWhenNeeded) {
  using fakebi::DynamicParamListShape;
  // Each reply shape has to lead to the same declaration, srv_rate, with exactly one read.
  for (DynamicParamListShape shape :
       {DynamicParamListShape::Array, DynamicParamListShape::Response, DynamicParamListShape::Data,
        DynamicParamListShape::StringArray, DynamicParamListShape::StringResponse}) {
    server_.ClearRequests();
    // Sets the list reply for this shape before the preview runs, as the binary fetches it during
    // the run.
    server_.Route("GET", "/api/dynamic-parameter/query", fakebi::DynamicParameterListReply(shape));
    testutil::RunResult r = Preview("cd-plain", {"--dynamic-param", "汇率=7.1", "-o", "out.csv"});
    SCOPED_TRACE(static_cast<int>(shape));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListReads(), 1u);
    auto bodies = DataBodies("/api/card/cd-plain/data");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["dynamicParams"][0]["dpId"], "srv_rate");
    // With -o the output text carries a filter line that names the parameter, its value and the
    // flag it came from.
    EXPECT_THAT(r.out, HasSubstr("\n筛选: 汇率=7.1 [--dynamic-param]\n"));
  }

  server_.ClearRequests();
  server_.Route("GET", "/api/dynamic-parameter/query",
                fakebi::DynamicParameterListReply(DynamicParamListShape::ServerError));
  // A failing list read ends the preview: the server's message is passed on behind a prefix, the
  // single read shows there is no retry, and no chart data is requested.
  testutil::RunResult failed = Preview("cd-plain", {"--dynamic-param", "汇率=7.1"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, StartsWith("Error: 查询动态参数失败: API 500"));
  EXPECT_THAT(failed.err, HasSubstr("动态参数服务不可用"));
  EXPECT_EQ(ListReads(), 1u);
  EXPECT_TRUE(DataBodies("/api/card/cd-plain/data").empty());

  server_.ClearRequests();
  // The name belongs to a built-in parameter, so the lookup ends before the server list is needed.
  testutil::RunResult known = Preview("cd-plain", {"--dynamic-param", "结束日期参数=2024-12-31"});
  ASSERT_EQ(known.exitCode, 0) << known.err;
  EXPECT_EQ(ListReads(), 0u) << "a key found among the built-ins never asks the server";
}

}  // namespace
}  // namespace tessvar
