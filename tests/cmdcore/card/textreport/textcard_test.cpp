/*
 * Checks text card previews from the helper functions up to the framed and raw output, with a fake
 * transport in place of the server. A card's entity map names the cards behind its macros; their
 * ids go out in one batch request, the reply becomes a map from id to text, and these texts
 * replace the macro ranges in the blocks. The helper tests fix each step on hand-written JSON, and
 * the preview tests compare printed output and recorded requests. An answer has to be registered
 * with the transport before the preview that asks for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/card/textreport/textcard.h"
#include "cmdcore/card/textreport/textcard_internal.h"
#include "cmdcore/fake_transport.h"
#include "cmdcore/status_error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {
namespace {

using ::testing::ElementsAre;
using testing::FakeRuntime;
using ::testing::IsEmpty;
using Json = support::Json;
using StringMap = std::map<std::string, std::string>;

Json JText(const char* text) { return Json::parse(text); }

// Method and path together are the key under which the fake transport is given its answer.
const char* kBatch = "POST /api/card/data/batch";

// A batch reply giving each card its first series value.
std::string batchReply(const std::vector<std::pair<std::string, Json>>& values) {
  // The values are a list of pairs and not a map, so that a test can name a card twice and control
  // which result comes last.
  Json results = Json::array();
  for (const auto& [id, value] : values) {
    results.push_back({{"cdId", id}, {"data", {{"chartMain", {{"series", Json::array({{{"value", value}}})}}}}}});
  }
  return support::WriteJson(Json{{"response", results}});
}

// A text card: a KPI sentence with two macros (k1 twice over entity keys 0
// and 2, k2 once) and a plain second paragraph.
Json macroContent() {
  // In the first block X is character 5 and Y character 12, with the ranges listed in reverse.
  // Entities 3 to 5 hold an empty id, a number and a plain string; they must be skipped and never
  // reach the batch request.
  return JText(R"({
    "text": "plain fallback",
    "body": {
      "blocks": [
        {"text": "销售额为 X 元，订单 Y 笔", "entityRanges": [
          {"key": 1, "offset": 12, "length": 1},
          {"key": 0, "offset": 5, "length": 1}
        ]},
        {"text": "第二段", "entityRanges": []}
      ],
      "entityMap": {
        "0": {"type": "MACRO", "data": {"id": "k1"}},
        "1": {"data": {"id": "k2"}},
        "2": {"data": {"id": "k1"}},
        "3": {"data": {"id": ""}},
        "4": {"data": {"id": 9}},
        "5": "odd"
      }
    }
  })");
}

TEST(CollectTextCardMacroIDs, OncePerCardSortedOnlyNonEmptyTexts) {
  Json entityMap = JText(R"({"a": {"data": {"id": "zz"}}, "b": {"data": {"id": "Ab"}}, "c": {"data": {"id": "zz"}},
                        "d": {"data": {"id": ""}}, "e": {"data": {"id": null}}, "f": {"data": "x"}, "g": 1})");
  // The order is by bytes, which puts the capital of "Ab" before "zz".
  EXPECT_THAT(collectTextCardMacroIDs(entityMap), ElementsAre("Ab", "zz"));
  // Keys "a" and "c" both stay although they share a card, because ranges refer to the key and not
  // to the card id.
  EXPECT_THAT(textCardEntityCards(entityMap), (StringMap{{"a", "zz"}, {"b", "Ab"}, {"c", "zz"}}));
  EXPECT_THAT(collectTextCardMacroIDs(JText("null")), IsEmpty());
}

TEST(ResolveTextBlocks, ReplacesRangesCountedInCodePoints) {
  // A range is resolved in two steps: its key gives a card id here, and the id gives the text in
  // the map below.
  const StringMap entities{{"0", "k1"}, {"1", "k2"}, {"e", "k3"}};
  const StringMap values{{"k1", "1200"}, {"k2", "35"}, {"k3", "😺"}};
  struct Case {
    const char* name;
    const char* blocks;
    std::string want;
  };
  // In the emoji row the two emoji and the space are characters 0 to 2, so offset 3 is the first
  // X; counted in bytes it would fall inside the first emoji. In the row with two ranges b is at 7
  // in the original text, and inserting 1200 for a must not shift that position. In the last row
  // the number 5 gives no line, while the block without text gives an empty one, hence the final
  // line break.
  std::vector<Case> cases = {
      {"Chinese before the macro",
       R"([{"text": "销售额为 X 元", "entityRanges": [{"key": 0, "offset": 5, "length": 1}]}])", "销售额为 1200 元"},
      {"emoji before the macro", R"([{"text": "😀👍 XX!", "entityRanges": [{"key": "1", "offset": 3, "length": 2}]}])",
       "😀👍 35!"},
      {"two ranges out of order",
       R"([{"text": "A=a, B=b", "entityRanges": [{"key": 1, "offset": 7, "length": 1}, {"key": 0, "offset": 2, "length": 1}]}])",
       "A=1200, B=35"},
      {"unknown card keeps own text, unknown key dropped",
       R"([{"text": "值：甲乙丙", "entityRanges": [{"key": 9, "offset": 2, "length": 1}, {"key": "x", "offset": 3, "length": 2}]}])",
       "值：甲乙丙"},
      {"a value that is multi-byte itself",
       R"([{"text": "猫: ?", "entityRanges": [{"key": "e", "offset": 3, "length": 1}]}])", "猫: 😺"},
      {"fractional offsets are cut",
       R"([{"text": "ab X", "entityRanges": [{"key": 0, "offset": 3.9, "length": 1.2}]}])", "ab 1200"},
      {"missing offset and length count as 0", R"([{"text": "元", "entityRanges": [{"key": 0}]}])", "1200元"},
      {"one line per block object", R"([{"text": "一"}, 5, {"text": "二", "entityRanges": "x"}, {"entityRanges": []}])",
       "一\n二\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveTextBlocks(JText(c.blocks), entities, values), c.want) << c.name;
  }
  EXPECT_EQ(resolveTextBlocks(JText("null"), entities, values), "");
  EXPECT_EQ(resolveTextBlocks(JText("[]"), entities, values), "");
}

// Entity 1 names a card that has no value, so its range keeps the text it covers. This shows what
// a range covers after it is cut to the text.
TEST(ResolveTextBlocks, RangesOutsideTheTextOrOverlappingStayWithinIt) {
  const StringMap entities{{"0", "k1"}, {"1", "none"}};
  const StringMap values{{"k1", "V"}};
  struct Case {
    const char* name;
    const char* ranges;
    std::string want;
  };
  // The text has two characters, so offset 40 becomes 2 and the value is appended. A length of
  // 1e30 does not fit a 64-bit integer and has to be limited before it is used as a count. In the
  // overlap row the first range uses up both characters, so the second finds nothing left to keep.
  std::vector<Case> cases = {
      {"beyond the end appends", R"([{"key": 0, "offset": 40, "length": 3}])", "文本V"},
      {"beyond the end without value adds nothing", R"([{"key": 1, "offset": 40, "length": 3}])", "文本"},
      {"length past the end", R"([{"key": 1, "offset": 1, "length": 1e30}])", "文本"},
      {"negative length covers nothing", R"([{"key": 0, "offset": 1, "length": -5}])", "文V本"},
      {"negative offset starts at the beginning", R"([{"key": 0, "offset": -3, "length": 1}])", "V本"},
      {"overlap does not repeat text",
       R"([{"key": 0, "offset": 0, "length": 2}, {"key": 1, "offset": 1, "length": 1}])", "V"},
  };
  for (const Case& c : cases) {
    std::string blocks = std::string(R"([{"text": "文本", "entityRanges": )") + c.ranges + "}]";
    EXPECT_EQ(resolveTextBlocks(Json::parse(blocks), entities, values), c.want) << c.name;
  }
}

TEST(ParseBatchCardValues, ReadsTheFirstSeriesValueOfEachCard) {
  // Numbers take their short form, so 1200 stays as it is while 1000000 becomes 1e+06. Card "a"
  // comes twice on purpose.
  auto values = parseBatchCardValues(batchReply({{"a", 1200}, {"b", 1000000}, {"c", "文本"}, {"a", 0.5}, {"d", true}}));
  ASSERT_TRUE(values.ok()) << values.error().Message();
  // Default text forms of decoded values; the later result for "a" wins.
  EXPECT_EQ(*values, (StringMap{{"a", "0.5"}, {"b", "1e+06"}, {"c", "文本"}, {"d", "true"}}));

  // The Json constructor makes a string here, so the reply is JSON text packed in a JSON string,
  // with a second "response" inside the first. Both layers have to be opened. A null value counts
  // as present and prints as <nil>.
  auto nested = parseBatchCardValues(support::WriteJson(
      Json(R"({"response": {"response": [{"cdId": "n", "data": {"chartMain": {"series": [{"value": null}]}}}]}})")));
  ASSERT_TRUE(nested.ok()) << nested.error().Message();
  EXPECT_EQ(*nested, (StringMap{{"n", "<nil>"}}));

  // Each entry lacks something different: a non-empty id, a series element, an object in the
  // series, a "value" key, an id that is a string, and an object at all. One bad entry must not
  // fail the whole reply.
  auto skipped = parseBatchCardValues(R"({"response": [
      {"cdId": "", "data": {"chartMain": {"series": [{"value": 1}]}}},
      {"cdId": "s1", "data": {"chartMain": {"series": []}}},
      {"cdId": "s2", "data": {"chartMain": {"series": [1]}}},
      {"cdId": "s3", "data": {"chartMain": {"series": [{"name": "x"}]}}},
      {"cdId": 4, "data": {"chartMain": {"series": [{"value": 1}]}}},
      "x"]})");
  ASSERT_TRUE(skipped.ok());
  EXPECT_THAT(*skipped, IsEmpty());

  // A reply without a result list is valid and just has no values, unlike the top-level array
  // below, which is an error.
  for (const char* none : {R"({"response": "x"})", R"({})", "null"}) {
    auto empty = parseBatchCardValues(none);
    ASSERT_TRUE(empty.ok()) << none;
    EXPECT_THAT(*empty, IsEmpty()) << none;
  }
  auto bad = parseBatchCardValues("[]");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "无法解析 JSON 响应");
}

TEST(PreviewTextCard, AsksOnceForEveryReferencedCardAndPrintsTheFrame) {
  FakeRuntime f;
  f.transport->answer(kBatch, batchReply({{"k1", 1200}, {"k2", 1000000}}));
  ASSERT_TRUE(previewTextCard(f.runtime("table"), "cd9", macroContent()).ok());

  auto calls = f.transport->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].path, "/api/card/data/batch");
  // k1 stands behind two entities but is asked for once.
  EXPECT_EQ(calls[0].body, R"({"cdIds":["k1","k2"]})");
  EXPECT_THAT(calls[0].headers, IsEmpty());
  EXPECT_EQ(f.out.str(), "--- TEXT card: cd9 ---\n\n销售额为 1200 元，订单 1e+06 笔\n第二段\n");
  EXPECT_EQ(f.err.str(), "");
}

TEST(PreviewTextCard, JsonFormatPrintsOneRowWithTheContentColumn) {
  // The format name is matched without regard to case.
  for (const char* format : {"json", "JSON"}) {
    FakeRuntime f;
    f.transport->answer(kBatch, batchReply({{"k1", 7}}));
    ASSERT_TRUE(previewTextCard(f.runtime(format), "cd9", macroContent()).ok());
    auto printed = support::ParseJson(f.out.str());
    ASSERT_TRUE(printed.ok()) << f.out.str();
    // Both paragraphs share one row, joined by a line break inside the value. No value came for
    // k2, so its Y stays.
    EXPECT_EQ(*printed, (Json::array({{{"content", "销售额为 7 元，订单 Y 笔\n第二段"}}})));
  }
}

TEST(PreviewTextCard, AFailedBatchReadGoesOnWithTheMacrosOwnText) {
  const std::string want = "--- TEXT card: cd9 ---\n\n销售额为 X 元，订单 Y 笔\n第二段\n";
  // The flag may change the error stream only; the printed card is the same in both passes.
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose);
    FakeRuntime f;
    f.transport->answer(kBatch, support::MakeError<StatusError>(500, "API 500 Internal Server Error", 0));
    ASSERT_TRUE(previewTextCard(f.runtime("", false, verbose), "cd9", macroContent()).ok());
    EXPECT_EQ(f.out.str(), want);
    EXPECT_EQ(f.err.str(), verbose ? "警告: 批量获取卡片数据失败: API 500 Internal Server Error\n" : "");
  }
  // A reply that arrives but cannot be parsed is handled like a failed request: a warning, and the
  // macros' own text.
  FakeRuntime garbled;
  garbled.transport->answer(kBatch, "<html>");
  ASSERT_TRUE(previewTextCard(garbled.runtime("", false, true), "cd9", macroContent()).ok());
  EXPECT_EQ(garbled.out.str(), want);
  EXPECT_EQ(garbled.err.str(), "警告: 批量获取卡片数据失败: 无法解析 JSON 响应\n");
}

TEST(PreviewTextCard, WithoutMacrosNoRequestAndPlainTextFallback) {
  struct Case {
    const char* name;
    const char* content;
    std::string want;
  };
  // Block text wins over the plain "text" field, which is used only when the blocks give nothing.
  // The last row has a range whose entity names no card, so there is no id to ask for and X stays.
  std::vector<Case> cases = {
      {"blocks without ranges", R"({"text": "t", "body": {"blocks": [{"text": "一"}, {"text": "二"}]}})", "一\n二"},
      {"empty blocks, plain text", R"({"text": "纯文本", "body": {"blocks": []}})", "纯文本"},
      {"no body, no text", R"({})", ""},
      {"ranges but no entity cards",
       R"({"body": {"blocks": [{"text": "a X", "entityRanges": [{"key": 0, "offset": 2, "length": 1}]}],
                                        "entityMap": {"0": {"data": {}}}}})",
       "a X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime f;
    ASSERT_TRUE(previewTextCard(f.runtime(), "t1", JText(c.content)).ok());
    EXPECT_EQ(f.out.str(), "--- TEXT card: t1 ---\n\n" + c.want + "\n");
    EXPECT_THAT(f.transport->calls(), IsEmpty());
  }
}

TEST(PreviewTextCard, MissingContentFails) {
  FakeRuntime f;
  // A default Json is null and counts as missing content. An empty object does not: it prints an
  // empty frame.
  support::Error err = previewTextCard(f.runtime(), "t1", Json());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "文本卡片内容为空");
  EXPECT_EQ(f.out.str(), "");
}

TEST(PreviewTextCardRaw, PrintsTheBatchReplyAsItCame) {
  // The uneven spacing and the 1.50 would not survive parsing and writing, so they show that the
  // reply is passed through as text.
  const std::string reply = R"({"response":[{"cdId":"k1","data":{"chartMain":{"series":[{"value":1}]}}}], "x": 1.50})";
  for (bool asString : {false, true}) {
    SCOPED_TRACE(asString);
    FakeRuntime f;
    // In the second pass the reply is wrapped in a JSON string, and the output must be the text
    // inside it, without quotes or escapes.
    f.transport->answer(kBatch, asString ? support::WriteJson(Json(reply)) : reply);
    ASSERT_TRUE(previewTextCardRaw(f.runtime(), "cd9", macroContent()).ok());
    EXPECT_EQ(f.out.str(), reply + "\n");
    ASSERT_EQ(f.transport->calls().size(), 1u);
    EXPECT_EQ(f.transport->calls()[0].body, R"({"cdIds":["k1","k2"]})");
  }
}

TEST(PreviewTextCardRaw, WithoutMacrosPrintsTheContentIndented) {
  FakeRuntime f;
  ASSERT_TRUE(previewTextCardRaw(f.runtime(), "t1", JText(R"({"text": "a<b", "body": {"blocks": []}})")).ok());
  EXPECT_EQ(f.out.str(), "{\n  \"body\": {\n    \"blocks\": []\n  },\n  \"text\": \"a\\u003cb\"\n}\n");

  FakeRuntime none;
  // Null content is printed as null here, whereas the framed preview refuses it.
  ASSERT_TRUE(previewTextCardRaw(none.runtime(), "t1", Json()).ok());
  EXPECT_EQ(none.out.str(), "null\n");
  EXPECT_THAT(f.transport->calls(), IsEmpty());
  EXPECT_THAT(none.transport->calls(), IsEmpty());
}

TEST(PreviewTextCardRaw, ABatchFailureEndsTheCommand) {
  FakeRuntime f;
  f.transport->answer(kBatch, support::MakeError<StatusError>(403, "API 403 Forbidden", 0));
  // Unlike the framed preview, the raw one has no other text to show, so the error is returned.
  support::Error err = previewTextCardRaw(f.runtime(), "cd9", macroContent());
  ASSERT_TRUE(err);
  // The error must keep its concrete type, so that a caller can still read the status code from
  // it.
  const StatusError* status = support::As<StatusError>(err);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code, 403);
  EXPECT_EQ(f.out.str(), "");
}

}  // namespace
}  // namespace tessvar::cmdcore::card
