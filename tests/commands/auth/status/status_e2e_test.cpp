// The top-level `status` and `auth status` end to end: the token check with
// its automatic re-login, against the fake BI server.
#include <gmock/gmock.h>

#include "commands/auth/status/fixture.h"

namespace tessvar::authstatus_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The same user stands behind the uId token, the password account, the personal token and the
// bearer token, so the tests differ in the credential and not in the identity.
const fakebi::User kStatusAlice{"acme", "alice", "alice@acme.test"};

// The server starts with one token it already accepts and one account whose sign-in hands out a
// different token. A test can therefore tell from "tok-valid" or "tok-fresh" in a request or in
// the saved profile whether a sign-in took place.
class StatusCommand : public CommandFixture {
 protected:
  StatusCommand() {
    bi.AddUIDToken("tok-valid", kStatusAlice);
    bi.AddAccount("acme", "alice", "right-pw", kStatusAlice, "tok-fresh");
  }

  // A password profile that keeps its password, with a token issued
  // `ageSeconds` ago.
  config::Profile passwordProfile(const std::string& token, int64_t ageSeconds,
                                  const std::string& password = "right-pw") const {
    config::Profile p = profile("prod", "password", token);
    p.Domain = "acme";
    p.LoginID = "alice";
    p.Password = password;
    // An empty token gets issue time 0, so it has no age. Otherwise the time is set back from now:
    // 3600 puts it an hour in the past, beyond the 600 s refresh interval, while 10 or 300 stays
    // inside it.
    p.IssuedAt = token.empty() ? 0 : nowUnix() - ageSeconds;
    return p;
  }

  // The first three lines of `status`, padded to ten display columns with each Chinese character
  // counting as two: "环境:" is 5 wide and takes 5 spaces, "登录方式:" is 9 and takes one. The name is
  // fixed, so this fits profiles called "prod".
  std::string header(const std::string& method) const {
    return "环境:     prod\nURL:      " + server.BaseURL() + "\n登录方式: " + method + "\n";
  }
  // Both counters read the server's request log, which keeps growing until ClearRequests. A test
  // that runs the command again must clear it first or expect the sum.
  size_t profileRequests() const { return server.RequestsTo("GET", "/api/user/profile").size(); }
  size_t signIns() const { return server.RequestsTo("POST", "/api/user/sign-in").size(); }
};

TEST_F(StatusCommand, ValidTokenIsCheckedOnceWithItsCookie) {
  writeProfiles({profile("prod", "token", "tok-valid")});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is compared, so an extra line or a re-login note would fail here.
  EXPECT_EQ(r.out, header("token") + "uIdToken: 有效 (API 连接正常)\n");
  auto reqs = server.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_THAT(reqs[0].Header("Cookie"), HasSubstr("uIdToken=tok-valid"));
  EXPECT_EQ(reqs[0].Header("raw-backend-response"), "TRUE");
  EXPECT_EQ(signIns(), 0u);
}

TEST_F(StatusCommand, PasswordProfileSignsInAgainWhenItsTokenIsExpiredMissingOrRejected) {
  struct Case {
    const char* name;
    std::string token;
    int64_t ageSeconds;
    std::vector<std::string> checkedTokens;  // the uIdToken of each profile request, in order
  } cases[] = {
      // An expired token is never sent: one direct check, with the new token.
      {"expired", "tok-old", 3600, {"tok-fresh"}},
      {"no token", "", 0, {"tok-fresh"}},
      // An unexpired token the server rejects: the rejected check, then one
      // after the sign-in.
      {"rejected", "tok-revoked", 10, {"tok-revoked", "tok-fresh"}},
  };
  for (const Case& c : cases) {
    // The counts below are per case, so requests of the previous case must be gone.
    server.ClearRequests();
    writeProfiles({passwordProfile(c.token, c.ageSeconds)});
    auto r = run({"status"});
    ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
    // The three cases print the same line: the user sees that a sign-in happened, not which of the
    // reasons led to it.
    EXPECT_EQ(r.out, header("password") + "uIdToken: 有效 (已自动重新登录，API 连接正常)\n") << c.name;
    EXPECT_EQ(signIns(), 1u) << c.name;
    auto reqs = server.RequestsTo("GET", "/api/user/profile");
    ASSERT_EQ(reqs.size(), c.checkedTokens.size()) << c.name;
    // The size assertion above ends the test on a mismatch, which keeps i within checkedTokens.
    for (size_t i = 0; i < reqs.size(); ++i) {
      EXPECT_THAT(reqs[i].Header("Cookie"), HasSubstr("uIdToken=" + c.checkedTokens[i])) << c.name;
    }
    EXPECT_EQ(reqs.back().Header("Accept"), "*/*");
    EXPECT_EQ(reqs.back().Header("X-Orvelle-Command"), "status");

    // Reading the configuration again shows that the new token was saved and not just used for
    // this one run.
    config::Config cfg = loadConfig();
    ASSERT_TRUE(cfg.GetProfile("prod")) << c.name;
    EXPECT_EQ(cfg.GetProfile("prod")->Token, "tok-fresh") << c.name;
    // The issue time must move along with the token, or the next run would take the fresh token
    // for an expired one. The 60 s of slack allow for a slow run; the old time of the "expired"
    // case, 3600 s back, would fail.
    EXPECT_GE(cfg.GetProfile("prod")->IssuedAt, nowUnix() - 60) << c.name;
    // loadConfig returns the token, yet the text of the configuration must hold neither it nor the
    // password.
    EXPECT_THAT(configText(), Not(HasSubstr("tok-fresh")));
    EXPECT_THAT(configText(), Not(HasSubstr("right-pw")));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("right-pw")));
  }
}

