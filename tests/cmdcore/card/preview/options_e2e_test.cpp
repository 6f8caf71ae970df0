// The preview driver's refusals of --dynamic-param, --dynamic-field and
// --with-default-filters by card type, end to end, and card ids in paths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/e2e_fixture.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs card preview against metadata routes that fail or name different card types, then checks
// the exit code, the messages and the request log. The base SetUp runs first, so the cards of the
// parent fixture stay installed and cd-zones can be used beside the ones routed here. server_ logs
// the requests of every run in a test, so a test clears the log wherever it counts the requests of
// one part.
class PreviewOptionsE2E : public cardtest::CardParamsE2E {
 protected:
  void SetUp() override {
    cardtest::CardParamsE2E::SetUp();
    server_.Route("GET", "/api/card/cd-gone", fakebi::ErrorBody(500, 500, "元信息服务不可用"));
    server_.Route("GET", "/api/card/cd-text",
                  fakebi::JSON(R"({"response":{"cdType":"TEXT","content":{"text":"你好"}}})"));
    server_.Route("GET", "/api/card/cd-list",
                  fakebi::JSON(R"({"response":{"cdType":"SELECTOR","content":{"selectorType":"LIST"}}})"));
    server_.Route("GET", "/api/card/cd-custom", fakebi::JSON(R"({"response":{"cdType":"CUSTOM"}})"));
  }
};

TEST_F(PreviewOptionsE2E, ChartOnlyOptionsAreRefusedByCardTypeAfterTheMetadataRead) {
  // Only the start of the cause is given here; the message is matched by its beginning, so what
  // follows the status is left open.
  const std::string metaCause = "API 500";
  struct Case {
    const char* card;
    std::vector<std::string> flags;
    std::string error;  // the start of the message
  };
  // Several options are given at once to pin which refusal wins. After a failed read it is
  // --dynamic-field, then --dynamic-param, then --with-default-filters; for a known type that is
  // no chart, the order is the reverse. In the cd-zones pair an unknown field name is reported
  // before the missing page id.
  const Case cases[] = {
      {"cd-gone",
       {"--dynamic-param", "a=1", "--dynamic-field", "维度=区域", "--with-default-filters"},
       "检测卡片类型失败，无法使用 --dynamic-field: " + metaCause},
      {"cd-gone",
       {"--with-default-filters", "--dynamic-param", "a=1"},
       "使用 --dynamic-param 前需要确认卡片类型，但获取卡片元信息失败: " + metaCause},
      {"cd-gone", {"--with-default-filters"}, "使用 --with-default-filters 前需要获取卡片元信息: " + metaCause},
      {"cd-text",
       {"--with-default-filters", "--dynamic-param", "a=1"},
       "--with-default-filters 仅支持图表卡片，当前卡片类型为 TEXT"},
      {"cd-text",
       {"--dynamic-param", "a=1", "--dynamic-field", "维度=区域"},
       "--dynamic-param 仅支持图表卡片，不支持文本卡片"},
      {"cd-text", {"--dynamic-field", "维度=区域"}, "--dynamic-field 仅支持图表卡片，不支持 TEXT 卡片"},
      {"cd-list",
       {"--with-default-filters", "--dynamic-param", "a=1"},
       "--with-default-filters 仅支持图表卡片，当前卡片类型为 SELECTOR"},
      {"cd-list",
       {"--dynamic-param", "a=1", "--dynamic-field", "维度=区域"},
       "--dynamic-param 仅支持图表卡片，当前卡片类型为 SELECTOR"},
      {"cd-list", {"--dynamic-field", "维度=区域"}, "--dynamic-field 仅支持图表卡片，不支持 SELECTOR 卡片"},
      {"cd-custom", {"--dynamic-param", "a=1"}, "--dynamic-param 仅支持图表卡片，当前卡片类型为 CUSTOM"},
      {"cd-zones",
       {"--dynamic-field", "维度=区域", "--with-default-filters"},
       "卡片元信息未提供所属页面；使用 --with-default-filters 时请同时传 --page-id <pgId>"},
      {"cd-zones",
       {"--dynamic-field", "维度=无此字段", "--with-default-filters"},
       "--dynamic-field 字段 \"无此字段\" 不属于动态维度"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Without this the log would still hold the GET of the case before, and the one-line
    // comparison below would fail.
    server_.ClearRequests();
    testutil::RunResult r = Preview(c.card, c.flags);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, StartsWith("Error: " + c.error));
    EXPECT_EQ(r.out, "");
    // The single GET shows that the refusal comes after the metadata read and before any data
    // request.
    EXPECT_EQ(RequestLines(), std::vector<std::string>{std::string("GET /api/card/") + c.card});
  }

  // Without those options a failed metadata read previews a chart card.
  server_.Route("POST", "/api/card/cd-gone/data",
                fakebi::JSON(R"({"chartMain":{"column":{"values":[[{"title":"v"}]]},"data":[[{"v":7}]],"count":1}})"));
  testutil::RunResult chart = Preview("cd-gone", {"-f", "csv", "-v"});
  ASSERT_EQ(chart.exitCode, 0) << chart.err;
  // The body carries chartMain at its top level, without the response wrapper, and still gives the
  // header and its one row.
  EXPECT_EQ(chart.out, "v\n7\n");
  EXPECT_THAT(chart.err, HasSubstr("检测卡片类型失败: API 500"));
  EXPECT_THAT(chart.err, HasSubstr("，默认使用 CHART\n"));
}

TEST_F(PreviewOptionsE2E, CardIDsTravelAsOnePathSegment) {
  // The route is written with the plain slash, while target keeps the path as it was sent, so the
  // escape can be checked there.
  server_.Route("GET", "/api/card/a/b", fakebi::JSON(R"({"response":{"cdType":"CHART"}})"));
  server_.Route("POST", "/api/card/a/b/data",
                fakebi::JSON(R"({"chartMain":{"column":{"values":[[{"title":"v"}]]},"data":[[{"v":1}]],"count":1}})"));
  testutil::RunResult r = Preview("a/b", {"-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "v\n1\n");
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/card/a%2Fb");
  EXPECT_EQ(sent[1].target, "/api/card/a%2Fb/data");

  // The count of zero at the end covers both runs with the id "..".
  server_.ClearRequests();
  testutil::RunResult dots = Preview("..", {"-f", "csv"});
  EXPECT_EQ(dots.exitCode, 1);
  EXPECT_EQ(dots.err, "Error: 获取卡片数据失败: 无效的资源 ID: \"..\"\n");
  // The same bad id fails at another step: this option needs the card type, so the metadata error
  // ends the run, while the plain preview goes on and fails at the data.
  testutil::RunResult dotsParam = Preview("..", {"--dynamic-param", "a=1"});
  EXPECT_EQ(dotsParam.exitCode, 1);
  EXPECT_EQ(dotsParam.err,
            "Error: 使用 --dynamic-param 前需要确认卡片类型，但获取卡片元信息失败: 无效的资源 ID: \"..\"\n");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
}  // namespace tessvar
