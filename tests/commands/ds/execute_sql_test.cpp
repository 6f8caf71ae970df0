// ds execute-sql: the result table in process, the command end to end
// against the fake server's SQL endpoints.
#include "commands/ds/execute_sql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/signed_in_server.h"
#include "fakebi/serverruns.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using commands::ds::buildExecuteSQLTabular;
using support::Json;
using ::testing::HasSubstr;
using testutil::RunResult;

// Checks the SQL result table and the command around it at two levels. The first test hands parsed
// replies straight to buildExecuteSQLTabular and compares the whole table. The fixture's tests run
// the program against server_, whose SQL replies sit in the shared runs_ state. A test changes a
// reply under the lock in runs_, runs the command, then reads the recorded requests back through
// bodies. A changed reply stays in force for later runs of the same test, so the order of the
// blocks matters.
TEST(ExecuteSQLTable, ColumnsLabelsCellsAndSummary) {
  struct Case {
    const char* name;
    const char* result;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, std::string>> summary;
  };
  // In the first case the second column a is shown as a_2 but still reads key a, which gives 1, 1,
  // x; the third column keeps its own name, so two headers can be equal. In the second, the blank
  // text and the bare number yield no column but still count as positions, hence col1, col3 and c.
  // In the third, the entry 7 is no object and becomes a row without cells that still counts, and
  // 12.5 and 13.5 round to the even 12 and 14.
  const std::vector<Case> cases = {
      {"labels de-duplicated, keys kept",
       R"({"columns":[{"name":"a"},{"name":"a"},{"name":"a_2"}],"rows":[{"a":1,"a_2":"x"}]})",
       {"a", "a_2", "a_2"},
       {{"1", "1", "x"}},
       {{"返回行", "1"}}},
      {"unnamed metadata numbered by position, blank texts skipped",
       R"({"columns":[{"x":1}," ",{"columnName":""},3,"  c  "],"data":[[true,null,[1,"a"]],[1]]})",
       {"col1", "col3", "c"},
       {{"true", "", "[1 a]"}, {"1", "", ""}},
       {{"返回行", "2"}}},
      {"columns from the rows in byte order; numbers half to even",
       R"({"preview":[{"b":1500000,"a":{"k":null}},{"c":"t"},7],"total":12.5,"count":13.5,"status":"OK","isTruncated":false})",
       {"a", "b", "c"},
       {{"map[k:<nil>]", "1.5e+06", ""}, {"", "", "t"}, {}},
       {{"返回行", "3"}, {"total", "12"}, {"count", "14"}, {"status", "OK"}, {"isTruncated", "false"}}},
      {"list rows without metadata give no columns",
       R"({"rows":[[1,2],null],"total":"","count":"約10"})",
       {},
       {{}, {""}},
       {{"返回行", "2"}, {"count", "約10"}}},
      {"nothing to show", R"({"preview":"no list","status":""})", {}, {}, {{"返回行", "0"}}},
  };
  for (const Case& c : cases) {
    render::TabularData t = buildExecuteSQLTabular(Json::parse(c.result));
    EXPECT_EQ(t.Title, "SQL 查询结果") << c.name;
    EXPECT_EQ(t.Headers, c.headers) << c.name;
    EXPECT_EQ(t.Rows, c.rows) << c.name;
    // Copied into pairs so that one comparison covers keys, values and order; an empty total or
    // status must be missing here, not present with a blank value.
    std::vector<std::pair<std::string, std::string>> summary;
    for (const auto& item : t.Summary) summary.emplace_back(item.Key, item.Value);
    EXPECT_EQ(summary, c.summary) << c.name;
    // The footer counts the rows and headers of the table itself, so rows without cells are
    // included and a total sent by the server has no influence.
    EXPECT_EQ(t.Footer, "共 " + std::to_string(c.rows.size()) + " 行 x " + std::to_string(c.headers.size()) + " 列")
        << c.name;
  }
}

// Adds the SQL replies to the signed-in server and runs ds execute-sql with that server's profile,
// so each test passes only the flags it is about.
class ExecuteSQLE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function. Without this check the
    // fixtures would be added on top of a failed set-up.
    if (HasFatalFailure()) return;
    runs_ = fakebi::AddServerRunFixtures(server_);
  }

  // Puts the command words before args and points the child at the test's own configuration
  // directory. An empty stdinText leaves the option unset, so a case that needs blank input has to
  // pass at least some whitespace.
  RunResult RunIn(const std::vector<std::string>& args, const std::string& stdinText = "") {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    // Keeps the child from reaching the D-Bus session of the desktop the tests run on.
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    if (!stdinText.empty()) opts.stdinText = stdinText;
    std::vector<std::string> all = {"ds", "execute-sql"};
    all.insert(all.end(), args.begin(), args.end());
    return testutil::RunTessvar(all, opts);
  }

  // Returns the parsed bodies of the POST requests recorded for path. Requests pile up until
  // ClearRequests, so an index counts from the last clear.
  std::vector<Json> bodies(const char* path) {
    std::vector<Json> out;
    for (const auto& r : server_.RequestsTo("POST", path)) out.push_back(Json::parse(r.body));
    return out;
  }
  // Asked first; kFallback is asked only once this one has answered 404.
  static constexpr const char* kMain = "/api/data-source/execute-sql-query";
  static constexpr const char* kFallback = "/api/public-api/data-source/execute-sql-query";

  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

  // Shared with the fake server, so hold its mu while replacing a reply.
  std::shared_ptr<fakebi::ServerRunState> runs_;
};

