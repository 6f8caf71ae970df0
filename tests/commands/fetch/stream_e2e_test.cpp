// fetch in single mode with answers large enough to go to standard output
// while they arrive: the same bytes, the same errors and the same exit
// status as an answer read whole, and output that begins before the answer
// is complete.
#include "commands/fetch/fetch.h"
#include "commands/fetch/fixture.h"
#include "fakebi/fetch_stream.h"

#include <nlohmann/json.hpp>

#include "support/terminal.h"

namespace tessvar::fetchtest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::RunResult;

// Rows of a body a few times larger than what waits before it is printed.
const size_t kRows = 3 * commands::fetch::kStdoutHoldBack / 60;

// Lines of an escapes string a few times larger than what waits.
const size_t kEscapeRows = 3 * commands::fetch::kStdoutHoldBack / fakebi::kFetchEscapesWidth;

std::string EscapesPath(size_t rows, const std::string& more = "") {
  return "/api/fetch/escapes?rows=" + std::to_string(rows) + more;
}

std::string BigPath(size_t rows, const std::string& more = "") {
  return "/api/fetch/big?rows=" + std::to_string(rows) + more;
}

class FetchStreamE2E : public FetchE2E {
 protected:
  void SetUp() override {
    FetchE2E::SetUp();
    fakebi::AddFetchStreamFixtures(server_, {}, gate_);
  }
  void TearDown() override { gate_->Open(); }

  std::shared_ptr<fakebi::FetchGate> gate_ = std::make_shared<fakebi::FetchGate>();
};

