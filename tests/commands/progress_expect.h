// What the tests of a long wait check of the progress line: a run with
// standard error on a pseudo-terminal against the same run with it on a
// pipe.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/profile_fixture.h"
#include "testutil/testutil.h"

namespace tessvar::commandtest {

// Standard error on a pseudo-terminal (a terminal type that takes the
// erase sequence), or on a pipe.
inline testutil::RunOptions ProgressRunOptions(bool terminal) {
  testutil::RunOptions opts;
  opts.stderrTerminal = terminal;
  opts.env["TERM"] = "xterm";
  return opts;
}

// The same command over the configuration of `dir` (file credential store)
// with standard error on a terminal, then on a pipe; `before` runs ahead of
// each run (to give the fake server a fresh script).
inline std::pair<testutil::RunResult, testutil::RunResult> RunOnTerminalThenPipe(
    const std::string& dir, const std::vector<std::string>& args, const std::function<void()>& before = {}) {
  if (before) before();
  testutil::RunResult tty = RunWithFileStoreOptions(dir, args, ProgressRunOptions(true));
  if (before) before();
  testutil::RunResult pipe = RunWithFileStoreOptions(dir, args, ProgressRunOptions(false));
  return {std::move(tty), std::move(pipe)};
}

// The terminal run drew the line in place (a carriage return, the text
// beginning with each of `drawn`, the erase sequence) and cleared it: once
// the run had ended its screen showed just what the pipe run wrote on
// standard error, and the pipe run wrote none of the line.
inline void ExpectProgressDrawnAndCleared(const std::string& ttyErr, const std::string& pipeErr,
                                          const std::vector<std::string>& drawn) {
  using ::testing::HasSubstr;
  using ::testing::Not;
  for (const std::string& text : drawn) EXPECT_THAT(ttyErr, HasSubstr("\r" + text)) << "drawn: " << text;
  EXPECT_THAT(ttyErr, HasSubstr(" 秒\x1b[K"));
  EXPECT_EQ(testutil::ScreenText(ttyErr), pipeErr) << ttyErr;
  EXPECT_THAT(pipeErr, Not(HasSubstr("\r")));
  EXPECT_THAT(pipeErr, Not(HasSubstr("\x1b")));
}

}  // namespace tessvar::commandtest
