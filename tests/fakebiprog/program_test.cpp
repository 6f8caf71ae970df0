// tessvar-fakebi as a program: it prints its base URL on one line, serves
// the password account and the card fixtures on 127.0.0.1, stops on SIGTERM
// or after --seconds, and the real client can log in to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakebi/fetch_stream.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The program running in the background, its standard output on a pipe.
class Program {
 public:
  // Starts the program at once. If the pipe cannot be made, pid_ and out_ stay -1, FirstLine then
  // finds nothing to read, and the tests stop at their check of the port.
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), TESSVAR_FAKEBI_BINARY);
    int out[2];
    // O_CLOEXEC closes both pipe ends in the child when the program starts. The copy that dup2
    // puts on descriptor 1 does not inherit that flag, so standard output stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // Standard error is thrown away, so the program's messages do not mix with the test output.
      int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      // execv wants an array of char pointers ended by null. The pointers lead into the strings of
      // args, which must stay unchanged until the call. If execv fails, _exit leaves with 127
      // without running the exit handlers copied from the test process.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end by now; otherwise a read would never see the end of the
    // output after the program exits.
    out_ = out[0];
  }
  ~Program() {
    // Kills a program that a failed assertion left running and reaps it. After Wait has reaped it
    // the process id may belong to another process, so exited_ blocks the signal.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The first line of standard output, without its line break; "" when none
  // comes within the time.
  std::string FirstLine(int timeoutMs = 20000) {
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is checked again; a timeout and an
      // interrupted poll both just go round once more.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // Reads byte by byte so that nothing after the line break is taken from the pipe. At the end
      // of the output read returns 0 and the loop ends, and a line without its break is given up
      // as "".
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return "";
  }

  // Waits for the exit; the exit code, or -1 when it did not exit normally
  // in time.
  int Wait(int timeoutMs = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG makes waitpid return 0 at once while the program runs, which leaves the deadline
      // to this loop. A timeout does not kill the program; the destructor does that.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // An end by signal gives -1, so a test that expects 0 after SIGTERM also shows that the
        // program caught the signal and left normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // Needs a program that has started and has not been reaped: with a pid of -1, kill addresses
  // every process it may signal. The tests check the printed URL first.
  void Signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  // True once waitpid has collected the process, after which pid_ must not be used for signals.
  bool exited_ = false;
};

// The port of "http://127.0.0.1:<port>", 0 when the text has another shape.
int PortOfURL(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  // rfind from position 0 can match only at the start, so this is a prefix test.
  if (url.rfind(prefix, 0) != 0) return 0;
  std::string digits = url.substr(prefix.size());
  // At most five digits keep stoi well inside the range of int, and a trailing slash or other text
  // gives 0. A port above 65535, such as 99999, still passes this check.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digits);
}

// Client runs with a configuration directory of their own, without a
// credential store on the session bus.
testutil::RunOptions ClientOptions(const testutil::TempDir& config) {
  testutil::RunOptions opts;
  // Runs that get the same options share this directory, so the session saved by a login holds for
  // the commands after it. The TempDir has to outlive those runs.
  opts.configDir = config.path();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  return opts;
}

// Domain and login id are those of the default account; the password alone varies, so a test can
// try a wrong one. It is handed to the client as plain text, whereas SignIn encodes it itself.
testutil::RunResult LogIn(const std::string& url, const std::string& password, const testutil::RunOptions& opts) {
  return testutil::RunTessvar(
      {"auth", "login", "--url", url, "--domain", "acme", "--login-id", "demo", "--password", password}, opts);
}

// A port nobody listens on right now.
int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, which asks the system to choose a free one;
  // getsockname then reads which it was. The socket never listens and is closed before the return.
  // 0 means that binding failed.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

std::string Base64(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Packs up to three bytes into 24 bits, from the top down, and cuts them into four groups of
    // six. Absent bytes count as zero bits.
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    // A group without input behind it becomes "=". For "demo", "dem" gives "ZGVt" and the single
    // byte "o" (111) gives 27 and 48, so "bw" and two "=" follow: "ZGVtbw==".
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

// Signs in with the password account; the session token, "" on failure.
std::string SignIn(int port, const std::string& domain, const std::string& login, const std::string& password) {
  httplib::Client c("127.0.0.1", port);
  json body = {{"domain", domain}, {"loginId", login}, {"password", Base64(password)}};
  auto res = c.Post("/api/user/sign-in", body.dump(), "application/json");
  // A failed connection and a refused login both give "", so callers that expect a refusal first
  // make sure that the server is up.
  if (!res || res->status != 200) return "";
  return res->get_header_value("X-Auth-Token");
}

TEST(FakeBIProgram, PrintsItsURLServesCardsToTheSignedInUserAndStopsOnSigterm) {
  // The time limit is a backstop: if the test process dies before its destructor runs, the program
  // still ends by itself.
  Program p({"--rows", "1200", "--seconds", "120"});
  std::string url = p.FirstLine();
  int port = PortOfURL(url);
  ASSERT_GT(port, 0) << "first line: " << url;

  // The wrong password is tried first, so the login after it also shows that one failure does not
  // lock the account.
  EXPECT_EQ(SignIn(port, "acme", "demo", "wrong"), "");
  std::string token = SignIn(port, "acme", "demo", "demo");
  ASSERT_FALSE(token.empty());

  httplib::Client c("127.0.0.1", port);
  // Sent before any cookie is set, on the same path that succeeds below, so the 401 comes from the
  // missing session and not from the path.
  auto anonymous = c.Post("/api/card/cd-orders/data", "{}", "application/json");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401) << "cards need the session";
  auto forms = c.Get("/survey-engine/api/form/list");
  ASSERT_TRUE(forms);
  EXPECT_EQ(forms->status, 401) << "forms need the session";
  httplib::Headers h{{"Cookie", "uIdToken=" + token}};
  // Of 1200 rows, offset 1000 leaves 200, fewer than the limit, so hasMoreData must be false.
  auto page =
      c.Post("/api/card/cd-orders/data", h, R"({"view":"GRID","offset":1000,"limit":1000})", "application/json");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  json cm = json::parse(page->body)["response"]["chartMain"];
  EXPECT_EQ(cm["count"], 1200) << "--rows sets the chart's size";
  EXPECT_EQ(cm["data"].size(), 200u);
  EXPECT_EQ(cm["hasMoreData"], false);

  p.Signal(SIGTERM);
  // 0 needs a normal exit; death by the unhandled signal would give -1.
  EXPECT_EQ(p.Wait(), 0);
}

TEST(FakeBIProgram, FixedPortAndOwnAccount) {
  int want = FreePort();
  ASSERT_GT(want, 0);
  // The flags are written both as two arguments and as "--name=value", so both spellings are
  // covered.
  Program p({"--port", std::to_string(want), "--domain=corp", "--login=ops", "--password=s3cret", "--seconds=120"});
  std::string url = p.FirstLine();
  ASSERT_EQ(PortOfURL(url), want) << url;
  // The URL has been read by now, so the server is up and the empty token is a refusal, not a
  // failed connection.
  EXPECT_EQ(SignIn(want, "acme", "demo", "demo"), "") << "the default account is replaced";
  std::string token = SignIn(want, "corp", "ops", "s3cret");
  ASSERT_FALSE(token.empty()) << "the sign-in header comes through the fixed port";

  httplib::Client c("127.0.0.1", want);
  auto meta = c.Get("/api/card/cd-summary", httplib::Headers{{"Cookie", "uIdToken=" + token}});
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, 200);
  EXPECT_EQ(json::parse(meta->body)["response"]["cdType"], "TEXT");
  // A client that accepts compression gets a readable answer through the relay.
  auto profile = c.Get("/api/user/profile",
                       httplib::Headers{{"Cookie", "uIdToken=" + token}, {"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->status, 200);
  json user = json::parse(profile->body, nullptr, false);
  // On a mismatch the message shows the first 80 bytes, where a still compressed body is easy to
  // tell from JSON.
  EXPECT_EQ(user["response"]["loginId"], "ops") << profile->body.substr(0, 80);
  auto missing = c.Get("/api/nothing-here");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404) << "statuses come through unchanged";
  // Here the program is stopped with SIGINT, which must end it with 0 just as SIGTERM does.
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(FakeBIProgram, SecondsLimitEndsTheRun) {
  auto start = std::chrono::steady_clock::now();
  Program p({"--seconds", "1"});
  ASSERT_GT(PortOfURL(p.FirstLine()), 0);
  EXPECT_EQ(p.Wait(), 0);
  // The clock starts before the launch, so 15 seconds cover start-up, the one second of service
  // and the shutdown, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(FakeBIProgram, BadCommandLinesAreRefused) {
  // The numeric cases sit past a limit: 70000 is above 65535, 10000001 is one above the largest
  // row count, and 999999999999 does not fit 32 bits, so it must be refused and not wrapped.
  // "--login" stands last and so has nothing after it to take as a value.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--rows", "abc"}, "--rows needs a whole number"},
      {{"--rows=-5"}, "--rows needs a whole number"},
      {{"--bogus"}, "unknown flag --bogus"},
      {{"--port", "70000"}, "--port must be at most 65535"},
      {{"--rows", "10000001"}, "--rows must be at most 10000000"},
      {{"--seconds", "999999999999"}, "--seconds must be at most 100000000"},
      {{"--login"}, "--login needs a value"},
  };
  for (const Case& c : cases) {
    testutil::RunOptions opts;
    opts.timeoutMs = 20000;
    testutil::RunResult r = testutil::RunProcess(TESSVAR_FAKEBI_BINARY, c.args, opts);
    EXPECT_EQ(r.exitCode, 2) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    // Standard output is reserved for the URL, so a caller waiting for that line must not take an
    // error text for it.
    EXPECT_EQ(r.out, "") << "no URL is printed";
  }
}

TEST(FakeBIProgram, TheClientLogsInAndPreviewsTheCards) {
  Program p({"--rows", "2500", "--seconds", "120"});
  std::string url = p.FirstLine();
  ASSERT_GT(PortOfURL(url), 0) << url;
  testutil::TempDir config;
  testutil::RunOptions opts = ClientOptions(config);

  // Runs with the same configuration directory as the good login below, so a refused attempt must
  // not leave anything there that blocks the next one.
  testutil::RunResult bad = LogIn(url, "nope", opts);
  EXPECT_NE(bad.exitCode, 0);

  testutil::RunResult r = LogIn(url, "demo", opts);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("登录成功"));

  // The chart card comes in pages and lands whole in the CSV file.
  std::string csv = config.Join("cards.csv");
  testutil::RunResult preview = testutil::RunTessvar({"card", "preview", "cd-orders", "-f", "csv", "-o", csv}, opts);
  ASSERT_EQ(preview.exitCode, 0) << preview.err;
  // The count comes from the client's own message, while the checks below read the file itself, so
  // a wrong message and a short file fail separately.
  EXPECT_THAT(preview.out, HasSubstr("已写入 2500 行到 " + csv));
  std::ifstream in(csv);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 2500 rows and the header make 2501 line breaks, so the last row has to end with one too.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2501);
  // rfind from 0 ties the match to the start of the file, so nothing may come before the header.
  EXPECT_EQ(text.rfind("订单号,城市,下单日期,销售额,数量\nORD-000001,", 0), 0u) << text.substr(0, 200);
  // The leading line break makes this the first column of a row; together with the line count it
  // shows that the last page arrived.
  EXPECT_THAT(text, HasSubstr("\nORD-002500,"));

  testutil::RunResult table =
      testutil::RunTessvar({"card", "preview", "cd-orders", "-f", "table", "--limit", "20"}, opts);
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("ORD-000020"));
  // Row 20 is shown and row 21 is not, which pins the limit from both sides.
  EXPECT_THAT(table.out, Not(HasSubstr("ORD-000021")));

  testutil::RunResult summary = testutil::RunTessvar({"card", "preview", "cd-summary"}, opts);
  ASSERT_EQ(summary.exitCode, 0) << summary.err;
  // The number follows --rows, so the text card's placeholder was replaced with a value from this
  // run.
  EXPECT_THAT(summary.out, HasSubstr("共有 2500 笔订单"));

  // The task and gateway fixtures answer the signed-in client as well.
  testutil::RunResult running = testutil::RunTessvar({"task", "running"}, opts);
  ASSERT_EQ(running.exitCode, 0) << running.err;
  EXPECT_THAT(running.out, HasSubstr("\"taskId\": \"task-101\""));
  testutil::RunResult routed = testutil::RunTessvar({"gateway", "invoke", "text"}, opts);
  ASSERT_EQ(routed.exitCode, 0) << routed.err;
  EXPECT_EQ(routed.out, "pong from the route\n");

  // The form fixtures are served to the same account.
  testutil::RunResult forms = testutil::RunTessvar({"form", "query", "fm-orders", "--limit", "3", "-f", "csv"}, opts);
  ASSERT_EQ(forms.exitCode, 0) << forms.err;
  // Checks the start of the header only, so further columns after these may change without failing
  // the test.
  EXPECT_EQ(forms.out.rfind("rowId,订单号,金额,", 0), 0u) << forms.out;
  EXPECT_THAT(forms.out, HasSubstr("\nr003,ORD-003,"));
}

