// Card metadata, request bodies and the paged chart read, over an
// in-process transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "cmdcore/card/data/data.h"
#include "cmdcore/fake_transport.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {
namespace {

using support::Json;
using testing::Call;
using testing::FakeTransport;
using ::testing::HasSubstr;
using testing::ParseJsonOrFail;
using testing::RuntimeOver;
using ::testing::StartsWith;

// Each reply is reduced to a card type and a dataset id. METRIC_CHART folds into CHART, a
// selector's selectorType decides between the two selector types, and a CUSTOM card becomes
// COMPLEX_REPORT_PRO only when both its sub-type and props.version match. Text cards and complex
// reports give an empty dataset id even if the reply names one, and so does an id that is no
// string.
TEST(CardMeta, TypeAndDatasetFollowTheCardReply) {
  struct Case {
    const char* name;
    const char* reply;
    const char* type;
    const char* dsID;
  };
  const Case cases[] = {
      {"chart", R"({"cdType":"CHART","content":{"dsInfo":{"dsId":"ds1"}}})", "CHART", "ds1"},
      {"metric chart keeps its dataset", R"({"cdType":"METRIC_CHART","content":{"dsInfo":{"dsId":"ds2"}}})", "CHART",
       "ds2"},
      {"selector", R"({"cdType":"SELECTOR","content":{"selectorType":"LIST","dsInfo":{"dsId":"d"}}})", "SELECTOR", "d"},
      {"tree selector", R"({"cdType":"SELECTOR","content":{"selectorType":"TREE"}})", "TREE_SELECTOR", ""},
      {"tree selector long name", R"({"cdType":"SELECTOR","content":{"selectorType":"TREE_SELECTOR"}})",
       "TREE_SELECTOR", ""},
      {"selector without content", R"({"cdType":"SELECTOR"})", "SELECTOR", ""},
      {"text has no dataset", R"({"cdType":"TEXT","content":{"dsInfo":{"dsId":"x"}}})", "TEXT", ""},
      {"complex report, content sub-type wins",
       R"({"cdType":"CUSTOM","subType":"OTHER","content":{"subType":"COMPLEX_REPORT","props":{"version":"COMPLEX_REPORT_PRO"},"dsInfo":{"dsId":"x"}}})",
       "COMPLEX_REPORT_PRO", ""},
      {"reply sub-type when the content has none",
       R"({"cdType":"CUSTOM","subType":"COMPLEX_REPORT","content":{"props":{"version":"COMPLEX_REPORT_PRO"}}})",
       "COMPLEX_REPORT_PRO", ""},
      {"custom that is no complex report",
       R"({"cdType":"CUSTOM","content":{"subType":"COMPLEX_REPORT","props":{"version":"V1"},"dsInfo":{"dsId":"c"}}})",
       "CUSTOM", "c"},
      {"no type", R"({"content":{"dsInfo":{"dsId":"z"}}})", "", "z"},
      {"dataset id of the wrong kind", R"({"cdType":"CHART","content":{"dsInfo":{"dsId":7}}})", "CHART", ""},
      {"response wrapper", R"({"response":{"cdType":"METRIC_CHART","content":{"dsInfo":{"dsId":"w"}}}})", "CHART", "w"},
  };
  // The case name is the only hint to the failing row, since the checks carry on through the whole
  // table.
  for (const Case& c : cases) {
    cardMeta m = parseCardMeta(ParseJsonOrFail(c.reply));
    EXPECT_EQ(m.cardType, c.type) << c.name;
    EXPECT_EQ(m.dsID, c.dsID) << c.name;
  }
}

// From pgIds the empty string, the number and the null are dropped, while the repeated "p1" stays
// twice: the list is filtered but not made unique.
TEST(CardMeta, NamePagesAndContent) {
  cardMeta m = parseCardMeta(ParseJsonOrFail(
      R"({"cdType":"CHART","name":"销售","pgId":"p0","pgIds":["","p1",3,"p1",null],"content":{"a":1}})"));
  EXPECT_EQ(m.name, "销售");
  EXPECT_EQ(m.pgID, "p0");
  EXPECT_EQ(m.pgIDs, (std::vector<std::string>{"p1", "p1"}));
  ASSERT_TRUE(m.content.has_value());
  EXPECT_EQ(*m.content, ParseJsonOrFail(R"({"a":1})"));

  cardMeta bare = parseCardMeta(ParseJsonOrFail(R"({"cdType":"CHART","name":5,"content":"text"})"));
  EXPECT_EQ(bare.name, "");
  EXPECT_FALSE(bare.content.has_value()) << "a content that is no object counts as absent";
}

// Record and error come back together. On failure the record is still usable, with type CHART, no
// dataset and no content, so a caller may go on as for a chart.
TEST(CardMeta, FailedReadGivesAChartRecordAndTheError) {
  auto t = std::make_shared<FakeTransport>(
      [](const Call&) -> support::Result<std::string> { return support::NewError("API 500 boom"); });
  auto [meta, err] = getCardMeta(RuntimeOver(t), "c1");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "API 500 boom");
  EXPECT_EQ(meta.cardType, "CHART");
  EXPECT_EQ(meta.dsID, "");
  EXPECT_FALSE(meta.content.has_value());

