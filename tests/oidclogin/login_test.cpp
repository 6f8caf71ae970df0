/*
 * Runs the whole browser login against a fake provider and checks what it returns, what it puts on
 * the wire and where it gives up. Login waits for a callback, so the fixture hooks the step that
 * receives the authorization URL and plays the browser on a second thread. PlayBrowser therefore
 * has to be called before Login, and that thread must be finished before a test reads what it
 * wrote. The remaining tests cover failed discovery and the launching of a real browser.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "fakebi/idp.h"
#include "fakebi/server.h"
#include "oidc/oidc.h"
#include "oidclogin/login.h"
#include "testutil/testutil.h"

namespace tessvar::oidclogin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
const support::Context kCtx = support::Context::Background();

// The query parameter `name` of a URL (form-decoded).
std::string Param(const std::string& url, const std::string& name) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  auto form = fakebi::ParseForm(url.substr(q + 1));
  return form[name];
}

// The login needs redirects to be followed here, as the authorization URL must lead on to the
// local callback. A transport failure fails the test but still returns an empty response, so the
// browser thread can end.
http::Response Browse(const std::string& url) {
  http::Client client(http::Client::Options{std::chrono::seconds(10)});
  http::Request req;
  req.url = url;
  auto r = client.Do(req);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : http::Response{};
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() : idp_(server_, "cli", "secret") {}

  Options Opts() {
    Options o;
    o.BaseURL = server_.BaseURL();
    o.ClientID = "cli";
    o.ClientSecret = "secret";
    o.Scopes = {"openid", "profile"};
    // Longer than the 10 seconds Browse allows, so a hanging request gives up before Login does.
    o.CallbackTimeout = std::chrono::seconds(20);
    return o;
  }

  // Plays the browser: follows the authorization URL to the callback, or
  // runs `custom` with the URL instead.
  void PlayBrowser(Options& o, std::function<void(const std::string&)> custom = {}) {
    // The hook returns at once, leaving Login free to wait for the callback while the page loads.
    // The thread works on copies of url and custom, because the references need not last that
    // long.
    o.AuthorizationURL = [this, custom](const std::string& url) {
      authURL_ = url;
      browser_ = std::async(std::launch::async, [url, custom] {
        if (custom) {
          custom(url);
        } else {
          Browse(url);
        }
      });
    };
  }

  void TearDown() override {
    // A failed ASSERT can leave a test while the browser thread still runs, so it is waited for
    // before the members go away. Tests that never reached the browser hold an empty future, on
    // which wait is not allowed.
    if (browser_.valid()) browser_.wait();
  }

  // Order matters: members are built from top to bottom and idp_ takes server_ in its constructor,
  // so server_ must come first.
  fakebi::Server server_;
  fakebi::FakeIdP idp_;
  std::string authURL_;
  std::future<void> browser_;
};

TEST_F(LoginTest, WholeLoginAgainstTheFakeProvider) {
  Options o = Opts();
  PlayBrowser(o);
  auto r = Login(kCtx, o);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->Credential.AccessToken, StartsWith("access-"));
  EXPECT_THAT(r->Credential.RefreshToken, StartsWith("refresh-"));
  EXPECT_FALSE(r->Credential.IDToken.empty());
  EXPECT_EQ(r->Credential.ClientID, "cli");
  EXPECT_EQ(r->Credential.ClientSecret, "secret");
  ASSERT_TRUE(r->Credential.ExpiresAt.has_value());
  // A lower bound is used because the expiry depends on the real clock here.
  EXPECT_GT(*r->Credential.ExpiresAt, std::chrono::system_clock::now() + std::chrono::seconds(3000));
  EXPECT_EQ(r->Issuer, idp_.Issuer());
  // The port varies from run to run, so the pattern takes any number and the next check ties the
  // address sent to the provider to the one reported.
  EXPECT_THAT(r->RedirectURI, ::testing::MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/auth/oidc/callback)"));
  EXPECT_EQ(Param(authURL_, "redirect_uri"), r->RedirectURI);
  EXPECT_EQ(Param(authURL_, "scope"), "openid profile");

  // Order on the wire: discovery, pre-check, authorization, code exchange, key set.
  std::vector<std::string> paths;
  for (const auto& req : server_.Requests()) paths.push_back(req.method + " " + req.path);
  // The first POST is the credential check, placed before the authorization so that a bad secret
  // shows up without a browser; the second exchanges the real code. The callback itself is missing
  // from the list because it goes to Login's own listener.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /.well-known/openid-configuration", "POST /oauth2/token",
                                             "GET /oauth2/authorize", "POST /oauth2/token", "GET /oauth2/jwks"}));
  // Client authentication is basic: no secret in any form body.
  for (const auto& req : server_.RequestsTo("POST", "/oauth2/token")) {
    EXPECT_THAT(req.body, ::testing::Not(HasSubstr("secret")));
    EXPECT_THAT(req.Header("Authorization"), StartsWith("Basic "));
  }
}

TEST_F(LoginTest, WrongStateKeepsWaitingUntilTheTimeOutFreesThePort) {
  Options o = Opts();
  // Short, because the test has to sit through the whole wait, yet long enough for the forged
  // callback to be answered first.
  o.CallbackTimeout = std::chrono::milliseconds(400);
  int status = 0;
  std::string body;
  PlayBrowser(o, [&](const std::string& url) {
    std::string callback = Param(url, "redirect_uri") + "?code=x&state=forged";
    auto page = Browse(callback);
    status = page.statusCode;
    body = page.body;
  });
  auto r = Login(kCtx, o);
  // The browser thread writes status and body, so it must have ended before they are read.
  browser_.wait();
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, "OIDC callback state mismatch.\n");
  ASSERT_FALSE(r.ok());
  // The deadline has to stay detectable beneath the long hint that is put in front of it.
  EXPECT_TRUE(support::Is(r.error(), support::ErrDeadlineExceeded()));
  EXPECT_THAT(r.error().Message(),
              StartsWith("浏览器未完成 OIDC 回调；如果浏览器显示 HTTP 400，请检查 client_id 是否存在、redirect_uri "
                         "是否已在 BI OIDC 应用中登记: 等待 OIDC callback 失败: "));
  std::string redirect = Param(authURL_, "redirect_uri");
  const std::string port_ = testutil::PortOf(redirect);
  ASSERT_FALSE(port_.empty()) << redirect;
  // Listening on the same port again works only if Login has closed its listener after the
  // time-out.
  auto again = oidc::CallbackServer::New("127.0.0.1:" + port_, "", "s");
  EXPECT_TRUE(again.ok()) << again.error().Message();
}

TEST_F(LoginTest, AccessDeniedIsReturnedAsItIs) {
  Options o = Opts();
  // Skips the provider and reports the refusal straight to the callback. The state must be the
  // real one, as a wrong one would be turned away and Login would keep waiting.
  PlayBrowser(o, [](const std::string& url) {
    Browse(Param(url, "redirect_uri") +
           "?error=access_denied&error_description=no+thanks&state=" + Param(url, "state"));
  });
  auto r = Login(kCtx, o);
  EXPECT_EQ(r.error().Message(), "OIDC 授权失败: access_denied: no thanks");
  // The pre-check has already posted a placeholder code to the token endpoint, and the count
  // leaves that out.
  EXPECT_EQ(idp_.CodeExchangeCount(), 0);
}

TEST_F(LoginTest, TokenAnswerFailures) {
  // An ID token is demanded when openid is among the scopes, but one that arrives is verified in
  // either case. So a foreign nonce fails even with profile alone, whereas a missing token is fine
  // there. The key set is fetched just in the rows that have a token to verify.
  struct Case {
    std::string name;
    std::vector<std::string> scopes;
    bool issueIDToken;
    std::string nonceOverride;
    std::string err;  // empty: success
    bool keySetFetched;
  } cases[] = {
      {"nonce mismatch",
       {"openid"},
       true,
       "someone-elses-nonce",
       "OIDC ID Token 校验失败: id_token nonce 不匹配",
       true},
      {"nonce mismatch without openid",
       {"profile"},
       true,
       "someone-elses-nonce",
       "OIDC ID Token 校验失败: id_token nonce 不匹配",
       true},
      {"missing ID token", {"openid"}, false, "", "OIDC Token 响应缺少 id_token", false},
      {"no ID token needed", {"profile"}, false, "", "", false},
  };
  for (const auto& c : cases) {
    // Reads the current behaviour and changes two members, so the provider's other settings stay
    // as they were.
    auto b = idp_.GetBehaviour();
    b.issueIDToken = c.issueIDToken;
    b.nonceOverride = c.nonceOverride;
    idp_.SetBehaviour(b);
    // The key set count below must cover this row alone.
    server_.ClearRequests();
    Options o = Opts();
    o.Scopes = c.scopes;
    PlayBrowser(o);
    auto r = Login(kCtx, o);
    // The next row changes the provider and replaces browser_, so this row's request has to be
    // over.
    browser_.wait();
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
    EXPECT_EQ(server_.RequestsTo("GET", "/oauth2/jwks").size(), c.keySetFetched ? 1u : 0u) << c.name;
  }
}

TEST_F(LoginTest, FailuresBeforeTheBrowser) {
  bool shown = false;
  auto never = [&](const std::string&) { shown = true; };

  Options blankSecret = Opts();
  blankSecret.ClientSecret = "   ";
  blankSecret.AuthorizationURL = never;
  EXPECT_EQ(Login(kCtx, blankSecret).error().Message(), "Confidential Client 缺少 client secret");
  Options noClient = Opts();
  noClient.ClientID = "";
  EXPECT_EQ(Login(kCtx, noClient).error().Message(), "OIDC client_id 不能为空");
  // Both refusals above come before discovery, so nothing has been sent yet.
  EXPECT_EQ(server_.RequestCount(), 0u);

  // Blanks pass the check for an empty id and are caught later by the token client, hence the
  // different message.
  Options blankClient = Opts();
  blankClient.ClientID = "  ";
  blankClient.AuthorizationURL = never;
  EXPECT_EQ(Login(kCtx, blankClient).error().Message(), "token_endpoint 和 client_id 不能为空");

  Options wrongSecret = Opts();
  wrongSecret.ClientSecret = "wrong-secret";
  wrongSecret.AuthorizationURL = never;
  // The pre-check finds the bad secret, so the user is not sent to a browser for a login that
  // could not finish.
  auto r = Login(kCtx, wrongSecret);
  const oidc::OAuthError* e = support::As<oidc::OAuthError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "invalid_client");
  EXPECT_THAT(r.error().Message(), ::testing::Not(HasSubstr("wrong-secret")));
  EXPECT_FALSE(shown);
}

TEST(LoginDiscoveryTest, UnsupportedServerAndOtherDiscoveryFailures) {
  fakebi::Server bi;
  bi.Route(
      "GET", "/backend/.well-known/openid-configuration",
      fakebi::JSON(
          R"({"error":{"status":5001,"message":"No static resource backend/.well-known/openid-configuration"}})", 404));
  Options o;
  o.BaseURL = bi.BaseURL();
  o.ClientID = "cli";
  o.ClientSecret = "s";
  auto r = Login(kCtx, o);
  EXPECT_TRUE(support::Is(r.error(), oidc::ErrOIDCUnsupported()));
  EXPECT_THAT(r.error().Message(), StartsWith("目标 BI 环境不支持 OIDC："));

  // The earlier route is still in place, but a 503 at the root path must be reported as an outage,
  // not as missing OIDC support.
  bi.Route("GET", "/.well-known/openid-configuration", fakebi::Text("down", 503));
  EXPECT_EQ(Login(kCtx, o).error().Message(), "OIDC Discovery 失败: OIDC Discovery 返回 HTTP 503");
}

TEST(BrowserTest, CommandsPerSystemAndOnlyWebURLs) {
  // The start function is passed in, so the command is captured and no browser opens. The
  // ampersand shows that the URL stays whole as a single argument.
  struct Case {
    std::string goos, program;
    std::vector<std::string> args;
  } cases[] = {
      {"windows", "rundll32", {"url.dll,FileProtocolHandler", "https://x/a?b=c&d"}},
      {"darwin", "open", {"https://x/a?b=c&d"}},
      {"linux", "xdg-open", {"https://x/a?b=c&d"}},
  };
  for (const auto& c : cases) {
    BrowserCommand got;
    auto err = OpenBrowser("https://x/a?b=c&d", c.goos, [&](const BrowserCommand& cmd) {
      got = cmd;
      return support::Error();
    });
    EXPECT_FALSE(err);
    EXPECT_EQ(got.program, c.program);
    EXPECT_EQ(got.args, c.args);
  }
  EXPECT_EQ(BrowserCommandFor("plan9", "https://x").error().Message(), "当前操作系统 plan9 不支持自动打开浏览器");

  int spawned = 0;
  auto count = [&](const BrowserCommand&) {
    ++spawned;
    return support::Error();
  };
  // A system opener would act on a file path, an option, a script URL or a program name as well,
  // so these are refused before the start function is called.
  for (const char* bad : {"file:///etc/passwd", "-h", "javascript:alert(1)", "calc.exe"}) {
    EXPECT_THAT(OpenBrowser(bad, "linux", count).Message(), StartsWith("打开系统默认浏览器失败: ")) << bad;
  }
  EXPECT_EQ(spawned, 0);
  EXPECT_EQ(
      OpenBrowser("https://x", "linux", [](const BrowserCommand&) { return support::NewError("boom"); }).Message(),
      "打开系统默认浏览器失败: boom");
  // Holds only when the tests run on Linux.
  EXPECT_EQ(CurrentOS(), "linux");
}

TEST(BrowserTest, SpawnDetachedStartsWithoutAShellAndReaps) {
  char dir[] = "/tmp/tessvar-spawn-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // Shell syntax in an argument stays literal text.
  const std::string marker = std::string(dir) + "/a b;touch injected $(id)";
  // A shell would split this path at the blank and the semicolon and run id; started directly,
  // touch creates one file with exactly this name.
  ASSERT_FALSE(SpawnDetached({"touch", {marker}}));
  // The call does not wait for the program to end, so the file may appear a little later. The loop
  // allows up to 200 times 10 ms, or 2 seconds.
  for (int i = 0; i < 200 && ::access(marker.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  // Failing to start the program must still reach the caller, even though the child runs detached.
  EXPECT_THAT(SpawnDetached({"/nonexistent/program", {}}).Message(), StartsWith("exec: "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessvar::oidclogin
