// Server texts with terminal control sequences end to end: the real binary
// writes into pseudo-terminals and into pipes. On a terminal the sequences
// arrive visibly escaped, in the text and table layouts and in error
// messages; through a pipe, and in every machine format, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/control_text.h"
#include "fakebi/server.h"
#include "render/tabular_internal.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

// Whether the text holds a byte that would drive a terminal: a C0 control
// other than tab and line feed (ESC, BEL, CR ...), DEL, or a C1 control as
// UTF-8 (U+0080 to U+009F).
bool HasRawControls(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// The first line of `text` that holds `needle`; empty when none does.
std::string LineWith(const std::string& text, const std::string& needle) {
  for (const std::string& line : testutil::SplitLines(text)) {
    if (line.find(needle) != std::string::npos) return line;
  }
  return "";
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

// How a command shows the server's names.
enum class Shown {
  Text,     // text for reading: escaped on a terminal, as it came on a pipe
  Table,    // Text in a table whose control row lines up with a plain row
  Machine,  // csv, json or a raw body: the same bytes on a terminal and a pipe
};

struct ServerTextCase {
  const char* name;
  std::vector<std::string> args;
  Shown shown;
  // Table: a text of the plain row of the same table.
  std::string plainRow;
  // Text and Table: the name is read on standard error.
  bool onStderr = false;
};

// kControlName as JSON writes it: its C0 controls as escapes.
std::string JSONEncodedName() {
  std::string quoted = nlohmann::json(fakebi::kControlName).dump();
  return quoted.substr(1, quoted.size() - 2);
}

const std::vector<ServerTextCase>& ServerTextCases() {
  static const std::vector<ServerTextCase> cases = {
      {"metric project", {"metric", "project"}, Shown::Table, "经营", false},
      {"metric project table", {"metric", "project", "-f", "table"}, Shown::Table, "经营", false},
      {"metric acc list", {"metric", "acc", "list", fakebi::kControlMetricId}, Shown::Table, "订单", false},
      {"workflow list", {"workflow", "list"}, Shown::Table, "库存盘点", false},
      {"form list", {"form", "list"}, Shown::Table, "拜访记录", false},
      {"form schema", {"form", "schema", fakebi::kControlFormId}, Shown::Table, "金额", false},
      {"form query", {"form", "query", fakebi::kControlFormId}, Shown::Table, "平", false},
      {"form query table", {"form", "query", fakebi::kControlFormId, "-f", "table"}, Shown::Table, "平", false},
      {"card preview default filters",
       {"card", "preview", fakebi::kControlCardId, "--with-default-filters", "--page-id", fakebi::kControlPageId, "-f",
        "csv"},
       Shown::Text,
       "",
       true},
      {"metric tree", {"metric", "tree"}, Shown::Text, "", false},
      {"metric get", {"metric", "get", fakebi::kControlMetricId}, Shown::Text, "", false},
      {"workflow tree", {"workflow", "tree"}, Shown::Text, "", false},
      {"form list tree", {"form", "list", "--tree"}, Shown::Text, "", false},
      {"ds tree", {"ds", "tree"}, Shown::Text, "", false},
      {"etl tree", {"etl", "tree"}, Shown::Text, "", false},
      {"page tree", {"page", "tree"}, Shown::Text, "", false},
      {"fetch string body", {"fetch", "get", "/api/ctl/string"}, Shown::Text, "", false},
      {"task string answer", {"task", "get", std::string(fakebi::kControlTaskId) + "-string"}, Shown::Text, "", false},
      {"server-version", {"server-version"}, Shown::Text, "", false},
      {"auth whoami", {"auth", "whoami"}, Shown::Text, "", false},
      {"auth detect-domain", {"auth", "detect-domain"}, Shown::Text, "", false},
      {"metric project csv", {"metric", "project", "-f", "csv"}, Shown::Machine, "", false},
      {"metric project json", {"metric", "project", "-f", "json"}, Shown::Machine, "", false},
      {"metric acc list csv",
       {"metric", "acc", "list", fakebi::kControlMetricId, "-f", "csv"},
       Shown::Machine,
       "",
       false},
      {"metric get raw", {"metric", "get", fakebi::kControlMetricId, "--raw"}, Shown::Machine, "", false},
      {"workflow list json", {"workflow", "list", "-f", "json"}, Shown::Machine, "", false},
      {"workflow list raw", {"workflow", "list", "--raw"}, Shown::Machine, "", false},
      {"form list csv", {"form", "list", "-f", "csv"}, Shown::Machine, "", false},
      {"form list json", {"form", "list", "-f", "json"}, Shown::Machine, "", false},
      {"form list raw", {"form", "list", "--raw"}, Shown::Machine, "", false},
      {"form schema csv", {"form", "schema", fakebi::kControlFormId, "-f", "csv"}, Shown::Machine, "", false},
      {"form query csv", {"form", "query", fakebi::kControlFormId, "-f", "csv"}, Shown::Machine, "", false},
      {"form query json", {"form", "query", fakebi::kControlFormId, "-f", "json"}, Shown::Machine, "", false},
      {"ds tree raw", {"ds", "tree", "--raw"}, Shown::Machine, "", false},
      {"task get", {"task", "get", fakebi::kControlTaskId}, Shown::Machine, "", false},
      {"fetch text body", {"fetch", "get", "/api/ctl/text"}, Shown::Machine, "", false},
  };
  return cases;
}

// Every command group that prints server names, on a pseudo-terminal and on
// a pipe.
TEST_F(TerminalE2E, ServerNamesFollowOneTerminalRule) {
  const std::string raw = fakebi::kControlName;
  // What of the name survives every layout: tables fold the carriage return.
  const std::string rawHead = "North\x1b[31m";
  const std::string escapedHead = "North\\x1b[31m";
  for (const ServerTextCase& c : ServerTextCases()) {
    SCOPED_TRACE(c.name);
    RunResult tty = Run(c.args, true);
    RunResult pipe = Run(c.args, false);
    ASSERT_EQ(tty.exitCode, 0) << tty.err;
    ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
    if (c.shown == Shown::Machine) {
      EXPECT_EQ(tty.out, pipe.out);
      const bool csv = std::find(c.args.begin(), c.args.end(), "csv") != c.args.end();
      const bool text = c.args.back() == "/api/ctl/text";
      EXPECT_THAT(pipe.out, HasSubstr(csv || text ? raw : JSONEncodedName())) << pipe.out;
      continue;
    }
    const std::string& shown = c.onStderr ? tty.err : tty.out;
    const std::string& piped = c.onStderr ? pipe.err : pipe.out;
    EXPECT_FALSE(HasRawControls(shown)) << shown;
    EXPECT_THAT(shown, HasSubstr(escapedHead)) << shown;
    EXPECT_THAT(shown, HasSubstr("\\x07East\\u009b1m")) << shown;
    EXPECT_THAT(piped, HasSubstr(rawHead)) << piped;
    if (c.shown == Shown::Table) {
      const std::string controlRow = LineWith(shown, escapedHead);
      const std::string plainRow = LineWith(shown, c.plainRow);
      ASSERT_FALSE(plainRow.empty()) << shown;
      EXPECT_EQ(render::displayWidth(controlRow), render::displayWidth(plainRow)) << shown;
    }
  }
}

}  // namespace
}  // namespace tessvar
