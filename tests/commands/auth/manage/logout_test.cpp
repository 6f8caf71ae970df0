// `auth logout` end to end against the fake identity provider, plus the
// check of where a token may be sent for revocation.
#include <ctime>

#include "commands/auth/manage.h"
#include "commands/auth/manage/fixture.h"
#include "fakebi/idp.h"

namespace tessvar::authmanage {
namespace {

constexpr const char* kRef = "oidc:sso:ref-1";
constexpr const char* kWarnRevoke = "警告: 远端 OIDC Token 吊销失败，继续清理本地凭据: ";

class AuthLogout : public ManageTest {
 protected:
  AuthLogout() : idp(server, "cli-id", "cli-secret") {}

  // A keyring-stored OIDC profile "sso" with a full token set.
  void writeKeyringProfile(const std::string& issuer) {
    writeProfiles({{"sso",
                    {{"base_url", server.BaseURL()},
                     {"auth_method", "oidc"},
                     {"oidc_issuer", issuer},
                     {"oidc_scopes", {"openid", "profile"}},
                     {"oidc_token_store", "keyring"},
                     {"oidc_token_owner", "cli"},
                     {"credential_ref", kRef},
                     {"external_credential_ref", "ext:kept"},
                     {"usage_stats_user_name", "Alice"},
                     {"usage_stats_user_name_attempt_at", 1700000000},
                     {"is_default", true}}},
                   {"pw", {{"base_url", server.BaseURL()}, {"auth_method", "password"}}}});
    writeSecrets({{kRef, json{{"access_token", "at-1"},
                              {"refresh_token", "rt-1"},
                              {"client_id", "cli-id"},
                              {"client_secret", "cli-secret"}}
                             .dump()},
                  {"profile:pw", R"({"token":"tok-pw"})"}});
  }

  // The profile after logout: OIDC credentials gone, settings kept.
  void expectLoggedOut(const std::string& out, const std::string& err, bool wantWarning) {
    EXPECT_EQ(out, "已退出环境 'sso' 的 OIDC 登录；上游注入凭据未被修改\n");
    EXPECT_EQ(err.find("警告") != std::string::npos, wantWarning) << err;
    json p = config()["profiles"]["sso"];
    EXPECT_FALSE(p.contains("credential_ref")) << p.dump();
    EXPECT_FALSE(p.contains("usage_stats_user_name"));
    EXPECT_FALSE(p.contains("usage_stats_user_name_attempt_at"));
    EXPECT_GE(p.value("updated_at", int64_t{0}), static_cast<int64_t>(std::time(nullptr)) - 60);
    EXPECT_EQ(p["auth_method"], "oidc");
    EXPECT_EQ(p["oidc_token_store"], "keyring");
    EXPECT_EQ(p["external_credential_ref"], "ext:kept");
    EXPECT_EQ(p["oidc_scopes"], json({"openid", "profile"}));
    EXPECT_EQ(p["is_default"], true);
    json s = secrets();
    EXPECT_FALSE(s.contains(kRef)) << s.dump();
    EXPECT_TRUE(s.contains("profile:pw"));
  }

