// In process: what the profile commands tell usage statistics before a
// profile goes or changes, so that the last event still names it.
#include <sstream>

#include <gtest/gtest.h>

#include "commands/auth/auth.h"
#include "commands/auth/manage.h"
#include "config/config.h"
#include "testutil/testutil.h"

namespace tessvar::authmanage {
namespace {

// Calls the remove and logout functions directly with hooks that write what they are told into
// vectors, so a test can compare the reports with exact lists. The constructor points the
// configuration at a temporary directory, swaps in a memory keyring and saves two profiles, and
// each test then runs one command against them. The removal hook also reloads the configuration at
// the moment it is called, which shows whether the report came before or after the profile left
// the disk.
class UsageHooks : public ::testing::Test {
 protected:
  UsageHooks() {
    env.Set("TESSVAR_CONFIG_DIR", dir.path());
    // The default keyring is shared by the whole process. It must be replaced before the
    // configuration is loaded and saved, and the old one kept for the destructor.
    previous = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
    deps.ctx = commands::NewContext(&globals);
    // The lambdas capture `this`, so `deps` must not be used after the fixture is gone.
    deps.hooks = commands::auth::Hooks{
        .usageProfileOverride = [this](const std::string& name) { profiles.push_back(name); },
        .captureLoginUserName = {},
        .trialAccountMasked = {},
        .userNameOverride = [this](const std::string& name) { userNames.push_back(name); },
        .removedProfileOverrides =
            [this](const config::Profile& p) {
              // The profile must still be on disk when its values are taken.
              auto onDisk = config::Load();
              removed.push_back(p.Name + "|" + p.BaseURL + "|" + p.UsageStatsUserName + "|" +
                                (onDisk.ok() && onDisk->GetProfile(p.Name) ? "on disk" : "gone"));
            },
    };
    auto cfg = config::Load();
    EXPECT_TRUE(cfg.ok());
    config::Profile staging;
    staging.Name = "staging";
    staging.BaseURL = "https://bi.staging.example";
    staging.AuthMethod = "password";
    staging.UsageStatsUserName = "Alice";
    staging.IsDefault = true;
    cfg->SetProfile(staging);
    // A copy of staging, so `pw` also uses password authentication. The logout test relies on that
    // to be refused.
    config::Profile pw = staging;
    pw.Name = "pw";
    pw.UsageStatsUserName = "Bob";
    pw.IsDefault = false;
    cfg->SetProfile(pw);
    // `Save` returns an error object that is true on failure, so false means the profiles were
    // written.
    EXPECT_FALSE(cfg->Save());
  }
  ~UsageHooks() override { config::SetDefaultKeyring(previous); }

  commands::GlobalOptions globals;
  commands::auth::Deps deps;
  testutil::TempDir dir;
  testutil::EnvGuard env;
  std::shared_ptr<keyring::KeyringBackend> previous;
  std::vector<std::string> profiles, userNames, removed;
};

TEST_F(UsageHooks, RemoveReportsTheProfileBeforeItGoes) {
  std::ostringstream out;
  ASSERT_FALSE(commands::auth::runAuthRemove(support::Context::Background(), deps, "staging", out));
  EXPECT_EQ(profiles, std::vector<std::string>{"staging"});
  // The fields are name, address, user name and disk state. A hook called after the save would end
  // in `gone` instead of `on disk`.
  EXPECT_EQ(removed, std::vector<std::string>{"staging|https://bi.staging.example|Alice|on disk"});
  auto after = config::Load();
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->GetProfile("staging"), nullptr);
  ASSERT_NE(after->GetProfile("pw"), nullptr);
  // Staging was the default, so its removal hands the flag to the one profile that remains.
  EXPECT_TRUE(after->GetProfile("pw")->IsDefault);

  // An unknown name is still reported; no profile values are.
  profiles.clear();
  removed.clear();
  EXPECT_TRUE(commands::auth::runAuthRemove(support::Context::Background(), deps, "ghost", out));
  EXPECT_EQ(profiles, std::vector<std::string>{"ghost"});
  EXPECT_TRUE(removed.empty());
}

TEST_F(UsageHooks, LogoutReportsProfileAndUserNameEvenWhenRefused) {
  cli::Command cmd("logout");
  std::ostringstream out, err;
  cmd.SetOut(&out);
  cmd.SetErr(&err);
  support::Error e = commands::auth::runAuthLogout(support::Context::Background(), cmd, {"pw"}, deps);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "环境 'pw' 不是 OIDC 认证");
  EXPECT_EQ(profiles, std::vector<std::string>{"pw"});
  // Logout refuses `pw` for its authentication method, yet Bob was already reported, so the hooks
  // run before that check.
  EXPECT_EQ(userNames, std::vector<std::string>{"Bob"});
}

}  // namespace
}  // namespace tessvar::authmanage
