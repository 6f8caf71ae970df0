// Authentication of the `askvane` commands through the real binary: the
// re-login after a cookie rejection, the bearer refresh of OIDC profiles
// through the fake identity provider, and renewed tokens kept in the
// credential store.
#include <gmock/gmock.h>

#include "commands/askvane/fixture.h"
#include "fakebi/idp.h"

namespace tessvar::askvane_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size check comes first because size() - suffix.size() is unsigned and would wrap round for
  // a string shorter than the suffix.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Provides both ways of signing in: a password account on the fake server, and an OIDC profile
// whose client and refresh token the fake identity provider accepts. The tests tell by the token
// they see whether it is the old one or was renewed.
class AskvaneAuth : public AskvaneCommandTest {
 protected:
  // A sign-in hands out "tok-fresh", so this value in a cookie proves that a new login took place.
  AskvaneAuth() { bi.AddAccount("acme", "alice", "pw", fakebi::User{"acme", "alice", ""}, "tok-fresh"); }

  // An OIDC profile "sso" whose access token "at-1" the chat service
  // rejects; its refresh token is known to the identity provider.
  config::Profile oidcProfile() {
    // The provider must know the token before the command runs, or the refresh would be turned
    // down.
    idp.AddRefreshToken("rt-1");
    config::Profile p;
    p.Name = "sso";
    p.BaseURL = server.BaseURL();
    p.AuthMethod = "oidc";
    p.OIDCIssuer = idp.Issuer();
    p.OIDCTokenStore = "file";
    p.OIDCTokenOwner = "cli";
    p.CredentialRef = "oidc:sso:ref-1";
    // The expiry is an hour ahead, so the token is not due by the clock and a refresh seen in a
    // test comes from the rejection. The client id and secret have to equal those given to idp
    // below.
    p.OIDCCredentials = config::OIDCCredentials{"at-1", "rt-1", "", "cli-app", "s3cret", unixNow() + 3600};
    return p;
  }

  size_t signIns() const { return server.RequestsTo("POST", "/api/user/sign-in").size(); }

  // The base class is constructed first, so server exists when it is handed over here.
  fakebi::FakeIdP idp{server, "cli-app", "s3cret"};
};

// The message is what the user sees on the "Error: " line when no new login is possible.
fakebi::Response forbidden() { return fakebi::AskvaneEnvelope(403, "无权访问该主题", nullptr, 403); }