TEST_F(ExecuteSQLE2E, BadInputIsRefusedBeforeAnyRequest) {
  // The file exists and can be read but holds only whitespace, which has to be told apart from the
  // missing file further down.
  std::ofstream(file("empty.sql")) << " \n\t";
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {{"--sql", "SELECT 1", "--sql-file", "q.sql", "--inputs", "ds1"},
       "",
       "Error: if any flags in the group [sql sql-file] are set none of the others can be; [sql sql-file] were all "
       "set\n"},
      {{"--sql", "   ", "--inputs", "ds1"}, "", "Error: -sql 或 --sql-file 不能为空\n"},
      {{"--sql-file", "-", "--inputs", "ds1"}, " \n ", "Error: stdin 中的 SQL 不能为空\n"},
      {{"--sql-file", file("empty.sql"), "--inputs", "ds1"},
       "",
       "Error: SQL 文件 \"" + file("empty.sql") + "\" 为空\n"},
      {{"--sql-file", file("missing.sql"), "--inputs", "ds1"},
       "",
       "Error: 读取 SQL 文件 \"" + file("missing.sql") + "\" 失败: "},
      {{"--sql", "SELECT 1 LIMIT 5", "--inputs", "ds1", "--limit", "0"}, "", "Error: --limit 必须大于 0\n"},
      {{"--sql", "SELECT 1", "--inputs", " , ,"}, "", "Error: -inputs 不能为空\n"},
  };
  for (const Case& c : cases) {
    RunResult r = RunIn(c.args, c.stdinText);
    EXPECT_EQ(r.exitCode, 1) << c.wantErr;
    // A substring, because the message for the missing file goes on with a reason that is not
    // fixed here.
    EXPECT_THAT(r.err, HasSubstr(c.wantErr));
    EXPECT_EQ(r.out, "") << c.wantErr;
  }
  // Nothing clears the requests inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(server_.RequestsTo("POST", kMain).empty());
}

TEST_F(ExecuteSQLE2E, RequestBodiesAndTheSingleDashSpellings) {
  // Blank entries of the list are dropped and the rest trimmed, so " ,ds1, ,ds2," is sent as ds1
  // and ds2. The statement from stdin loses its surrounding whitespace, and the body shows the
  // defaults: limit 1000 and the cache disabled.
  RunResult r = RunIn({"-inputs", " ,ds1, ,ds2,", "--sql-file", "-", "-f", "csv"}, "\n  SELECT * FROM `订单`  \n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "城市,金额\n上海,12.5\n北京,\n");
  auto sent = bodies(kMain);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json::parse(R"({"disableCache":true,"inputs":["ds1","ds2"],"limit":1000,)"
                                 R"("query":"SELECT * FROM `订单`"})"));

  // Makes index 0 below the request of the second run.
  server_.ClearRequests();
  // SQL given on the command line keeps its trailing blank, unlike SQL read from stdin.
  RunResult cached = RunIn({"-sql=SELECT 2 ", "--inputs", "ds1", "--disable-cache=false", "--limit", "7", "-f", "csv"});
  ASSERT_EQ(cached.exitCode, 0) << cached.err;
  EXPECT_EQ(bodies(kMain)[0], Json::parse(R"({"disableCache":false,"inputs":["ds1"],"limit":7,"query":"SELECT 2 "})"));
  EXPECT_TRUE(server_.RequestsTo("POST", kFallback).empty());
}