  // "[1]" is valid JSON but no object, and gets the same parse error as an unreadable reply would
  // be expected to give a caller: the record again falls back to CHART.
  auto notJson =
      std::make_shared<FakeTransport>([](const Call&) -> support::Result<std::string> { return std::string("[1]"); });
  auto [meta2, err2] = getCardMeta(RuntimeOver(notJson), "c1");
  EXPECT_EQ(err2.Message(), "无法解析 JSON 响应");
  EXPECT_EQ(meta2.cardType, "CHART");
}

// A slash or question mark in an id must not split the path or start a query, so both are
// percent-encoded. Encoding can't help with "", "." and "..", which mean something as path
// segments, so these are refused before a request goes out.
TEST(CardMeta, IdsAreOnePathSegment) {
  auto t =
      std::make_shared<FakeTransport>([](const Call&) -> support::Result<std::string> { return std::string("{}"); });
  Runtime rt = RuntimeOver(t);
  ASSERT_TRUE(fetchCardInfo(rt, "a/b?x").ok());
  ASSERT_EQ(t->calls().size(), 1u);
  EXPECT_EQ(t->calls()[0].path, "/api/card/a%2Fb%3Fx");
  for (const char* bad : {"", ".", ".."}) {
    auto r = fetchCardInfo(rt, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_THAT(r.error().Message(), HasSubstr("无效的资源 ID")) << bad;
  }
  auto sel = getSelectorData(rt, "/api/selector/", "..", 0, {});
  EXPECT_FALSE(sel.ok());
  // The count is still 1 from the first fetch, which covers the three refused card ids and the
  // refused selector id together.
  EXPECT_EQ(t->calls().size(), 1u) << "refused ids send nothing";
}

// Bodies are compared as text, so the order of members counts, down to the nested objects: "dpId"
// was given first but is written after "defaultValue". Zero or negative offset and limit leave the
// member out altogether instead of sending it.
TEST(CardRequestBodies, MembersInNameOrderAndOnlyWhenSent) {
  EXPECT_EQ(chartDataRequestBody(0, 0, {}), R"({"view":"GRID"})");
  EXPECT_EQ(chartDataRequestBody(-5, -1, {}), R"({"view":"GRID"})");
  cardDataRequest req;
  req.filters = {ParseJsonOrFail(R"({"name":"金额","filterType":"GT","filterValue":["100"]})")};
  req.dynamicParams = {ParseJsonOrFail(R"({"dpId":"p1","defaultValue":"2"})")};
  req.dynamicFields = {{"dz1", "k1", "c9"}};
  EXPECT_EQ(chartDataRequestBody(1000, 500, req),
            R"({"dynamicFieldFilters":[{"dzId":"dz1","key":"k1","sourceCdId":"c9"}],)"
            R"("dynamicParams":[{"defaultValue":"2","dpId":"p1"}],)"
            R"("filters":[{"filterType":"GT","filterValue":["100"],"name":"金额"}],)"
            R"("limit":500,"offset":1000,"view":"GRID"})");
  // A selector body has no "view" member, so with no limit and no filters it is an empty object.
  EXPECT_EQ(selectorDataRequestBody(0, {}), "{}");
  EXPECT_EQ(selectorDataRequestBody(30, req.filters),
            R"({"filters":[{"filterType":"GT","filterValue":["100"],"name":"金额"}],"limit":30})");
}

// A chart card with `rows` rows, answering each page request from its
// offset and limit. The reply members are switched on and off per test.
struct ChartServer {
  // Size of the whole card, not of one page. The pages are cut from it by offset and limit.
  int64_t rows = 0;
  // Off, the reply has no "count", and the pager has to judge by hasMoreData or by how full a page
  // is.
  bool sendCount = true;
  bool sendMore = true;
  // Puts chartMain under "response" and adds a "status" beside it, so a test can see whether the
  // outer object survives merging.
  bool wrap = false;
  bool withRowValues = false;
  // Answer for the page at this offset instead of the card's rows.
  std::optional<std::pair<int64_t, std::string>> replaceAt{};

  // The answer depends on the request and these settings alone, so a copy held by the transport
  // serves pages the same way in any order.
  support::Result<std::string> operator()(const Call& c) const {
    Json req = ParseJsonOrFail(c.body);
    // A request for the first page leaves the offset out, which has to read as 0 here.
    int64_t offset = req.value("offset", int64_t{0});
    int64_t limit = req.value("limit", int64_t{0});
    // Checked before rows are built, so the replacement text goes out exactly as given, even if it
    // is no JSON. Offset 0 stands for the first page.
    if (replaceAt && replaceAt->first == offset) return replaceAt->second;
    // With 2300 rows, offset 2000 and limit 500 give min(2300, 2500) = 2300, a short page of 300
    // rows. Without a limit all rows from the offset on are sent.
    int64_t end = limit > 0 ? std::min(rows, offset + limit) : rows;
    Json data = Json::array();
    Json values = Json::array();
    // A cell holds its row's index in the whole card, not in the page, so a lost, repeated or
    // misplaced row shows up after merging. An offset at or past the end gives empty lists.
    for (int64_t i = offset; i < end; ++i) {
      data.push_back(Json::array({Json{{"v", i}}}));
      values.push_back(Json::array({Json{{"title", "r" + std::to_string(i)}}}));
    }
    Json chartMain{{"data", data}, {"column", {{"values", Json::array({Json::array({{{"title", "v"}}})})}}}};
    if (withRowValues) chartMain["row"] = Json{{"values", values}, {"meta", Json::array()}};
    // The count is that of the card and is the same on each page.
    if (sendCount) chartMain["count"] = rows;
    // At offset 1000 with limit 1000 of 2300 rows, end is 2000 and more rows are announced. On the
    // next page end reaches 2300 and the flag turns false.
    if (sendMore) chartMain["hasMoreData"] = end < rows;
    Json reply{{"chartMain", chartMain}};
    if (wrap) reply = Json{{"response", reply}, {"status", 0}};
    return support::WriteJson(reply);
  }
};

// Optional members keep "not sent" apart from a sent 0, which plain integers would mix up.
struct PageRequest {
  std::optional<int64_t> offset;
  std::optional<int64_t> limit;
  bool operator==(const PageRequest&) const = default;
};

// Turns the recorded calls into comparable values and checks method and path on the way. These
// checks are tied to card "c1", so tests that use another id can't use this helper.
std::vector<PageRequest> PageRequests(const FakeTransport& t) {
  std::vector<PageRequest> out;
  for (const Call& c : t.calls()) {
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(c.path, "/api/card/c1/data");
    Json b = ParseJsonOrFail(c.body);
    PageRequest p;
    if (b.contains("offset")) p.offset = b["offset"].get<int64_t>();
    if (b.contains("limit")) p.limit = b["limit"].get<int64_t>();
    out.push_back(p);
  }
  return out;
}

// The result refers into the reply passed in, so the parsed document has to outlive it. Tests that
// keep the reference hold the document in a named variable first.
const Json& ChartMainOf(const Json& reply) {
  return reply.contains("response") ? reply["response"]["chartMain"] : reply["chartMain"];
}

// The total of 2500 is split into pages of at most 1000, the last asking for the 500 left. It
// brings only 300 rows, which completes the count of 2300.
TEST(CardPaging, ReadsPagesUntilTheCountAndMergesThem) {
  ChartServer server{.rows = 2300};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 2500, {});
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_EQ(PageRequests(*t), (std::vector<PageRequest>{{std::nullopt, 1000}, {1000, 1000}, {2000, 500}}));
  Json merged = ParseJsonOrFail(*body);
  const Json& cm = ChartMainOf(merged);
  ASSERT_EQ(cm["data"].size(), 2300u);
  for (size_t i = 0; i < cm["data"].size(); ++i) ASSERT_EQ(cm["data"][i][0]["v"], i) << "rows in page order";
  // Offset and limit of the merged reply describe the whole read, not the last page, which was
  // sent with offset 2000 and limit 500.
  EXPECT_EQ(cm["offset"], 0);
  EXPECT_EQ(cm["limit"], 2500);
  EXPECT_EQ(cm["hasMoreData"], false);
  EXPECT_EQ(cm["count"], 2300) << "the first page's count stays";
}