TEST_F(StatusCommand, RejectedTokenOfTokenProfilePrintsTheAPIError) {
  // A token profile has no password to sign in with, so the server's refusal is the final result.
  // It is printed as a finding, and the exit code stays 0.
  writeProfiles({profile("prod", "token", "tok-revoked")});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 compares against the start of the string only. The text after the prefix
  // comes from the server's answer, so it is checked by substring below.
  EXPECT_EQ(r.out.rfind(header("token") + "uIdToken: 无效 (API 401 Unauthorized (GET /api/user/profile): ", 0), 0u)
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("未登录或登录已过期"));
  EXPECT_EQ(signIns(), 0u);
  EXPECT_THAT(r.out, Not(HasSubstr("tok-revoked")));
}

TEST_F(StatusCommand, ExpiredWithoutStoredPasswordOrByExpiryNeedsNoRequest) {
  // Two ways to expire: by age with no password to sign in again, and by an explicit expiry 5 s in
  // the past. Both use the token the server would accept, so the "expired" result can come from
  // the local times alone.
  config::Profile noPassword = passwordProfile("tok-valid", 3600, "");
  config::Profile pastExpiry = profile("prod", "token", "tok-valid");
  pastExpiry.ExpiresAt = nowUnix() - 5;
  for (const config::Profile& p : {noPassword, pastExpiry}) {
    server.ClearRequests();
    writeProfiles({p});
    auto r = run({"status"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, header(p.AuthMethod) + "uIdToken: 已过期\n");
    EXPECT_EQ(server.RequestCount(), 0u) << p.AuthMethod;
  }
}

TEST_F(StatusCommand, FailedReloginIsPrintedWithoutThePassword) {
  // The old token is past its age, so the command goes straight to the sign-in, which the server
  // refuses because of the password.
  writeProfiles({passwordProfile("tok-old", 3600, "wrong-pw")});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The phrase occurs twice because the status line wraps an error whose own message begins with
  // the same words.
  EXPECT_EQ(r.out.rfind(header("password") + "uIdToken: 自动重新登录失败 (自动重新登录失败: 登录失败 (HTTP 400): ", 0),
            0u)
      << r.out;
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("wrong-pw")));
  // After a failed sign-in there is no token worth checking, and the saved one must stay as it
  // was.
  EXPECT_EQ(profileRequests(), 0u);
  EXPECT_EQ(loadConfig().GetProfile("prod")->Token, "tok-old");
}

TEST_F(StatusCommand, RenewedTokenOfTheDirectCheckIsSaved) {
  // Two tokens replace "tok-old" in one run: the sign-in gives "tok-fresh", then the answer to the
  // check carries "tok-renewed" in a cookie. The later one has to end up in the profile.
  bi.RenewNext("tok-renewed", fakebi::RenewalPlacement::Cookie);
  writeProfiles({passwordProfile("tok-old", 3600)});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("uIdToken: 有效 (已自动重新登录，API 连接正常)\n"));
  EXPECT_EQ(loadConfig().GetProfile("prod")->Token, "tok-renewed");
}