TEST_F(ExecuteSQLE2E, AnOlderServerIsAskedThroughThePublicEndpointAndCutHere) {
  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    runs_->sqlMain = fakebi::ErrorBody(404, 404, "Not Found");
    // With both lists present, rows wins over data, so the output is the single row 9. The reply
    // has no isTruncated of its own; the program adds it.
    runs_->sqlFallback = fakebi::JSON(R"({"columns":["n"],"data":[[1],[2],[3]],"rows":[[9]]})");
  }
  RunResult r = RunIn({"--sql", "SELECT n", "--inputs", "ds1", "--limit", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("isTruncated"));
  EXPECT_THAT(r.out, HasSubstr("true"));
  EXPECT_THAT(r.out, HasSubstr("共 1 行 x 1 列"));  // "rows" is the first list, and within the limit

  auto sent = bodies(kFallback);
  ASSERT_EQ(sent.size(), 1u);
  // Neither the limit nor the cache switch is sent to this endpoint, which is why the program has
  // to cut the rows itself.
  EXPECT_EQ(sent[0], Json::parse(R"({"inputs":["ds1"],"query":"SELECT n"})"));

  RunResult csv = RunIn({"--sql", "SELECT n", "--inputs", "ds1", "--limit", "2", "-f", "csv"});
  EXPECT_EQ(csv.out, "n\n9\n");

  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // Without rows the data list is used, and --limit 2 keeps the first two of its three rows.
    runs_->sqlFallback = fakebi::JSON(R"({"columns":["n"],"data":[[1],[2],[3]]})");
  }
  RunResult cut = RunIn({"--sql", "SELECT n", "--inputs", "ds1", "--limit", "2", "-f", "csv"});
  EXPECT_EQ(cut.out, "n\n1\n2\n");

  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // The main endpoint still answers 404 from the first block, so now both are missing, and only
    // then does the error speak of an unsupported server.
    runs_->sqlFallback = fakebi::ErrorBody(404, 404, "Not Found");
  }
  RunResult neither = RunIn({"--sql", "SELECT n", "--inputs", "ds1"});
  EXPECT_EQ(neither.exitCode, 1);
  EXPECT_THAT(neither.err, HasSubstr("Error: 执行 SQL 查询失败: 当前 BI 不支持该接口。目标 BI 需满足 8.2.0-hf12+ 版本，"
                                     "并在 BI 管理后台 - 域设置打开高级 SQL 查询开关: "));

  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // A failure other than 404 is reported as it is. The fallback still answers 404 here, so
    // asking it would bring up the unsupported message that the last check rules out.
    runs_->sqlMain = fakebi::ErrorBody(500, 500, "SQL 语法错误");
  }
  RunResult broken = RunIn({"--sql", "SELEC", "--inputs", "ds1"});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_THAT(broken.err, HasSubstr("Error: 执行 SQL 查询失败: "));
  EXPECT_THAT(broken.err, HasSubstr("SQL 语法错误"));
  EXPECT_THAT(broken.err, ::testing::Not(HasSubstr("不支持该接口")));
}

TEST_F(ExecuteSQLE2E, OutputTargets) {
  const std::vector<std::string> base = {"--sql", "SELECT 1", "--inputs", "ds1"};
  // Works on a copy of base, so the flags of one run don't leak into the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> a = base;
    a.insert(a.end(), extra.begin(), extra.end());
    return RunIn(a);
  };

  RunResult csv = with({"-o", file("out.csv")});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "");
  // The notice goes to stderr, which leaves stdout empty when the result goes to a file.
  EXPECT_EQ(csv.err, "结果已写入 " + file("out.csv") + "\n");
  EXPECT_EQ(testutil::ReadFile(file("out.csv")), "城市,金额\n上海,12.5\n北京,\n");

  RunResult json = with({"-o", file("out.json"), "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(Json::accept(testutil::ReadFile(file("out.json"))));

  // A dash stands for stdout, and without -f the result is the aligned table there, while the same
  // flags with a file name gave CSV.
  RunResult dash = with({"-o", "-"});
  ASSERT_EQ(dash.exitCode, 0) << dash.err;
  EXPECT_THAT(dash.out, ::testing::StartsWith("城市  金额\n上海  12.5\n"));
  EXPECT_THAT(dash.out, HasSubstr("返回行: 2  total: 2"));
  EXPECT_THAT(dash.out, HasSubstr("共 2 行 x 2 列"));

  RunResult raw = with({"--raw", "-o", file("raw.json")});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.err, "结果已写入 " + file("raw.json") + "\n");
  std::string rawText = testutil::ReadFile(file("raw.json"));
  EXPECT_EQ(rawText.back(), '\n');
  // The raw form keeps the response envelope around the result.
  EXPECT_EQ(Json::parse(rawText)["response"]["total"], 2);

  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // The body is a JSON string that itself contains JSON. The program unwraps it, so --raw below
    // prints the inner object without the outer quotes and backslashes.
    runs_->sqlMain = fakebi::JSON(R"("{\"response\":{\"status\":\"OK\"}}")");
  }
  // out.csv still holds the three lines of the first run, so an empty file proves that a result
  // without columns overwrites old content.
  RunResult empty = with({"-o", file("out.csv")});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(testutil::ReadFile(file("out.csv")), "");
  RunResult unquoted = with({"--raw"});
  EXPECT_EQ(unquoted.out, "{\"response\":{\"status\":\"OK\"}}\n");

  // A write that fails reports it and leaves nothing behind.
  RunResult nowhere = with({"-o", file("no/such/dir.csv")});
  EXPECT_EQ(nowhere.exitCode, 1);
  EXPECT_THAT(nowhere.err, HasSubstr("Error: 写入输出文件失败: "));
  // The missing parent directories are not created on the way to the failure.
  EXPECT_FALSE(std::filesystem::exists(file("no")));
}

}  // namespace
}  // namespace tessvar
