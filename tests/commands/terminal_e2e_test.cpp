// Server texts with terminal control sequences end to end: the real binary
// writes into pseudo-terminals and into pipes. On a terminal the sequences
// arrive visibly escaped, in the text and table layouts and in error
// messages; through a pipe, and in every machine format, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/control_text.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

// Whether the text holds a byte that would drive a terminal: ESC, BEL or a
// C1 control (U+009B as UTF-8).
bool HasRawControls(const std::string& s) {
  return s.find('\x1b') != std::string::npos || s.find('\x07') != std::string::npos ||
         s.find("\xc2\x9b") != std::string::npos;
}

class TerminalE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"acme", "alice", ""});
    fakebi::AddControlTextFixtures(server_);
    support::Error err = commandtest::SaveProfilesIn(
        dir_.path(), {commandtest::AcmeProfile("prod", server_.BaseURL(), "token", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
  }

  RunResult Run(const std::vector<std::string>& args, bool terminal) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.stdoutTerminal = terminal;
    opts.stderrTerminal = terminal;
    return testutil::RunTessvar(args, opts);
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

TEST_F(TerminalE2E, CardNameIsEscapedOnATerminalOnly) {
  RunResult tty = Run({"card", "get", fakebi::kControlCardId}, true);
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  EXPECT_THAT(tty.out, HasSubstr("Sales\\x1b]0;TITLE\\x07 report"));
  EXPECT_FALSE(HasRawControls(tty.out)) << tty.out;

  RunResult pipe = Run({"card", "get", fakebi::kControlCardId}, false);
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  EXPECT_THAT(pipe.out, HasSubstr(fakebi::kControlCardName));
  // Apart from the escapes, the two outputs are the same text.
  std::string unescaped = tty.out;
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"\\x1b", "\x1b"}, {"\\x07", "\x07"}}) {
    for (size_t at = unescaped.find(from); at != std::string::npos; at = unescaped.find(from, at + to.size())) {
      unescaped.replace(at, from.size(), to);
    }
  }
  EXPECT_EQ(unescaped, pipe.out);
}

TEST_F(TerminalE2E, TableCellsAreEscapedAndStayAligned) {
  RunResult tty = Run({"card", "preview", fakebi::kControlCardId, "-f", "table"}, true);
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  EXPECT_FALSE(HasRawControls(tty.out)) << tty.out;
  // The escaped text is what the column is measured by.
  const std::string cell = "\\x1b[2J\\u009b31mShanghai";
  EXPECT_THAT(tty.out, HasSubstr(cell + " | 7   \n"));
  EXPECT_THAT(tty.out, HasSubstr(std::string(cell.size(), '-') + "-+-----\n"));

  RunResult pipe = Run({"card", "preview", fakebi::kControlCardId, "-f", "table"}, false);
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  EXPECT_THAT(pipe.out, HasSubstr(std::string(fakebi::kControlCell) + " | 7"));
}

TEST_F(TerminalE2E, MachineFormatsAreTheSameBytesOnATerminal) {
  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    RunResult tty = Run({"card", "preview", fakebi::kControlCardId, "-f", format}, true);
    RunResult pipe = Run({"card", "preview", fakebi::kControlCardId, "-f", format}, false);
    ASSERT_EQ(tty.exitCode, 0) << tty.err;
    ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
    EXPECT_EQ(tty.out, pipe.out);
  }
  RunResult csv = Run({"card", "preview", fakebi::kControlCardId, "-f", "csv"}, true);
  EXPECT_THAT(csv.out, HasSubstr(std::string(fakebi::kControlCell) + ",7\n"));
}

TEST_F(TerminalE2E, ErrorMessagesAreEscapedOnATerminal) {
  server_.Route("GET", "/api/card/{cdId}", fakebi::Text("boom\x1b]0;owned\x07\x1b[2J", 500));
  RunResult tty = Run({"card", "get", "cd-bad"}, true);
  EXPECT_EQ(tty.exitCode, 1);
  EXPECT_THAT(tty.err, HasSubstr("Error: "));
  EXPECT_THAT(tty.err, HasSubstr("boom\\x1b]0;owned\\x07\\x1b[2J"));
  EXPECT_FALSE(HasRawControls(tty.err)) << tty.err;

  RunResult pipe = Run({"card", "get", "cd-bad"}, false);
  EXPECT_EQ(pipe.exitCode, 1);
  EXPECT_THAT(pipe.err, HasSubstr("boom\x1b]0;owned\x07\x1b[2J"));
}

}  // namespace
}  // namespace tessvar
