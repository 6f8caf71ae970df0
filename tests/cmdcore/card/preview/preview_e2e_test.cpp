// card preview and card get end to end: the real binary against the fake
// BI server, with a signed-in profile in a private configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmdcore/card/e2e_fixture.h"
#include "cmdcore/fake_transport.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using testutil::ReadFile;
using testutil::RunOptions;
using testutil::RunResult;

// A chart card of `rows` rows: one row dimension 城市 and one value 金额,
// row i holding 城市i and the amount i. Page requests are answered from
// their offset and limit like the server does.
struct ChartCard {
  // Also sent as count in each page, so it tells the client where the table ends.
  int64_t rows = 0;
  // The page at this offset answers with this body instead.
  int64_t replaceOffset = -1;
  // Sent as it stands, so a test can use an error object or JSON that is cut off.
  std::string replaceBody{};
  int replaceStatus = 200;
  // The most rows the server hands out per request (0: no cap).
  int64_t pageCap = 0;
  // Row i holds the amount base + i.
  int64_t base = 0;
  // The page at this offset goes out in pieces a second apart (half a
  // minute in all).
  int64_t slowOffset = -1;

  // Keeps no state between calls: the page follows from the request alone. With rows 3 and pageCap
  // 2, offset 0 gives rows 0 and 1 with hasMoreData true; offset 2 gives row 2 with hasMoreData
  // false.
  fakebi::Response operator()(const fakebi::Request& r) const {
    json req = ParseJsonOrFail(r.body);
    // The first request of a run leaves the offset out, which reads as 0 here.
    int64_t offset = req.value("offset", int64_t{0});
    int64_t limit = req.value("limit", int64_t{0});
    // The default of -1 matches no real offset, so nothing is replaced unless a test asks for it.
    if (offset == replaceOffset) return fakebi::JSON(replaceBody, replaceStatus);
    // Without a limit the page ends at row 500 at the latest.
    int64_t end = limit > 0 ? std::min(rows, offset + limit) : std::min<int64_t>(rows, 500);
    if (pageCap > 0) end = std::min(end, offset + pageCap);
    json data = json::array(), values = json::array();
    // The label uses i alone and the amount adds base, so two tables with different bases share
    // their labels but not their amounts.
    for (int64_t i = offset; i < end; ++i) {
      data.push_back(json::array({{{"v", base + i}}}));
      values.push_back(json::array({{{"title", "城市" + std::to_string(i)}}}));
    }
    json chartMain = {{"row", {{"meta", json::array({{{"title", "城市"}, {"fdType", "STRING"}}})}, {"values", values}}},
                      {"column", {{"values", json::array({json::array({{{"title", "金额"}, {"fdType", "DOUBLE"}}})})}}},
                      {"data", data},
                      {"count", rows},
                      {"hasMoreData", end < rows},
                      {"limit", limit}};
    fakebi::Response page = fakebi::JSON(json{{"response", {{"chartMain", chartMain}}}}.dump());
    if (offset == slowOffset) {
      // About thirty pieces whatever the size: a body of 60000 bytes goes out 2000 at a time. The
      // lower bound of 1 keeps a body under 30 bytes from getting a piece size of zero.
      page.chunkBytes = std::max<size_t>(1, page.body.size() / 30);
      page.chunkDelayMs = 1000;
    }
    return page;
  }
};

// The column list lets a filter on 金额 find f_amt and DOUBLE without a data source request. card
// get --raw is compared with this text byte for byte, line breaks included.
const char* kChartCard = R"({"response":{"cdId":"c1","cdType":"CHART","name":"销售明细","pgId":"p1",
  "content":{"dsInfo":{"dsId":"ds1","columns":[
    {"name":"金额","fdId":"f_amt","fdType":"DOUBLE"},{"name":"城市","fdId":"f_city","fdType":"STRING"}]}}}})";

const char* kSelectorCard = R"({"response":{"cdId":"s1","cdType":"SELECTOR","content":{"selectorType":"LIST"}}})";

