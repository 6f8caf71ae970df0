// insight agent end to end: the four reads, and ask with its session
// check, submission, task and message polling and its time budget.
#include "commands/insight/fixture.h"
#include "support/json.h"

namespace tessvar::insighttest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the insight agent commands and judges them by exit code, both output streams and the
// requests the fake server logged. An ask case fills a Script, whose options() goes to
// insight_.SetOptions before Run, so the answers are in place when the first request arrives. The
// paths carry the ids the fake gives out by default, which lets a test count polls or look for a
// submission. The request log grows over a whole test, so a later run is inspected after clearing
// it.
const std::string kCreate = "/api/agent2-message/create";
const std::string kTask = std::string("/api/task/") + fakebi::kInsightAgentTaskId;
const std::string kMessage = std::string("/api/agent2-message/") + fakebi::kInsightAgentMessageId;
// What the fake answers to one question: every member has an initializer,
// so a case names only what it changes.
struct Script {
  // Unset leaves the fake's own submission answer, whose ids kNewRun repeats. Being plain json, it
  // can also hold an array, or a number where an id belongs.
  std::optional<json> createAnswer = std::nullopt;
  // One entry per poll, served in order. Empty leaves the fake's own sequence, which ends with a
  // finished task, so a case about messages may leave this out.
  std::vector<json> taskPolls = {};
  std::vector<json> messagePolls = {};
  int pollDelayMs = 0;

  // Starts from default options, so whatever Script has no field for keeps the fake's default.
  fakebi::InsightFixtureOptions options() const {
    fakebi::InsightFixtureOptions o;
    o.createAnswer = createAnswer;
    o.taskPolls = taskPolls;
    o.messagePolls = messagePolls;
    o.pollDelayMs = pollDelayMs;
    return o;
  }
};

// The run reference of a question in a new session, as run errors show it.
const std::string kNewRun = "（sessionId=s-new, messageId=msg-agent-1, taskId=tk-agent-1）";