// The same read as above, but rows are passed to a callback page by page and need not pile up in
// the merged reply.
TEST(CardPaging, ASinkTakesEachPageAsItArrives) {
  ChartServer server{.rows = 2300};
  auto t = std::make_shared<FakeTransport>(server);
  std::vector<Json> seen;  // the first value of every row handed over, per call
  auto reply = getCardDataRowsDecoded(RuntimeOver(t), "c1", 2500, {}, [&](Json& chartMain) {
    Json firsts = Json::array();
    for (const Json& row : chartMain["data"]) firsts.push_back(row[0]["v"]);
    seen.push_back(firsts);
    // Emptying the list is how this sink takes the rows. The object is passed by reference, so the
    // change reaches the reply that is returned in the end.
    chartMain["data"] = Json::array();
  });
  ASSERT_TRUE(reply.ok()) << reply.error().Message();
  ASSERT_TRUE(reply->decoded.has_value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].size(), 1000u);
  EXPECT_EQ(seen[1].size(), 1000u);
  // The size must be certain before index 299 is read below.
  ASSERT_EQ(seen[2].size(), 300u);
  EXPECT_EQ(seen[1][0], 1000) << "a taken page is not handed over again";
  EXPECT_EQ(seen[2][299], 2299);
  const Json& cm = ChartMainOf(*reply->decoded);
  EXPECT_TRUE(cm["data"].empty()) << "rows taken by the sink are not kept";
  EXPECT_EQ(cm["limit"], 2500);
  EXPECT_EQ(cm["hasMoreData"], false);
  EXPECT_EQ(cm["count"], 2300);
}

