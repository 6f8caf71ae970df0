// `metric query` running its data requests through the real binary against
// the fake BI server: the card edit session, the generic data API, the
// result tables and where results go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/server_fixture.h"
#include "fakebi/metric_query.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using fakebi::MetricQueryFixtureOptions;
using ::testing::HasSubstr;
using testutil::RunResult;

// The dimension object of m3's 城市 (shown by its public name) and the edit configuration of the
// fixture with "row" and "sorting" as given, compact, members in written
// order, numbers as the server spelled them.
const char* const kCityDimension =
    R"({"alias":"区域","dsId":"ds-orders","fdId":"f_city","fdType":"STRING","key":"f_city","metaType":"DIM",)"
    R"("name":"城市"})";

// Builds the text that a modify request is compared with byte for byte. The spellings 2.0, 1.50,
// 1e3 and 0.10 would change if the numbers were decoded and written anew, and 12345678901234567890
// is too large for a signed 64-bit integer and is rounded as a double. Of the three metric entries
// one is plain, one has a calculation and one an empty calculation; the sort test uses the last
// two.
std::string editConfigWith(const std::string& row, const std::string& sorting) {
  return R"({"cdId":"cd-m3-chart","version":2.0,"content":{"meta":{"chartMain":{"chartType":"LINE","ratio":1.50,)"
         R"("zoneData":{"row":)" +
         row + R"(,"sorting":)" + sorting +
         R"(,"metric":[{"name":"订单量","alias":"订单量","weight":1e3},)"
         R"({"name":"订单量","alias":"订单量_同比","advCalc":{"type":"COMPARATIVE","rate":0.10}},)"
         R"({"name":"订单量","title":"空计算","advCalc":{}}],"serial":12345678901234567890}}}}})";
}

// The dimension the card was saved with. A sort without --dim must send it back unchanged.
const char* const kSavedRow = R"([{"name":"日期","fdId":"f_date","metaType":"DIM"}])";
const char* const kSavedSorting = R"([{"name":"日期","ordering":"asc"}])";

// An empty text is not a number here. The characters are taken as unsigned because isdigit is
// undefined for negative values, which bytes outside ASCII can have where char is signed.
bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// prefix + the invocation stamp (8 digits, "_", 6 digits) + ("_" and random
// digits when `random`) + extension.
bool stampedName(std::string_view name, std::string_view prefix, std::string_view extension, bool random) {
  // The length is tested first so that prefix and extension cannot overlap and the subtraction for
  // the extension cannot wrap around. With "metric_m3_" and ".csv" a name needs at least 14
  // characters to get past it.
  if (name.size() < prefix.size() + extension.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - extension.size()) != extension) {
    return false;
  }
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - extension.size());
  // The stamp takes 15 characters, 8 + 1 + 6, as in "20240515_093000". Testing the size first
  // keeps the index and both substrings in range.
  if (middle.size() < 15 || !allDigits(middle.substr(0, 8)) || middle[8] != '_' || !allDigits(middle.substr(9, 6))) {
    return false;
  }
  middle.remove_prefix(15);
  // Whatever follows the stamp decides. A plain name must end here, while a random one needs an
  // underscore and at least one digit: "_7" passes, "_" does not.
  if (!random) return middle.empty();
  return middle.size() > 1 && middle[0] == '_' && allDigits(middle.substr(1));
}