  fakebi::FakeIdP idp;
};

TEST_F(AuthLogout, AcceptedRevocationSendsTheRefreshTokenWithClientAuthentication) {
  writeKeyringProfile(idp.Issuer());
  RunResult r = run({"auth", "logout", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectLoggedOut(r.out, r.err, false);

  auto revokes = server.RequestsTo("POST", "/oauth2/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  const fakebi::Request& req = revokes[0];
  EXPECT_EQ(req.body, "client_id=cli-id&token=rt-1&token_type_hint=refresh_token");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.Header("Authorization"), "Basic Y2xpLWlkOmNsaS1zZWNyZXQ=");
  // None of the BI API's headers travel to the identity provider.
  for (const char* h : {"X-Orvelle-Client", "X-Orvelle-Command", "X-Auth-Token", "Cookie"}) {
    EXPECT_FALSE(req.HasHeader(h)) << h;
  }
  EXPECT_EQ(idp.RevokedTokens(), std::vector<std::string>{"rt-1"});
}

TEST_F(AuthLogout, RefusedRevocationWarnsAndStillClears) {
  writeKeyringProfile(idp.Issuer());
  server.Route("POST", "/oauth2/revoke", fakebi::Text("{\"error\":\"invalid_client\"}", 400));
  RunResult r = run({"auth", "logout", "--profile", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(std::string(kWarnRevoke) + "revocation endpoint 返回 HTTP 400\n"), std::string::npos) << r.err;
  expectLoggedOut(r.out, r.err, true);
  EXPECT_EQ(server.RequestsTo("POST", "/oauth2/revoke").size(), 1u);
}

TEST_F(AuthLogout, DocumentOfAnotherIssuerGetsNoToken) {
  writeKeyringProfile("https://idp.other.example");
  RunResult r = run({"auth", "logout"});  // the default profile
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(kWarnRevoke), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("issuer"), std::string::npos) << r.err;
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());
  expectLoggedOut(r.out, r.err, true);
}

TEST_F(AuthLogout, ProviderWithoutRevocationEndpointClearsSilently) {
  writeKeyringProfile(idp.Issuer());
  json doc = idp.DiscoveryDocument();
  doc.erase("revocation_endpoint");
  server.Route("GET", "/.well-known/openid-configuration", fakebi::JSON(doc.dump()));
  RunResult r = run({"auth", "logout", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());
  expectLoggedOut(r.out, r.err, false);
}

TEST_F(AuthLogout, UnreadableStoredTokenWarnsAndStillClears) {
  writeKeyringProfile(idp.Issuer());
  writeSecrets({{kRef, "not json"}, {"profile:pw", R"({"token":"tok-pw"})"}});
  RunResult r = run({"auth", "logout", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("警告: 读取本地 OIDC 凭据失败，无法吊销远端 Token，继续清理本地凭据: "), std::string::npos)
      << r.err;
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());
  expectLoggedOut(r.out, r.err, true);
}

TEST_F(AuthLogout, FileStoredAccessTokenWithoutSecretIsRevokedWithoutAuthorization) {
  writeProfiles({{"sso",
                  {{"base_url", server.BaseURL()},
                   {"auth_method", "oidc"},
                   {"oidc_token_store", "file"},
                   {"oidc_client_id", " cfg-client "},
                   {"credential_ref", "file-ref"}}}});
  writeSecrets({{"profile:sso", R"({"oidc_credentials":{"access_token":"at-file"}})"}});
  RunResult r = run({"auth", "logout", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("警告"), std::string::npos) << r.err;
  auto revokes = server.RequestsTo("POST", "/oauth2/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].body, "client_id=cfg-client&token=at-file&token_type_hint=access_token");
  EXPECT_FALSE(revokes[0].HasHeader("Authorization"));
  EXPECT_FALSE(config()["profiles"]["sso"].contains("credential_ref"));
  EXPECT_EQ(secrets().dump().find("at-file"), std::string::npos) << secrets().dump();
}

TEST_F(AuthLogout, ExternallyManagedTokenIsNeitherRevokedNorForgotten) {
  writeProfiles({{"sso",
                  {{"base_url", server.BaseURL()},
                   {"auth_method", "oidc"},
                   {"oidc_token_store", "keyring"},
                   {"oidc_token_owner", "external"},
                   {"external_credential_ref", "ext:upstream"}}}});
  writeSecrets({{"ext:upstream", R"({"access_token":"upstream-at"})"}});
  RunResult r = run({"auth", "logout", "sso"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("警告"), std::string::npos) << r.err;
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());
  EXPECT_EQ(config()["profiles"]["sso"]["external_credential_ref"], "ext:upstream");
  EXPECT_TRUE(secrets().contains("ext:upstream"));
}

TEST_F(AuthLogout, NonOIDCOrUnknownProfileIsRefusedUnchanged) {
  writeKeyringProfile(idp.Issuer());
  const std::string before = configText();
  const json secretsBefore = secrets();

  RunResult pw = run({"auth", "logout", "pw"});
  EXPECT_EQ(pw.exitCode, 1);
  EXPECT_NE(pw.err.find("Error: 环境 'pw' 不是 OIDC 认证"), std::string::npos) << pw.err;

  RunResult unknown = run({"auth", "logout", "ghost"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("Error: 未找到环境 'ghost'"), std::string::npos) << unknown.err;

  EXPECT_EQ(configText(), before);
  EXPECT_EQ(secrets(), secretsBefore);
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());
}

TEST(CheckRevocationTarget, TokensGoOnlyToTheRecordedIssuerAndNeverInClear) {
  struct Case {
    std::string storedIssuer, docIssuer, endpoint;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://idp.example", "https://idp.example", "https://idp.example/revoke", true},
      {"", "https://anything.example", "https://anything.example/revoke", true},  // nothing recorded to compare
      {"https://idp.example", "https://evil.example", "https://evil.example/revoke", false},
      {"https://idp.example", "https://idp.example/", "https://idp.example/revoke", false},
      {"", "http://bi.corp.example", "http://bi.corp.example/revoke", false},
      {"", "http://127.0.0.1:8080", "http://127.0.0.1:8080/revoke", true},
      {"", "http://localhost", "http://LOCALHOST:9/revoke", true},
      {"", "http://[::1]:9", "http://[::1]:9/revoke", true},
      {"", "https://idp.example", "ftp://idp.example/revoke", false},
      {"", "https://idp.example", "not a url", false},
  };
  for (const Case& c : cases) {
    config::Profile p;
    p.OIDCIssuer = c.storedIssuer;
    oidc::DiscoveryDocument doc;
    doc.Issuer = c.docIssuer;
    doc.RevocationEndpoint = c.endpoint;
    support::Error err = commands::auth::checkRevocationTarget(doc, p);
    EXPECT_EQ(!err, c.allowed) << c.storedIssuer << " | " << c.docIssuer << " | " << c.endpoint << ": "
                               << (err ? err.Message() : "");
  }
}

TEST(RevokeOIDCCredential, NothingToRevokeSucceedsWithoutAnyRequest) {
  fakebi::Server server;
  fakebi::FakeIdP idp(server, "cid", "");
  config::Profile p;
  p.BaseURL = server.BaseURL();
  credentials::TokenSet empty;
  auto ctx = support::Context::Background();
  EXPECT_FALSE(commands::auth::revokeOIDCCredential(ctx, nullptr, &empty));
  EXPECT_FALSE(commands::auth::revokeOIDCCredential(ctx, &p, nullptr));
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(commands::auth::revokeOIDCCredential(ctx, &p, &empty));  // discovery only
  EXPECT_TRUE(server.RequestsTo("POST", "/oauth2/revoke").empty());

  // A redirect is not followed: the token stays with the endpoint that was checked.
  server.Route("POST", "/oauth2/revoke", fakebi::Response{307, "", "text/plain", {{"Location", "/elsewhere"}}});
  credentials::TokenSet set;
  set.AccessToken = "at";
  support::Error err = commands::auth::revokeOIDCCredential(ctx, &p, &set);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "revocation endpoint 返回 HTTP 307");
  EXPECT_TRUE(server.RequestsTo("POST", "/elsewhere").empty());
}

}  // namespace
}  // namespace tessvar::authmanage
