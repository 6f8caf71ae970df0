// The global search end to end: the checks before any request, the body
// sent, and the answers the server gives in its several shapes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/listing_fixture.h"
#include "support/json.h"

namespace tessvar::navigatetest {
namespace {

using support::Json;

// The three resources of the fixture's answer, as listed.
const std::string kFoundItems =
    "[1] 订单 (ds-orders) [数据集]\n"
    "    数据中心/销售\n"
    "[2] 退款订单 (ds-refunds) [数据集]\n"
    "    数据中心/售后\n"
    "[3] 订单日报 (pg-daily) [仪表板]\n";

// Builds the first line of a successful search. The count is fixed at 3 to go with kFoundItems,
// and the keyword is the trimmed one, since that is what the command prints.
std::string foundHeader(const std::string& keyword) {
  return "🔍 BI 资源搜索 \"" + keyword + "\"（%关键词% 模糊匹配名称/描述）: 3 条\n";
}

const char* const kHTMLRefusal =
    "Error: 全局搜索失败: /api/global-search 返回了前端 HTML 页面，不是 JSON 搜索结果；请确认后端全局搜索 API 路径\n";

// The blank keyword is a space, a tab and a space, so it has to be trimmed before the test for
// emptiness. Limit 0 is the nearest value refused, as is offset -1.
TEST_F(NavigateE2E, GlobalSearchChecksItsInputBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"search", " \t "}, "Error: keyword 不能为空\n"},
      {{"search", "订单", "--limit", "0"}, "Error: --limit 必须大于 0\n"},
      {{"search", "订单", "--limit", "-2"}, "Error: --limit 必须大于 0\n"},
      {{"search", "订单", "--offset", "-1"}, "Error: --offset 不能小于 0\n"},
      {{"search"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"search", "a", "b"}, "Error: accepts 1 arg(s), received 2\n"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  // Nothing clears the log in the loop, so one check at the end covers all the cases.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(NavigateE2E, GlobalSearchSendsTheTrimmedKeywordAndItsPage) {
  auto r = Run({"search", "  订单 ", "--limit", "10", "--offset", "20"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, foundHeader("订单") + kFoundItems);
  auto sent = server_.RequestsTo("POST", "/api/global-search");
  ASSERT_EQ(sent.size(), 1u);
  // Both sides are parsed, so key order and spacing in the body do not matter, but an extra or
  // missing member does.
  EXPECT_EQ(Json::parse(sent[0].body),
            Json::parse(R"({"keyword": "订单", "resourceType": "ALL", "isMobile": false, "limit": 10, "offset": 20})"));

  auto defaults = Run({"search", "订单"});
  ASSERT_EQ(defaults.exitCode, 0) << defaults.err;
  sent = server_.RequestsTo("POST", "/api/global-search");
  ASSERT_EQ(sent.size(), 2u);
  // The log still holds the first search, so the run without flags is the second entry; it shows
  // the defaults, limit 50 and offset 0.
  EXPECT_EQ(Json::parse(sent[1].body)["limit"], 50);
  EXPECT_EQ(Json::parse(sent[1].body)["offset"], 0);
}

// The keyword selects the shape of the fake server's answer. A list and a JSON string holding the
// result must both print the same three items.
TEST_F(NavigateE2E, GlobalSearchReadsEveryShapeOfAnswer) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out, err;
  };
  const Case cases[] = {
      {{"search", "list"}, 0, foundHeader("list") + kFoundItems, ""},
      {{"search", "string"}, 0, foundHeader("string") + kFoundItems, ""},
      // A web page is refused, also raw.
      {{"search", "html"}, 1, "", kHTMLRefusal},
      {{"search", "html", "--raw"}, 1, "", kHTMLRefusal},
      {{"search", "number"}, 1, "", "Error: 解析全局搜索响应失败: 期望 JSON object 或资源分组数组，实际为 float64\n"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }

  // Raw: the body as it came, the content of a JSON string.
  auto raw = Run({"search", "string", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // The string's content is printed, not the quoted string, so parsing once already gives the
  // object with its `response`.
  Json inner = Json::parse(raw.out);
  EXPECT_EQ(raw.out.back(), '\n');
  EXPECT_EQ(inner["response"].size(), 2u);

  auto failed = Run({"search", "fail"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_THAT(failed.err, ::testing::StartsWith("Error: 全局搜索失败: "));
  EXPECT_THAT(failed.err, ::testing::HasSubstr("搜索服务不可用"));
}

TEST_F(NavigateE2E, GlobalSearchNamesTheKindOfAnAnswerItCannotRead) {
  struct Case {
    std::string body;
    std::string kind;
  };
  // Kinds carry Go's type names, so null is `<nil>` and any number is `float64`. The third body is
  // a JSON string whose text is itself a JSON string: after one unwrapping a string is still left,
  // and that is the kind reported.
  const Case cases[] = {{"null", "<nil>"}, {"true", "bool"}, {R"("\"plain text\"")", "string"}, {"-1.5e3", "float64"}};
  for (const Case& c : cases) {
    // Routing the same path again replaces the fixture's answer, so the keyword no longer matters
    // here.
    server_.Route("POST", "/api/global-search", fakebi::JSON(c.body));
    auto r = Run({"search", "x"});
    EXPECT_EQ(r.exitCode, 1) << c.body;
    EXPECT_EQ(r.err, "Error: 解析全局搜索响应失败: 期望 JSON object 或资源分组数组，实际为 " + c.kind + "\n") << c.body;
  }
  server_.Route("POST", "/api/global-search", fakebi::Text("{not json"));
  auto bad = Run({"search", "x"});
  EXPECT_EQ(bad.exitCode, 1);
  // Only the start is compared, because the parser's own detail follows it.
  EXPECT_THAT(bad.err, ::testing::StartsWith("Error: 解析全局搜索响应失败: 无法解析 JSON 响应: "));
}

}  // namespace
}  // namespace tessvar::navigatetest