// The fields come as name then id, while the csv output is expected with id first.
const char* kSelectorData = R"({"response":{"count":2,"limit":0,"exceedLimit":false,
  "result":[{"name":"北京","id":1},{"name":"上海","id":2}]}})";

const std::string kNoFilters = "无（未应用页面筛选器默认值；需与页面一致时加 --with-default-filters）";

// Installs only the metadata of c1. A test that reads rows must call ServeChart first, since the
// data route is not set here.
class CardPreviewE2E : public cardtest::CardE2E {
 protected:
  void SetUp() override {
    cardtest::CardE2E::SetUp();
    server_.Route("GET", "/api/card/c1", fakebi::JSON(kChartCard));
  }

  // A later call changes what the following runs receive, which the tests that loop over several
  // tables rely on.
  void ServeChart(ChartCard card) { server_.Route("POST", "/api/card/c1/data", fakebi::Handler(card)); }

  // Hides the base method to supply the usual path. The call must stay qualified, or it would call
  // itself without end.
  std::vector<json> DataBodies(const std::string& path = "/api/card/c1/data") {
    return cardtest::CardE2E::DataBodies(path);
  }
};

// The fake server does not apply filters, so base is chosen to make each amount, 101 to 103,
// satisfy GT 100. What is tested is the filter that is sent and the paging.
TEST_F(CardPreviewE2E, FilteredCsvPreviewOfOneRequest) {
  // The server caps its pages at 2 rows and says when more remain.
  ServeChart({.rows = 3, .pageCap = 2, .base = 101});
  RunResult r = Run({"card", "preview", "c1", "--filter", "金额 GT 100", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "城市,金额\n城市0,101\n城市1,102\n城市2,103\n");

  auto meta = server_.RequestsTo("GET", "/api/card/c1");
  ASSERT_EQ(meta.size(), 1u);
  EXPECT_EQ(meta[0].Header("X-Orvelle-Command"), "card.preview");
  EXPECT_TRUE(server_.RequestsTo("GET", "/api/data-source/ds1").empty()) << "the card knows the column";
  auto reqs = server_.RequestsTo("POST", "/api/card/c1/data");
  ASSERT_EQ(reqs.size(), 2u) << "a short page with more rows goes on; the next one ends at the count";
  const std::string filter =
      R"({"filters":[{"fdId":"f_amt","fdType":"DOUBLE","filterType":"GT","filterValue":["100"],"name":"金额"}],)";
  // Comparing whole bodies also pins the key order and the absence of an offset in the first
  // request.
  EXPECT_EQ(reqs[0].body, filter + R"("limit":1000,"view":"GRID"})");
  // The offset is the number of rows received, 2, and not the limit of 1000; advancing by the
  // limit would skip row 2.
  EXPECT_EQ(reqs[1].body, filter + R"("limit":1000,"offset":2,"view":"GRID"})");
}

// With neither -f nor -o given, 2500 rows go to a csv file in the working directory, and standard
// output gets only the report.
TEST_F(CardPreviewE2E, ManyRowsArePagedIntoAnAutomaticFile) {
  ServeChart({.rows = 2500});
  RunResult r = Run({"card", "preview", "c1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto bodies = DataBodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_FALSE(bodies[0].contains("offset"));
  EXPECT_EQ(bodies[0]["limit"], 1000);
  EXPECT_EQ(bodies[1]["offset"], 1000);
  EXPECT_EQ(bodies[1]["limit"], 1000);
  EXPECT_EQ(bodies[2]["offset"], 2000);
  // The last request still asks for a full page, though only 500 rows remain.
  EXPECT_EQ(bodies[2]["limit"], 1000);

  auto files = WorkFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0], MatchesRegex("card_c1_[0-9]{8}_[0-9]{6}\\.csv"));
  EXPECT_EQ(r.out,
            "已写入 2500 行到 " + files[0] + "\n筛选: " + kNoFilters + "\n表结构:\n- 城市: STRING\n- 金额: DOUBLE\n");
  std::string csv = ReadFile(work_.Join(files[0]));
  EXPECT_THAT(csv, StartsWith("城市,金额\n城市0,0\n"));
  EXPECT_THAT(csv, HasSubstr("\n城市2499,2499\n"));
  // One line of header and 2500 of rows.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2501);
  EXPECT_EQ(std::filesystem::status(work_.Join(files[0])).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::owner_write);

  // The next check expects a single file, so the csv must go before the json run.
  std::filesystem::remove(work_.Join(files[0]));
  RunResult json = Run({"card", "preview", "c1", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  files = WorkFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0], MatchesRegex("card_c1_[0-9]{8}_[0-9]{6}\\.json"));
  EXPECT_EQ(ParseJsonOrFail(ReadFile(work_.Join(files[0]))).size(), 2500u);
  EXPECT_THAT(json.out, StartsWith("已写入 2500 行到 " + files[0] + "\n"));
}

TEST_F(CardPreviewE2E, AutomaticFilesOfOneSecondKeepEachTheirRows) {
  // Every name that a run of the next two minutes would pick is taken
  // already, as by a run of the same second.
  const std::vector<std::string> planted = testutil::PlantStampedNames(work_.path(), "card_c1_", ".csv", "planted\n");
  // Sizes and bases differ so that mixed-up files would show: the last rows are 城市1499,1499 and
  // 城市2499,102499.
  const struct { int64_t rows, base; } runs[] = {{1500, 0}, {2500, 100000}};
  std::vector<std::string> written;
  for (const auto& run : runs) {
    ServeChart({.rows = run.rows, .base = run.base});
    RunResult r = Run({"card", "preview", "c1", "-f", "csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = "已写入 " + std::to_string(run.rows) + " 行到 ";
    ASSERT_THAT(r.out, StartsWith(report));
    // The name is the rest of the first line after the report text, which the assertion above has
    // made sure of.
    const std::string name = r.out.substr(report.size(), r.out.find('\n') - report.size());
    // With the plain stamped names taken, a further number is added to the name instead of
    // replacing a file.
    EXPECT_THAT(name, MatchesRegex("card_c1_[0-9]{8}_[0-9]{6}_[0-9]+\\.csv"));
    const std::string csv = ReadFile(work_.Join(name));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), run.rows + 1) << name;
    const int64_t last = run.rows - 1;
    EXPECT_THAT(csv, HasSubstr("\n城市" + std::to_string(last) + "," + std::to_string(run.base + last) + "\n"));
    written.push_back(name);
  }
  std::vector<std::string> expected = planted;
  expected.insert(expected.end(), written.begin(), written.end());
  // WorkFiles returns sorted names, so the expected list must be sorted too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(WorkFiles(), expected) << "two files of their own beside the planted ones";
  for (const std::string& name : planted) ASSERT_EQ(ReadFile(work_.Join(name)), "planted\n") << name;

  // A named file is still replaced.
  work_.WriteFile("named.csv", "old\n");
  // The server still holds the table of the second run, hence 2500 rows beginning at 100000.
  RunResult named = Run({"card", "preview", "c1", "-o", "named.csv"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_THAT(named.out, StartsWith("已写入 2500 行到 named.csv\n"));
  EXPECT_THAT(ReadFile(work_.Join("named.csv")), StartsWith("城市,金额\n城市0,100000\n"));
}

// Pages are formatted by more than one worker; the rows still land in the
// order the pages came, written as they arrive or held for the whole table.
TEST_F(CardPreviewE2E, RowsOfManyPagesKeepTheirOrder) {
  // The small cap spreads the rows over many pages: 3000 rows at 40 each make the 75 requests
  // counted below.
  ServeChart({.rows = 3000, .pageCap = 40});
  std::string csv = "城市,金额\n";
  json rows = json::array();
  for (int i = 0; i < 3000; ++i) {
    csv += "城市" + std::to_string(i) + "," + std::to_string(i) + "\n";
    // Amounts are strings here because the default value format is the formatted one.
    rows.push_back({{"城市", "城市" + std::to_string(i)}, {"金额", std::to_string(i)}});
  }
  // The csv run covers rows written as they arrive, the json run below the table that is held;
  // both must give the same order.
  RunResult streamed = Run({"card", "preview", "c1", "--limit", "3000", "-o", "rows.csv"});
  ASSERT_EQ(streamed.exitCode, 0) << streamed.err;
  EXPECT_EQ(DataBodies().size(), 75u);
  EXPECT_EQ(ReadFile(work_.Join("rows.csv")), csv);
  RunResult held = Run({"card", "preview", "c1", "--limit", "3000", "-f", "json", "-o", "rows.json"});
  ASSERT_EQ(held.exitCode, 0) << held.err;
  EXPECT_EQ(ParseJsonOrFail(ReadFile(work_.Join("rows.json"))), rows);
}

// The last size that still prints: 1000 rows leave no file, while larger tables in the other tests
// get one.
TEST_F(CardPreviewE2E, ExactlyAThousandRowsStayOnStandardOutput) {
  ServeChart({.rows = 1000});
  RunResult r = Run({"card", "preview", "c1", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(WorkFiles().empty());
  json rows = ParseJsonOrFail(r.out);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows[999], (json{{"城市", "城市999"}, {"金额", "999"}}));
  // The page is as full as its limit, yet no second request follows to find out that nothing is
  // left.
  EXPECT_EQ(DataBodies().size(), 1u) << "count reached after one full page";

  // The blanks and capitals in the value check that the format name is trimmed and read without
  // regard to case.
  RunResult raw = Run({"card", "preview", "c1", "-f", "json", "--value-format", " RAW "});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(ParseJsonOrFail(raw.out)[999], (json{{"城市", "城市999"}, {"金额", 999}})) << "raw values keep their type";
}

// A sort reads at least 10000 rows even for a limit of 3. The table has 12000, so the top row is
// 城市9999 and not 城市11999, and the output has to say that the order covers only the rows fetched.
TEST_F(CardPreviewE2E, SortingFetchesTheFloorAndCutsToTheLimit) {
  ServeChart({.rows = 12000});
  RunResult r = Run({"card", "preview", "c1", "--sort-desc", "金额", "--limit", "3", "-f", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto bodies = DataBodies();
  ASSERT_EQ(bodies.size(), 10u) << "10000 rows in pages of 1000";
  EXPECT_EQ(bodies[9]["offset"], 9000);
  EXPECT_THAT(r.out, HasSubstr("城市9999"));
  EXPECT_THAT(r.out, HasSubstr("城市9997"));
  // The limit of 3 keeps 9999, 9998 and 9997; this would be the fourth row.
  EXPECT_THAT(r.out, Not(HasSubstr("城市9996")));
  EXPECT_THAT(r.out, HasSubstr("展示行"));
  EXPECT_THAT(r.out, HasSubstr("仅本次取数 10000 行内排序，非全量 Top N"));
  EXPECT_LT(r.out.find("城市9999"), r.out.find("城市9998"));
  EXPECT_LT(r.out.find("城市9998"), r.out.find("城市9997"));

  // The eleven requests below must not be counted together with the ten of the first run.
  server_.ClearRequests();
  RunResult big = Run({"card", "preview", "c1", "--sort-asc", "城市", "--limit", "11000", "-f", "csv", "-o", "s.csv"});
  ASSERT_EQ(big.exitCode, 0) << big.err;
  EXPECT_EQ(DataBodies().size(), 11u) << "a limit above the floor is the request limit";
  EXPECT_THAT(big.out, StartsWith("已写入 11000 行到 s.csv\n"));
}

// Selector cards have their own data path, and their request stays an empty object unless a limit
// is given or a sort needs one.
TEST_F(CardPreviewE2E, SelectorCardLimitOnlyWhenGiven) {
  server_.Route("GET", "/api/card/s1", fakebi::JSON(kSelectorCard));
  server_.Route("POST", "/api/selector/s1/data", fakebi::JSON(kSelectorData));
  RunResult r = Run({"card", "preview", "s1", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "id,name\n1,北京\n2,上海\n");
  RunResult limited = Run({"card", "preview", "s1", "--limit", "30", "-f", "csv"});
  ASSERT_EQ(limited.exitCode, 0) << limited.err;
  auto reqs = server_.RequestsTo("POST", "/api/selector/s1/data");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].body, R"({"limit":30})");

  server_.Route("POST", "/api/selector/s1/data",
                fakebi::JSON(R"({"response":{"count":20000,"limit":10000,"exceedLimit":true,"result":[]}})"));
  // Sorting part of the options would mislead, so an answer marked exceedLimit fails the run. The
  // request shows the floor of 10000 sent as the limit although none was given.
  RunResult sorted = Run({"card", "preview", "s1", "--sort-asc", "name"});
  EXPECT_EQ(sorted.exitCode, 1);
  EXPECT_THAT(sorted.err, HasSubstr("当前卡片数据超过本次取数上限 10000 行；排序取数下限为 10000 行"));
  EXPECT_EQ(server_.RequestsTo("POST", "/api/selector/s1/data").back().body, R"({"limit":10000})");
}

TEST_F(CardPreviewE2E, RawPrintsOrWritesTheServersJson) {
  ServeChart({.rows = 5});
  RunResult r = Run({"card", "preview", "c1", "--raw", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto reqs = server_.RequestsTo("POST", "/api/card/c1/data");
  ASSERT_EQ(reqs.size(), 1u);
  // Raw output takes one request with a limit of 10000 rather than pages of 1000, so the answer
  // can be passed on as a single JSON document.
  EXPECT_EQ(reqs[0].body, R"({"limit":10000,"view":"GRID"})");
  EXPECT_EQ(ParseJsonOrFail(r.out)["response"]["chartMain"]["data"].size(), 5u);
  EXPECT_EQ(r.out.back(), '\n');

  // The same -f csv is accepted when printing; only together with -o is it refused, and no file
  // may be created.
  RunResult clash = Run({"card", "preview", "c1", "--raw", "-f", "csv", "-o", "raw.json"});
  EXPECT_EQ(clash.exitCode, 1);
  EXPECT_THAT(clash.err, HasSubstr("--raw 输出原始 JSON，和 -f csv 不兼容；请移除 -f 或使用 -f json"));
  EXPECT_TRUE(WorkFiles().empty());

  RunResult file = Run({"card", "preview", "c1", "--raw", "-o", "raw.json"});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(file.out, "已写入结果到 raw.json\n筛选: " + kNoFilters + "\n");
  // The file gets the same bytes as standard output, the final newline included.
  EXPECT_EQ(ReadFile(work_.Join("raw.json")), r.out);
}

TEST_F(CardPreviewE2E, OutputTargetsByName) {
  ServeChart({.rows = 2});
  RunResult dash = Run({"card", "preview", "c1", "-o", "-"});
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_EQ(dash.out, "城市,金额\n城市0,0\n城市1,1\n") << "-o without -f writes CSV";
  // A device is written to directly: the rows come out on standard error, and nothing appears in
  // the working directory.
  RunResult err = Run({"card", "preview", "c1", "-o", "/dev/stderr", "-f", "csv"});
  ASSERT_EQ(err.exitCode, 0);
  EXPECT_EQ(err.out, "");
  EXPECT_EQ(err.err, "城市,金额\n城市0,0\n城市1,1\n");
  EXPECT_TRUE(WorkFiles().empty());

  RunResult plain = Run({"card", "preview", "c1", "-o", "plain.txt"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(ReadFile(work_.Join("plain.txt")), "城市,金额\n城市0,0\n城市1,1\n");
  // Runs on the same file name as before, so this also replaces the csv with the table. Leaving -f
  // out and giving auto are two different requests once -o is set.
  RunResult aligned = Run({"card", "preview", "c1", "-o", "plain.txt", "-f", "auto"});
  ASSERT_EQ(aligned.exitCode, 0) << aligned.err;
  std::string table = ReadFile(work_.Join("plain.txt"));
  EXPECT_THAT(table, Not(HasSubstr("城市,金额"))) << "an explicit auto format keeps the aligned table";
  EXPECT_THAT(table, HasSubstr("城市1"));
}

TEST_F(CardPreviewE2E, ManyRowsWrittenToANamedFileAsTheyArrive) {
  // The cap makes pages of 700, 700, 700 and 400 rows, so the file is put together from several
  // uneven pieces.
  ServeChart({.rows = 2500, .pageCap = 700});
  const std::string report = "筛选: " + kNoFilters + "\n表结构:\n- 城市: STRING\n- 金额: DOUBLE\n";
  // Standard output holds the whole table before printing it: the bytes a
  // file written page by page must match.
  RunResult held = Run({"card", "preview", "c1", "-o", "-"});
  ASSERT_EQ(held.exitCode, 0) << held.err;
  EXPECT_EQ(std::count(held.out.begin(), held.out.end(), '\n'), 2501);

  RunResult file = Run({"card", "preview", "c1", "-o", "out.csv"});
  ASSERT_EQ(file.exitCode, 0) << file.err;
  EXPECT_EQ(file.err, "");
  EXPECT_EQ(file.out, "已写入 2500 行到 out.csv\n" + report);
  EXPECT_EQ(ReadFile(work_.Join("out.csv")), held.out);
  EXPECT_EQ(DataBodies().size(), 8u) << "4 pages of 700 rows for each run";

  // A column choice with a missing name: the same rows, notice and schema.
  RunResult heldCols = Run({"card", "preview", "c1", "-f", "csv", "-o", "-", "--columns", "金额,缺失"});
  ASSERT_EQ(heldCols.exitCode, 0) << heldCols.err;
  // Sets a mode that a newly created file would not usually have, so the check below can tell
  // whether it was carried over.
  std::filesystem::permissions(work_.Join("out.csv"), std::filesystem::perms(0600));
  RunResult cols = Run({"card", "preview", "c1", "-f", "csv", "-o", "out.csv", "--columns", "金额,缺失"});
  ASSERT_EQ(cols.exitCode, 0) << cols.err;
  EXPECT_EQ(cols.err, heldCols.err);
  EXPECT_THAT(cols.err, HasSubstr("缺失"));
  EXPECT_EQ(ReadFile(work_.Join("out.csv")), heldCols.out);
  EXPECT_THAT(heldCols.out, StartsWith("金额\n0\n1\n"));
  // The schema lists the chosen column only; the missing name shows up on standard error instead.
  EXPECT_EQ(cols.out, "已写入 2500 行到 out.csv\n筛选: " + kNoFilters + "\n表结构:\n- 金额: DOUBLE\n");
  EXPECT_EQ(std::filesystem::status(work_.Join("out.csv")).permissions(), std::filesystem::perms(0600))
      << "a replaced file keeps its mode";

  // One missing name is just reported, but when no chosen column exists the run fails, and the
  // file keeps the content of the run before.
  RunResult none = Run({"card", "preview", "c1", "-o", "out.csv", "--columns", "缺失"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("--columns 指定的列均不存在"));
  EXPECT_EQ(ReadFile(work_.Join("out.csv")), heldCols.out);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.csv"});
}

TEST_F(CardPreviewE2E, ALaterPageFailingLeavesTheNamedFileAsItWas) {
  // The first two pages succeed, so rows have already arrived when the third answers with an error
  // object and status 200.
  ServeChart({.rows = 2500, .replaceOffset = 2000, .replaceBody = R"({"error":{"message":"查询超时"}})"});
  {
    std::ofstream keep(work_.Join("out.csv"));
    keep << "keep\n";
  }
  // An existing target must keep its content, and a target that did not exist must not appear.
  for (const char* target : {"out.csv", "new.csv"}) {
    SCOPED_TRACE(target);
    RunResult r = Run({"card", "preview", "c1", "-o", target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Error: 获取卡片数据失败: 解析卡片分页响应失败: "));
  }
  EXPECT_EQ(ReadFile(work_.Join("out.csv")), "keep\n");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.csv"}) << "no new file and no temporary file left";
}

// The next page is asked for while the current one is written: a failing
// answer to it ends the run as it did when it was asked for afterwards, with
// the same message on every output road and nothing asked for beyond it.
TEST_F(CardPreviewE2E, AFailingPageAskedForAheadEndsTheRunAlike) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // Two failures by status and one by content: the last answers 200 with JSON that breaks off.
  const std::vector<Case> cases = {
      {500, R"({"message":"内部错误"})", "内部错误"},
      {403, R"({"message":"无权限"})", "无权限"},
      {200, "{\"response\":{\"chartMain\":", "解析卡片分页响应失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // With 3500 rows a fourth page at offset 3000 would exist, so a request beyond the failing
    // page would be noticed.
    ServeChart({.rows = 3500, .replaceOffset = 2000, .replaceBody = c.body, .replaceStatus = c.status});
    work_.WriteFile("out.csv", "keep\n");
    std::string first;
    for (std::vector<std::string> target :
         {std::vector<std::string>{"-o", "out.csv"}, std::vector<std::string>{"-o", "-"},
          std::vector<std::string>{"-f", "table"}}) {
      SCOPED_TRACE(target.back());
      server_.ClearRequests();
      std::vector<std::string> args = {"card", "preview", "c1", "--limit", "3500"};
      args.insert(args.end(), target.begin(), target.end());
      RunResult r = Run(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr("Error: 获取卡片数据失败: "));
      EXPECT_THAT(r.err, HasSubstr(c.want));
      // The first output road sets the message that the other two must repeat exactly. It starts
      // empty for each case, since the cases have different messages.
      if (first.empty()) first = r.err;
      EXPECT_EQ(r.err, first);
      auto bodies = DataBodies();
      ASSERT_EQ(bodies.size(), 3u) << "no page beyond the failing one";
      EXPECT_EQ(bodies[2]["offset"], 2000);
    }
    EXPECT_EQ(ReadFile(work_.Join("out.csv")), "keep\n");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.csv"}) << "no temporary file left";
  }
}

TEST_F(CardPreviewE2E, AnInterruptWhileTheRowsArriveLeavesTheNamedFileAsItWas) {
  // The second page takes about half a minute, which leaves time to send the signal while the
  // first page is written and the run is unfinished.
  ServeChart({.rows = 2500, .slowOffset = 1000});
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    work_.WriteFile("out.csv", "keep\n");
    // Run takes no options, so its settings are repeated here in order to add the whileRunning
    // hook.
    RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    bool writing = false;
    opts.whileRunning = [&](pid_t pid) {
      // The rows go to a temporary file beside the target first. Once it exists, an interrupt has
      // something to clean up.
      writing = testutil::WaitForDirEntry(work_.path(), ".out.csv.tmp-");
      // The second page is under way: the first one is in the file.
      for (int i = 0; i < 3000 && server_.RequestsTo("POST", "/api/card/c1/data").size() < 2; ++i) {
        // At most 3000 waits of 10 ms, so a run that never asks for the second page is still
        // signalled after about 30 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(pid, sig);
    };
    RunResult r = testutil::RunTessvar({"card", "preview", "c1", "-o", "out.csv"}, opts);
    EXPECT_TRUE(writing) << "the rows had begun to arrive";
    EXPECT_FALSE(r.timedOut);
    // The process must end by the signal itself and not by an ordinary exit code, so that its
    // caller can see the interrupt.
    EXPECT_EQ(r.termSignal, sig) << r.err;
    EXPECT_EQ(ReadFile(work_.Join("out.csv")), "keep\n");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.csv"}) << "no temporary file left";
    // The wait above counts logged requests. Left in place, the two of this run would end the wait
    // of the next one at once, and its signal could come too early.
    server_.ClearRequests();
  }
}

// Without -o the rows would end up in an automatic file. A failure on the second page must leave
// neither that file nor a partial table on standard output, and the server's own message has to
// reach the user.
TEST_F(CardPreviewE2E, LaterPageWithoutChartMainFails) {
  ServeChart({.rows = 2500, .replaceOffset = 1000, .replaceBody = R"({"error":{"message":"查询超时"}})"});
  RunResult r = Run({"card", "preview", "c1", "-f", "csv"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: 获取卡片数据失败: 解析卡片分页响应失败: "));
  EXPECT_THAT(r.err, HasSubstr("查询超时"));
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(CardPreviewE2E, FlagChecksComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The messages quote the value as typed, blanks included, even where the check itself ignores
  // them. The last case has an empty entry between two commas.
  const Case cases[] = {
      {{"--page-id", "p1"}, "--page-id 仅与 --with-default-filters 一起使用"},
      {{"--sort-asc", "a", "--sort-desc", "b"}, "--sort-asc 和 --sort-desc 互斥，只能指定一个"},
      {{"--value-format", " Pretty "}, "--value-format 仅支持 formatted 或 raw，当前为 \" Pretty \""},
      {{"--dynamic-field", " 维度=区域,,门店"},
       "--dynamic-field \" 维度=区域,,门店\" 格式错误，字段值列表中不能包含空值"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"card", "preview", "c1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
  }
  // The log is not cleared between cases, so zero here holds for all of them together.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(CardPreviewE2E, CardGetPrintsDetailOrRawAndHints) {
  RunResult raw = Run({"card", "get", "c1", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // The server's body is printed unchanged, with one newline added.
  EXPECT_EQ(raw.out, std::string(kChartCard) + "\n");
  RunResult text = Run({"card", "get", "c1", "-f", "json"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Even with -f json the detail comes as text with a heading; the JSON is available through
  // --raw.
  EXPECT_THAT(text.out, StartsWith("# Card: 销售明细"));

  server_.Route("GET", "/api/card/gone", fakebi::ErrorBody(404, 1002, "找不到相关卡片"));
  RunResult gone = Run({"card", "get", "gone"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_THAT(gone.err, HasSubstr("Error: 获取卡片信息失败: API 404"));
  EXPECT_THAT(gone.err, HasSubstr("\n\n提示: 后端 GET /api/card/gone 返回“找不到相关卡片”。"));

  // Same status as the database error below, but this one gets a hint that points to card preview.
  server_.Route("GET", "/api/card/npe", fakebi::ErrorBody(500, 500, "java.lang.NullPointerException"));
  RunResult npe = Run({"card", "get", "npe"});
  EXPECT_EQ(npe.exitCode, 1);
  EXPECT_THAT(npe.err, HasSubstr("\n\n提示: 后端 GET /api/card/npe 返回 500"));
  EXPECT_THAT(npe.err, HasSubstr("`tessvar card preview npe`"));

  server_.Route("GET", "/api/card/bad", fakebi::ErrorBody(500, 500, "数据库不可用"));
  RunResult bad = Run({"card", "get", "bad"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("Error: 获取卡片信息失败: API 500"));
  // A plain 500 gets no hint, so the choice depends on the server's message and not on the status
  // alone.
  EXPECT_THAT(bad.err, Not(HasSubstr("\n\n提示")));
}

}  // namespace
}  // namespace tessvar