// Runs the tool from an empty working directory, because automatic files and relative -o names
// land there, so listing work_ shows exactly what a run left behind. The server gets the data
// routes and a version that passes the gate for generic queries. Serve changes how the data routes
// answer, Query makes one run, and Calls and BodyOf look at the requests of that run only.
class MetricQueryExecE2E : public metrictest::MetricServerTest {
 protected:
  void SetUp() override {
    MetricServerTest::SetUp();
    fakebi::AddMetricQueryFixtures(server_);
    bi_.SetServerVersion("8.2.1");
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    // The old directory is noted before the change so that TearDown can go back to it. The working
    // directory belongs to the whole test process and would otherwise carry over into the next
    // test.
    oldCwd_ = buf;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left work_ by the time that
  // directory object goes away.
  void TearDown() override { (void)chdir(oldCwd_.c_str()); }

  RunResult Query(std::vector<std::string> args) {
    // Clearing in here makes Calls and BodyOf describe the latest run alone. Requests of an
    // earlier run must be examined before the next Query.
    server_.ClearRequests();
    args.insert(args.begin(), {"metric", "query"});
    return Run(args);
  }

  // Registers the data routes once more with other options. The change holds for the later runs of
  // the same test until the next Serve, so the order of the blocks within a test matters.
  void Serve(const MetricQueryFixtureOptions& options) { fakebi::AddMetricQueryFixtures(server_, options); }

  // The data-road requests after the detail, as "METHOD path".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      // Reads of the metric detail and of the server version are left out. An empty list therefore
      // means that the run stopped before the data road, not that it sent nothing.
      if (r.path.rfind("/api/card/", 0) == 0 || r.path.rfind("/api/oriput/", 0) == 0 ||
          r.path == "/api/metric-platform/metric-data/v2") {
        out.push_back(r.method + " " + r.path);
      }
    }
    return out;
  }

  std::string BodyOf(const std::string& method, const std::string& path) const {
    auto requests = server_.RequestsTo(method, path);
    // More or fewer than one request fails the test, but the function goes on: with several the
    // first body is returned, with none an empty string, so front() is not called on an empty
    // list.
    EXPECT_EQ(requests.size(), 1u) << path;
    return requests.empty() ? "" : requests.front().body;
  }

  std::string GenericBody() const {
    // Compacting removes the whitespace but keeps the written order, so a comparison with this
    // text also fixes the order of the keys.
    return metrictest::compactJSON(BodyOf("POST", "/api/metric-platform/metric-data/v2"));
  }

  void ExpectFailed(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: " + message + "\n"));
    // A failed run must not leave a file behind, not even an empty one. The check covers the whole
    // directory, so a test has to delete the files of earlier runs before it calls this.
    EXPECT_EQ(testutil::DirEntries(work_.path()), std::vector<std::string>{});
  }

  testutil::TempDir work_;
  std::string oldCwd_;
};

// The full road of a card query: open the session, read the configuration, write it back changed,
// read the data. The order is part of the comparison, and tests for runs that stop early pick the
// first entries by index.
const std::vector<std::string> kSessionRoad = {"GET /api/card/cd-m3-chart/edit/session",
                                               "GET /api/card/cd-m3-chart/edit",
                                               "POST /api/oriput/card/cd-m3-chart/edit/sess-cd-m3-chart/modify",
                                               "POST /api/card/cd-m3-chart/edit/sess-cd-m3-chart/data"};
// The short road, for a query that changes neither dimensions nor sorting: the configuration is
// neither read nor written.
const std::vector<std::string> kSessionOnly = {"GET /api/card/cd-m3-chart/edit/session",
                                               "POST /api/card/cd-m3-chart/edit/sess-cd-m3-chart/data"};

// The cells are display texts. "1,000.50" is quoted because it contains a comma, whereas the
// full-width ； in the last column needs no quoting. That column holds the acceleration state of
// the query, so it is the same in each row.
const char* const kCardCSV =
    "城市,订单量,值3,_queryAccelerate\n"
    "北京,\"1,000.50\",1,是: m3->acc-9(优先级1)；acc-10\n"
    "上海,\"1,001.50\",2,是: m3->acc-9(优先级1)；acc-10\n"
    "广州,\"1,002.50\",3,是: m3->acc-9(优先级1)；acc-10\n";