TEST_F(StatusCommand, RefreshIntervalBelowOneMeansTenMinutes) {
  // Issued 700 s ago: expired under the 600 s default, so the password
  // profile signs in again; an interval taken literally would never expire.
  writeProfiles({passwordProfile("tok-valid", 700)}, -5);
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("有效 (已自动重新登录，API 连接正常)"));
  EXPECT_EQ(signIns(), 1u);

  server.ClearRequests();
  // The other side of the limit: 300 s is below 600 s, so the token is still good and no sign-in
  // follows. Together the two runs rule out both "never expires" and "expires at once".
  writeProfiles({passwordProfile("tok-valid", 300)}, -5);
  r = run({"status"});
  EXPECT_THAT(r.out, HasSubstr("uIdToken: 有效 (API 连接正常)\n"));
  EXPECT_EQ(signIns(), 0u);
}

TEST_F(StatusCommand, UnusablePersonalTokenIsInvalid) {
  // The last argument makes the token known to the server but unusable. A personal token is
  // checked by introspection, so the 401 in the message reports that result and not a refused
  // profile request.
  bi.AddPersonalToken("pat-off", kStatusAlice, false);
  writeProfiles({profile("prod", "personal_token", "pat-off")});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PAT: 无效 (API 401 Unauthorized: Personal Access Token 自检结果为 unusable)\n"));
  EXPECT_EQ(server.RequestsTo("GET", "/api/pat/introspect").size(), 1u);
}

TEST_F(StatusCommand, UnreachableServerCannotBeVerifiedAndStillSucceeds) {
  std::string deadURL;
  {
    // The server lives just long enough to give its address. After the block nothing of it listens
    // there, so the connection fails.
    fakebi::Server gone;
    deadURL = gone.BaseURL();
  }
  config::Profile p = profile("prod", "token", "tok-valid");
  p.BaseURL = deadURL;
  writeProfiles({p});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A failure to connect says nothing about the token, hence a wording apart from "无效". The
  // transport's own message follows and is left open.
  EXPECT_THAT(r.out, HasSubstr("\nuIdToken: 无法验证 (请求失败: "));
}

