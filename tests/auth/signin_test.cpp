/*
 * Checks password sign-in against a fake server run by the test itself: what is sent, where in the
 * answer the token is found, and which message a failure carries. SignInTest owns the server and
 * one account on it; a test either lets that account answer or routes the sign-in path to an
 * answer of its own. ReloginTest adds a config file that points at this server and swaps the
 * process-wide keyring, so that TryRelogin can be followed from a stored profile to a saved token.
 */
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "auth/signin.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/outfile.h"

namespace tessvar::auth {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const fakebi::User kUser{"dom-1", "alice", "alice@example.com"};

class SignInTest : public ::testing::Test {
 protected:
  SignInTest() : bi_(server_) { bi_.AddAccount("acme", "alice", "p@ss 密码", kUser, "tok-alice"); }

  support::Result<std::string> signIn(const std::string& password = "p@ss 密码") {
    return SignIn(nullptr, server_.BaseURL(), "acme", "alice", password);
  }

  // Declared before bi_, which is built from it and so must be destroyed first.
  fakebi::Server server_;
  fakebi::Conformance bi_;
};

TEST_F(SignInTest, TokenFoundWhereverTheServerPutsIt) {
  struct Case {
    fakebi::TokenPlacement placement;
    const char* name;
  };
  for (const Case& c :
       {Case{fakebi::TokenPlacement::Header, "header"}, Case{fakebi::TokenPlacement::Body, "body"},
        Case{fakebi::TokenPlacement::ResponseBody, "response"}, Case{fakebi::TokenPlacement::Cookie, "cookie"}}) {
    bi_.SetTokenPlacement(c.placement);
    auto token = signIn();
    ASSERT_TRUE(token.ok()) << c.name << ": " << token.error().Message();
    EXPECT_EQ(*token, "tok-alice") << c.name;
  }
}

TEST_F(SignInTest, RequestShape) {
  // The three extra slashes have to be gone before the path is added, as the target below starts
  // with a single one.
  auto token = SignIn(nullptr, server_.BaseURL() + "///", "acme", "alice", "p@ss 密码");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/user/sign-in");
  // Compared as text, so key order and the absence of spaces count too.
  EXPECT_EQ(r.body,
            "{\"domain\":\"acme\",\"loginId\":\"alice\",\"password\":\"" + support::Base64Encode("p@ss 密码") + "\"}");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("raw-backend-response"), "TRUE");
  EXPECT_EQ(r.Header("X-Orvelle-Client"), "tessvar");
  for (const char* h : {"Cookie", "Authorization", "X-Personal-Token"}) {
    EXPECT_FALSE(r.HasHeader(h)) << h;
  }
}

