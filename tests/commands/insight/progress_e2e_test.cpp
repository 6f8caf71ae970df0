// `insight agent ask` against an agent that answers slowly: on a terminal
// the wait shows its seconds and is gone before the answer or the error;
// on a pipe nothing of it is written.
#include "commands/insight/fixture.h"
#include "commands/progress_expect.h"

namespace tessvar::insighttest {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class AgentAskProgress : public InsightE2E {
 protected:
  // The same question with standard error on a terminal, then on a pipe,
  // each against a fresh script whose polls take a second each.
  std::pair<testutil::RunResult, testutil::RunResult> AskTwice(std::vector<json> taskPolls) {
    fakebi::InsightFixtureOptions o;
    o.taskPolls = std::move(taskPolls);
    o.pollDelayMs = 1000;
    return commandtest::RunOnTerminalThenPipe(
        dir_.path(), {"insight", "agent", "ask", "ag-sales", "--message", "q", "--poll-interval-ms", "10"},
        [&] { insight_.SetOptions(o); });
  }
};

TEST_F(AgentAskProgress, TheWaitShowsOnATerminalOnly) {
  auto [tty, pipe] = AskTwice({});
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  EXPECT_EQ(pipe.out, std::string(fakebi::kInsightAgentAnswer) + "\n");
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"等待回答: "});
}

TEST_F(AgentAskProgress, AFailedTaskClearsTheLineBeforeTheError) {
  auto [tty, pipe] = AskTwice(
      {{{"status", "PROCESSING"}}, {{"status", "PROCESSING"}}, {{"status", "FAILED"}, {"errorMessage", "超出配额"}}});
  EXPECT_EQ(tty.exitCode, 1);
  ExpectFailure(
      pipe,
      "调用仪表板智能体失败: 任务执行失败（sessionId=s-new, messageId=msg-agent-1, taskId=tk-agent-1）: 超出配额");
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"等待回答: "});
  EXPECT_THAT(tty.err, HasSubstr("\x1b[K\r\x1b[KError: 调用仪表板智能体失败"));
}

}  // namespace
}  // namespace tessvar::insighttest