TEST_F(AskvaneAuth, CookieRejectionLogsInOnceAndResendsTheQuestion) {
  writeProfiles({passwordProfile("tok-old")});
  fakebi::AskvaneFixtureOptions opts;
  // Returning nullopt lets a request through to its normal answer. Only the question is guarded,
  // so the theme list still succeeds with the old cookie.
  opts.authorize = [](const fakebi::Request& r) -> std::optional<fakebi::Response> {
    if (endsWith(r.path, "/chat/send-message-sync") && r.Header("Cookie") != "uIdToken=tok-fresh") return forbidden();
    return std::nullopt;
  };
  serve(opts);

  auto r = run({"askvane", "query", "--theme-id", "th-sales", "--message", "q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("| 上海 | 1.2e+06 |"));
  // One login and two posts: rejected with tok-old, then accepted with tok-fresh. The body must be
  // identical, so the question is repeated unchanged.
  EXPECT_EQ(signIns(), 1u);
  auto posts = service->RequestsTo("/chat/send-message-sync");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Header("Cookie"), "uIdToken=tok-old");
  EXPECT_EQ(posts[1].Header("Cookie"), "uIdToken=tok-fresh");
  EXPECT_EQ(posts[1].body, posts[0].body);
  config::Config cfg = loadConfig();
  ASSERT_TRUE(cfg.GetProfile("prod"));
  EXPECT_EQ(cfg.GetProfile("prod")->Token, "tok-fresh");
  // loadConfig returns the token, but the text of config.json must not hold it, as it belongs in
  // the credential store.
  EXPECT_THAT(testutil::ReadFile(dir.Join("config.json")), Not(HasSubstr("tok-fresh")));

  // Without a stored password there is no re-login: the rejection stands.
  config::Profile noPassword = passwordProfile("tok-old");
  noPassword.Password.clear();
  // Writes the old token back over the one renewed above, so that the rejection happens again.
  writeProfiles({noPassword});
  server.ClearRequests();
  r = run({"askvane", "query", "--theme-id", "th-sales", "--message", "q"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 无权访问该主题\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(service->RequestsTo("/chat/send-message-sync").size(), 1u);
  EXPECT_EQ(signIns(), 0u);
}

TEST_F(AskvaneAuth, BearerRejectionOfTheThemeListIsResentWithTheRefreshedToken) {
  writeProfiles({oidcProfile()});
  fakebi::AskvaneFixtureOptions opts;
  opts.authorize = [](const fakebi::Request& r) -> std::optional<fakebi::Response> {
    // rfind with position 0 tests for a prefix. Tokens from the provider start with "access-", so
    // "at-1" is refused, and so is any request that carries a cookie.
    if (r.HasHeader("Cookie") || r.Header("Authorization").rfind("Bearer access-", 0) != 0) {
      return fakebi::AskvaneEnvelope(401, "token expired", nullptr, 401);
    }
    return std::nullopt;
  };
  serve(opts);

  auto r = run({"askvane", "list-theme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("| th-sales | 经营主题 |"));
  EXPECT_EQ(idp.RefreshCount(), 1);
  auto lists = service->RequestsTo("/theme/list-theme");
  ASSERT_EQ(lists.size(), 2u);
  // The second request goes to the same path: a rejected token is answered by a refresh and not by
  // trying the next prefix.
  EXPECT_EQ(lists[0].path, lists[1].path);
  EXPECT_EQ(lists[0].Header("Authorization"), "Bearer at-1");
  EXPECT_THAT(lists[1].Header("Authorization"), HasSubstr("Bearer access-"));
  EXPECT_FALSE(lists[0].HasHeader("Cookie"));
}

TEST_F(AskvaneAuth, BearerRejectionOfTheQuestionRefreshesButDoesNotResend) {
  writeProfiles({oidcProfile()});
  fakebi::AskvaneFixtureOptions opts;
  opts.authorize = [](const fakebi::Request& r) -> std::optional<fakebi::Response> {
    // Only the question is refused, and only with the old token. A resend would therefore have
    // succeeded, which makes the single request counted below meaningful.
    if (endsWith(r.path, "/chat/send-message-sync") && r.Header("Authorization") == "Bearer at-1") {
      return fakebi::AskvaneEnvelope(401, "token expired", nullptr, 401);
    }
    return std::nullopt;
  };
  serve(opts);

  auto r = run({"askvane", "query", "--theme-id", "th-sales", "--message", "q"});
  EXPECT_EQ(r.exitCode, 1);
  // Unlike the theme list, a question could be carried out twice, so the user is asked to run the
  // command again.
  EXPECT_EQ(r.err, "Error: OIDC Token 已刷新；为避免重复执行 Askvane 请求，请重新运行该命令\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(idp.RefreshCount(), 1);
  EXPECT_EQ(service->RequestsTo("/chat/send-message-sync").size(), 1u);
  // The refreshed token is kept for the next run.
  config::Config cfg = loadConfig();
  ASSERT_TRUE(cfg.GetProfile("sso") && cfg.GetProfile("sso")->OIDCCredentials);
  // The new value is chosen by the provider, so the test only requires that it is no longer the
  // old one.
  EXPECT_NE(cfg.GetProfile("sso")->OIDCCredentials->AccessToken, "at-1");
}

TEST_F(AskvaneAuth, RenewedCookieIsStoredOnceAndOnlyAsASecret) {
  writeProfiles({passwordProfile()});
  fakebi::AskvaneFixtureOptions opts;
  // The theme list, which runs before the question, answers with this new cookie.
  opts.themeListCookie = "tok-new";
  serve(opts);

  auto r = run({"askvane", "query", "--theme-id", "th-sales", "--message", "q"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The question already goes out with the renewed token.
  auto sync = service->RequestsTo("/chat/send-message-sync");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0].Header("Cookie"), "uIdToken=tok-new");
  config::Config cfg = loadConfig();
  ASSERT_TRUE(cfg.GetProfile("prod"));
  EXPECT_EQ(cfg.GetProfile("prod")->Token, "tok-new");
  std::string configText = testutil::ReadFile(dir.Join("config.json"));
  std::string secrets = testutil::ReadFile(dir.Join("credentials.json"));
  // The new token must reach credentials.json and stay out of config.json. Both texts are kept for
  // the comparison after the second run.
  EXPECT_THAT(configText, Not(HasSubstr("tok-new")));
  EXPECT_THAT(secrets, HasSubstr("tok-new"));

  // The same token again changes nothing.
  r = run({"askvane", "list-theme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The list hands out tok-new again, which is already stored, so both files must stay the same
  // byte for byte.
  EXPECT_EQ(testutil::ReadFile(dir.Join("config.json")), configText);
  EXPECT_EQ(testutil::ReadFile(dir.Join("credentials.json")), secrets);
}

}  // namespace
}  // namespace tessvar::askvane_e2e
