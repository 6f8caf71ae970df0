// The token check on its own: the renewed-token reader, the labels, the
// re-login rule, the local time form and the direct check's handling of
// renewed tokens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/auth/check.h"
#include "credentials/keyring/keyring.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::commands::auth {
namespace {

http::Response answer(std::vector<std::pair<std::string, std::string>> headers) {
  http::Response r;
  r.statusCode = 200;
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

TEST(ExtractRotatedUIDToken, HeaderThenFirstNonBlankCookie) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      {"header trimmed", {{"X-Auth-Token", "  hdr-1 "}, {"Set-Cookie", "uIdToken=ck-1"}}, "hdr-1"},
      {"blank header falls to cookie", {{"X-Auth-Token", "   "}, {"Set-Cookie", "uIdToken=ck-1; Path=/"}}, "ck-1"},
      {"other cookies skipped",
       {{"Set-Cookie", "session=s1"}, {"Set-Cookie", "uIdToken=; Path=/"}, {"Set-Cookie", "uIdToken=ck-2"}},
       "ck-2"},
      {"cookie names are exact", {{"Set-Cookie", "uidtoken=lower"}}, ""},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extractRotatedUIDToken(answer(c.headers)), c.want) << c.name;
}

TEST(TokenLabel, ByMethod) {
  const std::pair<const char*, const char*> cases[] = {
      {"personal_token", "PAT"}, {"oidc", "AccessToken"}, {"oauth2", "AccessToken"},
      {"password", "uIdToken"},  {"token", "uIdToken"},   {"", "uIdToken"},
  };
  for (const auto& [method, label] : cases) EXPECT_EQ(tokenLabel(method), label) << method;
}

TEST(CanStatusRelogin, NeedsPasswordMethodAndEveryField) {
  config::Profile full;
  full.AuthMethod = "password";
  full.BaseURL = "http://127.0.0.1:1";
  full.Domain = "acme";
  full.LoginID = "alice";
  full.Password = "pw";
  EXPECT_TRUE(canStatusRelogin(full));
  for (int i = 0; i < 5; ++i) {
    config::Profile p = full;
    switch (i) {
      case 0: p.AuthMethod = "token"; break;
      case 1: p.BaseURL.clear(); break;
      case 2: p.Domain.clear(); break;
      case 3: p.LoginID.clear(); break;
      case 4: p.Password.clear(); break;
    }
    EXPECT_FALSE(canStatusRelogin(p)) << i;
  }
}

TEST(FormatLocalUnix, LocalTimeWithTwoDigitParts) {
  testutil::EnvGuard env;
  env.Set("TZ", "Asia/Shanghai");
  ::tzset();
  EXPECT_EQ(formatLocalUnix(1704067200), "2024-01-01 08:00:00");  // 2024-01-01T00:00:00Z
  EXPECT_EQ(formatLocalUnix(1709305509), "2024-03-01 23:05:09");
  env.Set("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(formatLocalUnix(1704067200), "2024-01-01 00:00:00");
}

TEST(CheckUIDTokenNoRetry, RefusesBeforeAnyRequest) {
  config::Profile p;
  p.Name = "prod";
  EXPECT_EQ(checkUIDTokenNoRetry(nullptr, nullptr, kRawCheckTimeout).Message(),
            "缺少 profile base_url，无法验证 token");
  p.BaseURL = "  ";
  EXPECT_EQ(checkUIDTokenNoRetry(nullptr, &p, kRawCheckTimeout).Message(), "缺少 profile base_url，无法验证 token");
  p.BaseURL = "http://127.0.0.1:1";
  EXPECT_EQ(checkUIDTokenNoRetry(nullptr, &p, kRawCheckTimeout).Message(),
            "uIdToken 不存在，请先执行 auth login --profile prod");
}

// A renewed token is saved only when it differs from the current one; a
// configuration that cannot be saved makes the check fail.
TEST(CheckUIDTokenNoRetry, SavesOnlyATokenThatChanged) {
  fakebi::Server server;
  fakebi::Conformance bi(server);
  bi.AddUIDToken("tok-1", {"acme", "alice", ""});
  testutil::TempDir dir;
  testutil::EnvGuard env;
  // The configuration directory is a plain file, so every save fails.
  env.Set("TESSVAR_CONFIG_DIR", dir.WriteFile("not-a-dir", "x"));

  config::Config cfg;
  cfg.SetKeyring(std::make_shared<credentials::MemoryKeyring>());
  config::Profile p;
  p.Name = "prod";
  p.BaseURL = server.BaseURL() + "/";
  p.AuthMethod = "token";
  p.Token = "tok-1";

  bi.RenewNext("tok-1", fakebi::RenewalPlacement::Header);
  EXPECT_FALSE(checkUIDTokenNoRetry(&cfg, &p, kRawCheckTimeout));
  EXPECT_EQ(p.Token, "tok-1");

  // The header wins over the cookie ("tok-2-cookie").
  bi.RenewNext("tok-2", fakebi::RenewalPlacement::Both);
  support::Error err = checkUIDTokenNoRetry(&cfg, &p, kRawCheckTimeout);
  EXPECT_EQ(err.Message().rfind("保存刷新后的 token 失败: ", 0), 0u) << err.Message();
  EXPECT_EQ(p.Token, "tok-2");  // kept in memory

  // Without a configuration the new token is only stored in the profile.
  bi.RenewNext("tok-3", fakebi::RenewalPlacement::Cookie);
  EXPECT_FALSE(checkUIDTokenNoRetry(nullptr, &p, kRawCheckTimeout));
  EXPECT_EQ(p.Token, "tok-3");

  // A rejected token: the status and the trimmed body, nothing more.
  p.Token = "tok-unknown";
  err = checkUIDTokenNoRetry(nullptr, &p, kRawCheckTimeout);
  EXPECT_EQ(err.Message(), R"(API 401 Unauthorized: {"error":{"message":"未登录或登录已过期","status":401}})");
  auto reqs = server.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].Header("Cookie"), "uIdToken=tok-unknown");
  EXPECT_EQ(reqs[3].target, "/api/user/profile");
}

}  // namespace
}  // namespace tessvar::commands::auth
