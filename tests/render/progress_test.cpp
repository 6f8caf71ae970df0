// The progress line on a pseudo-terminal put in place of this process's
// standard error: drawn in place, cleared before any other text and at the
// end, and nothing at all wherever nobody watches.
#include "render/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil/testutil.h"

namespace tessvar::render {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::ScreenText;

// Shows at once and ticks often, so that the tests wait on what they see
// rather than on the clock.
constexpr ProgressTiming kQuick{std::chrono::milliseconds(0), std::chrono::milliseconds(5)};
constexpr const char* kMark = "<end-of-output>";

// One of this process's standard descriptors pointed elsewhere for a test,
// and given back.
class FdSwap {
 public:
  FdSwap(int fd, int to) : fd_(fd), saved_(::dup(fd)) {
    std::cout.flush();
    std::cerr.flush();
    ::dup2(to, fd_);
  }
  ~FdSwap() {
    std::cout.flush();
    std::cerr.flush();
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  FdSwap(const FdSwap&) = delete;
  FdSwap& operator=(const FdSwap&) = delete;

 private:
  int fd_;
  int saved_;
};

// A pseudo-terminal whose terminal end is standard error (and, on request,
// standard output) during the test.
class ProgressOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::OpenRawPty(pty_);
    env_.Set("TERM", "xterm");
    err_.emplace(STDERR_FILENO, pty_[1]);
  }
  void TearDown() override {
    out_.reset();
    err_.reset();
    ::close(pty_[1]);
    ::close(pty_[0]);
  }

  void ShareWithStdout() { out_.emplace(STDOUT_FILENO, pty_[1]); }

  // Everything that reached the terminal so far, read until `done` holds
  // for it; false when it does not within a generous time.
  bool ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(raw_)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{pty_[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(pty_[0], buf, sizeof buf);
      if (n > 0) raw_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  bool ReadUntilText(const std::string& text) {
    return ReadUntil([&](const std::string& raw) { return raw.find(text) != std::string::npos; });
  }
  // All that was written before now: a mark is written behind it and read
  // back, then cut off.
  std::string Everything() {
    EXPECT_EQ(::write(pty_[1], kMark, std::strlen(kMark)), static_cast<ssize_t>(std::strlen(kMark)));
    EXPECT_TRUE(ReadUntilText(kMark)) << raw_;
    std::string all = raw_;
    all.erase(all.find(kMark));
    return all;
  }

  int pty_[2] = {-1, -1};
  testutil::EnvGuard env_;
  std::optional<FdSwap> err_;
  std::optional<FdSwap> out_;
  std::string raw_;
};

// The texts drawn, in order: each "\r" + text + "\x1b[K" without its codes.
std::vector<std::string> Draws(const std::string& raw) {
  std::vector<std::string> out;
  for (size_t at = raw.find('\r'); at != std::string::npos; at = raw.find('\r', at + 1)) {
    const size_t end = raw.find('\x1b', at);
    if (end == std::string::npos || end == at + 1 || raw.compare(end, 3, "\x1b[K") != 0) continue;
    const std::string text = raw.substr(at + 1, end - at - 1);
    if (text.find('\r') == std::string::npos) out.push_back(text);
  }
  return out;
}

TEST_F(ProgressOnTerminal, DrawsInPlaceAndClearsOnFinish) {
  {
    ProgressLine line(std::cerr, "正在获取数据", kQuick);
    ASSERT_TRUE(line.Active());
    ASSERT_TRUE(ReadUntilText("\r正在获取数据: ")) << raw_;
    line.Set(ProgressPages(2, 1000));
    ASSERT_TRUE(ReadUntilText("\r正在获取数据: 第 2 页, 已 1000 行, ")) << raw_;
  }
  std::string all = Everything();
  EXPECT_TRUE(all.size() >= 4 && all.substr(all.size() - 4) == "\r\x1b[K") << all;
  EXPECT_EQ(ScreenText(all), "");
  std::vector<std::string> draws = Draws(all);
  ASSERT_GE(draws.size(), 2u) << all;
  EXPECT_THAT(draws.front(), ::testing::MatchesRegex("正在获取数据: [0-9]+ 秒"));
  EXPECT_THAT(draws.back(), ::testing::MatchesRegex("正在获取数据: 第 2 页, 已 1000 行, [0-9]+ 秒"));
  // A tick that would draw the same text again draws nothing.
  for (size_t i = 1; i < draws.size(); ++i) EXPECT_NE(draws[i], draws[i - 1]) << all;
}

TEST_F(ProgressOnTerminal, OtherMessagesStartOnACleanLine) {
  {
    ProgressLine line(std::cerr, "等待回答", kQuick);
    ASSERT_TRUE(ReadUntilText("等待回答: ")) << raw_;
    std::cerr << "提示: 会话已续期\n";
    // The line comes back below the message.
    ASSERT_TRUE(ReadUntil([](const std::string& raw) {
      size_t note = raw.find("会话已续期\n");
      return note != std::string::npos && raw.find("等待回答: ", note) != std::string::npos;
    })) << raw_;
  }
  std::string all = Everything();
  EXPECT_THAT(all, HasSubstr("\x1b[K\r\x1b[K提示: 会话已续期\n"));
  EXPECT_EQ(ScreenText(all), "提示: 会话已续期\n");
}

TEST_F(ProgressOnTerminal, AResultOnTheSameTerminalStartsOnACleanLine) {
  ShareWithStdout();
  {
    ProgressLine line(std::cerr, "批量查询", kQuick);
    line.Set(ProgressDone(3, 10));
    ASSERT_TRUE(ReadUntilText("批量查询: 已完成 3/10, ")) << raw_;
    std::cout << "{\"status\":\"success\"}\n";
    ASSERT_TRUE(ReadUntilText("\r\x1b[K{\"status\":\"success\"}\n")) << raw_;
  }
  EXPECT_EQ(ScreenText(Everything()), "{\"status\":\"success\"}\n");
}

TEST_F(ProgressOnTerminal, ServerTextIsEscapedAndTheLineFitsTheTerminal) {
  winsize ws{};
  ws.ws_col = 23;
  ws.ws_row = 10;
  ASSERT_EQ(::ioctl(pty_[0], TIOCSWINSZ, &ws), 0);
  {
    ProgressLine line(std::cerr, "等待", kQuick);
    line.Set("a\x1b]0;x\x07");
    ASSERT_TRUE(ReadUntilText("\x1b[K")) << raw_;
  }
  std::string all = Everything();
  // 22 columns: one less than the terminal's, so the line never wraps.
  EXPECT_THAT(all, HasSubstr("\r等待: a\\x1b]0;x\\x07...\x1b[K"));
  EXPECT_THAT(all, Not(HasSubstr("\x07")));
  EXPECT_EQ(ScreenText(all), "");
}

TEST_F(ProgressOnTerminal, AShortWaitPrintsNothing) {
  {
    ProgressLine line(std::cerr, "正在获取数据", ProgressTiming{std::chrono::hours(1), std::chrono::milliseconds(1)});
    EXPECT_TRUE(line.Active());
    line.Set(ProgressPages(1, 0));
  }
  EXPECT_EQ(Everything(), "");
}

TEST_F(ProgressOnTerminal, WritersOnOtherThreadsKeepTheirLinesWhole) {
  std::vector<std::string> lines;
  {
    ProgressLine line(std::cerr, "批量查询", kQuick);
    ASSERT_TRUE(ReadUntilText("批量查询: ")) << raw_;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&line, w] {
        for (int i = 0; i < 40; ++i) {
          line.Set(ProgressDone(i, 40));
          std::cerr << "worker " + std::to_string(w) + " line " + std::to_string(i) + "\n";
        }
      });
    }
    for (auto& t : writers) t.join();
  }
  std::vector<std::string> rows = testutil::SplitLines(ScreenText(Everything()));
  ASSERT_EQ(rows.size(), 160u);
  for (const std::string& row : rows) EXPECT_THAT(row, ::testing::MatchesRegex("worker [0-3] line [0-9]+"));
}

