// task end to end: the real binary against the fake BI server, with a
// signed-in profile in a private configuration directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/profile_server_fixture.h"
#include "fakebi/ops.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using cmdcoretest::ParseOrNull;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = support::Json;
using testutil::RunResult;

class TaskE2E : public cmdcoretest::ProfileServerE2E {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the base set-up has to be called by hand. It
    // comes first, and the task routes are then added to the server.
    ProfileServerE2E::SetUp();
    fakebi::AddTaskFixtures(server_);
  }
};

// The second case gives --offset before --limit and still expects limit first in the query, so the
// order is the program's and not that of the command line.
TEST_F(TaskE2E, TaskDetailAsksLimitBeforeOffsetAndPrintsTheWholeAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"task", "detail", "42"}, "/api/task/orvelle/42/detail?limit=200&offset=0"},
      {{"task", "detail", "42", "--offset", "5", "--limit", "10"}, "/api/task/orvelle/42/detail?limit=10&offset=5"},
  };
  for (const Case& c : cases) {
    // The log is emptied for each case because OnlyRequest is meant for a log with a single
    // request.
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyRequest().target, c.target);
    // The whole answer, "response" member and all, indented by two blanks.
    Json printed = ParseOrNull(r.out);
    // The fake answer repeats the target it was asked for, which ties the printed text to this
    // very request.
    EXPECT_EQ(printed["request"]["target"], c.target);
    EXPECT_EQ(printed["response"]["total"], 2);
    EXPECT_THAT(r.out, StartsWith("{\n  \"request\": {\n    \"body\": \"\",\n"));
  }
}

TEST_F(TaskE2E, TaskDetailPagingIsCheckedBeforeAnyConfigurationIsRead) {
  // A directory without any configuration makes the order of checks visible: if the profile were
  // looked up first, the paging cases would fail with the missing configuration instead. When both
  // values are bad, the offset is the one reported.
  testutil::TempDir empty;
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  } cases[] = {
      {{"--limit", "0"}, "--limit 必须大于 0"},
      {{"--limit", "-3"}, "--limit 必须大于 0"},
      {{"--offset", "-1"}, "--offset 不能小于 0"},
      {{"--offset", "-1", "--limit", "0"}, "--offset 不能小于 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"task", "detail", "42"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = RunIn(empty.path(), args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n");
  }
  // Good paging then fails on the missing configuration.
  RunResult unconfigured = RunIn(empty.path(), {"task", "detail", "42"});
  EXPECT_EQ(unconfigured.exitCode, 1);
  EXPECT_THAT(unconfigured.err, HasSubstr("未找到配置"));
  // Covers all the runs above, the one with good paging included.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// The two name filters keep their outer blanks and are dropped when nothing but blanks is given.
// Status and times are trimmed first. Task types are split at commas, trimmed, and emptied of
// blank entries, so " a, ,b," becomes ["a","b"]. A filter left empty is omitted, and with none
// left the body is still sent as {}.
TEST_F(TaskE2E, TaskHistorySendsOnlyTheGivenFilters) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, "{}"},
      {{"--object-name-like", "  订单 ", "--user-name-like", " bob "},
       R"({"objectNameLike":"  订单 ","userNameLike":" bob "})"},
      {{"--object-name-like", "   ", "--user-name-like", ""}, "{}"},
      {{"--status", "  RUNNING  "}, R"({"taskStatus":"RUNNING"})"},
      {{"--status", "   "}, "{}"},
      {{"--task-types", " a, ,b,"}, R"({"taskTypes":["a","b"]})"},
      {{"--task-types", " , ,"}, "{}"},
      {{"--start-time", " 2026-03-30 10:00:00 ", "--end-time", "2026-03-30 12:00:00\t"},
       R"({"endTime":"2026-03-30 12:00:00","startTime":"2026-03-30 10:00:00"})"},
      {{"--object-name-like", "a<b&c>", "--status", "OK", "--task-types", "ETL"},
       R"({"objectNameLike":"a\u003cb\u0026c\u003e","taskStatus":"OK","taskTypes":["ETL"]})"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    std::vector<std::string> args = {"task", "history"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fakebi::Request req = OnlyRequest();
    EXPECT_EQ(req.method + " " + req.target, "POST /api/task/orvelle/history/details");
    EXPECT_EQ(req.body, c.body) << ::testing::PrintToString(c.flags);
  }
}

