// Choosing the profile, the call variants, the not-found hint and time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"

namespace tessvar::apiclient::testing {
namespace {

using ::testing::HasSubstr;

// The whole hint is compared, including its final newline. The port is filled in by Hint(),
// because the fake server's port is read from the running server, and profile=p has to match the
// name NewClient gives its profile.
const std::string kHint =
    "💡 提示: 当前 profile=p (host=127.0.0.1:{port})，如果浏览器能访问但 CLI 报错，请用 tessvar auth status "
    "确认环境是否正确\n";

class CallTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // This is the token NewClient puts in its profile. The two must stay equal for the calls to
    // /api/user/profile to be answered as a signed-in user.
    bi_.AddUIDToken("tok", fakebi::User{"dom", "alice", ""});
  }
  std::shared_ptr<Client> NewClient() { return MustNew(Profile("p", server_.BaseURL(), "password", "tok")); }
  std::string Hint() const {
    std::string h = kHint;
    // The 6 is the length of "{port}", so only the placeholder is replaced.
    return h.replace(h.find("{port}"), 6, std::to_string(server_.Port()));
  }
  fakebi::Server server_;
  // Built from server_, so it has to be declared after it: members are constructed in order of
  // declaration.
  fakebi::Conformance bi_{server_};
};

TEST_F(ClientTest, EffectiveProfileRules) {
  config::Config cfg;
  config::Profile a = Profile("a", "http://a.example", "password", "t");
  config::Profile b = Profile("b", "http://b.example", "password", "t");
  // The second profile added gets the mark, so the empty name below can't resolve to "b" merely by
  // taking the first one.
  b.IsDefault = true;
  cfg.SetProfile(a);
  cfg.SetProfile(b);

  EXPECT_EQ((*EffectiveProfile(&cfg, "", NoEnv()))->Name, "b") << "the profile marked default";
  EXPECT_EQ((*EffectiveProfile(&cfg, "a", NoEnv()))->Name, "a");
  // Compares addresses, not contents. A copy would have the right name but fail here.
  EXPECT_EQ(EffectiveProfile(&cfg, "a", NoEnv())->get(), cfg.Profiles["a"].get())
      << "the configuration's own record, so stored tokens are seen";

  struct Case {
    std::string name;
    // A pointer, because the first row passes no configuration at all. The others point at locals
    // that outlive the loop.
    const config::Config* cfg;
    std::string profile;
    std::map<std::string, std::string> env;
    std::string want;
  };
  config::Config empty;
  config::Config noURL;
  noURL.SetProfile(Profile("x", "", "password", "t"));
  // Each row has to fail. The row with both environments fills in the variables of both, so the
  // clash is what gets reported, not a missing value; the OIDC row after it leaves out just the
  // base URL.
  std::vector<Case> cases = {
      {"no configuration", nullptr, "", {}, "配置不能为空"},
      {"no profiles, no name", &empty, "", {}, "未找到配置 ''，请先执行 auth login"},
      {"unknown name", &cfg, "zz", {}, "未找到配置 'zz'，请先执行 auth login"},
      {"no base URL", &noURL, "x", {}, "配置 'x' 缺少 base_url"},
      {"both environments",
       &cfg,
       "",
       {{"TESSVAR_OIDC_ACCESS_TOKEN", "o"},
        {"TESSVAR_OIDC_BASE_URL", "http://o.example"},
        {"TESSVAR_OAUTH2_BASE_URL", "http://q.example"},
        {"TESSVAR_OAUTH2_ACCESS_TOKEN", "q"},
        {"TESSVAR_OAUTH2_UID", "u"}},
       "外部 OIDC 与 OAuth2 环境变量不能同时使用"},
      {"half an OIDC environment", &cfg, "", {{"TESSVAR_OIDC_ACCESS_TOKEN", "o"}}, "缺少 TESSVAR_OIDC_BASE_URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = EffectiveProfile(c.cfg, c.profile, Env(c.env));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), HasSubstr(c.want));
  }

  // Names "a", a profile that exists, so a result called external-oauth2 shows that the
  // environment was preferred over a valid choice.
  auto oauth = EffectiveProfile(&cfg, "a",
                                Env({{"TESSVAR_OAUTH2_BASE_URL", "http://q.example/"},
                                     {"TESSVAR_OAUTH2_ACCESS_TOKEN", "q"},
                                     {"TESSVAR_OAUTH2_UID", "u"}}));
  ASSERT_TRUE(oauth.ok());
  EXPECT_EQ((*oauth)->Name, "external-oauth2") << "the environment wins over --profile";
  EXPECT_EQ((*oauth)->AuthMethod, "oauth2");
  EXPECT_EQ(cfg.Profiles.count("external-oauth2"), 0u) << "never added to the configuration";

  auto oidc = EffectiveProfile(
      &cfg, "", Env({{"TESSVAR_OIDC_ACCESS_TOKEN", "o"}, {"TESSVAR_OIDC_BASE_URL", "http://o.example"}}));
  ASSERT_TRUE(oidc.ok());
  EXPECT_EQ((*oidc)->Name, "external-oidc");
  EXPECT_EQ((*oidc)->OIDCTokenOwner, "external");
}

TEST_F(ClientTest, NewRefusesAnInvalidBaseURL) {
  auto r = Client::New(ConfigWith(Profile("p", "http://bi.example/", "password", "t")), "p", NoEnv());
  ASSERT_FALSE(r.ok());
  // Only the start and the end of the message are pinned; the reason between them may change
  // without breaking this test.
  EXPECT_THAT(r.error().Message(), ::testing::StartsWith("profile \"p\" 的 base_url 配置无效: "));
  EXPECT_THAT(r.error().Message(), ::testing::EndsWith("，请重新执行 tessvar auth login"));
}

TEST_F(CallTest, NotFoundPrintsTheHintOnlyOnTheFullPipeline) {
  auto client = NewClient();
  auto r = client->Do("GET", "/api/missing", "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsStatusCode(r.error(), 404));
  EXPECT_EQ(hints_.str(), Hint());

  // Empties the captured text only. The client still remembers that it has said the hint, which
  // the last two calls on it rely on.
  hints_.str("");
  StatusResponse s = client->DoStatusWithHeaders("GET", "/api/missing", "", {});
  // For this variant a 404 is a result, not an error: Err stays unset and the status is in
  // StatusCode. DoOnceWithContext below reports the same answer as an error.
  EXPECT_FALSE(s.Err);
  EXPECT_EQ(s.StatusCode, 404);
  support::Context ctx;
  auto once = client->DoOnceWithContext(&ctx, "GET", "/api/missing", "");
  EXPECT_TRUE(IsStatusCode(once.error(), 404));
  EXPECT_EQ(hints_.str(), "");

  (void)client->Do("GET", "/api/missing", "");
  (void)client->DoWithTimeout("GET", "/api/missing", "", std::chrono::seconds(5));
  EXPECT_EQ(hints_.str(), "") << "a client says the hint once";

  // The status is 500, so only the message can mark this as a missing resource. It takes a new
  // client, since the first one has already used up its hint.
  server_.Route("GET", "/api/gone", fakebi::ErrorBody(500, 1002, "数据集已删除"));
  (void)NewClient()->Do("GET", "/api/gone", "");
  EXPECT_EQ(hints_.str(), Hint()) << "a message that says the resource is gone counts too";

  // The clients of one run share whether it was said.
  hints_.str("");
  auto run = std::make_shared<NotFoundHintOnce>();
  auto first = NewClient();
  auto second = NewClient();
  // Both clients get the same record before either sends a call. Two failing calls then leave
  // exactly one copy of the hint, and a second copy would break the equality.
  first->ShareNotFoundHint(run);
  second->ShareNotFoundHint(run);
  (void)first->Do("GET", "/api/gone", "");
  (void)second->Do("GET", "/api/missing", "");
  EXPECT_EQ(hints_.str(), Hint());
}

TEST_F(CallTest, StatusVariantReturnsAnyStatusWithHeaders) {
  fakebi::Response resp = fakebi::JSON(R"({"error":"boom"})", 500);
  resp.headers.emplace_back("x-request-id", "r1");
  server_.Route("GET", "/api/fail", resp);
  StatusResponse s = NewClient()->DoStatusWithHeaders("GET", "/api/fail", "", {{"X-A", "1"}});
  EXPECT_FALSE(s.Err);
  EXPECT_EQ(s.StatusCode, 500);
  EXPECT_EQ(s.Body, R"({"error":"boom"})");
  // The server sends the name in lower case, yet it is found here under X-Request-Id.
  EXPECT_EQ(s.Headers["X-Request-Id"], "r1");
  EXPECT_EQ(server_.Requests().back().Header("X-A"), "1");
}

TEST_F(CallTest, VariantsCheckTheirArguments) {
  auto client = NewClient();
  EXPECT_EQ(client->DoWithTimeout("GET", "/api/user/profile", "", std::chrono::milliseconds(0)).error().Message(),
            "timeout 必须大于 0");
  EXPECT_TRUE(client->DoWithTimeout("GET", "/api/user/profile", "", std::chrono::seconds(5)).ok());
  EXPECT_EQ(client->DoOnceWithContext(nullptr, "GET", "/x", "").error().Message(), "context 不能为空");
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  // Cancelled before the call starts, so the call has to notice it without any answer from the
  // server.
  cancel();
  auto r = client->DoOnceWithContext(&ctx, "GET", "/api/user/profile", "");
  EXPECT_TRUE(support::Is(r.error(), support::ErrCanceled()));
  // The one request is the five-second call above. Neither the zero time-out nor the cancelled
  // context added another.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 1u) << "a cancelled call sends nothing";
}

TEST_F(CallTest, ExchangeFailuresNameTheirStep) {
  auto client = NewClient();
  // A blank is not allowed in an HTTP method, so this fails while the request is being built. The
  // next call has a valid request and fails at the exchange, here on a loopback port where no
  // server is expected.
  EXPECT_THAT(client->Do("BAD METHOD", "/x", "").error().Message(), ::testing::StartsWith("创建请求失败: "));
  auto dead = MustNew(Profile("d", "http://127.0.0.1:1", "password", "tok"));
  EXPECT_THAT(dead->Do("GET", "/x", "").error().Message(), ::testing::StartsWith("请求失败: "));
}

TEST_F(CallTest, MinimalClientSignsIn) {
  bi_.AddAccount("acme", "bob", "pw", fakebi::User{"d", "bob", ""}, "signed");
  // Made from a base URL alone, with no profile or stored token. The token that comes back is the
  // one the account was registered with.
  auto minimal = Client::NewMinimal(server_.BaseURL());
  auto token = minimal->SignIn("acme", "bob", "pw");
  ASSERT_TRUE(token.ok()) << token.error().Message();
  EXPECT_EQ(*token, "signed");
  EXPECT_EQ(minimal->ProfileBaseURL(), server_.BaseURL());
}

TEST(TimeoutTest, ParseTimeoutSeconds) {
  struct Case {
    std::string text;
    int64_t want;
  };
  // Blanks around a number are dropped, so " 30 " gives 30. Empty text, zero, negatives, units and
  // fractions fall back to the 600 passed in, as does the 20-digit number, which is too large for
  // int64_t.
  std::vector<Case> cases = {{"", 600},    {"abc", 600}, {"0", 600},   {"-5", 600},
                             {" 30 ", 30}, {"12s", 600}, {"1.5", 600}, {"99999999999999999999", 600},
                             {"\t7\n", 7}};
  for (const Case& c : cases) {
    // The brackets make blanks, tabs and empty text visible in a failure message.
    EXPECT_EQ(parseTimeoutSeconds(c.text, std::chrono::seconds(600)).count(), c.want) << "[" << c.text << "]";
  }
}

}  // namespace
}  // namespace tessvar::apiclient::testing