// The total is reached after one full page, so paging ends although 5000 rows exist. The merged
// hasMoreData tells the caller that the rest was left out.
TEST(CardPaging, StopsAtTheTotalAndReportsMoreRows) {
  ChartServer server{.rows = 5000};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 1000, {});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(t->calls().size(), 1u);
  const Json merged = ParseJsonOrFail(*body);
  EXPECT_EQ(ChartMainOf(merged)["hasMoreData"], true);
  EXPECT_EQ(ChartMainOf(merged)["data"].size(), 1000u);
}

TEST(CardPaging, WithoutCountOrMoreFlagFullPagesKeepGoing) {
  struct Case {
    int64_t rows;
    int64_t total;
    size_t requests;
    size_t merged;
  };
  // Short page stops; an exact multiple needs one empty page; the total stops.
  for (Case c : {Case{2500, 10000, 3, 2500}, Case{2000, 10000, 3, 2000}, Case{5000, 3000, 3, 3000}}) {
    // With both hints off, 2500 rows come as 1000, 1000 and 500, where the short page ends the
    // read. 2000 rows fill two pages exactly, so only a third, empty one shows the end. For 5000
    // rows the total of 3000 ends it after three full pages.
    ChartServer server{.rows = c.rows, .sendCount = false, .sendMore = false};
    auto t = std::make_shared<FakeTransport>(server);
    auto body = getCardDataRows(RuntimeOver(t), "c1", c.total, {});
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(t->calls().size(), c.requests) << c.rows;
    const Json merged = ParseJsonOrFail(*body);
    EXPECT_EQ(ChartMainOf(merged)["data"].size(), c.merged) << c.rows;
    // This holds even for the case with 2000 rows left unread, because no reply said that there
    // are more.
    EXPECT_EQ(ChartMainOf(merged)["hasMoreData"], false) << c.rows;
  }
}

