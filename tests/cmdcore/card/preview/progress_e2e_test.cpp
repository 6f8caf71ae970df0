// The progress line of a chart read page by page from a slow server: on a
// terminal it tells the page and the rows so far and is gone before the
// result, the error or the end by an interrupt; on a pipe nothing of it is
// written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "cmdcore/card/e2e_fixture.h"
#include "commands/progress_expect.h"
#include "fakebi/cards.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;

using CardPreviewProgress = cardtest::CardE2E;

const std::vector<std::string> kTwoPages = {"card", "preview", "cd-orders", "--limit", "2000", "-f", "csv", "-o", "-"};

TEST_F(CardPreviewProgress, SlowPagesShowTheirProgressOnATerminalOnly) {
  fakebi::CardFixtureOptions cards;
  cards.dataDelayMs = 2000;
  fakebi::AddCardFixtures(server_, cards);

  auto [tty, pipe] = commandtest::RunOnTerminalThenPipe(dir_.path(), kTwoPages);
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  EXPECT_EQ(pipe.err, "");
  EXPECT_EQ(testutil::SplitLines(pipe.out).size(), 2001u);
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"正在获取数据: 第 2 页, 已 1000 行, "});
}

TEST_F(CardPreviewProgress, AReadThatBreaksOffClearsTheLineBeforeTheError) {
  fakebi::CardFixtureOptions cards;
  cards.dataDelayMs = 2000;
  cards.failFromOffset = 1000;
  fakebi::AddCardFixtures(server_, cards);

  auto [tty, pipe] = commandtest::RunOnTerminalThenPipe(dir_.path(), kTwoPages);
  EXPECT_EQ(tty.exitCode, 1);
  EXPECT_EQ(pipe.exitCode, 1);
  EXPECT_THAT(pipe.err, HasSubstr("Error: 获取卡片数据失败"));
  EXPECT_THAT(pipe.err, HasSubstr("数据服务暂不可用"));
  EXPECT_EQ(tty.out, pipe.out);
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"正在获取数据: 第 2 页, 已 1000 行, "});
  EXPECT_THAT(tty.err, HasSubstr("\x1b[K\r\x1b[KError: "));
}

TEST_F(CardPreviewProgress, AnInterruptClearsTheLineBeforeTheProcessEndsByIt) {
  fakebi::CardFixtureOptions cards;
  cards.dataDelayMs = 5000;
  fakebi::AddCardFixtures(server_, cards);
  struct Case {
    int sig;
    std::vector<std::string> args;
  } cases[] = {
      // Nothing else is registered for the signal: before the line, it kept
      // its default effect.
      {SIGINT, kTwoPages},
      // A file written page by page is removed as well.
      {SIGTERM, {"card", "preview", "cd-orders", "--limit", "2000", "-o", "part.csv"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::strsignal(c.sig));
    testutil::RunOptions opts = commandtest::ProgressRunOptions(true);
    opts.signalOnErr = {"正在获取数据: ", c.sig};
    testutil::RunResult r = commandtest::RunWithFileStoreOptions(dir_.path(), c.args, opts);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, c.sig) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\r正在获取数据: ")) << "the line was drawn";
    EXPECT_EQ(testutil::ScreenText(r.err), "") << r.err;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tessvar
