// card preview of complex report cards end to end: the workbook download,
// the option refusals, and --filter mapped through the page's selectors
// into "childFilters".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <filesystem>

#include "cmdcore/card/e2e_fixture.h"

namespace tessvar {
namespace {

using cmdcore::testing::ParseJsonOrFail;
using support::Json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testutil::ReadFile;

// Shares the expected success line among the download tests. The fake server, the work folder and
// Preview come from the base fixture.
class ComplexReportE2E : public cardtest::CardParamsE2E {
 protected:
  // The byte count is that of the fake server's stock workbook, so the line fits only runs that
  // download this one. Tests that route other bytes build the line themselves.
  std::string DownloadLine(const std::string& path) {
    return "已写入复杂报表 Pro xlsx 到 " + path + " (" + std::to_string(fakebi::ComplexReportWorkbook().size()) +
           " bytes)\n";
  }
};

TEST_F(ComplexReportE2E, WorkbookGoesToTheNamedFile) {
  testutil::RunResult r = Preview("cd-report", {"-o", "out.xlsx"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, DownloadLine("out.xlsx"));
  EXPECT_EQ(r.err, "");
  // The file must hold the reply byte for byte; the printed size alone would not show damaged
  // content.
  EXPECT_EQ(ReadFile(work_.Join("out.xlsx")), fakebi::ComplexReportWorkbook());
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.xlsx"});
  // Mode 0644, checked apart from the content because a file that starts as a private temporary
  // one can keep mode 0600 through its rename.
  EXPECT_EQ(std::filesystem::status(work_.Join("out.xlsx")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // The card is read first, since its metadata tells that it is a complex report and gives the
  // name to send. The exact list also shows that without --filter neither the page nor a dataset
  // is read.
  EXPECT_EQ(RequestLines(),
            (std::vector<std::string>{"GET /api/card/cd-report", "POST /api/complex-report-pro/cd-report/data"}));
  auto downloads = server_.RequestsTo("POST", "/api/complex-report-pro/cd-report/data");
  ASSERT_EQ(downloads.size(), 1u);
  // The whole body is compared: with no filter the "childFilters" key is left out, not sent empty.
  EXPECT_EQ(downloads[0].body, R"({"name":"月度经营报表"})");
}

// Two previews without -o share one work folder, so the first workbook has to go before the second
// can be found as the only file.
TEST_F(ComplexReportE2E, AutomaticFileNameAndEscapedCardID) {
  // A blank card name falls back to the card id.
  testutil::RunResult r = Preview("cd-report-pgids", {});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto files = WorkFiles();
  ASSERT_EQ(files.size(), 1u);
  // The pattern must match the entire name, so a counter after the time, as used when a name is
  // taken, would fail here.
  EXPECT_THAT(files[0], MatchesRegex("complex_report_pro_cd-report-pgids_[0-9]{8}_[0-9]{6}\\.xlsx"));
  EXPECT_EQ(r.out, DownloadLine(files[0]));
  EXPECT_EQ(server_.RequestsTo("POST", "/api/complex-report-pro/cd-report-pgids/data").at(0).body,
            R"({"name":"cd-report-pgids"})");
  std::filesystem::remove(work_.Join(files[0]));

  // "/" travels escaped in both paths; "/", "\" and ":" become "_" in the name.
  server_.Route("GET", "/api/card/rep:1\\/x",
                fakebi::JSON(R"({"cdType":"CUSTOM","name":"斜杠报表","content":{"subType":"COMPLEX_REPORT",)"
                             R"("props":{"version":"COMPLEX_REPORT_PRO"}}})"));
  // The route is given by the plain path; the escapes show only in the recorded request targets.
  server_.Route("POST", "/api/complex-report-pro/rep:1\\/x/data", fakebi::JSON("PK"));
  server_.ClearRequests();
  testutil::RunResult odd = Preview("rep:1\\/x", {});
  ASSERT_EQ(odd.exitCode, 0) << odd.err;
  files = WorkFiles();
  ASSERT_EQ(files.size(), 1u);
  // Each replaced character gives its own underscore and neighbours are not merged: rep:1\/x
  // becomes rep_1__x.
  EXPECT_THAT(files[0], MatchesRegex("complex_report_pro_rep_1__x_[0-9]{8}_[0-9]{6}\\.xlsx"));
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 2u);
  // The backslash becomes %5C and the slash %2F, while the colon stays. An unescaped slash would
  // split the id into two path segments.
  EXPECT_EQ(sent[0].target, "/api/card/rep:1%5C%2Fx");
  EXPECT_EQ(sent[1].target, "/api/complex-report-pro/rep:1%5C%2Fx/data");
  // The two bytes are stored as they came; the reply is not checked for being a complete xlsx.
  EXPECT_EQ(ReadFile(work_.Join(files[0])), "PK");
}

// With each plain stamped name taken, a run must add a counter rather than fail or replace a file.
// The planted range covers two minutes, so the clock may move on during the test.
TEST_F(ComplexReportE2E, AutomaticWorkbooksOfOneSecondAreKeptApart) {
  // Every name that a run of the next two minutes would pick is taken
  // already, as by a run of the same second.
  const std::vector<std::string> planted =
      testutil::PlantStampedNames(work_.path(), "complex_report_pro_cd-report_", ".xlsx", "planted");
  std::vector<std::string> written;
  // The two bodies differ in text and length, so a second run that overwrote the first file would
  // show in both content and size.
  for (const std::string& workbook : {std::string("PK first"), std::string("PK second, longer")}) {
    server_.Route("POST", "/api/complex-report-pro/cd-report/data", fakebi::JSON(workbook));
    testutil::RunResult r = Preview("cd-report", {});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = "已写入复杂报表 Pro xlsx 到 ";
    ASSERT_THAT(r.out, StartsWith(report));
    // The name lies between the fixed prefix and " (". Both positions are byte offsets, so the
    // Chinese text in the prefix does not disturb the length.
    const std::string name = r.out.substr(report.size(), r.out.find(" (") - report.size());
    // The last digit group is the counter that sets the file apart from the planted name of the
    // same second.
    EXPECT_THAT(name, MatchesRegex("complex_report_pro_cd-report_[0-9]{8}_[0-9]{6}_[0-9]+\\.xlsx"));
    EXPECT_EQ(r.out, report + name + " (" + std::to_string(workbook.size()) + " bytes)\n");
    EXPECT_EQ(ReadFile(work_.Join(name)), workbook);
    EXPECT_EQ(std::filesystem::status(work_.Join(name)).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    written.push_back(name);
  }
  // The folder listing is compared in sorted order, and the written names are appended behind the
  // planted ones, so the joined list has to be sorted again.
  std::vector<std::string> expected = planted;
  expected.insert(expected.end(), written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(WorkFiles(), expected) << "no .part- file, nothing replaced";
  // The listing proves only that the names are still there; the content shows that none was
  // overwritten.
  for (const std::string& name : planted) ASSERT_EQ(ReadFile(work_.Join(name)), "planted") << name;

  // A failed download gives its name back.
  for (const std::string& name : written) std::filesystem::remove(work_.Join(name));
  testutil::RunResult broken = Preview("cd-report-broken", {});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_THAT(broken.err, StartsWith("Error: 下载复杂报表 Pro 失败: API 500"));
  EXPECT_EQ(WorkFiles().size(), planted.size()) << "no empty workbook stays behind";
}

TEST_F(ComplexReportE2E, TheWorkbookIsSyncedBeforeItsRenameAndTheFolderAfterIt) {
  const std::string log = dir_.Join("sync.log");
  // The empty flag list takes the automatic name, so both ways of choosing the target must keep
  // the same sync order.
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"-o", "out.xlsx"}, {}}) {
    // Each run is judged by its own log; entries left from the first pass could hide a missing
    // sync in the second.
    std::filesystem::remove(log);
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    // This assigns the whole map, so it has to come before the single entry below, which would
    // otherwise be lost.
    opts.env = testutil::SyncLogEnvironment(log);
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    std::vector<std::string> args = {"card", "preview", "cd-report"};
    args.insert(args.end(), flags.begin(), flags.end());
    testutil::RunResult r = testutil::RunTessvar(args, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = "已写入复杂报表 Pro xlsx 到 ";
    ASSERT_THAT(r.out, StartsWith(report));
    const std::string name = r.out.substr(report.size(), r.out.find(" (") - report.size());
    EXPECT_EQ(ReadFile(work_.Join(name)), fakebi::ComplexReportWorkbook());
    // An empty result means that the log shows the required order for this file: data synced, then
    // renamed, then the folder synced. Without the last sync a crash could lose the new name
    // although the data is on disk.
    EXPECT_EQ(testutil::DurableRenameProblem(ReadFile(log), work_.Join(name)), "") << name;
  }
}

// Rows with several flags fix which refusal wins: --with-default-filters comes before --raw, then
// the format, the table options, the dynamic parameters and last the stream target. Reordering the
// checks changes the message a user sees.
TEST_F(ComplexReportE2E, TableOptionsAndStreamTargetsAreRefusedUnsent) {
  const char* raw = "复杂报表 Pro 当前仅支持 xlsx 下载，不支持 --raw";
  const char* format = "复杂报表 Pro 当前仅支持 xlsx 下载，请移除 -f/--format";
  const char* table =
      "复杂报表 Pro 当前仅支持下载完整 xlsx，不支持 --limit/--sort/--columns/--precision/--value-format";
  const char* dynamic = "复杂报表 Pro 首版暂不支持 --dynamic-param/--dynamic-field";
  // Covers "-" and the device paths of descriptors 1 and 2, since each of them would put binary
  // data into a text stream.
  const char* stream = "复杂报表 Pro 下载的是 xlsx 二进制文件，请使用 -o 指定普通文件路径";
  struct Case {
    std::vector<std::string> flags;
    const char* error;
  };
  const Case cases[] = {
      {{"--raw", "-f", "csv", "--limit", "5"}, raw},
      {{"-f", "auto", "--limit", "5"}, format},
      {{"--format", "json"}, format},
      {{"--limit", "10000"}, table},
      {{"--precision", "6"}, table},
      {{"--value-format", "formatted"}, table},
      {{"--sort-asc", "金额"}, table},
      {{"--sort-desc", "金额"}, table},
      {{"--columns", "金额", "--dynamic-param", "a=1"}, table},
      {{"--dynamic-param", "a=1", "-o", "-"}, dynamic},
      {{"--dynamic-field", "维度=区域"}, dynamic},
      {{"--with-default-filters", "--raw"}, "复杂报表 Pro 首版暂不支持 --with-default-filters"},
      {{"-o", "-"}, stream},
      {{"-o", "/dev/stdout"}, stream},
      {{"--output", "/proc/self/fd/1"}, stream},
      {{"-o", "/dev/fd/1"}, stream},
      {{"-o", "/dev/stderr"}, stream},
      {{"-o", "/proc/self/fd/2"}, stream},
      {{"-o", "/dev/fd/2"}, stream},
  };
  // The rows share one server and one folder, so the request log is cleared for each row, while
  // the folder is checked once at the end.
  for (const Case& c : cases) {
    server_.ClearRequests();
    testutil::RunResult r = Preview("cd-report", c.flags);
    SCOPED_TRACE(c.flags.front());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, std::string("Error: ") + c.error + "\n");
    EXPECT_EQ(r.out, "");
    // The card read cannot be saved, because only its metadata shows that these options do not
    // apply. The refusal must come before the download request.
    EXPECT_EQ(RequestLines(), std::vector<std::string>{"GET /api/card/cd-report"});
  }
  EXPECT_TRUE(WorkFiles().empty());
}

// A filter name is looked up among the page's selectors, and each target of the selector yields an
// entry under its child card. One filter can thus fan out: 城市 becomes fd_city_a in child-a and
// fd_city_b in child-b, there under the target's own name 所在城市.
TEST_F(ComplexReportE2E, FiltersMapThroughThePageSelectors) {
  struct Case {
    const char* card;
    std::vector<std::string> filters;
    const char* childFilters;          // unused when the preview fails
    // Compared exactly, so a repeated read fails too: the three filters on ds-b must share one
    // dataset request.
    std::vector<std::string> lookups;  // dataset reads, in order
    // Empty marks a row that must succeed. Otherwise it is the start of the message, which lets a
    // row leave out the parser's detail.
    const char* error = "";
  };
  // The week row shows a value in two forms: 2024-W05 is sent as "2024 W05" and displayed as
  // "2024-5周", and the filter goes to the week field fd_date_week with the date as its parent. In
  // the failing row with two filters the first one is valid, so a single bad filter stops the
  // whole preview.
  const Case cases[] = {
      {"cd-report",
       {"城市 IN 北京,上海"},
       R"({"child-a":[{"cdId":"child-a","displayValue":["北京","上海"],"dsId":"ds-a","fdId":"fd_city_a",)"
       R"("fdType":"STRING","filterType":"IN","filterValue":["北京","上海"],"name":"城市","originFilterType":"IN"}],)"
       R"("child-b":[{"cdId":"child-b","displayValue":["北京","上海"],"dsId":"ds-b","fdId":"fd_city_b",)"
       R"("fdType":"STRING","filterType":"IN","filterValue":["北京","上海"],"name":"所在城市","originFilterType":"IN"}]})",
       {}},
      {"cd-report",
       {"下单日期 TOWEEK EQ 2024-W05"},
       R"({"child-a":[{"cdId":"child-a","displayValue":["2024-5周"],"dsId":"","fdId":"fd_date_week",)"
       R"("fdType":"SUB_DATE","filterType":"EQ","filterValue":["2024 W05"],"granularity":"WEEK","name":"下单日期",)"
       R"("originFilterType":"EQ","parentFdName":"下单日期"}]})",
       {}},
      {"cd-report-pgids",
       {"金额 GT 100", "数量 LE 5", "单一选择 EQ 浙江"},
       R"({"child-b":[{"cdId":"child-b","displayValue":["100"],"dsId":"ds-b","fdId":"fd_amount_b","fdType":"DOUBLE",)"
       R"("filterType":"GT","filterValue":["100"],"name":"金额","originFilterType":"GT"},)"
       R"({"cdId":"child-b","displayValue":["5"],"dsId":"ds-b","fdId":"fd_qty_b","fdType":"INT",)"
       R"("filterType":"LE","filterValue":["5"],"name":"数量","originFilterType":"LE"},)"
       R"({"cdId":"child-b","displayValue":["浙江"],"dsId":"ds-b","fdId":"fd_prov","fdType":"STRING",)"
       R"("filterType":"EQ","filterValue":["浙江"],"name":"所在省份","originFilterType":"EQ"}]})",
       {"/api/data-source/ds-b"}},
      // Failures, before any download.
      {"cd-report",
       {"双目标选择 EQ x"},
       "",
       {},
       R"(未在页面选择器中找到可映射的筛选字段 "双目标选择"；首版仅支持按普通选择器 sourceField 名称自动映射)"},
      {"cd-report",
       {"树字段 EQ x"},
       "",
       {},
       R"(未在页面选择器中找到可映射的筛选字段 "树字段"；首版仅支持按普通选择器 sourceField 名称自动映射)"},
      {"cd-report", {"区域 EQ 华东"}, "", {}, R"(筛选字段 "区域" 匹配到多个页面选择器，请改用更精确的字段名)"},
      {"cd-report",
       {"城市 EQ 北京", "参数源 EQ x"},
       "",
       {},
       R"(筛选字段 "参数源" 映射到了动态参数目标；首版暂不支持动态参数筛选)"},
      {"cd-report", {"残缺 EQ x"}, "", {}, R"(筛选器 "残缺" 的目标字段配置不完整，无法自动映射)"},
      {"cd-report",
       {"下单日期 EQ 2024-01-01"},
       "",
       {},
       R"(筛选器 "下单日期" 的目标字段 "下单日期" 缺少 fdType，无法安全生成 childFilters)"},
      {"cd-report",
       {"坏数据集 EQ x"},
       "",
       {"/api/data-source/ds-broken"},
       R"(筛选器 "坏数据集" 的目标字段 "坏字段" 缺少 fdType，无法安全生成 childFilters)"},
      {"cd-report",
       {"怪数据集 EQ x"},
       "",
       {},
       R"(筛选器 "怪数据集" 的目标字段 "怪字段" 缺少 fdType，无法安全生成 childFilters)"},
      {"cd-report", {"城市"}, "", {}, R"(解析 filter "城市" 失败: )"},
      {"cd-report-nopage", {"城市 EQ 北京"}, "", {}, "复杂报表 Pro 使用 --filter 需要卡片元信息中包含 pgId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filters.back());
    server_.ClearRequests();
    std::vector<std::string> flags = {"-o", "report.xlsx"};
    for (const std::string& f : c.filters) flags.insert(flags.end(), {"--filter", f});
    testutil::RunResult r = Preview(c.card, flags);
    std::vector<std::string> lookups;
    for (const std::string& line : RequestLines()) {
      // The prefix test picks the dataset reads, and substr(4) drops "GET " to leave the path.
      if (line.rfind("GET /api/data-source/", 0) == 0) lookups.push_back(line.substr(4));
    }
    EXPECT_EQ(lookups, c.lookups);
    const std::string download = std::string("/api/complex-report-pro/") + c.card + "/data";
    // Tests the first character, so an empty message leads to the success checks below.
    if (*c.error) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_THAT(r.err, StartsWith(std::string("Error: ") + c.error));
      EXPECT_TRUE(server_.RequestsTo("POST", download).empty());
      // This relies on the successful rows before it having removed their report.xlsx.
      EXPECT_TRUE(WorkFiles().empty());
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The page is read once per run, however many filters are mapped through it.
    EXPECT_EQ(server_.RequestsTo("GET", "/api/page/pg-report").size(), 1u);
    auto bodies = DataBodies(download);
    ASSERT_EQ(bodies.size(), 1u);
    // Array order counts: filters on the same child card must keep the order of the flags, as with
    // 金额, 数量 and 单一选择.
    EXPECT_EQ(bodies[0]["childFilters"], ParseJsonOrFail(c.childFilters));
    EXPECT_EQ(bodies[0].size(), 2u) << "name and childFilters only";
    // Leaves the folder empty for the failing rows that follow.
    std::filesystem::remove(work_.Join("report.xlsx"));
  }
}

// An output file that exists may be replaced only by a complete download. The two runs fail at
// different points, first in the download itself and then in the page read before it.
TEST_F(ComplexReportE2E, FailuresLeaveAnExistingFileAlone) {
  work_.WriteFile("out.xlsx", "old workbook");
  testutil::RunResult r = Preview("cd-report-broken", {"-o", "out.xlsx"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: 下载复杂报表 Pro 失败: API 500"));
  // The server's own message has to reach the user along with the status.
  EXPECT_THAT(r.err, HasSubstr("报表导出失败"));
  EXPECT_EQ(ReadFile(work_.Join("out.xlsx")), "old workbook");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.xlsx"}) << "no .part- file stays behind";

  // From here on the page read fails, which ends the run before the filter can be mapped.
  server_.Route("GET", "/api/page/pg-report", fakebi::ErrorBody(500, 500, "页面服务不可用"));
  testutil::RunResult page = Preview("cd-report", {"-o", "out.xlsx", "--filter", "城市 EQ 北京"});
  EXPECT_EQ(page.exitCode, 1);
  EXPECT_THAT(page.err, StartsWith("Error: 获取页面 pg-report 失败: API 500"));
  EXPECT_EQ(ReadFile(work_.Join("out.xlsx")), "old workbook");
  // The first run used another card, so its request is not in this list and the log needs no
  // clearing.
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/complex-report-pro/cd-report/data").empty());
}

TEST_F(ComplexReportE2E, AnInterruptedDownloadLeavesNoPartFileAndKeepsTheWorkbook) {
  const std::string earlier = "the previous workbook";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(sig));
    // Written anew for each signal, so the second pass does not depend on how the first one ended.
    work_.WriteFile("out.xlsx", earlier);
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    bool streaming = false;
    // The signal is sent only once a .part- entry exists; sent earlier it would end the process
    // before there was anything to clean up. It is also sent when the wait fails, so the child
    // does not run on, and the flag then reports the failure.
    opts.whileRunning = [&](pid_t pid) {
      streaming = testutil::WaitForDirEntry(work_.path(), ".part-");
      ::kill(pid, sig);
    };
    testutil::RunResult r = testutil::RunTessvar({"card", "preview", "cd-report-slow", "-o", "out.xlsx"}, opts);
    EXPECT_TRUE(streaming) << "the download had begun";
    EXPECT_FALSE(r.timedOut);
    // The process has to end by the signal itself and not with an exit code, so that a calling
    // shell can tell an interruption from an error.
    EXPECT_EQ(r.termSignal, sig) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"out.xlsx"});
    EXPECT_EQ(ReadFile(work_.Join("out.xlsx")), earlier);
  }
}

}  // namespace
}  // namespace tessvar