// Ten rows and hasMoreData false settle it without a count, so no second request is spent on
// finding an empty page.
TEST(CardPaging, ShortFirstPageWithoutMoreRowsIsOneRequest) {
  ChartServer server{.rows = 10, .sendCount = false};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 10000, {});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(t->calls().size(), 1u);
}

// Row titles live in a list of their own beside the data, and both lists have to grow together or
// titles would end up beside the wrong numbers. Index 1499 is the last row of the second page,
// which has 500 rows.
TEST(CardPaging, MergesInsideTheResponseWrapperWithRowValues) {
  ChartServer server{.rows = 1500, .wrap = true, .withRowValues = true};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 10000, {});
  ASSERT_TRUE(body.ok());
  Json merged = ParseJsonOrFail(*body);
  ASSERT_TRUE(merged.contains("response"));
  EXPECT_EQ(merged["status"], 0) << "the wrapper of the first page is kept";
  const Json& cm = merged["response"]["chartMain"];
  EXPECT_EQ(cm["data"].size(), 1500u);
  ASSERT_EQ(cm["row"]["values"].size(), 1500u);
  EXPECT_EQ(cm["row"]["values"][1499][0]["title"], "r1499");
  EXPECT_EQ(cm["limit"], 10000);
  // The merge has to go into the wrapped object and must not leave a second chartMain at the top.
  EXPECT_FALSE(merged.contains("chartMain"));
}

// The space before the colon in the error text would be lost if the body were parsed and written
// again, so equality shows that it is passed on untouched.
TEST(CardPaging, FirstPageWithoutChartDataIsTheAnswerAsItCame) {
  const std::string errorBody = R"({"error" : {"message":"无权限"}})";
  ChartServer server{.rows = 10, .replaceAt = std::pair<int64_t, std::string>{0, errorBody}};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 10000, {});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, errorBody);
}

// The same kind of error object that is passed on as a first page is a failure here. The message
// carries the offset and the server's text, and no third page is asked for.
TEST(CardPaging, LaterPageWithoutChartDataFails) {
  ChartServer server{.rows = 2500,
                     .replaceAt = std::pair<int64_t, std::string>{1000, R"({"error":{"message":"超时"}})"}};
  auto t = std::make_shared<FakeTransport>(server);
  auto body = getCardDataRows(RuntimeOver(t), "c1", 10000, {});
  ASSERT_FALSE(body.ok()) << "rows read so far must not pass as the whole answer";
  EXPECT_THAT(body.error().Message(), StartsWith("解析卡片分页响应失败: "));
  EXPECT_THAT(body.error().Message(), HasSubstr("offset=1000"));
  EXPECT_THAT(body.error().Message(), HasSubstr("超时"));
  EXPECT_EQ(t->calls().size(), 2u);
}