TEST_F(SignInTest, FailedAnswers) {
  auto wrong = signIn("nope");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(),
            "登录失败 (HTTP 400): {\"error\":{\"message\":\"用户名或密码错误\",\"status\":1004}}");

  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // These sit on either side of the cut for quoted bodies: 300 characters become 200 plus dots,
  // while exactly 200 stay whole.
  std::string b200(200, 'a'), b300(300, 'b');
  // 201 fails although its body holds a token, so success means 200 and not the whole 2xx range. A
  // 200 without a usable token gets a message that doesn't quote the body.
  const Case cases[] = {
      {201, "{\"uIdToken\":\"t\"}", "登录失败 (HTTP 201): {\"uIdToken\":\"t\"}"},
      {500, b300, "登录失败 (HTTP 500): " + std::string(200, 'b') + "..."},
      {500, b200, "登录失败 (HTTP 500): " + b200},
      {502, "<html><body>Bad Gateway</body></html>", "登录失败 (HTTP 502): <html><body>Bad Gateway</body></html>"},
      {200, "{\"uIdToken\":\"\",\"success\":true}", "响应中未找到 auth token"},
      {200, "<html>maintenance</html>", "响应中未找到 auth token"},
  };
  for (const Case& c : cases) {
    server_.Route("POST", "/api/user/sign-in", fakebi::Text(c.body, c.status));
    auto r = signIn();
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST_F(SignInTest, TokenPrecedence) {
  fakebi::Response both = fakebi::JSON("{\"uIdToken\":\"from-body\"}");
  both.headers = {{"X-Auth-Token", "from-header"}, {"Set-Cookie", "uIdToken=from-cookie"}};
  server_.Route("POST", "/api/user/sign-in", both);
  EXPECT_EQ(*signIn(), "from-header");

  // An empty text and a number are passed over, so the search goes on from uIdToken and authToken
  // to token.
  server_.Route("POST", "/api/user/sign-in",
                fakebi::JSON("{\"uIdToken\":\"\",\"authToken\":7,\"token\":\"from-token\"}"));
  EXPECT_EQ(*signIn(), "from-token");

  fakebi::Response inner = fakebi::JSON("{\"response\":{\"authToken\":\"inner\"}}");
  inner.headers = {{"Set-Cookie", "uIdToken=from-cookie"}};
  server_.Route("POST", "/api/user/sign-in", inner);
  EXPECT_EQ(*signIn(), "inner");

  // A body that parses but is no object isn't an error; the search moves on to the cookies. There
  // the foreign name and the empty value are skipped, and the third value ends at its semicolon.
  fakebi::Response cookies = fakebi::JSON("[1,2]");
  cookies.headers = {
      {"Set-Cookie", "other=x"}, {"Set-Cookie", "uIdToken="}, {"Set-Cookie", "uIdToken=cookie-tok; Path=/"}};
  server_.Route("POST", "/api/user/sign-in", cookies);
  EXPECT_EQ(*signIn(), "cookie-tok");
}

TEST(ExtractTokenTest, AuthorizationHeaderTakenAsItStands) {
  http::Response resp;
  resp.statusCode = 200;
  // The scheme isn't stripped, and the header comes ahead of the token in the body.
  resp.headers.Set("Authorization", "Bearer abc");
  EXPECT_EQ(*ExtractToken(resp, "{\"token\":\"body\"}"), "Bearer abc");
  http::Response none;
  auto r = ExtractToken(none, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "响应中未找到 auth token");
}

TEST(SignInSendTest, SendFailures) {
  std::string deadURL;
  {
    // The inner scope ends the server's life before the URL is used, which leaves a well-formed
    // address with nothing listening.
    fakebi::Server s;
    deadURL = s.BaseURL();
  }
  auto refused = SignIn(nullptr, deadURL, "d", "u", "p");
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Message(), StartsWith("登录请求失败: "));

  // Fails while the request is being made, hence a prefix other than that of a failed send.
  auto bad = SignIn(nullptr, "not a url", "d", "u", "p");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Message(), StartsWith("创建登录请求失败: "));

  fakebi::Server slow;
  slow.Route("POST", "/api/user/sign-in", [](const fakebi::Request&) {
    // Six times the client's limit of 100 ms. The late answer holds a token, so a client that
    // ignored its limit would sign in and fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return fakebi::JSON("{\"token\":\"late\"}");
  });
  http::Client quick(http::Client::Options{.timeout = std::chrono::milliseconds(100)});
  auto timedOut = SignIn(&quick, slow.BaseURL(), "d", "u", "p");
  ASSERT_FALSE(timedOut.ok());
  EXPECT_THAT(timedOut.error().Message(), StartsWith("登录请求失败: "));
  // The cause must stay reachable beneath the added prefix, so that a caller can recognise a
  // timeout without reading the text.
  EXPECT_TRUE(support::Is(timedOut.error(), http::ErrClientTimeout()));
}