// The large answer is offered to people trying the program (`fetch get
// /api/fetch/big?mb=300 | jq …`), so it must be JSON a parser takes.
TEST_F(FetchStreamE2E, TheLargeAnswerIsJSON) {
  for (size_t rows : {size_t{1}, size_t{3}, size_t{1000}}) {
    const nlohmann::json doc = nlohmann::json::parse(fakebi::FetchBigBody(rows), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << rows << " rows";
    ASSERT_EQ(doc["rows"].size(), rows);
    EXPECT_EQ(doc["rows"][rows - 1]["id"], rows - 1);
  }
}

TEST_F(FetchStreamE2E, EveryBodyIsPrintedAsWhenItWasReadWhole) {
  ASSERT_GT(fakebi::FetchBigBodyLength(kRows), 2 * commands::fetch::kStdoutHoldBack);
  struct Case {
    std::string name, path, out;
  };
  const std::vector<Case> cases = {
      {"a large JSON object", BigPath(kRows), fakebi::FetchBigBody(kRows) + "\n"},
      {"a large compressed answer", "/api/fetch/big-gzip?rows=" + std::to_string(kRows),
       fakebi::FetchBigBody(kRows) + "\n"},
      {"a small JSON object", BigPath(1), fakebi::FetchBigBody(1) + "\n"},
      {"one JSON string, decoded", "/api/fetch/string", std::string(fakebi::kFetchStringText) + "\n"},
      {"a large JSON string after blanks, decoded", "/api/fetch/big-string?rows=" + std::to_string(kRows),
       fakebi::FetchBigBody(kRows) + "\n"},
      {"a large JSON string of every escape, decoded", EscapesPath(kEscapeRows),
       fakebi::FetchEscapesText(kEscapeRows) + "\n"},
      {"a small JSON string of every escape, decoded", EscapesPath(3), fakebi::FetchEscapesText(3) + "\n"},
      {"bytes that are not JSON", "/api/fetch/binary", fakebi::FetchBinaryBody() + "\n"},
      {"no body", "/api/fetch/empty", "\n"},
      {"only blanks", "/api/fetch/blank", std::string(fakebi::kFetchBlankBody) + "\n"},
  };
  for (const Case& c : cases) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(c.name + (verbose ? " with -v" : ""));
      std::vector<std::string> args = {"fetch", "get", c.path};
      if (verbose) args.push_back("-v");
      RunResult r = Run(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.out == c.out) << "got " << r.out.size() << " bytes, want " << c.out.size();
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(FetchStreamE2E, OnATerminalOnlyADecodedStringIsEscaped) {
  struct Case {
    std::string path, out;
  };
  const std::vector<Case> cases = {
      {BigPath(kRows), fakebi::FetchBigBody(kRows) + "\n"},
      {"/api/fetch/binary", fakebi::FetchBinaryBody() + "\n"},
      {"/api/fetch/string", std::string(fakebi::kFetchStringText) + "\n"},
      {"/api/fetch/escape-string", "\\x1b[31mred\\x1b[0m\n"},
      {EscapesPath(kEscapeRows), support::EscapeControls(fakebi::FetchEscapesText(kEscapeRows)) + "\n"},
  };
  for (const Case& c : cases) {
    testutil::RunOptions opts = Options();
    opts.stdoutTerminal = true;
    RunResult r = testutil::RunTessvar({"fetch", "get", c.path}, opts);
    EXPECT_EQ(r.exitCode, 0) << c.path << ": " << r.err;
    EXPECT_TRUE(r.out == c.out) << c.path << ": got " << r.out.size() << " bytes, want " << c.out.size();
  }
}

TEST_F(FetchStreamE2E, OutputBeginsBeforeTheAnswerIsComplete) {
  // The answer stalls after twice what waits before printing, until the
  // first line has been read from standard output.
  const size_t hold = 2 * commands::fetch::kStdoutHoldBack;
  testutil::RunOptions opts = Options();
  opts.timeoutMs = 15000;
  auto child = testutil::StartTessvar({"fetch", "get", BigPath(kRows, "&hold=" + std::to_string(hold))}, opts);
  std::optional<std::string> first = child->ReadLine();
  gate_->Open();
  ASSERT_TRUE(first.has_value()) << "nothing was printed while the answer stalled";
  EXPECT_EQ(*first, "{\"rows\":[");
  std::string rest;
  while (std::optional<std::string> line = child->ReadLine()) rest += *line + "\n";
  EXPECT_EQ(child->Wait(), 0) << child->Stderr();
  EXPECT_TRUE(*first + "\n" + rest == fakebi::FetchBigBody(kRows) + "\n");
  EXPECT_EQ(child->Stderr(), "");
}

TEST_F(FetchStreamE2E, ErrorAnswersPrintNothingOnStandardOutput) {
  const std::string body = fakebi::FetchBigBody(kRows);
  const std::string where = " (GET /api/fetch/big): ";
  struct Case {
    std::string status;
    std::map<std::string, std::string> env;
    std::string errStart, errEnd;
  };
  const std::vector<Case> cases = {
      {"500", {}, "Error: API 调用失败: API 500 Internal Server Error" + where + body + "\n", ""},
      {"500",
       {{"TESSVAR_STRUCTURED_ERROR", "1"}},
       "TESSVAR_API_ERROR_V1:",
       "\nError: API 调用失败: API 500 Internal Server Error" + where + body + "\n"},
      {"404",
       {},
       "💡 提示: 当前 profile=prod (host=127.0.0.1:" + std::to_string(server_.Port()) + ")",
       "\nError: API 调用失败: API 404 Not Found" + where + body + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + (c.env.empty() ? "" : " structured"));
    RunResult r = Run({"fetch", "get", BigPath(kRows, "&status=" + c.status)}, c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    if (c.errEnd.empty()) {
      EXPECT_TRUE(r.err == c.errStart) << r.err.substr(0, 200);
    } else {
      EXPECT_THAT(r.err, StartsWith(c.errStart));
      ASSERT_GE(r.err.size(), c.errEnd.size());
      EXPECT_TRUE(r.err.compare(r.err.size() - c.errEnd.size(), c.errEnd.size(), c.errEnd) == 0)
          << r.err.substr(0, 200);
    }
  }
}

TEST_F(FetchStreamE2E, ARedirectedRequestPrintsOnlyTheFinalAnswer) {
  fakebi::Server other;
  fakebi::AddFetchStreamFixtures(other);
  server_.Route("GET", "/api/fetch/elsewhere/big", [&other](const fakebi::Request&) {
    fakebi::Response res = fakebi::Text("", 307);
    res.headers.emplace_back("Location", other.BaseURL() + BigPath(kRows));
    return res;
  });
  server_.Route("GET", "/api/fetch/moved", [](const fakebi::Request& r) {
    fakebi::Response res = fakebi::Text(fakebi::FetchBigBody(kRows), 302);
    res.contentType = "application/octet-stream";
    res.headers.emplace_back("Location", BigPath(kRows) + "&" + r.query);
    return res;
  });
  struct Case {
    std::string path, out;
  };
  const std::vector<Case> cases = {
      {"/api/fetch/moved?x=1", fakebi::FetchBigBody(kRows) + "\n"},
      {"/api/fetch/elsewhere/big", fakebi::FetchBigBody(kRows) + "\n"},
  };
  for (const Case& c : cases) {
    RunResult r = Run({"fetch", "get", c.path});
    EXPECT_EQ(r.exitCode, 0) << c.path << ": " << r.err;
    EXPECT_TRUE(r.out == c.out) << c.path << ": got " << r.out.size() << " bytes";
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(FetchStreamE2E, ABodyThatBreaksOffFailsAsBefore) {
  const size_t length = fakebi::FetchBigBodyLength(kRows);
  const std::string body = fakebi::FetchBigBody(kRows);
  const size_t early = commands::fetch::kStdoutHoldBack / 2;
  const size_t late = 2 * commands::fetch::kStdoutHoldBack;
  auto cut = [&](size_t at) { return BigPath(kRows, "&cut=" + std::to_string(at)); };
  auto spoiled = [&](size_t at) {
    return "/api/fetch/big-gzip?rows=" + std::to_string(kRows) + "&breakAt=" + std::to_string(at);
  };
  auto closed = [&](size_t at) {
    return "transfer closed with " + std::to_string(length - at) + " bytes remaining to read";
  };
  const std::string undecodable = "Error while processing content unencoding: invalid block type";
  struct Case {
    std::string path;
    std::string out;  // what was printed before the answer broke off
    std::string why;
  };
  const std::vector<Case> cases = {
      // Broken while the beginning still waits: nothing is printed, as when
      // the answer was read whole.
      {cut(0), "", closed(0)},
      {cut(early), "", closed(early)},
      {spoiled(early), "", undecodable},
      // Broken once printing had begun: what came is on standard output,
      // without the closing line break.
      {cut(late), body.substr(0, late), closed(late)},
      {spoiled(late), body.substr(0, late), undecodable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = Run({"fetch", "get", c.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out == c.out) << "got " << r.out.size() << " bytes, want " << c.out.size();
    EXPECT_EQ(r.err, "Error: API 调用失败: 读取响应失败: Get \"" + server_.BaseURL() + c.path + "\": " + c.why + "\n");
  }
}

TEST_F(FetchStreamE2E, TheEscapesStringIsCutEverywhere) {
  // An odd line width: over the lines of a long answer the pieces of the
  // transfer fall at every place of the line.
  EXPECT_EQ(fakebi::FetchEscapesBody(2).size() - fakebi::FetchEscapesBody(1).size(), fakebi::kFetchEscapesWidth);
  EXPECT_EQ(fakebi::kFetchEscapesWidth % 2, 1u);
  auto whole = support::ParseJson(fakebi::FetchEscapesBody(5));
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_TRUE(whole->get<std::string>() == fakebi::FetchEscapesText(5));
}

// A body that begins as one JSON string and turns out not to be one: when
// it is longer than what waits, its decoded beginning is already printed,
// and the command fails as for a body that breaks off; a shorter one is
// printed as it came, as before.
TEST_F(FetchStreamE2E, ALargeBodyThatStopsBeingOneStringFails) {
  const size_t text = 3 + kEscapeRows * fakebi::kFetchEscapesWidth;  // where the lines end
  const std::string why =
      "Error: API 调用失败: 响应体以 JSON 字符串开头但不是一个 JSON 字符串，已输出的文本不完整: invalid JSON: ";
  struct Case {
    std::string path, err;
  };
  const std::vector<Case> cases = {
      {EscapesPath(kEscapeRows, "&end=trailing"),
       why + "invalid character 'x' after top-level value at offset " + std::to_string(text + 2) + "\n"},
      {EscapesPath(kEscapeRows, "&end=escape"),
       why + "invalid character 'x' in string escape code at offset " + std::to_string(text + 1) + "\n"},
      {"/api/fetch/unclosed?rows=" + std::to_string(kEscapeRows),
       why + "unexpected end of input at offset " + std::to_string(text) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunResult r = Run({"fetch", "get", c.path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out == fakebi::FetchEscapesText(kEscapeRows))
        << "got " << r.out.size() << " bytes, want " << fakebi::FetchEscapesText(kEscapeRows).size();
    EXPECT_EQ(r.err, c.err);
  }
  // Within what waits, or found out to be no string before printing began:
  // printed as it came.
  const std::string early = "\"closed early\" and then " + std::string(2 * commands::fetch::kStdoutHoldBack, 'x');
  server_.Route("GET", "/api/fetch/closed-early", [&early](const fakebi::Request&) {
    fakebi::Response res = fakebi::Text(early);
    res.contentType = "application/octet-stream";
    return res;
  });
  for (const char* end : {"trailing", "escape", "open"}) {
    SCOPED_TRACE(end);
    RunResult r = Run({"fetch", "get", EscapesPath(3, std::string("&end=") + end)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, fakebi::FetchEscapesBody(3, end) + "\n");
    EXPECT_EQ(r.err, "");
  }
  RunResult r = Run({"fetch", "get", "/api/fetch/closed-early"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == early + "\n") << "got " << r.out.size() << " bytes";
  EXPECT_EQ(r.err, "");
}

// A session the server no longer takes: its answer, however large, is
// never printed; the profile signs in again and only the answer to the
// request sent again is.
class FetchReloginE2E : public FetchE2E {
 protected:
  void SetUp() override {
    FetchE2E::SetUp();
    bi_.AddAccount("acme", "alice", "pw", fakebi::User{"dom-9", "alice", "alice@example.com"});
    config::Profile p = commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "stale");
    p.Password = "pw";
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), {p});
    ASSERT_FALSE(err) << err.Message();
    server_.Route("GET", "/api/fetch/session", [](const fakebi::Request& r) {
      if (r.Header("Cookie") != "uIdToken=token-1") {
        return fakebi::JSON("{\"stale\":true," + std::string(2 * commands::fetch::kStdoutHoldBack, ' ') + "}", 401);
      }
      fakebi::Response ok = fakebi::JSON(fakebi::FetchBigBody(kRows));
      ok.contentType = "application/octet-stream";
      return ok;
    });
  }
};

TEST_F(FetchReloginE2E, OnlyTheAnswerAfterTheSignInIsPrinted) {
  RunResult r = Run({"fetch", "get", "/api/fetch/session"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out == fakebi::FetchBigBody(kRows) + "\n") << r.out.substr(0, 100);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bi_.SignInCount(), 1);
  EXPECT_EQ(server_.RequestsTo("GET", "/api/fetch/session").size(), 2u);
}

}  // namespace
}  // namespace tessvar::fetchtest
