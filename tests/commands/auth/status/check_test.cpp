// The token check on its own: the labels, the re-login rule, the local time
// form and the direct check through the profile's client.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apiclient/api_error.h"
#include "apiclient/client.h"
#include "commands/auth/check.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::commands::auth {
namespace {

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

// One GET through the profile's own client: a renewed token is taken over,
// a rejected one is reported as it is, and nothing signs in again or asks
// twice, even for a profile that keeps its password.
class CheckUIDTokenNoRetry : public ::testing::Test {
 protected:
  CheckUIDTokenNoRetry() {
    env.Set("TESSVAR_CONFIG_DIR", dir.path());
    for (const char* v : {"TESSVAR_OIDC_ACCESS_TOKEN", "TESSVAR_OIDC_BASE_URL", "TESSVAR_OAUTH2_BASE_URL",
                          "TESSVAR_OAUTH2_ACCESS_TOKEN", "TESSVAR_OAUTH2_UID", "TESSVAR_OAUTH2_LOGIN_ID"}) {
      env.Set(v, std::nullopt);
    }
    bi.AddUIDToken("tok-1", {"acme", "alice", ""});
    previousKeyring = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
    auto loaded = config::Load();
    EXPECT_TRUE(loaded.ok());
    if (loaded.ok()) cfg = std::make_shared<config::Config>(std::move(*loaded));
    config::Profile p;
    p.Name = "prod";
    p.BaseURL = server.BaseURL();
    p.AuthMethod = "password";
    p.Domain = "acme";
    p.LoginID = "alice";
    p.Password = "pw";
    p.Token = "tok-1";
    p.IsDefault = true;
    cfg->SetProfile(p);
    EXPECT_FALSE(cfg->Save());
  }
  ~CheckUIDTokenNoRetry() override { config::SetDefaultKeyring(previousKeyring); }

  support::Error check() {
    auto client = apiclient::Client::New(cfg, "prod");
    EXPECT_TRUE(client.ok()) << client.error().Message();
    if (!client.ok()) return client.error();
    return checkUIDTokenNoRetry(**client, kRawCheckTimeout);
  }
  config::Profile& profile() { return *cfg->GetProfile("prod"); }

  testutil::TempDir dir;
  testutil::EnvGuard env;
  fakebi::Server server;
  fakebi::Conformance bi{server};
  std::shared_ptr<keyring::KeyringBackend> previousKeyring;
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
};

TEST_F(CheckUIDTokenNoRetry, RefusesBeforeAnyRequest) {
  auto client = apiclient::Client::New(cfg, "prod");
  ASSERT_TRUE(client.ok()) << client.error().Message();
  // The client works on the configuration's own record of the profile.
  profile().BaseURL = "  ";
  EXPECT_EQ(checkUIDTokenNoRetry(**client, kRawCheckTimeout).Message(), "缺少 profile base_url，无法验证 token");
  profile().BaseURL = server.BaseURL();
  profile().Token.clear();
  EXPECT_EQ(checkUIDTokenNoRetry(**client, kRawCheckTimeout).Message(),
            "uIdToken 不存在，请先执行 auth login --profile prod");
  // A token that cannot travel as one cookie never leaves the process.
  profile().Token = "tok-1; admin=1";
  support::Error err = checkUIDTokenNoRetry(**client, kRawCheckTimeout);
  ASSERT_TRUE(err);
  EXPECT_EQ(server.RequestCount(), 0u) << err.Message();
}

TEST_F(CheckUIDTokenNoRetry, KeepsARenewedTokenAndAsksOnce) {
  bi.RenewNext("tok-2", fakebi::RenewalPlacement::Both);  // the header wins over the cookie
  EXPECT_FALSE(check());
  EXPECT_EQ(profile().Token, "tok-2");
  auto saved = config::Load();
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->GetProfile("prod")->Token, "tok-2") << "the renewed token is saved";

  profile().Token = "tok-unknown";
  support::Error err = check();
  EXPECT_TRUE(apiclient::IsStatusCode(err, 401)) << err.Message();
  auto reqs = server.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 2u) << "no second attempt";
  EXPECT_EQ(reqs[1].Header("Cookie"), "uIdToken=tok-unknown");
  EXPECT_EQ(bi.SignInCount(), 0) << "no re-login";
}

}  // namespace
}  // namespace tessvar::commands::auth