TEST(FakeBIProgram, TheClientFetchesTheLargeStrings) {
  Program p({"--seconds", "120"});
  std::string url = p.FirstLine();
  ASSERT_GT(PortOfURL(url), 0) << url;
  testutil::TempDir config;
  testutil::RunOptions opts = ClientOptions(config);
  testutil::RunResult login = LogIn(url, "demo", opts);
  ASSERT_EQ(login.exitCode, 0) << login.out << login.err;

  testutil::RunResult escapes = testutil::RunTessvar({"fetch", "get", "/api/fetch/escapes?rows=3"}, opts);
  ASSERT_EQ(escapes.exitCode, 0) << escapes.err;
  // The expected text comes from the fixture's own generator with the same row count, so the two
  // calls must use the same number. The client adds the final line break.
  EXPECT_EQ(escapes.out, fakebi::FetchEscapesText(3) + "\n");
  // Short enough to wait whole: printed as it came, as no JSON string.
  testutil::RunResult unclosed = testutil::RunTessvar({"fetch", "get", "/api/fetch/unclosed?rows=3"}, opts);
  ASSERT_EQ(unclosed.exitCode, 0) << unclosed.err;
  // A string that is never closed cannot be decoded, so the expected output is the raw body with
  // its escapes untouched.
  EXPECT_EQ(unclosed.out, fakebi::FetchEscapesBody(3, "open") + "\n");
}