// A JSON string that holds an object, plain text and a list all fail even on the first page. Only
// an object without chartMain gets through as the answer.
TEST(CardPaging, PagesThatAreNoObjectFail) {
  for (const char* page : {R"("{\"chartMain\":{}}")", "not json", "[1,2]"}) {
    ChartServer server{.rows = 10, .replaceAt = std::pair<int64_t, std::string>{0, page}};
    auto t = std::make_shared<FakeTransport>(server);
    auto body = getCardDataRows(RuntimeOver(t), "c1", 100, {});
    ASSERT_FALSE(body.ok()) << page;
    EXPECT_THAT(body.error().Message(), StartsWith("解析卡片分页响应失败: ")) << page;
  }
}

TEST(CardPaging, TransportErrorOfALaterPageIsReturnedUnchanged) {
  support::Error boom = support::NewError("API 502 Bad Gateway");
  int n = 0;
  ChartServer server{.rows = 3000};
  auto t = std::make_shared<FakeTransport>([&](const Call& c) -> support::Result<std::string> {
    // The first page is served normally and the second fails, so the error arrives when rows have
    // already been merged.
    if (++n == 2) return boom;
    return server(c);
  });
  auto body = getCardDataRows(RuntimeOver(t), "c1", 10000, {});
  ASSERT_FALSE(body.ok());
  // The whole error is compared, not just its text, so the paging must not wrap it or add a prefix
  // as it does for unreadable pages.
  EXPECT_TRUE(body.error() == boom);
}

// 1e300 has no int64_t value, and a plain cast of it is undefined in C++. The read must still
// succeed and report more rows, as one row is far below that count.
TEST(CardPaging, HugeCountsAreClamped) {
  auto t = std::make_shared<FakeTransport>([](const Call&) -> support::Result<std::string> {
    return std::string(R"({"chartMain":{"data":[[{"v":1}]],"count":1e300}})");
  });
  auto body = getCardDataRows(RuntimeOver(t), "c1", 100, {});
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(ChartMainOf(ParseJsonOrFail(*body))["hasMoreData"], true);
}

// Neither side has a list for "data", one being text and the other absent, so the merged member
// becomes null. The row values are lists on both sides and join to 1, 2, 3. A reply without
// chartMain is left as it is.
TEST(CardPaging, AppendWithoutListsWritesNull) {
  Json merged = ParseJsonOrFail(R"({"chartMain":{"data":"x","row":{"values":[1]}}})");
  appendCardChartPage(merged, ParseJsonOrFail(R"({"chartMain":{"row":{"values":[2,3]}}})"));
  EXPECT_EQ(merged, ParseJsonOrFail(R"({"chartMain":{"data":null,"row":{"values":[1,2,3]}}})"));
  Json untouched = ParseJsonOrFail(R"({"other":1})");
  appendCardChartPage(untouched, ParseJsonOrFail(R"({"chartMain":{"data":[1]}})"));
  EXPECT_EQ(untouched, ParseJsonOrFail(R"({"other":1})"));
}

// The type picks the endpoint, and a type that is no selector, such as PIVOT, goes to the card
// one. A limit of 0 is not sent.
TEST(CardDataByType, PathsAndLimitsPerType) {
  auto t = std::make_shared<FakeTransport>([](const Call&) -> support::Result<std::string> {
    return std::string(R"({"chartMain":{"data":[],"count":0}})");
  });
  Runtime rt = RuntimeOver(t);
  cardDataRequest req;
  req.filters = {ParseJsonOrFail(R"({"name":"a"})")};
  req.dynamicParams = {ParseJsonOrFail(R"({"dpId":"p"})")};
  ASSERT_TRUE(fetchCardDataByType(rt, "s1", "SELECTOR", 0, req).ok());
  ASSERT_TRUE(fetchCardDataByType(rt, "s2", "TREE_SELECTOR", 30, req).ok());
  ASSERT_TRUE(fetchCardDataByType(rt, "c1", "CHART", 0, {}).ok());
  // The raw read sends its limit of 10000 in a single request, unlike the paged read with its
  // pages of 1000.
  ASSERT_TRUE(fetchRawCardDataByType(rt, "c2", "PIVOT", 10000, {}).ok());
  ASSERT_TRUE(fetchRawCardDataByType(rt, "s3", "SELECTOR", 0, {}).ok());
  // The number of calls is settled first, since the lines below index into the list.
  ASSERT_EQ(t->calls().size(), 5u);
  EXPECT_EQ(t->calls()[0].path, "/api/selector/s1/data");
  EXPECT_EQ(t->calls()[0].body, R"({"filters":[{"name":"a"}]})") << "selectors take no dynamic parameters";
  EXPECT_EQ(t->calls()[1].path, "/api/treeSelector/s2/data");
  EXPECT_EQ(t->calls()[1].body, R"({"filters":[{"name":"a"}],"limit":30})");
  EXPECT_EQ(t->calls()[2].path, "/api/card/c1/data");
  EXPECT_EQ(t->calls()[2].body, R"({"view":"GRID"})");
  EXPECT_EQ(t->calls()[3].path, "/api/card/c2/data");
  EXPECT_EQ(t->calls()[3].body, R"({"limit":10000,"view":"GRID"})");
  EXPECT_EQ(t->calls()[4].path, "/api/selector/s3/data");
  EXPECT_EQ(t->calls()[4].body, "{}");
}

}  // namespace
}  // namespace tessvar::cmdcore::card
