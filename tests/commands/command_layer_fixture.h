// In-process tests of the command layer against the fake server: a fresh
// configuration directory, no external-credential variables, an in-memory
// credential store and global flags of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/profile_fixture.h"
#include "commands/root.h"
#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::commandtest {

class CommandLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TESSVAR_CONFIG_DIR", dir_.path());
    for (const char* v : {"TESSVAR_OIDC_ACCESS_TOKEN", "TESSVAR_OIDC_BASE_URL", "TESSVAR_OAUTH2_BASE_URL",
                          "TESSVAR_OAUTH2_ACCESS_TOKEN", "TESSVAR_OAUTH2_UID", "TESSVAR_OAUTH2_LOGIN_ID"}) {
      env_.Set(v, std::nullopt);
    }
    previous_ = config::SetDefaultKeyring(keyring_);
    bi_.AddUIDToken("tok-1", fakebi::User{"dom", "alice", ""});
  }
  void TearDown() override { config::SetDefaultKeyring(previous_); }

  // Saves an "acme" profile of the fake server.
  void Store(const std::string& name, const std::string& method, const std::string& token) {
    auto cfg = config::Load();
    ASSERT_TRUE(cfg.ok());
    cfg->SetProfile(AcmeProfile(name, server_.BaseURL(), method, token));
    ASSERT_FALSE(cfg->Save());
  }

  // The global flags the test's providers and contexts read.
  std::shared_ptr<commands::GlobalOptions> globals_ = std::make_shared<commands::GlobalOptions>();
  testutil::TempDir dir_;
  testutil::EnvGuard env_;
  std::shared_ptr<keyring::MemoryKeyring> keyring_ = std::make_shared<keyring::MemoryKeyring>();
  std::shared_ptr<keyring::KeyringBackend> previous_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::commandtest