TEST(FakeBIProgram, TheClientListsAndDownloadsOpenApps) {
  Program p({"--seconds", "120"});
  std::string url = p.FirstLine();
  ASSERT_GT(PortOfURL(url), 0) << url;
  testutil::TempDir config;
  testutil::RunOptions opts = ClientOptions(config);

  // Without a session the apps stay closed.
  httplib::Client anonymous("127.0.0.1", PortOfURL(url));
  auto refused = anonymous.Post("/api/open-apps/list", "{}", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  testutil::RunResult login = LogIn(url, "demo", opts);
  ASSERT_EQ(login.exitCode, 0) << login.out << login.err;
  testutil::RunResult list = testutil::RunTessvar({"app", "list"}, opts);
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // The match includes the padding between the columns and the order of the entries, so a change
  // to the client's list layout has to be made here too.
  EXPECT_THAT(list.out, HasSubstr("Veloapp: 2 个\n  app-sales-board            sales-board  v1.2.0"));
  std::string zip = config.Join("pkg.zip");
  // Uses the session that the login saved in config; the package is written into the same
  // temporary directory.
  testutil::RunResult download = testutil::RunTessvar({"app", "download", "app-sales-board", "--output", zip}, opts);
  ASSERT_EQ(download.exitCode, 0) << download.err;
  EXPECT_THAT(download.out, HasSubstr("条目: 2 个\n"));
}

}  // namespace
}  // namespace tessvar
