// Text cards and card column filters through the real binary against the
// fake BI server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "commands/signed_in_server.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Json = support::Json;
using testutil::RunOptions;
using testutil::RunResult;

// Offsets count characters, not bytes: in the block text X is at 7 and Y at 14. The ranges are
// listed back to front, and entities 0 and 2 name the same card, so three entities lead to two
// ids. The top-level "text" must not appear while blocks exist.
const char* kTextCard = R"({"response": {"cdId": "cd-text", "cdType": "TEXT", "name": "概览", "content": {
  "text": "ignored",
  "body": {
    "blocks": [{"text": "本月销售额 ¥X 元，同比 Y", "entityRanges": [
      {"key": 1, "offset": 14, "length": 1}, {"key": 0, "offset": 7, "length": 1}]}],
    "entityMap": {"0": {"data": {"id": "cd-sales"}}, "1": {"data": {"id": "cd-yoy"}}, "2": {"data": {"id": "cd-sales"}}}
  }}}})";

// One value is a number and one a string: 2500000 is printed in its short form 2.5e+06, while
// "12%" is taken over as it is.
const char* kBatchReply = R"({"response": [
  {"cdId": "cd-sales", "data": {"chartMain": {"series": [{"value": 2500000}]}}},
  {"cdId": "cd-yoy", "data": {"chartMain": {"series": [{"value": "12%"}]}}}]})";

// The column can be addressed as 城市 or by its alias 所在城市, both leading to f_city. Other names need
// the dataset ds-1.
const char* kChartCard = R"({"response": {"cdId": "cd-chart", "cdType": "CHART", "name": "订单", "content": {
  "dsInfo": {"dsId": "ds-1", "columns": [{"name": "城市", "fdId": "f_city", "fdType": "STRING"}]},
  "chartMain": {"zoneData": {"x": [{"name": "城市", "alias": "所在城市", "fdId": "f_city", "fdType": "STRING"}]}}
}}})";

// Registers the two cards only. Each test adds the batch, dataset or data route it needs, as the
// replies differ between tests.
class CardExtraE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    server_.Route("GET", "/api/card/cd-text", fakebi::JSON(kTextCard));
    server_.Route("GET", "/api/card/cd-chart", fakebi::JSON(kChartCard));
  }
};

TEST_F(CardExtraE2E, TextCardShowsTheBatchValuesInPlaceOfItsMacros) {
  server_.Route("POST", "/api/card/data/batch", fakebi::JSON(kBatchReply));

  RunResult text = Run({"card", "preview", "cd-text"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "--- TEXT card: cd-text ---\n\n本月销售额 ¥2.5e+06 元，同比 12%\n");
  auto batch = server_.RequestsTo("POST", "/api/card/data/batch");
  // Counted before the next previews, which send batch requests of their own.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].body, R"({"cdIds":["cd-sales","cd-yoy"]})");

  RunResult json = Run({"card", "preview", "cd-text", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto rows = support::ParseJson(json.out);
  ASSERT_TRUE(rows.ok()) << json.out;
  EXPECT_EQ(*rows, (Json::array({{{"content", "本月销售额 ¥2.5e+06 元，同比 12%"}}})));

  // Raw output is the server's reply with its line breaks intact, plus one newline; no macro is
  // resolved.
  RunResult raw = Run({"card", "preview", "cd-text", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, std::string(kBatchReply) + "\n");
}

// A failed batch read costs the text preview only its values: the macros' own text stays and the
// exit code is 0. The cause is shown with --verbose alone.
TEST_F(CardExtraE2E, TextCardWithoutBatchValuesKeepsTheMacroText) {
  server_.Route("POST", "/api/card/data/batch", fakebi::JSON(R"({"error": {"status": 1, "message": "boom"}})", 500));
  RunResult quiet = Run({"card", "preview", "cd-text"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "--- TEXT card: cd-text ---\n\n本月销售额 ¥X 元，同比 Y\n");
  EXPECT_THAT(quiet.err, Not(HasSubstr("批量获取卡片数据失败")));

  RunResult verbose = Run({"card", "preview", "cd-text", "--verbose"});
  ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_THAT(verbose.err, HasSubstr("警告: 批量获取卡片数据失败: "));

  // Raw output consists of the batch reply itself, so there is nothing to fall back on and the
  // failure ends the command.
  RunResult raw = Run({"card", "preview", "cd-text", "--raw"});
  EXPECT_EQ(raw.exitCode, 1);
  EXPECT_THAT(raw.err, HasSubstr("500"));
}

// The first filter is resolved by the card's alias, the second only by the dataset, and both must
// end up in one request.
TEST_F(CardExtraE2E, ChartFilterOnADatasetColumnReadsTheDatasetOnce) {
  server_.Route("GET", "/api/data-source/ds-1",
                fakebi::JSON(R"({"response": {"columns": [{"name": "渠道", "fdId": "f_ch", "fdType": "STRING"}]}})"));
  server_.Route("POST", "/api/card/cd-chart/data", fakebi::JSON(R"({"response": {}})"));

  RunResult r = Run(
      {"card", "preview", "cd-chart", "--filter", "所在城市 IN 北京,上海", "--filter", "渠道 EQ 线上", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(server_.RequestsTo("GET", "/api/data-source/ds-1").size(), 1u);
  auto data = server_.RequestsTo("POST", "/api/card/cd-chart/data");
  // Only the first data request is examined; how many follow is left open.
  ASSERT_FALSE(data.empty());
  auto body = support::ParseJson(data[0].body);
  ASSERT_TRUE(body.ok()) << data[0].body;
  // Filters keep the order of the flags and the name the user typed, here the alias. IN splits its
  // value at the comma, and EQ also sends a list, with one element.
  EXPECT_EQ((*body)["filters"], Json::parse(R"([
    {"name": "所在城市", "fdType": "STRING", "filterType": "IN", "filterValue": ["北京", "上海"], "fdId": "f_city"},
    {"name": "渠道", "fdType": "STRING", "filterType": "EQ", "filterValue": ["线上"], "fdId": "f_ch"}])"));
}

TEST_F(CardExtraE2E, ChartFilterOnCardColumnsOnlyAsksNoDatasetAndUnknownColumnsFail) {
  server_.Route("POST", "/api/card/cd-chart/data", fakebi::JSON(R"({"response": {}})"));
  RunResult known = Run({"card", "preview", "cd-chart", "--filter", "城市 EQ 北京"});
  ASSERT_EQ(known.exitCode, 0) << known.err;
  // A name found on the card must not cost a dataset request.
  EXPECT_THAT(server_.RequestsTo("GET", "/api/data-source/ds-1"), IsEmpty());

  server_.Route("GET", "/api/data-source/ds-1", fakebi::JSON(R"({"columns": []})"));
  // The unresolved names are collected into one message, "a, b", instead of stopping at the first.
  RunResult unknown = Run({"card", "preview", "cd-chart", "--filter", "a EQ 1", "--filter", "b EQ 2"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, HasSubstr("无法解析筛选字段 \"a, b\"：卡片与数据集元数据均缺少 fdId"));
}

}  // namespace
}  // namespace tessvar