// Unescaped, the slash in "a/b" would add a path segment and the question mark in "t 1?x" would
// start a query. Escaped, they arrive as a%2Fb and t%201%3Fx.
TEST_F(TaskE2E, TaskIdsTravelAsOneEscapedSegment) {
  struct Case {
    std::vector<std::string> args;
    std::string target;
  } cases[] = {
      {{"task", "get", "a/b"}, "/api/task/a%2Fb"},
      {{"task", "get", "t 1?x"}, "/api/task/t%201%3Fx"},
      {{"task", "detail", "a/b"}, "/api/task/orvelle/a%2Fb/detail?limit=200&offset=0"},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(OnlyRequest().target, c.target);
  }
}

TEST_F(TaskE2E, TaskIdsThatNameNoTaskAreRefusedWithNothingSent) {
  // An empty id would leave a path with no task in it, and "." and ".." are dot segments that URL
  // handling may resolve away, so that the request would reach another path.
  for (const std::string id : {"", ".", ".."}) {
    RunResult get = Run({"task", "get", id});
    EXPECT_EQ(get.exitCode, 1);
    EXPECT_EQ(get.err, "Error: 获取任务详情失败: 无效的资源 ID: \"" + id + "\"\n");
    RunResult detail = Run({"task", "detail", id});
    EXPECT_EQ(detail.exitCode, 1);
    EXPECT_EQ(detail.err, "Error: 获取任务明细失败: 无效的资源 ID: \"" + id + "\"\n");
  }
  // Counted once at the end for all six runs.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(TaskE2E, TaskArgumentCounts) {
  // running and history ignore surplus words, while get and detail insist on exactly one id.
  RunResult running = Run({"task", "running", "extra", "words"});
  ASSERT_EQ(running.exitCode, 0) << running.err;
  // Read before the history run, which adds a second request to the log.
  EXPECT_EQ(OnlyRequest().target, "/api/task/running");
  EXPECT_EQ(ParseOrNull(running.out)["response"]["list"][0]["taskId"], "task-101");

  RunResult history = Run({"task", "history", "ignored"});
  EXPECT_EQ(history.exitCode, 0) << history.err;

  for (const auto& args : std::vector<std::vector<std::string>>{{"task", "get"}, {"task", "detail", "1", "2"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    // Taking 2 off leaves out the words "task" and the subcommand: {"task", "get"} gives 0 and
    // {"task", "detail", "1", "2"} gives 2.
    EXPECT_THAT(r.err, HasSubstr("accepts 1 arg(s), received " + std::to_string(args.size() - 2)));
  }
}

TEST_F(TaskE2E, TaskAnswersInsideAJSONStringPrintAsTheirObject) {
  const std::string wrapped = R"({"taskId":"t-9","status":"RUNNING","rows":12})";
  // Dumping a Json built from a string yields a quoted JSON string, so the body holds the object
  // as escaped text.
  server_.Route("GET", "/api/task/t-9", fakebi::JSON(Json(wrapped).dump()));

  RunResult pretty = Run({"task", "get", "t-9"});
  ASSERT_EQ(pretty.exitCode, 0) << pretty.err;
  // The inner object is parsed and printed with sorted keys, so rows comes before taskId. The raw
  // form below is also unwrapped, but keeps the original order and spacing.
  EXPECT_EQ(pretty.out, "{\n  \"rows\": 12,\n  \"status\": \"RUNNING\",\n  \"taskId\": \"t-9\"\n}\n");
  // --format changes nothing here.
  RunResult csv = Run({"task", "get", "t-9", "-f", "csv"});
  EXPECT_EQ(csv.out, pretty.out);

  RunResult raw = Run({"task", "get", "t-9", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  EXPECT_EQ(raw.out, wrapped + "\n");
}

TEST_F(TaskE2E, TaskServerErrorsFailTheCommand) {
  // Takes the place of the answer that the task fixtures gave for this path.
  server_.Route("GET", "/api/task/running", fakebi::ErrorBody(500, 5001, "任务服务不可用"));
  RunResult r = Run({"task", "running"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, StartsWith("Error: 获取运行中任务失败: API 500"));
  // The server's own message has to reach the user along with the status.
  EXPECT_THAT(r.err, HasSubstr("任务服务不可用"));
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tessvar
