// `askvane insight` against a chat service that answers slowly: on a
// terminal the wait shows its seconds and is gone before the answer or the
// error; on a pipe nothing of it is written.
#include <gmock/gmock.h>

#include "commands/askvane/fixture.h"
#include "commands/progress_expect.h"

namespace tessvar::askvane_e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class InsightProgress : public AskvaneCommandTest {
 protected:
  // Both runs of one insight whose final answer comes after two slow polls.
  std::pair<testutil::RunResult, testutil::RunResult> runBoth(std::optional<json> finalPoll) {
    writeProfiles({passwordProfile()});
    fakebi::AskvaneFixtureOptions opts;
    opts.waitingPolls = 1;
    opts.pollDelayMs = 1500;
    opts.finalPoll = std::move(finalPoll);
    serve(opts);
    return commandtest::RunOnTerminalThenPipe(dir.path(), {"askvane", "insight", "--theme-id", "th-sales", "--message",
                                                           "为什么", "--poll-interval-ms", "50"});
  }
};

TEST_F(InsightProgress, TheWaitShowsOnATerminalOnly) {
  auto [tty, pipe] = runBoth(std::nullopt);
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  EXPECT_THAT(pipe.out, HasSubstr("## 销售额分析"));
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"等待回答: "});
}

TEST_F(InsightProgress, AFailedInsightClearsTheLineBeforeTheError) {
  auto [tty, pipe] = runBoth(json{{"status", "failure"}, {"detail", "数据源不可用"}});
  EXPECT_EQ(tty.exitCode, 1);
  EXPECT_EQ(pipe.exitCode, 1);
  EXPECT_EQ(pipe.err, "Error: 数据源不可用\n");
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"等待回答: "});
  EXPECT_THAT(tty.err, HasSubstr("\x1b[K\r\x1b[KError: 数据源不可用\n"));
}

}  // namespace
}  // namespace tessvar::askvane_e2e