TEST_F(InsightE2E, AgentReadsPrintTheServersJSON) {
  auto r = Run({"insight", "agent", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(Sent(), ElementsAre("GET /api/agent2/list?limit=200&offset=0"));
  // nlohmann::json sorts the keys of an object, so list and query are expected ahead of total
  // although the literal names total first.
  EXPECT_EQ(r.out, support::WriteJsonIndent(
                       json::parse(R"({"response":{"total":1,"list":[{"agentId":"ag-sales","name":"销售助手"}],)"
                                   R"("query":"limit=200&offset=0"}})")) +
                       "\n");

  server_.ClearRequests();
  ASSERT_EQ(Run({"insight", "agent", "list", "--offset", "20", "--limit", "5"}).exitCode, 0);
  ASSERT_EQ(Run({"insight", "agent", "get", " ag-sales "}).exitCode, 0);
  ASSERT_EQ(Run({"insight", "agent", "sessions", "ag-sales"}).exitCode, 0);
  r = Run({"insight", "agent", "messages", "s-1", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"response":[{"messageId":"msg-0","question":"上月销售","answer":{"content":"上月销售额 100 万"}}]})"
            "\n");
  // The flags came as offset then limit, yet limit stands first: the query does not follow the
  // order of the flags. The blanks around ag-sales are gone from the path.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/agent2/list?limit=5&offset=20", "GET /api/agent2/ag-sales",
                                  "GET /api/agent2-session/ag-sales/sessions", "GET /api/agent2-message/s-1/messages"));

  r = Run({"insight", "agent", "get", "ag-none"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 查询仪表板智能体详情失败: API 404"));
}

TEST_F(InsightE2E, AgentRefusesBadArgumentsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Blank ids are refused after trimming, and so are . and .., which a URL path would resolve to
  // another resource. The message quotes the trimmed form: " . " is reported as ".". Zero is too
  // low for --limit, --poll-interval-ms and --timeout-ms, but allowed for --offset.
  const std::vector<Case> cases = {
      {{"list", "--offset", "-1"}, "--offset 不能小于 0"},
      {{"list", "--limit", "0"}, "--limit 必须大于 0"},
      {{"get", "  "}, "agent_id 不能为空"},
      {{"sessions", ""}, "agent_id 不能为空"},
      {{"messages", " \t"}, "session_id 不能为空"},
      {{"get", "."}, "无效的资源 ID: \".\""},
      {{"messages", ".."}, "无效的资源 ID: \"..\""},
      {{"ask", " ", "--message", "q"}, "agent_id 不能为空"},
      {{"ask", "ag-sales", "--message", "  "}, "--message 不能为空"},
      {{"ask", "ag-sales", "--message", "q", "--poll-interval-ms", "0"}, "--poll-interval-ms 必须大于 0"},
      {{"ask", "ag-sales", "--message", "q", "--timeout-ms", "-5"}, "--timeout-ms 必须大于 0"},
      {{"ask", "..", "--message", "q"}, "无效的资源 ID: \"..\""},
      {{"ask", "ag-sales", "--message", "q", "--session-id", " . "}, "无效的资源 ID: \".\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"insight", "agent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    ExpectFailure(Run(args), c.error);
  }
  // The log was not cleared between the cases, so a request by any of them would show here.
  EXPECT_THAT(Sent(), ElementsAre());
}

TEST_F(InsightE2E, AskSubmitsTheQuestionAndWaitsForTheAnswer) {
  // Leading blanks count towards the 50 characters of the title.
  std::string question = "  ";
  for (int i = 0; i < 30; ++i) question += "销售";
  std::string title = "  ";
  // 2 blanks and 24 rounds of 2 make 50 characters. In UTF-8 these characters take 3 bytes each,
  // so a cut at 50 bytes would stop after 16 of them instead of 48.
  for (int i = 0; i < 24; ++i) title += "销售";
  auto r = Run({"insight", "agent", "ask", " ag-sales ", "--message", question, "--poll-interval-ms", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, std::string(fakebi::kInsightAgentAnswer) + "\n");
  EXPECT_EQ(r.err, "");
  // BodyOf gives "" unless there was exactly one submission, so this also rules out a second one.
  // The question goes out whole and untrimmed, and no sessionId or expertId key is sent without
  // its flag.
  EXPECT_EQ(BodyOf("POST", kCreate),
            R"({"agentId":"ag-sales","question":")" + question + R"(","title":")" + title + R"("})");
  // No session check, then two polls of the task and two of the message;
  // nothing else (the server's task is never cancelled).
  EXPECT_THAT(Sent(),
              ElementsAre("POST " + kCreate, "GET " + kTask, "GET " + kTask, "GET " + kMessage, "GET " + kMessage));
}

TEST_F(InsightE2E, AskFollowsUpInAnExistingSessionOfTheAgent) {
  // A FAILED message that still carries text counts as an answer: the run exits with 0. Without
  // text the same status is an error, as the case "message failed" further down shows.
  insight_.SetOptions(
      Script{.messagePolls = {{{"status", "FAILED"}, {"answer", {{"content", "部分回答"}}}}}}.options());
  auto r = Run({"insight", "agent", "ask", "ag-sales", "--message", " 再细一点 ", "--session-id", " s-1 ",
                "--expert-id", " ex-1 ", "--poll-interval-ms", "10", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, R"({"response":{"answer":{"content":"部分回答"},"status":"FAILED"}})"
                   "\n");
  // The session and expert ids are trimmed; the question and the title made from it are not.
  EXPECT_EQ(
      BodyOf("POST", kCreate),
      R"({"sessionId":"s-1","agentId":"ag-sales","question":" 再细一点 ","title":" 再细一点 ","expertId":"ex-1"})");
  // The session check has to come first: a refusal after the POST would leave a question
  // submitted.
  EXPECT_EQ(Sent().at(0), "GET /api/agent2-session/ag-sales/sessions");

  // A session of another agent, or none at all: nothing is submitted.
  for (const std::string session : {"s-2", "s-9"}) {
    // Drops the POST of the run above, or Asked would find it and the check below would fail.
    server_.ClearRequests();
    ExpectFailure(Run({"insight", "agent", "ask", "ag-sales", "--message", "q", "--session-id", session}),
                  "调用仪表板智能体失败: 会话 " + session + " 不属于仪表板智能体 ag-sales，未提交问题");
    EXPECT_FALSE(Asked("POST", kCreate));
  }
}

TEST_F(InsightE2E, AskReportsHowTheRunFailed) {
  struct Case {
    const char* name;
    Script script;
    std::vector<std::string> flags;
    std::string error;
  };
  const json processing = {{"status", "PROCESSING"}};
  const json finished = {{"status", "FINISHED"}};
  // An errorMessage that is not blank wins over a result text; a blank one is passed over, so "  "
  // with result.error " x " reports x. Both are trimmed, a plain result text is not, hence the two
  // blanks before 超出配额. Statuses match by exact case, so "finished" is unknown, and a status that
  // is not a string is shown as empty. For a message, a missing status and RUNNING mean another
  // poll, so DONE is met on the third. A messageId of 7 is no string and counts as missing.
  const std::vector<Case> cases = {
      {"ids missing from the answer",
       Script{.createAnswer = json{{"agentId", "ag-sales"}, {"sessionId", "s-new"}, {"messageId", 7}}},
       {},
       "创建结果缺少 messageId, taskId"},
      {"answer is not an object",
       Script{.createAnswer = json::array()},
       {},
       "解析创建结果失败: 创建结果不是 JSON 对象"},
      {"another agent answers",
       Script{.createAnswer = json{{"agentId", "ag-x"}, {"sessionId", "s-3"}, {"messageId", "m"}, {"taskId", "t"}}},
       {},
       "返回的仪表板智能体与请求不一致（agentId=ag-x, sessionId=s-3, messageId=m, taskId=t）"},
      {"another session",
       Script{.createAnswer = json{{"agentId", "ag-sales"}, {"sessionId", "s-7"}, {"messageId", "m"}, {"taskId", "t"}}},
       {"--session-id", "s-1"},
       "返回的仪表板智能体会话与请求不一致（requestedSessionId=s-1, agentId=ag-sales, sessionId=s-7, messageId=m, "
       "taskId=t）"},
      {"a task id that is no segment",
       Script{.createAnswer =
                  json{{"agentId", "ag-sales"}, {"sessionId", "s-new"}, {"messageId", "m"}, {"taskId", ".."}}},
       {},
       "查询任务状态失败（sessionId=s-new, messageId=m, taskId=..）: 无效的资源 ID: \"..\""},
      {"task failed, reason in result.error",
       Script{
           .taskPolls = {processing, {{"status", "FAILED"}, {"errorMessage", "  "}, {"result", {{"error", " x "}}}}}},
       {},
       "任务执行失败" + kNewRun + ": x"},
      {"task failed, reason in errorMessage",
       Script{.taskPolls = {{{"status", "CANCELLED"}, {"errorMessage", " 用户取消 "}, {"result", "r"}}}},
       {},
       "任务执行失败" + kNewRun + ": 用户取消"},
      {"task failed, result text",
       Script{.taskPolls = {{{"status", "CANCELED"}, {"result", " 超出配额 "}}}},
       {},
       "任务执行失败" + kNewRun + ":  超出配额 "},
      {"task failed without a reason",
       Script{.taskPolls = {{{"status", "FAILED"}, {"result", "  "}}}},
       {},
       "任务执行失败" + kNewRun + ": 服务端未返回失败原因"},
      {"unknown task status",
       Script{.taskPolls = {{{"status", "finished"}}}},
       {},
       "遇到未知任务状态" + kNewRun + ": status=\"finished\""},
      {"task without a status",
       Script{.taskPolls = {{{"status", 1}}}},
       {},
       "遇到未知任务状态" + kNewRun + ": status=\"\""},
      {"task answer not an object",
       Script{.taskPolls = {"busy"}},
       {},
       "解析任务状态失败" + kNewRun + ": 任务状态不是 JSON 对象"},
      {"message failed",
       Script{.taskPolls = {finished}, .messagePolls = {{{"status", "FAILED"}}}},
       {},
       "消息生成失败" + kNewRun},
      {"message done without an answer",
       Script{.taskPolls = {finished}, .messagePolls = {{{"status", "SUCCESS"}, {"answer", {{"content", ""}}}}}},
       {},
       "消息已完成但没有可用回答" + kNewRun},
      {"unknown message status",
       Script{.taskPolls = {finished}, .messagePolls = {json::object(), {{"status", "RUNNING"}}, {{"status", "DONE"}}}},
       {},
       "遇到未知消息状态" + kNewRun + ": status=\"DONE\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the script of the case before, whose answers would otherwise be served to this one.
    insight_.SetOptions(c.script.options());
    std::vector<std::string> args = {"insight", "agent", "ask", "ag-sales", "--message", "q", "--poll-interval-ms",
                                     "5"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ExpectFailure(Run(args), "调用仪表板智能体失败: " + c.error);
  }
}

TEST_F(InsightE2E, AskStopsWaitingWhenItsBudgetIsSpent) {
  // During a wait: the task keeps running and the next poll is far away.
  // The budget leaves a loaded machine ample time for the submission and
  // the first poll.
  insight_.SetOptions(Script{.taskPolls = {{{"status", "QUEUEING"}}}}.options());
  // The first poll goes out without waiting for the interval; the 3000 ms then end inside the
  // 600000 ms wait before the second. A wait that ignored the budget would last ten minutes.
  auto r = Run({"insight", "agent", "ask", "ag-sales", "--message", "q", "--poll-interval-ms", "600000", "--timeout-ms",
                "3000"});
  ExpectFailure(
      r, "调用仪表板智能体失败: 本地等待已停止，服务端任务可能仍在执行" + kNewRun + ": context deadline exceeded");
  EXPECT_EQ(server_.RequestsTo("GET", kTask).size(), 1u);

  // During a request: the poll is answered only after the budget is gone.
  insight_.SetOptions(Script{.pollDelayMs = 6000}.options());
  server_.ClearRequests();
  // The answer takes 6000 ms against a budget of 3000 ms, so the poll itself is cut off. The error
  // is then that of a failed status query, not the one about a stopped wait.
  r = Run({"insight", "agent", "ask", "ag-sales", "--message", "q", "--timeout-ms", "3000"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith("Error: 调用仪表板智能体失败: 查询任务状态失败" + kNewRun + ": 请求失败: "));
  EXPECT_THAT(r.err, HasSubstr("client timeout exceeded"));
  EXPECT_FALSE(Asked("GET", kMessage));
}

}  // namespace
}  // namespace tessvar::insighttest
