// The card fixture set answers like the BI server's card endpoints: chart
// rows in pages chosen by the request's "offset" and "limit", honest
// "count"/"hasMoreData", the selector and the text card's macro values.
#include <gtest/gtest.h>

#include <httplib.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/cards.h"
#include "fakebi/server.h"

namespace tessvar::fakebi {
namespace {

using nlohmann::json;

// A status of 0 with a null body means that no HTTP answer arrived. A body that is not JSON is
// held as a discarded value, for which is_object() is false.
struct Reply {
  int status = 0;
  json body;
};

// The test framework builds a new fixture object for each test, so each has a server of its own.
// The card routes are missing until Install is called, which is why the tests begin with it;
// options cannot be shared between tests by accident.
class CardFixturesTest : public ::testing::Test {
 protected:
  void Install(CardFixtureOptions opts) { AddCardFixtures(server_, opts); }

  Reply Post(const std::string& path, const std::string& body) {
    httplib::Client c("127.0.0.1", server_.Port());
    auto res = c.Post(path.c_str(), body, "application/json");
    if (!res) return {};
    // Parsing without exceptions lets a test report a wrong body as a failed expectation instead
    // of ending in a thrown error.
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  Reply Get(const std::string& path) {
    httplib::Client c("127.0.0.1", server_.Port());
    auto res = c.Get(path.c_str());
    if (!res) return {};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  // The "chartMain" of a chart data answer, checked for a 200 status.
  json ChartMain(const std::string& body) {
    Reply r = Post("/api/card/cd-orders/data", body);
    // This has to be EXPECT: ASSERT returns from the function without a value and so does not
    // compile in one that returns json. Callers that read deeply check is_object() themselves.
    EXPECT_EQ(r.status, 200) << body;
    // The body is not const, so operator[] on an absent key yields null rather than failing, and
    // an answer without "chartMain" comes back as null.
    return r.body.is_object() ? r.body["response"]["chartMain"] : json();
  }

  Server server_;
};

// Reads the first dimension of each row, which is the order number. The argument is const, so
// operator[] cannot add absent keys: "row" and "values" must be present.
std::vector<std::string> OrderNumbers(const json& chartMain) {
  std::vector<std::string> out;
  for (const json& row : chartMain["row"]["values"]) out.push_back(row[0]["title"].get<std::string>());
  return out;
}

TEST_F(CardFixturesTest, ChartPagesFollowOffsetAndLimit) {
  CardFixtureOptions opts;
  opts.chartRows = 2500;
  opts.maxLimit = 1200;
  Install(opts);
  // The cases sit around the ends of 2500 rows. Offset 2000 with limit 1000 leaves 500 rows,
  // offset 2499 is the last row, and offset 2500 is one past it and gives an empty page with
  // status 200. The offset of 9000000000000000000 still fits a signed 64-bit integer, so it is a
  // valid number far behind the data, not a malformed request.
  struct Case {
    const char* body;
    size_t rows;
    const char* first;  // order number of the first row, "" for none
    bool more;
    int64_t limit;  // the cap the answer reports
  } cases[] = {
      {R"({"view":"GRID","limit":1000})", 1000, "ORD-000001", true, 1000},
      {R"({"view":"GRID","offset":1000,"limit":1000})", 1000, "ORD-001001", true, 1000},
      {R"({"view":"GRID","offset":2000,"limit":1000})", 500, "ORD-002001", false, 1000},
      {R"({"view":"GRID","offset":2499,"limit":1})", 1, "ORD-002500", false, 1},
      {R"({"view":"GRID","offset":2500,"limit":10})", 0, "", false, 10},
      {R"({"view":"GRID","offset":9000000000000000000,"limit":10})", 0, "", false, 10},
      // Without a limit, and above the cap, the server's own cap applies.
      {R"({"view":"GRID"})", 1200, "ORD-000001", true, 1200},
      {R"({"view":"GRID","offset":2000,"limit":5000})", 500, "ORD-002001", false, 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    json cm = ChartMain(c.body);
    ASSERT_TRUE(cm.is_object());
    EXPECT_EQ(cm["count"], 2500) << "count is the card's total, whatever the page";
    EXPECT_EQ(cm["hasMoreData"], c.more);
    // The answer reports the limit in force, not the one asked for: 5000 comes back as 1200.
    EXPECT_EQ(cm["limit"], c.limit);
    ASSERT_EQ(cm["data"].size(), c.rows);
    ASSERT_EQ(cm["row"]["values"].size(), c.rows) << "one dimension entry per data row";
    // front() needs a first element, so the empty pages skip this check.
    if (c.rows > 0) {
      EXPECT_EQ(OrderNumbers(cm).front(), c.first);
    }
  }
}

TEST_F(CardFixturesTest, AnswersAreSentUncompressed) {
  Install({});
  httplib::Client c("127.0.0.1", server_.Port());
  // The request offers compression, so a plain answer is the server's own choice and not the lack
  // of an offer.
  httplib::Headers h{{"Accept-Encoding", "gzip, deflate, br"}};
  auto res = c.Post("/api/card/cd-orders/data", h, R"({"limit":1000})", "application/json");
  ASSERT_TRUE(res);
  // get_header_value returns "" for an absent header, so this expects that no encoding is
  // declared.
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << "compressing would dominate any timing";
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(json::parse(res->body, nullptr, false).is_object());
}

TEST_F(CardFixturesTest, WalkingThePagesGivesEveryRowOnceInOrder) {
  CardFixtureOptions opts;
  opts.chartRows = 2345;
  Install(opts);
  std::vector<std::string> seen;
  std::vector<double> sales;
  int pages = 0;
  // The loop has no condition of its own: it ends when hasMoreData is false, or through the page
  // check below. Offsets 0, 1000 and 2000 bring 1000, 1000 and 345 rows, hence the three pages.
  for (int64_t offset = 0;; offset += 1000) {
    json body = {{"view", "GRID"}, {"limit", 1000}};
    // The first request leaves the offset out, which also shows that a missing offset means the
    // start.
    if (offset > 0) body["offset"] = offset;
    json cm = ChartMain(body.dump());
    ASSERT_TRUE(cm.is_object());
    ++pages;
    for (const std::string& n : OrderNumbers(cm)) seen.push_back(n);
    for (const json& row : cm["data"]) sales.push_back(row[0]["v"].get<double>());
    if (!cm["hasMoreData"].get<bool>()) break;
    // Stops the test if the server keeps promising more rows, which would otherwise loop without
    // end.
    ASSERT_LT(pages, 10) << "hasMoreData never turned false";
  }
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(seen.size(), 2345u);
  // A set drops duplicates, so equal sizes prove that no order number came twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  // Index 1499 is the 1500th row and lies in the second page, so a wrong offset there would show.
  EXPECT_EQ(seen[1499], "ORD-001500");
  EXPECT_EQ(seen.back(), "ORD-002345");
  // The same rows come back for the same offsets: a page is a pure function.
  json again = ChartMain(R"({"view":"GRID","offset":1000,"limit":2})");
  // Offset 1000 plus index 1 is row index 1001 of the walk.
  EXPECT_EQ(again["data"][1][0]["v"].get<double>(), sales[1001]);
  for (double v : sales) {
    // ASSERT rather than EXPECT, so one bad range gives a single failure and not thousands.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 100000);
  }
}

TEST_F(CardFixturesTest, ChartAnswerDescribesItsColumns) {
  Install({});
  json cm = ChartMain(R"({"view":"GRID","limit":1})");
  std::vector<std::string> dims, metrics;
  for (const json& m : cm["row"]["meta"]) dims.push_back(m["title"]);
  // A dimension's title sits directly in its meta entry, while a metric's sits in the first
  // element of its own list.
  for (const json& col : cm["column"]["values"]) metrics.push_back(col[0]["title"]);
  EXPECT_EQ(dims, (std::vector<std::string>{"订单号", "城市", "下单日期"}));
  EXPECT_EQ(metrics, (std::vector<std::string>{"销售额", "数量"}));
  // One number format for each of the two metrics; the next line expects as many values in a data
  // row.
  EXPECT_EQ(cm["column"]["metricFieldFormat"]["numberFormat"].size(), 2u);
  EXPECT_EQ(cm["data"][0].size(), 2u);
  EXPECT_EQ(cm["row"]["values"][0][2]["title"], "2024-01-01");
}

TEST_F(CardFixturesTest, BadRequestsAndUnknownCardsAreRefused) {
  Install({});
  // These stand for no JSON, JSON that is no object, a negative offset, a zero limit, a limit
  // given as text and a fractional offset. Each must be refused, not rounded or replaced by a
  // default.
  for (const char* body :
       {"not json", "[]", R"({"offset":-1})", R"({"limit":0})", R"({"limit":"10"})", R"({"offset":1.5,"limit":10})"}) {
    SCOPED_TRACE(body);
    Reply r = Post("/api/card/cd-orders/data", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["error"]["status"], 400);
  }
  // cd-orders does exist, but as a chart, so the selector route must refuse it like an unknown id.
  // The HTTP status is 400 while the body carries its own code, 1002.
  for (std::string path : {"/api/card/cd-nope/data", "/api/selector/cd-orders/data"}) {
    Reply r = Post(path, "{}");
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body["error"]["status"], 1002) << path;
    EXPECT_EQ(r.body["error"]["message"], "找不到相关卡片") << path;
  }
  Reply meta = Get("/api/card/cd-nope");
  EXPECT_EQ(meta.body["error"]["status"], 1002);
  // The batch route reads "cdIds"; a body with "ids" counts as a bad request, not as an empty
  // batch.
  EXPECT_EQ(Post("/api/card/data/batch", R"({"ids":[]})").status, 400);
}

TEST_F(CardFixturesTest, MetadataNamesTypesDatasetAndPage) {
  CardFixtureOptions opts;
  opts.datasetId = "ds-42";
  opts.pageId = "pg-7";
  Install(opts);
  struct Case {
    std::string id, type;
  } cases[] = {{"cd-orders", "CHART"}, {"cd-city", "SELECTOR"}, {"cd-summary", "TEXT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Reply r = Get("/api/card/" + c.id);
    ASSERT_EQ(r.status, 200);
    const json& card = r.body["response"];
    EXPECT_EQ(card["cdId"], c.id);
    EXPECT_EQ(card["cdType"], c.type);
    EXPECT_EQ(card["pgId"], "pg-7");
    EXPECT_EQ(card["pgIds"], json::array({"pg-7"}));
    ASSERT_TRUE(card["content"].is_object());
    // The text card is left out because its content is not expected to name a dataset.
    if (c.type != "TEXT") {
      EXPECT_EQ(card["content"]["dsInfo"]["dsId"], "ds-42");
    }
  }
}

// Code points of a UTF-8 text, for checking macro offsets.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four. The input has to be well-formed UTF-8, as continuation bytes are not
    // checked.
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For "订" (E8 AE A2) the lead gives 8, then 8 * 64 + 46 = 558, then 558 * 64 + 34 =
    // 35746, which is U+8BA2.
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(n);
  }
  return out;
}

TEST_F(CardFixturesTest, TextCardMacrosPointAtCardsTheBatchAnswers) {
  CardFixtureOptions opts;
  opts.chartRows = 1500;
  Install(opts);
  json content = Get("/api/card/cd-summary").body["response"]["content"];
  const json& block = content["body"]["blocks"][0];
  std::u32string text = Decode(block["text"].get<std::string>());
  std::vector<std::string> ids;
  for (const json& range : block["entityRanges"]) {
    // The offset counts code points. Used on the UTF-8 bytes it would land too early, since a
    // Chinese character takes three bytes there.
    size_t at = range["offset"].get<size_t>();
    ASSERT_LT(at, text.size());
    EXPECT_TRUE(text[at] == U'X' || text[at] == U'Y') << "the range covers the placeholder";
    // A range holds its key as a number, but entityMap is a JSON object with text keys, so key 0
    // is looked up as "0".
    ids.push_back(content["body"]["entityMap"][std::to_string(range["key"].get<int>())]["data"]["id"]);
  }
  ASSERT_EQ(ids, (std::vector<std::string>{"cd-orders", "cd-qty-total"}));

  // The known cards are asked for in the reverse of their order in the text, with an unknown one
  // between them. The results follow the request, so the quantity card is at index 0 and cd-orders
  // at index 1.
  Reply batch = Post("/api/card/data/batch", json{{"cdIds", {"cd-qty-total", "cd-unknown", "cd-orders"}}}.dump());
  ASSERT_EQ(batch.status, 200);
  const json& results = batch.body["response"];
  ASSERT_EQ(results.size(), 2u) << "unknown cards get no result";
  EXPECT_EQ(results[1]["cdId"], "cd-orders");
  EXPECT_EQ(results[1]["data"]["chartMain"]["series"][0]["value"], 1500);

  // The quantity card's value is the sum of the chart's quantity column.
  json cm = ChartMain(R"({"view":"GRID","limit":1500})");
  int64_t sum = 0;
  for (const json& row : cm["data"]) sum += row[1]["v"].get<int64_t>();
  EXPECT_EQ(results[0]["cdId"], "cd-qty-total");
  EXPECT_EQ(results[0]["data"]["chartMain"]["series"][0]["value"], sum);
}

TEST_F(CardFixturesTest, SelectorListsCitiesWithTheirOrderCounts) {
  CardFixtureOptions opts;
  opts.chartRows = 1000;
  Install(opts);
  json all = Post("/api/selector/cd-city/data", "{}").body["response"];
  EXPECT_EQ(all["count"], FixtureCities().size());
  EXPECT_EQ(all["exceedLimit"], false);
  ASSERT_EQ(all["result"].size(), FixtureCities().size());
  int64_t orders = 0;
  for (const json& option : all["result"]) orders += option["orders"].get<int64_t>();
  // Each order is counted under one city, so the counts add up to the number of chart rows.
  EXPECT_EQ(orders, 1000);

  json cut = Post("/api/selector/cd-city/data", R"({"limit":3})").body["response"];
  EXPECT_EQ(cut["limit"], 3);
  EXPECT_EQ(cut["exceedLimit"], true);
  ASSERT_EQ(cut["result"].size(), 3u);
  // The shortened list is the start of the full one, in the same order.
  EXPECT_EQ(cut["result"][2], all["result"][2]);
}

TEST_F(CardFixturesTest, AuthorizeGuardsEveryCardRoute) {
  CardFixtureOptions opts;
  // Compares the whole Cookie header, so a request with a second cookie would be turned away as
  // well.
  opts.authorize = [](const Request& r) { return r.Header("Cookie") == "uIdToken=good"; };
  Install(opts);
  httplib::Client c("127.0.0.1", server_.Port());
  for (std::string token : {"bad", "good"}) {
    httplib::Headers h{{"Cookie", "uIdToken=" + token}};
    int want = token == "good" ? 200 : 401;
    EXPECT_EQ(c.Get("/api/card/cd-orders", h)->status, want) << token;
    EXPECT_EQ(c.Post("/api/card/cd-orders/data", h, "{}", "application/json")->status, want) << token;
    EXPECT_EQ(c.Post("/api/selector/cd-city/data", h, "{}", "application/json")->status, want) << token;
    // An empty id list is a valid batch, so the good token gets 200 and any 401 comes from the
    // authorizer.
    EXPECT_EQ(c.Post("/api/card/data/batch", h, R"({"cdIds":[]})", "application/json")->status, want) << token;
  }
}

}  // namespace
}  // namespace tessvar::fakebi