// Where nobody watches, the line stays off and writes nothing.
TEST(ProgressNotShown, PipesCapturedStreamsAndDumbTerminals) {
  int pty[2];
  testutil::OpenRawPty(pty);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  struct Case {
    const char* name;
    int stderrTo;
    const char* term;
    bool captureCerr;
    bool otherStream;
  };
  const Case cases[] = {
      {"standard error is a pipe", pipeFds[1], "xterm", false, false},
      {"TERM=dumb", pty[1], "dumb", false, false},
      {"standard error captured in the process", pty[1], "xterm", true, false},
      {"the command's stream is not standard error", pty[1], "xterm", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::EnvGuard env;
    env.Set("TERM", c.term);
    std::ostringstream captured;
    {
      FdSwap err(STDERR_FILENO, c.stderrTo);
      std::streambuf* old = c.captureCerr ? std::cerr.rdbuf(captured.rdbuf()) : nullptr;
      {
        ProgressLine line(c.otherStream ? static_cast<std::ostream&>(captured) : std::cerr, "正在获取数据", kQuick);
        EXPECT_FALSE(line.Active());
        EXPECT_FALSE(ProgressShownOn(c.otherStream ? static_cast<std::ostream&>(captured) : std::cerr));
        line.Set(ProgressPages(3, 2000));
        std::cerr << "note\n";
      }
      if (old != nullptr) std::cerr.rdbuf(old);
    }
    EXPECT_EQ(captured.str(), c.captureCerr ? "note\n" : "");
    // What reached the descriptor: the note alone (a mark ends the read).
    const int reader = c.stderrTo == pipeFds[1] ? pipeFds[0] : pty[0];
    const int writer = c.stderrTo;
    ASSERT_EQ(::write(writer, "#", 1), 1);
    std::string got;
    char ch;
    while (::read(reader, &ch, 1) == 1 && ch != '#') got += ch;
    EXPECT_EQ(got, c.captureCerr ? "" : "note\n");
  }
  for (int fd : {pty[0], pty[1], pipeFds[0], pipeFds[1]}) ::close(fd);
}

TEST(ProgressText, Details) {
  EXPECT_EQ(ProgressPages(3, 2000), "第 3 页, 已 2000 行");
  EXPECT_EQ(ProgressDone(3, 10), "已完成 3/10");
}

}  // namespace
}  // namespace tessvar::render
