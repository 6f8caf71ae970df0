// Redirects to another origin end to end: the real binary against the fake
// BI server, which points requests at a second fake server on another port.
// Nothing of the profile may reach that server, and nothing it hands out
// may become the profile's token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/redirects.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

class CrossOriginE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"acme", "alice", "alice@example.com"});
    // A sign-in with this account hands out the token "uid-alice", which the last test looks for
    // in the credentials file.
    bi_.AddAccount("acme", "alice", "right-pw", fakebi::User{"acme", "alice", "alice@example.com"}, "uid-alice");
    // Equips the second server with answers of its own, among them the foreign token that must not
    // end up in the stored files.
    fakebi::AddForeignOriginFixtures(other_);
  }

  // Kept out of SetUp because the sign-in tests start from an empty directory, and one of them
  // expects the stored files to be empty at the end.
  void SaveProfile() {
    support::Error err = commandtest::SaveProfilesIn(
        dir_.path(), {commandtest::AcmeProfile("prod", server_.BaseURL(), "token", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
  }

  // The binary runs as a separate process, so the directory is handed over in the options. Tests
  // that feed standard input build the same options themselves.
  RunResult Run(const std::vector<std::string>& args) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";  // the file credential store
    return testutil::RunTessvar(args, opts);
  }

  // Joins both files into one text, so a single comparison before and after covers the
  // configuration and the credentials.
  std::string Stored() const {
    return testutil::ReadFile(dir_.Join("config.json")) + testutil::ReadFile(dir_.Join("credentials.json"));
  }

  // The second server got no credential of the profile.
  void ExpectNoCredentialsReachedTheOtherServer() {
    // This passes when no request arrived at all, so callers check the number of requests first.
    for (const auto& r : other_.Requests()) {
      for (const char* h : {"Cookie", "Authorization", "X-Auth-Token", "X-Personal-Token", "token"}) {
        EXPECT_FALSE(r.HasHeader(h)) << h << " reached " << r.path;
      }
    }
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
  fakebi::Server other_;
};

TEST_F(CrossOriginE2E, TokensOfAnotherOriginAreNeverTaken) {
  SaveProfile();
  fakebi::AddRedirect(server_, "GET", "/api/card/{cdId}", 302, other_.BaseURL());
  // The snapshot is taken after the profile is saved. The assertion below makes sure it holds the
  // token, since comparing two empty texts would prove nothing.
  const std::string before = Stored();
  ASSERT_THAT(before, HasSubstr("tok-1"));

  RunResult quiet = Run({"card", "get", "x"});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  // Ignoring the foreign token is silent by default. The notice about it needs -v, as the second
  // run shows.
  EXPECT_THAT(quiet.err, Not(HasSubstr("已忽略")));

  RunResult verbose = Run({"card", "get", "x", "-v"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_THAT(verbose.err, HasSubstr("已忽略来自其他来源 " + other_.BaseURL() + " 的 token（环境地址为 " +
                                     server_.BaseURL() + "）\n"));

  EXPECT_EQ(Stored(), before) << "configuration and credentials unchanged";
  EXPECT_THAT(Stored(), Not(HasSubstr(fakebi::kForeignToken)));
  // Both runs have to arrive at the other server, one request each, or the credential check after
  // this would have nothing to examine.
  ASSERT_EQ(other_.RequestsTo("GET", "/api/card/x").size(), 2u);
  ExpectNoCredentialsReachedTheOtherServer();
}

// What the caller adds to a request (fetch --header, a batch line's
// "headers", gateway --header and its context headers) goes to the
// profile's origin only; a redirect on the same origin keeps it.
TEST_F(CrossOriginE2E, HeadersTheCallerAddsStayOnTheProfilesOrigin) {
  SaveProfile();
  // The fetch cases use the first path. The gateway command turns the route name "hop" into the
  // second.
  for (const char* path : {"/api/redir", "/api/gateway/routes/hop"}) {
    fakebi::AddRedirect(server_, "GET", path, 302, other_.BaseURL());
  }
  server_.Route("GET", "/api/moved", [](const fakebi::Request&) {
    fakebi::Response res = fakebi::Text("", 302);
    // A Location without scheme or host stays on the server that sent it, which makes this the
    // same-origin counterpart of the redirects above.
    res.headers.emplace_back("Location", "/api/landed");
    return res;
  });
  server_.Route("GET", "/api/landed", fakebi::JSON("{}"));
  testutil::TempDir out;
  // Two JSON objects, one per line, as the batch mode reads them from standard input. The second
  // also names an output file, so saving a reply to disk is covered as well as printing it.
  const std::string batch =
      R"({"id":"a","method":"GET","path":"/api/redir","headers":{"X-Api-Key":"K","Proxy-Authorization":"Basic cA=="}})"
      "\n"
      R"({"id":"b","method":"GET","path":"/api/redir","headers":{"X-Api-Key":"K"},"output":")" +
      out.Join("b.json") + "\"}\n";
  // The full list is checked in every case, including names that the case did not pass, because a
  // command may add context headers by itself.
  const std::vector<std::string> dropped = {"X-Api-Key", "Proxy-Authorization", "X-Trace", "X-Dom-Id", "User-Id"};
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    size_t foreignRequests;
  } cases[] = {
      {{"fetch", "get", "/api/redir", "--header", "X-Api-Key=K", "--header", "Proxy-Authorization=Basic cA=="}, "", 1},
      {{"fetch", "--batch"}, batch, 2},
      {{"gateway", "invoke", "hop", "--header", "X-Trace=abc"}, "", 1},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    // Makes the foreign count per case: one request for the single fetch, two for the two batch
    // lines, one for the gateway call.
    other_.ClearRequests();
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    if (!c.stdinText.empty()) opts.stdinText = c.stdinText;
    RunResult r = testutil::RunTessvar(c.args, opts);
    EXPECT_EQ(r.exitCode, 0) << label << r.err;
    // Looks at the output as well as the exit code, so a failure reported for a single batch line
    // would also be noticed.
    EXPECT_THAT(r.out, Not(HasSubstr("\"ok\":false"))) << label;
    auto reached = other_.Requests();
    ASSERT_EQ(reached.size(), c.foreignRequests) << label;
    for (const auto& req : reached) {
      // Shows that the request got through with its ordinary headers, so the missing ones were
      // taken out singly and not by sending a bare request.
      EXPECT_TRUE(req.HasHeader("Accept")) << label << ": the client's own headers still go";
      for (const std::string& h : dropped)
        EXPECT_FALSE(req.HasHeader(h)) << h << " reached the other origin: " << label;
    }
    ExpectNoCredentialsReachedTheOtherServer();
  }

  RunResult same = Run({"fetch", "get", "/api/moved", "--header", "X-Api-Key=K"});
  ASSERT_EQ(same.exitCode, 0) << same.err;
  auto landed = server_.RequestsTo("GET", "/api/landed");
  ASSERT_EQ(landed.size(), 1u);
  // Without this half, a client that dropped caller headers on every redirect would pass too.
  EXPECT_EQ(landed[0].Header("X-Api-Key"), "K");
}

// A sign-in POST that the server points elsewhere: the password is not sent
// there, nothing is saved, and the error names the redirect target.
TEST_F(CrossOriginE2E, SignInIsNeverRedirectedToAnotherOrigin) {
  // By the HTTP rules 307 and 308 repeat the POST with its body, while a client commonly turns a
  // POST into a GET on 302. All three are refused here, whether or not the password would have
  // travelled along.
  for (int code : {307, 308, 302}) {
    SCOPED_TRACE(code);
    // Removes the redirect of the previous round, so each status code is tested alone.
    server_.ClearRoutes();
    fakebi::AddRedirect(server_, "POST", "/api/user/sign-in", code, other_.BaseURL());
    RunResult r = Run({"auth", "login", "--url", server_.BaseURL(), "--domain", "acme", "--login-id", "alice",
                       "--password", "right-pw"});
    EXPECT_EQ(r.exitCode, 1);
    // The message gives both addresses, the one asked for and the one it was pointed to, so a user
    // can see where the server tried to send the sign-in.
    EXPECT_THAT(r.err, HasSubstr("Error: 登录失败: 登录请求失败: Post \"" + server_.BaseURL() +
                                 "/api/user/sign-in\": 带请求体的请求不会跟随重定向到其他来源: \"" + other_.BaseURL() +
                                 "/api/user/sign-in\"\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("登录成功")));
  }
  // Checked once after the loop, so it covers all three codes together.
  EXPECT_TRUE(other_.Requests().empty()) << "no body, cookie or token reached the other server";
  EXPECT_EQ(Stored(), "") << "nothing saved";
}

// Shows that the refusal above depends on the origin and not on redirecting a sign-in as such: a
// target on the same server is followed and the token is saved.
TEST_F(CrossOriginE2E, SameOriginTemporaryRedirectOfTheSignInStillWorks) {
  // The base URL has a path; its sign-in moved to the server's root.
  server_.Route("POST", "/bi/api/user/sign-in", [](const fakebi::Request&) {
    fakebi::Response res = fakebi::Text("", 307);
    // Starts with a slash, so it replaces the whole path and drops "/bi". The request ends at the
    // sign-in that the fake server already offers at its root.
    res.headers.emplace_back("Location", "/api/user/sign-in");
    return res;
  });
  RunResult r = Run({"auth", "login", "--url", server_.BaseURL() + "/bi", "--domain", "acme", "--login-id", "alice",
                     "--password", "right-pw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("登录成功！Token 已保存。\n"));
  ASSERT_EQ(server_.RequestsTo("POST", "/api/user/sign-in").size(), 1u);
  // The login id is still in the body, so the redirected request was repeated as a POST with its
  // content and not turned into an empty one.
  EXPECT_THAT(server_.RequestsTo("POST", "/api/user/sign-in")[0].body, HasSubstr("\"loginId\":\"alice\""));
  EXPECT_THAT(testutil::ReadFile(dir_.Join("credentials.json")), HasSubstr("uid-alice"));
}

}  // namespace
}  // namespace tessvar