TEST_F(StatusCommand, NoTokenAskForALoginWithTheProgramName) {
  writeProfiles({profile("prod", "token", "")});
  auto r = run({"status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, header("token") + "uIdToken: 无 (请执行 tessvar auth login)\n");
  // The suggested command must be one the user can type, so it follows the program name from the
  // environment.
  r = run({"status"}, {{"TESSVAR_PROG_NAME", "bi"}});
  EXPECT_THAT(r.out, HasSubstr("uIdToken: 无 (请执行 bi auth login)\n"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(StatusCommand, ProfileSelection) {
  writeProfiles({profile("a", "token", "tok-valid"), profile("b", "token", "")});
  auto r = run({"status", "--profile", "b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("环境:     b\n"));
  r = run({"status"}, {{"TESSVAR_PROFILE", "b"}});
  EXPECT_THAT(r.out, HasSubstr("环境:     b\n"));

  // An unknown profile is an error of the call, with exit code 1 and nothing on standard output,
  // unlike a bad token, which is a normal result.
  r = run({"status", "--profile", "nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 未找到配置 'nope'，请先执行 auth login"));
  EXPECT_EQ(r.out, "");
}

TEST_F(StatusCommand, ExternalOAuth2TokenIsCheckedThroughTheClient) {
  bi.AddBearerToken("oauth-at", kStatusAlice);
  // No profile is written here: the three variables alone make up the environment, which appears
  // under the name "external-oauth2".
  std::map<std::string, std::string> env = {{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL()},
                                            {"TESSVAR_OAUTH2_ACCESS_TOKEN", "oauth-at"},
                                            {"TESSVAR_OAUTH2_LOGIN_ID", "alice"}};
  auto r = run({"status"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "环境:     external-oauth2\nURL:      " + server.BaseURL() +
                       "\n登录方式: oauth2\nAccessToken: 有效 (API 连接正常)\n");
  auto reqs = server.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("X-Orvelle-Login-Id"), "alice");

  // An external token that the server rejects is reported and left at that, as there is no
  // password to sign in with.
  env["TESSVAR_OAUTH2_ACCESS_TOKEN"] = "oauth-unknown";
  r = run({"status"}, env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nAccessToken: 无效 (API 401 "));
  EXPECT_EQ(signIns(), 0u);
}

// ---------------------------------------------------------------------------
// auth status

TEST_F(StatusCommand, AuthStatusWithoutTokenPadsTheLabel) {
  config::Profile p = profile("prod", "token", "");
  p.IsDefault = true;
  writeProfiles({p});
  auto r = run({"auth", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // `auth status` pads its labels to 12 display columns: "环境:" is 5 wide and takes 7 spaces,
  // "uIdToken:" is 9 and takes 3.
  EXPECT_EQ(r.out, "环境:       prod\nURL:        " + server.BaseURL() +
                       "\n登录方式:   token\nuIdToken:   无\n默认环境:   是\n");
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(StatusCommand, AuthStatusOfPasswordProfileShowsItsSettingsAndTimes) {
  config::Profile p = passwordProfile("tok-valid", 0);
  // The issue time lies years back, yet with an expiry in the future the token line below stays
  // plain "有效", without a re-login note. The expected times are in UTC, so they need UTC as the
  // local zone.
  p.IssuedAt = 1704067200;   // 2024-01-01 00:00:00 UTC
  p.ExpiresAt = 4102444800;  // 2100-01-01 00:00:00 UTC
  p.UpdatedAt = 1709305509;  // 2024-03-01 15:05:09 UTC
  p.InitTime = "2023-12-31";
  writeProfiles({p, profile("other", "token", "")});
  // The blanks around the name must be dropped for the profile to be found.
  auto r = run({"auth", "status", "--profile", " prod "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "环境:       prod\n"
            "URL:        " +
                server.BaseURL() +
                "\n"
                "登录方式:   password\n"
                "Domain:     acme\n"
                "用户:       alice\n"
                "密码:       已保存 (401 自动重新登录已启用)\n"
                "uIdToken:   有效\n"
                "初始时间:   2023-12-31\n"
                "签发时间:   2024-01-01 00:00:00 (iat)\n"
                "过期时间:   2100-01-01 00:00:00 (exp)\n"
                "更新时间:   2024-03-01 15:05:09\n");
  EXPECT_THAT(r.out, Not(HasSubstr("right-pw")));
  EXPECT_THAT(r.out, Not(HasSubstr("tok-valid")));
}

TEST_F(StatusCommand, AuthStatusMarksAReloginAndFallsBackToTheGlobalProfile) {
  // The token is 10 s old and so not expired by age; it takes the server's refusal to start the
  // sign-in.
  writeProfiles({passwordProfile("tok-revoked", 10), profile("other", "token", "")});
  auto r = run({"auth", "status"}, {{"TESSVAR_PROFILE", "prod"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nuIdToken:   有效 (已自动重新登录)\n签发时间:   "));
  EXPECT_EQ(signIns(), 1u);

  // Now neither flag nor variable names a profile. The sign-in failure below shows that "prod" was
  // picked, since "other" has no password.
  writeProfiles({passwordProfile("tok-revoked", 10, "wrong-pw")});
  r = run({"auth", "status"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\nuIdToken:   自动重新登录失败 (自动重新登录失败: 登录失败 (HTTP 400): "));
}

TEST_F(StatusCommand, AuthStatusOfExternalOAuth2Environment) {
  bi.AddBearerToken("oauth-at", kStatusAlice);
  // The trailing slash of the base URL must not show in the output.
  auto r = run({"auth", "status"}, {{"TESSVAR_OAUTH2_BASE_URL", server.BaseURL() + "/"},
                                    {"TESSVAR_OAUTH2_ACCESS_TOKEN", "oauth-at"},
                                    {"TESSVAR_OAUTH2_UID", "u-7"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "环境:       default\n"
            "URL:        " +
                server.BaseURL() +
                "\n"
                "登录方式:   oauth2\n"
                "AccessToken: 有效\n"
                "Token来源:   上游 OAuth2 环境变量（CLI 不置换、不刷新）\n"
                "用户身份:   uId=u-7\n");
  auto reqs = server.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer oauth-at");
  EXPECT_THAT(r.out, Not(HasSubstr("oauth-at")));
}

TEST_F(StatusCommand, AuthStatusOfKeyringOIDCProfileWithoutCredential) {
  // The profile refers to the keyring, but no credential is stored there.
  config::Profile p = profile("sso", "oidc", "");
  p.OIDCIssuer = "https://idp.example.com";
  p.OIDCClientID = "client-1";
  p.OIDCScopes = {"openid", "profile"};
  p.OIDCTokenStore = "keyring";
  p.OIDCTokenOwner = "cli";
  writeProfiles({p});
  auto r = run({"auth", "status", "--profile", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("登录方式:   oidc\nAccessToken: "));
  // The profile was given a client ID, yet the line says none is saved and the ID itself must not
  // appear.
  EXPECT_THAT(r.out, HasSubstr("\nOIDC Issuer: https://idp.example.com\n"
                               "Client ID:   未保存（请重新登录）\n"
                               "Scopes:      openid profile\n"
                               "Token Store: keyring\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("client-1")));
}

}  // namespace
}  // namespace tessvar::authstatus_test