// A private configuration directory with an in-memory credential store.
class ReloginTest : public SignInTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessvar-auth-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("TESSVAR_CONFIG_DIR", root_.c_str(), 1);
    // Directory and keyring have to be in place before Load runs. The former default is kept so
    // that TearDown can put it back.
    previous_ = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
    std::string text = "{\"profiles\":{\"p\":{\"name\":\"p\",\"base_url\":\"" + server_.BaseURL() +
                       "\",\"domain\":\"acme\",\"login_id\":\"alice\",\"auth_method\":\"password\"}}}";
    ASSERT_FALSE(support::WriteFileAtomic(root_ + "/config.json", text, 0600, ".t-", ".tmp"));
    auto cfg = config::Load();
    ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
    cfg_ = *cfg;
    profile_ = cfg_.GetProfile("p");
    ASSERT_TRUE(profile_);
    // The file text holds no password, so it is put on the loaded profile by hand.
    profile_->Password = "p@ss 密码";
  }
  void TearDown() override {
    config::SetDefaultKeyring(previous_);
    ::unsetenv("TESSVAR_CONFIG_DIR");
    std::filesystem::remove_all(root_);
  }

  std::string root_;
  std::shared_ptr<keyring::KeyringBackend> previous_;
  config::Config cfg_;
  config::ProfilePtr profile_;
};

TEST_F(ReloginTest, RefusedWithoutARequest) {
  EXPECT_EQ(TryRelogin(&cfg_, nullptr, nullptr).error().Message(), "缺少 profile，无法自动重新登录");
  for (const char* method : {"token", "personal_token", "oidc", ""}) {
    config::Profile p = *profile_;
    p.AuthMethod = method;
    EXPECT_EQ(TryRelogin(nullptr, &p, nullptr).error().Message(), "非密码登录方式，无法自动重新登录");
  }
  for (int field = 0; field < 4; ++field) {
    // A fresh copy each time keeps the other three fields filled, so the emptied one alone causes
    // the refusal.
    config::Profile p = *profile_;
    std::string* fields[] = {&p.BaseURL, &p.Domain, &p.LoginID, &p.Password};
    fields[field]->clear();
    EXPECT_EQ(TryRelogin(nullptr, &p, nullptr).error().Message(), "缺少登录信息，无法自动重新登录");
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ReloginTest, StoresAndSavesTheNewToken) {
  auto token = TryRelogin(&cfg_, profile_.get(), nullptr);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "tok-alice");
  EXPECT_EQ(profile_->Token, "tok-alice");
  EXPECT_GT(profile_->IssuedAt, 0);
  // A fresh load shows that the token was saved and not just set on profile_.
  auto reloaded = config::Load();
  ASSERT_TRUE(reloaded.ok());
  ASSERT_TRUE(reloaded->GetProfile("p"));
  EXPECT_EQ(reloaded->GetProfile("p")->Token, "tok-alice");
}

TEST_F(ReloginTest, FailedSignInLeavesTheProfileAlone) {
  profile_->Password = "wrong";
  profile_->Token = "old";
  auto token = TryRelogin(&cfg_, profile_.get(), nullptr);
  ASSERT_FALSE(token.ok());
  EXPECT_THAT(token.error().Message(), StartsWith("自动重新登录失败: 登录失败 (HTTP 400): "));
  EXPECT_EQ(profile_->Token, "old");
}

TEST_F(ReloginTest, RefusedSaveStillGivesTheToken) {
  // Another process changes the file after it was read.
  std::string text = "{\"profiles\":{}}";
  // The file no longer matches what cfg_ was loaded from, so saving is refused. The sign-in itself
  // worked, so the token is still returned and set on the profile, and the newer file text must
  // survive untouched.
  ASSERT_FALSE(support::WriteFileAtomic(root_ + "/config.json", text, 0600, ".t-", ".tmp"));
  auto token = TryRelogin(&cfg_, profile_.get(), nullptr);
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "tok-alice");
  EXPECT_EQ(profile_->Token, "tok-alice");
  EXPECT_EQ(*support::ReadFile(root_ + "/config.json"), text);
}

}  // namespace
}  // namespace tessvar::auth