// Three runs over the same card: one with a dimension, one with neither dimension nor sort, and
// one with a filter. Only the first has to change the session; conditions and limit travel in the
// body of the data request. Without --limit that body carries 50.
TEST_F(MetricQueryExecE2E, CardRoadWritesTheDimensionIntoTheSessionThenReadsItsData) {
  RunResult r = Query({"m3", "--dim", "城市", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kCardCSV);
  EXPECT_EQ(Calls(), kSessionRoad);
  // The configuration goes back as it was read, with one dimension in "row"
  // and no sorting.
  EXPECT_EQ(BodyOf("POST", "/api/oriput/card/cd-m3-chart/edit/sess-cd-m3-chart/modify"),
            editConfigWith(std::string("[") + kCityDimension + "]", "[]"));
  EXPECT_EQ(metrictest::compactJSON(BodyOf("POST", "/api/card/cd-m3-chart/edit/sess-cd-m3-chart/data")),
            R"({"limit":50})");

  // Without dimensions or a sort the saved configuration is used as it is.
  r = Query({"m3", "-f", "csv", "--limit", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kCardCSV);
  EXPECT_EQ(Calls(), kSessionOnly);
  // --limit 0 leaves the limit out of the body altogether. The generic road differs and sends the
  // zero.
  EXPECT_EQ(BodyOf("POST", "/api/card/cd-m3-chart/edit/sess-cd-m3-chart/data"), "{}");

  // One condition with OR keeps its combine type.
  r = Query({"m3", "--filter", "城市 EQ 上海", "--combine-type", "or", "-f", "csv", "--limit", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(metrictest::compactJSON(BodyOf("POST", "/api/card/cd-m3-chart/edit/sess-cd-m3-chart/data")),
            R"({"combineType":"OR","filters":[{"dsId":"ds-orders","fdId":"f_city","fdType":"STRING",)"
            R"("filterType":"EQ","filterValue":["上海"],"name":"城市"}],"limit":7})");
}

// A sort may name a column that only the saved card has, so the check needs the edit configuration
// and comes after reading it. A refusal at this point must still come before the modify request.
TEST_F(MetricQueryExecE2E, CardSortTargetsAreCheckedAgainstTheSavedColumns) {
  // A column only the saved card knows: accepted, written as a bare entry.
  RunResult r = Query({"m3", "--sort-desc", "订单量_同比", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Calls(), kSessionRoad);
  // The saved dimension stays in "row" and only the sorting is replaced. The entry has just a name
  // and a direction, unlike a sort on a dimension, which repeats the whole dimension object.
  EXPECT_EQ(BodyOf("POST", "/api/oriput/card/cd-m3-chart/edit/sess-cd-m3-chart/modify"),
            editConfigWith(kSavedRow, R"([{"name":"订单量_同比","ordering":"desc"}])"));

  // A dimension with a sort on it replaces both.
  r = Query({"m3", "--dim", "城市", "--sort-asc", "城市", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string modify = BodyOf("POST", "/api/oriput/card/cd-m3-chart/edit/sess-cd-m3-chart/modify");
  std::string entry = kCityDimension;
  // The position is that of the closing brace, so the direction becomes the last member of the
  // dimension object: ...,"name":"城市","ordering":"asc"}.
  entry.insert(entry.size() - 1, R"(,"ordering":"asc")");
  EXPECT_EQ(modify, editConfigWith(std::string("[") + kCityDimension + "]", "[" + entry + "]"));

  // An empty calculation or an unknown name is no saved column: refused after
  // reading the configuration, nothing modified, no data read.
  const std::string suffixes = "_yoy/_mom/_qoq/_wow/_dod/_ytd/_qtd/_mtd/_wtd/_dtd/_last/_recent_*/_percentage/_rank";
  // 空计算 is in the configuration, but its advCalc is an empty object, so it does not count as a
  // calculated column. 订单量_环比 is not there at all. Both get the same message.
  for (const std::string name : {"空计算", "订单量_环比"}) {
    ExpectFailed(Query({"m3", "--sort-desc", name}),
                 "[METRIC_UNSUPPORTED_DIMENSION] 指标 订单量 不支持排序字段 \"" + name +
                     "\"；排序目标可以是适用维度、指标名 \"订单量\"、保存卡片中真实存在的高级计算列，或泛化结果列名 "
                     "<订单量>_<后缀>（" +
                     suffixes + "），请先用 `tessvar metric get` 核对字段");
    EXPECT_EQ(Calls(), (std::vector<std::string>{kSessionRoad[0], kSessionRoad[1]}));
  }

  MetricQueryFixtureOptions noZone;
  noZone.editWithoutZoneData = true;
  Serve(noZone);
  ExpectFailed(Query({"m3", "--dim", "城市"}), "指标图表编辑配置缺少 content.meta.chartMain.zoneData");
  // Without zoneData there is no place to put the dimension. The run ends after reading the
  // configuration, and neither the modify nor the data request is sent.
  EXPECT_EQ(Calls(), (std::vector<std::string>{kSessionRoad[0], kSessionRoad[1]}));
}

// Covers the session replies first, then the data replies, and last the ids that cannot be used in
// a path. The last part replaces routes that the earlier runs depend on, so it has to stay at the
// end.
TEST_F(MetricQueryExecE2E, SessionRepliesAndDataRepliesOfEveryShape) {
  MetricQueryFixtureOptions top;
  top.session = MetricQueryFixtureOptions::Session::TopLevel;
  Serve(top);
  RunResult r = Query({"m3", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kCardCSV);
  EXPECT_EQ(Calls(), kSessionOnly);

  MetricQueryFixtureOptions empty;
  empty.session = MetricQueryFixtureOptions::Session::Empty;
  Serve(empty);
  ExpectFailed(Query({"m3", "--dim", "城市"}), "指标编辑会话响应缺少 sessionId");
  // Without a session id the run has no address for the next step, so the session request is the
  // only one.
  EXPECT_EQ(Calls(), std::vector<std::string>{kSessionRoad[0]});

  using Data = MetricQueryFixtureOptions::Data;
  const struct {
    Data data;
    std::string failure;
  } failures[] = {
      {Data::NullData,
       "查询无数据：指标 订单量 数据响应为空（data 为 null），请检查筛选字段、维度与时间范围是否被该指标支持"},
      {Data::NoChartMain, "指标数据响应缺少 chartMain"},
      {Data::NotJSON, "查询指标数据失败: 响应不是 JSON 对象"},
      {Data::JSONString, "查询指标数据失败: 响应不是 JSON 对象"},
  };
  // Each reply is tried with JSON on standard output and with a named file. ExpectFailed looks at
  // the directory as well, so out.csv must not have been created before the reply was found
  // unusable.
  for (const auto& c : failures) {
    MetricQueryFixtureOptions o;
    o.data = c.data;
    Serve(o);
    ExpectFailed(Query({"m3", "-f", "json"}), c.failure);
    ExpectFailed(Query({"m3", "-o", "out.csv"}), c.failure);
  }

  // A JSON string holding the reply object is the reply.
  MetricQueryFixtureOptions wrapped;
  wrapped.data = Data::JSONStringObject;
  Serve(wrapped);
  r = Query({"m3", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kCardCSV);
  // --raw prints what came, the string's content when it is one.
  r = Query({"m3", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The blanks after the colons are still there, so --raw passes the text on instead of writing
  // the decoded value anew.
  EXPECT_THAT(r.out, ::testing::StartsWith(R"({"data": {"chartMain": {"row": )"));
  EXPECT_THAT(r.out, ::testing::EndsWith("}}\n"));
  MetricQueryFixtureOptions html;
  html.data = Data::NotJSON;
  Serve(html);
  r = Query({"m3", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The same reply fails without --raw, as in the table above. With it the text is printed as it
  // came, followed by a newline, and the run succeeds.
  EXPECT_EQ(r.out, "<html>502 Bad Gateway</html>\n");

  // Ids that cannot be one path segment are refused before the request that
  // would carry them: the server's session id, the detail's card id.
  server_.Route("GET", "/api/card/{cdId}/edit/session",
                [](const fakebi::Request&) { return fakebi::JSON(R"({"response": {"sessionId": ".."}})"); });
  ExpectFailed(Query({"m3", "--dim", "城市"}), "无效的资源 ID: \"..\"");
  // The session request had to go out to obtain the id; nothing that would carry ".." in its path
  // follows.
  EXPECT_EQ(Calls(), std::vector<std::string>{kSessionRoad[0]});
  server_.Route("GET", "/api/metric-platform/metrics/{metricId}", [](const fakebi::Request&) {
    return fakebi::JSON(R"({"response": {"name": "x", "metricChartConfig": {"metricChartCdId": "."}}})");
  });
  ExpectFailed(Query({"dot"}), "无效的资源 ID: \".\"");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// The summary of a card table tells two figures apart: 总行数 is the 3 rows received, while 返回行 shows
// the 20 given with --limit. The kind of card depends on the metric, a trend card for m3 and a
// value card for m4.
TEST_F(MetricQueryExecE2E, CardTableSummaryAndAccelerationStates) {
  RunResult r = Query({"m3", "-f", "table", "--limit", "20"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* item :
       {"指标ID: m3", "指标名称: 订单量", "卡片类型: 趋势图卡片", "卡片ID: cd-m3-chart", "sessionId: sess-cd-m3-chart",
        "总行数: 3", "查询加速: 是: m3->acc-9(优先级1)；acc-10", "返回行: 20"}) {
    EXPECT_THAT(r.out, HasSubstr(item)) << r.out;
  }
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("更多数据")));
  r = Query({"m4", "-f", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("卡片类型: 指标值卡片"));
  EXPECT_THAT(r.out, HasSubstr("卡片ID: cd-m4-value"));

  MetricQueryFixtureOptions noExtra;
  // This reply has no acceleration details. The summary and the CSV column then say that the state
  // is unknown; the column is not dropped.
  noExtra.data = MetricQueryFixtureOptions::Data::NoExtra;
  Serve(noExtra);
  r = Query({"m3", "-f", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("查询加速: 未知: 后端未返回"));
  r = Query({"m3", "-f", "csv", "--columns", "城市,_queryAccelerate"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "城市,_queryAccelerate\n北京,未知: 后端未返回\n上海,未知: 后端未返回\n广州,未知: 后端未返回\n");

  // Records carry the typed values with --value-format raw, the display
  // texts otherwise; the acceleration column is always a text.
  r = Query({"m3", "-f", "json", "--value-format", "raw", "--sort-desc", "城市", "--columns", "城市,订单量,值3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  support::Json envelope = metrictest::parseJSON(r.out);
  EXPECT_EQ(envelope["resultMode"], "inline");
  EXPECT_EQ(envelope["rowCount"], 3);
  EXPECT_EQ(envelope["columns"].dump(), R"(["城市","订单量","值3"])");
  // The rows are in descending code point order of the city, 广 (U+5E7F), 北 (U+5317), 上 (U+4E0A).
  // Within a record dump writes the keys in sorted order, not in that of --columns, which is why
  // the columns list is checked separately. The values are numbers because of raw.
  EXPECT_EQ(envelope["data"].dump(),
            R"([{"值3":3,"城市":"广州","订单量":1002.5},{"值3":1,"城市":"北京","订单量":1000.5},)"
            R"({"值3":2,"城市":"上海","订单量":1001.5}])");
  r = Query({"m3", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Without --value-format the same cells are texts, "1" and "1,000.50". No --columns was given,
  // so the acceleration state is part of the record.
  EXPECT_EQ(metrictest::parseJSON(r.out)["data"][0].dump(),
            R"({"_queryAccelerate":"未知: 后端未返回","值3":"1","城市":"北京","订单量":"1,000.50"})");
}

// Follows three calculations into the request body: a comparison, a recent period with its
// automatic filter and sort, and the same period with a sort of its own. The generic road needs no
// card session, so a single POST carries everything.
TEST_F(MetricQueryExecE2E, GenericBodiesCarryTheCalculationFiltersAndSorting) {
  RunResult r = Query({"m1", "--compare", "yoy", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Calls(), std::vector<std::string>{"POST /api/metric-platform/metric-data/v2"});
  // yoy becomes an offset of 1 YEAR on the metric's date field, and the result column is named
  // after the metric with the suffix _yoy. Filters and dimensions that were not given are absent
  // from the body, not empty.
  EXPECT_EQ(GenericBody(),
            R"({"limit":50,"metricItems":[{"advCalc":{"advType":"COMPARATIVE","advValue":{"advType":"COMPARATIVE",)"
            R"("dateFdId":"f_date","granularity":"YEAR","offset":1,"offsetType":"YEAR","valueType":"VALUE"}},)"
            R"("alias":"销售额_yoy","name":"销售额"}],"projectId":"p1"})");

  r = Query({"m1", "--recent", "3m", "--recent-base", "2024-05-15", "--dim", "城市,订单日期", "--limit", "0",
             "--filter", "渠道 EQ 线上", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  support::Json body = metrictest::parseJSON(BodyOf("POST", "/api/metric-platform/metric-data/v2"));
  // Here the zero is sent as a number; on the card road --limit 0 removes the member.
  EXPECT_EQ(body["limit"], 0);
  ASSERT_EQ(body["dimensions"].size(), 2u);
  EXPECT_EQ(body["dimensions"][0]["name"], "城市");
  EXPECT_EQ(body["dimensions"][1]["name"], "订单日期");
  ASSERT_EQ(body["filters"].size(), 2u);
  EXPECT_EQ(body["filters"][0]["name"], "渠道");
  EXPECT_EQ(body["filters"][1]["filterType"], "BT");
  // Three months ending on the base date 2024-05-15 are March, April and May, the last one only up
  // to that day. The range starts on the first of March, not on 15 February. It comes after the
  // user's own filter and does not replace it.
  EXPECT_EQ(body["filters"][1]["filterValue"].dump(), R"(["2024-03-01","2024-05-15"])");
  ASSERT_EQ(body["sorting"].size(), 1u);
  // No sort was asked for; the date dimension is sorted descending by default because it is among
  // the selected ones. The 城市 dimension gets no entry.
  EXPECT_EQ(body["sorting"][0]["name"], "订单日期");
  EXPECT_EQ(body["sorting"][0]["ordering"], "desc");
  EXPECT_EQ(body["metricItems"][0]["alias"], "销售额_recent_3m");

  // An explicit sort replaces the default one.
  r = Query({"m1", "--recent", "3m", "--recent-base", "2024-05-15", "--dim", "城市,订单日期", "--sort-asc", "城市",
             "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  body = metrictest::parseJSON(BodyOf("POST", "/api/metric-platform/metric-data/v2"));
  EXPECT_EQ(body["sorting"][0]["name"], "城市");
  EXPECT_EQ(body["sorting"][0]["ordering"], "asc");

  // A detail without project or name is refused before the request.
  server_.Route("GET", "/api/metric-platform/metrics/{metricId}", [](const fakebi::Request& r) {
    // "noproj" gets a name without a project; other ids, here "noname", get a project without a
    // name. Each of the two runs therefore lacks exactly one of the required values.
    if (r.params.at("metricId") == "noproj") return fakebi::JSON(R"({"response": {"name": "x"}})");
    return fakebi::JSON(R"({"response": {"projectId": "p1"}})");
  });
  ExpectFailed(Query({"noproj", "--adv-calc-json", R"({"advType": "RANK"})"}), "指标详情缺少 projectId");
  ExpectFailed(Query({"noname", "--adv-calc-json", R"({"advType": "RANK"})"}), "指标详情缺少名称");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// The reply leaves some columns unlabeled, and these are named by kind and position: the second
// dimension is 维度2, the second metric 指标2. The formatted 销售额 of 2000.25 is an exact tie at one
// decimal and is expected as 2,000.2, not 2,000.3.
TEST_F(MetricQueryExecE2E, GenericTableLabelsFormatsAndRows) {
  RunResult r = Query({"m1", "--compare", "yoy", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // 销售额 by its own format, the unlabeled metric by its field format, 金额
  // by the metric's; the last row has dimension cells only.
  EXPECT_EQ(r.out,
            "城市,维度2,销售额,指标2,金额\n"
            "北京,2024-01,\"2,000.2\",10%,0.00元\n"
            "上海,2024-02,\"2,001.2\",20%,10.00元\n"
            "广州,2024-03,,,\n");
  r = Query({"m1", "--compare", "yoy", "-f", "table", "--limit", "5", "--value-format", "raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* item :
       {"指标ID: m1", "指标名称: 销售额", "查询模式: 泛化查询", "总行数: 3", "返回行: 5", "2000.25"}) {
    EXPECT_THAT(r.out, HasSubstr(item));
  }
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("格式降级")));
  r = Query({"m1", "--compare", "yoy", "-f", "json", "--value-format", "raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The numbers behind the formatted texts: 0.1 was shown as 10%, 0 as 0.00元 and 2000.25 as
  // 2,000.2. The dimension values are the same in both forms.
  EXPECT_EQ(metrictest::parseJSON(r.out)["data"][0].dump(),
            R"({"城市":"北京","指标2":0.1,"维度2":"2024-01","金额":0,"销售额":2000.25})");

  // --raw prints the reply; with -o and an explicit non-json -f it is refused
  // before any request.
  r = Query({"m1", "--compare", "yoy", "--raw", "-o", "raw.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已写入结果到 raw.json\n");
  const std::string raw = testutil::ReadFile(work_.Join("raw.json"));
  // The line break and the blanks of the reply are still in the file, so --raw writes the text as
  // received here too.
  EXPECT_THAT(raw, ::testing::StartsWith("{\"result\": \"ok\", \"response\": {\n    \"dimFields\""));
  EXPECT_THAT(raw, ::testing::EndsWith("]}}\n"));
  // The file has to go before the next call, because ExpectFailed demands an empty directory.
  std::remove(work_.Join("raw.json").c_str());
  ExpectFailed(Query({"m1", "--compare", "yoy", "--raw", "-f", "csv", "-o", "raw.csv"}),
               "--raw 输出原始 JSON，和 -f csv 不兼容；请移除 -f 或使用 -f json");
  EXPECT_EQ(Calls(), std::vector<std::string>{});
}

// Where a result goes depends on its size and on the flags. Up to 1000 rows are printed, and from
// 1001 on they go to an automatic file unless a target is given. Each block removes its files,
// since the next one lists the whole directory.
TEST_F(MetricQueryExecE2E, ResultsGoToStandardOutputNamedFilesOrAutomaticFiles) {
  // Counts newlines. A CSV of n rows has n + 1 of them because of the header, so 1000 rows give
  // 1001.
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  // Keeps only the permission bits, without the file type that st_mode also holds. If stat fails
  // the zeroed structure yields 0, which matches none of the expected modes.
  const auto mode = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  };

  MetricQueryFixtureOptions thousand;
  thousand.cardRows = 1000;
  Serve(thousand);
  RunResult r = Query({"m3", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(r.out), 1001);
  EXPECT_EQ(testutil::DirEntries(work_.path()), std::vector<std::string>{});

  MetricQueryFixtureOptions big;
  big.cardRows = 1001;
  Serve(big);
  const struct {
    std::vector<std::string> format;
    std::string extension;
  } automatic[] = {{{}, "csv"}, {{"-f", "table"}, "txt"}, {{"-f", "csv"}, "csv"}};
  // Without -f the automatic file is a CSV, the same as with -f csv; -f table gives a .txt file.
  for (const auto& c : automatic) {
    std::vector<std::string> args = {"m3"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    r = Query(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = "已写入 1001 行到 ";
    // The prefix test comes first and guards back(), which must not be called on an empty string.
    // It is an ASSERT because the file name is cut out of this text next.
    ASSERT_TRUE(r.out.rfind(report, 0) == 0 && r.out.back() == '\n') << r.out;
    const std::string name = r.out.substr(report.size(), r.out.size() - report.size() - 1);
    // No random part is expected: the directory is empty, so the plain stamped name is free.
    EXPECT_TRUE(stampedName(name, "metric_m3_", "." + c.extension, false)) << name;
    const std::string path = work_.Join(name);
    EXPECT_EQ(testutil::DirEntries(work_.path()), std::vector<std::string>{name});
    const std::string content = testutil::ReadFile(path);
    // A lower bound, because a table needs more lines than a CSV. For the CSV 1002 is the header
    // plus 1001 rows.
    EXPECT_GE(lines(content), 1002);
    if (c.extension == "csv") {
      EXPECT_THAT(content, ::testing::StartsWith("城市,订单量,值3,_queryAccelerate\n北京,"));
    } else {
      EXPECT_THAT(content, HasSubstr("城市1001"));
    }
    EXPECT_EQ(mode(path), 0644u);
    // Leaving it would break the listing in the next pass and could occupy the same stamped name,
    // as two passes may fall in one second.
    std::remove(path.c_str());
  }

  // The envelope: a new file of its own, 0600, and the file envelope.
  r = Query({"m3", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  support::Json envelope = metrictest::parseJSON(r.out);
  EXPECT_EQ(envelope["resultMode"], "file");
  EXPECT_EQ(envelope["rowCount"], 1001);
  EXPECT_EQ(envelope["columns"].dump(), R"(["城市","订单量","值3","_queryAccelerate"])");
  EXPECT_FALSE(envelope.contains("data"));
  const std::string path = envelope["path"].get<std::string>();
  // JSON differs from the CSV and table files above: the path is absolute and the name has a
  // random part even in an empty directory.
  ASSERT_TRUE(stampedName(path, work_.path() + "/metric_m3_", ".json", true)) << path;
  EXPECT_EQ(mode(path), 0600u);
  support::Json rows = metrictest::parseJSON(testutil::ReadFile(path));
  ASSERT_EQ(rows.size(), 1001u);
  // The last of the 1001 records, which shows that the file is not cut at the limit for inline
  // results.
  EXPECT_EQ(rows[1000]["城市"], "城市1001");
  std::remove(path.c_str());

  // -o - keeps the envelope inline whatever the row count.
  r = Query({"m3", "-f", "json", "-o", "-"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  envelope = metrictest::parseJSON(r.out);
  EXPECT_EQ(envelope["resultMode"], "inline");
  EXPECT_EQ(envelope["data"].size(), 1001u);
  EXPECT_EQ(testutil::DirEntries(work_.path()), std::vector<std::string>{});

  // A metric id holding "/" and ":" in the automatic name.
  server_.Route("GET", "/api/metric-platform/metrics/a/{rest}",
                [](const fakebi::Request&) { return fakebi::JSON(fakebi::kMetricM3Reply); });
  r = Query({"a/b:c"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is matched as if it were a name, with the report as its prefix and the
  // newline as part of the extension. The characters "/" and ":" of the id become underscores, so
  // a/b:c gives metric_a_b_c_ and no subdirectory is needed.
  EXPECT_TRUE(stampedName(r.out, "已写入 1001 行到 metric_a_b_c_", ".csv\n", false)) << r.out;
  for (const auto& name : testutil::DirEntries(work_.path())) std::remove(work_.Join(name).c_str());

  // A named file without -f gets CSV, reported by the name as typed.
  Serve({});
  r = Query({"m3", "-o", "x.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已写入 3 行到 x.txt\n");
  EXPECT_EQ(testutil::ReadFile(work_.Join("x.txt")), kCardCSV);
  EXPECT_EQ(mode(work_.Join("x.txt")), 0644u);
  // With the envelope the file holds the records and the report its absolute path.
  r = Query({"m3", "-f", "json", "-o", "out.json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  envelope = metrictest::parseJSON(r.out);
  EXPECT_EQ(envelope["resultMode"], "file");
  // The file was named by a relative path and is reported here by its absolute one, while the
  // plain report above repeats the name as typed.
  EXPECT_EQ(envelope["path"], work_.Join("out.json"));
  EXPECT_EQ(envelope["rowCount"], 3);
  EXPECT_EQ(metrictest::parseJSON(testutil::ReadFile(work_.Join("out.json"))).size(), 3u);
  // Standard error as a target.
  r = Query({"m3", "-f", "csv", "-o", "/dev/stderr"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The table goes to standard error alone; standard output gets neither the rows nor a report.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr(kCardCSV));
}

TEST_F(MetricQueryExecE2E, AutomaticFilesOfOneSecondKeepEachTheirRows) {
  // Every name that a run of the next two minutes would pick is taken
  // already, as by a run of the same second.
  const std::vector<std::string> planted = testutil::PlantStampedNames(work_.path(), "metric_m3_", ".csv", "planted\n");
  std::vector<std::string> written;
  // The two runs have different row counts so that each file can be matched to its own run. If the
  // second had written into the file of the first, the count or the final listing would be off.
  for (int rows : {1001, 1200}) {
    MetricQueryFixtureOptions big;
    big.cardRows = rows;
    Serve(big);
    RunResult r = Query({"m3", "-f", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = "已写入 " + std::to_string(rows) + " 行到 ";
    ASSERT_TRUE(r.out.rfind(report, 0) == 0 && r.out.back() == '\n') << r.out;
    const std::string name = r.out.substr(report.size(), r.out.size() - report.size() - 1);
    // The plain name is taken by a planted file, so the CSV now gets the random part that it does
    // without when the name is free.
    EXPECT_TRUE(stampedName(name, "metric_m3_", ".csv", true)) << name;
    const std::string content = testutil::ReadFile(work_.Join(name));
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), rows + 1) << name;
    EXPECT_THAT(content, HasSubstr("城市" + std::to_string(rows)));
    written.push_back(name);
  }
  // The directory must hold the planted files and the two new ones and nothing else, so no
  // temporary file may remain. The list is sorted because it is compared with the listing entry by
  // entry.
  std::vector<std::string> expected = planted;
  expected.insert(expected.end(), written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testutil::DirEntries(work_.path()), expected);
  // A run that opened an occupied name for writing would have lost this content.
  for (const std::string& name : planted) ASSERT_EQ(testutil::ReadFile(work_.Join(name)), "planted\n") << name;
}

TEST_F(MetricQueryExecE2E, AReportThatCannotBePrintedNamesTheCompleteAutomaticFile) {
  MetricQueryFixtureOptions big;
  big.cardRows = 1001;
  Serve(big);
  // Standard output is a full device: the file is written, its report is not.
  testutil::RunOptions opts;
  opts.configDir = dir_.path();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  // The shell is needed for the redirection. In the script "$0" is the tool's path and "$@" its
  // arguments, and exec replaces the shell, so the exit code is the tool's own. Writes to
  // /dev/full fail as if no space were left on the device.
  opts.binary = "/bin/sh";
  RunResult r = testutil::RunTessvar(
      {"-c", R"(exec "$0" "$@" >/dev/full)", TESSVAR_BINARY, "metric", "query", "m3", "-f", "json"}, opts);
  // The run counts as failed although the rows were saved, because the caller did not get the
  // envelope that tells where they are.
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> files = testutil::DirEntries(work_.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(stampedName(files[0], "metric_m3_", ".json", true)) << files[0];
  // All 1001 records must be there: the failed report comes after the file is complete and must
  // not cause its removal.
  EXPECT_EQ(metrictest::parseJSON(testutil::ReadFile(work_.Join(files[0]))).size(), 1001u);
  // Standard error is the only place left to name the file, and it gives the absolute path so that
  // the rows can still be found.
  EXPECT_THAT(r.err, HasSubstr("\n自动输出文件已完整写入 " + work_.Join(files[0]) + "，但结果通知失败\n"));
}

}  // namespace
}  // namespace tessvar
