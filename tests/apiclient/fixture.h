// Shared set-up of the client tests: a private configuration directory, an
// in-memory credential store, fixed request metadata, and profile builders.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "apiclient/client.h"
#include "config/config.h"
#include "keyring/keyring.h"
#include "requestmeta/requestmeta.h"
#include "testutil/testutil.h"
#include "tokenmanager/manager.h"

namespace tessvar::apiclient::testing {

// This lookup finds no variable, whatever its name. The header tests show that TESSVAR_OAUTH2_*
// variables replace the named profile, so a client built with it keeps its profile even when the
// shell running the tests has them set.
inline credentials::LookupEnvFunc NoEnv() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

inline credentials::LookupEnvFunc Env(std::map<std::string, std::string> vars) {
  // The map is captured by value, so the lookup stays valid after the caller's map is gone. A name
  // that is absent gives nullopt, while an entry with empty text gives an empty string, which
  // counts as set.
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Token sets in memory.
class MemoryStore : public credentials::Store {
 public:
  support::Error Delete(const support::Context&, const std::string& ref) override {
    std::lock_guard lock(mu_);
    // Erasing an unknown ref does nothing and still reports success, so deleting twice is no
    // error.
    sets_.erase(ref);
    return {};
  }
  support::Result<credentials::TokenSet> Load(const support::Context&, const std::string& ref) override {
    std::lock_guard lock(mu_);
    auto it = sets_.find(ref);
    // A missing ref is the not-found error, not an empty token set, so callers can tell "no
    // sign-in yet" from a stored set with blank fields.
    if (it == sets_.end()) return credentials::ErrCredentialNotFound();
    return it->second;
  }
  support::Error Save(const support::Context&, const std::string& ref, const credentials::TokenSet& set) override {
    std::lock_guard lock(mu_);
    sets_[ref] = set;
    return {};
  }

 private:
  // Guards sets_. Each method holds it for its whole body, so one store can serve as both the
  // resolver's source and the manager's save target across threads.
  std::mutex mu_;
  std::map<std::string, credentials::TokenSet> sets_;
};

// A refresh lock that is always free.
class NoLock : public tokenmanager::RefreshLock {
 public:
  support::Result<tokenmanager::ReleaseFunc> Acquire(const support::Context&) override {
    // Two callers can hold this lock at once. It shuts nobody out, and its release function does
    // nothing and succeeds.
    return tokenmanager::ReleaseFunc([] { return support::Error(); });
  }
};

class ClientTest : public ::testing::Test {
 protected:
  // The request metadata of the run the tests' clients belong to.
  const requestmeta::Metadata meta_{"tessvar", "1.0.61", "test.cmd"};

  // Fixtures that override SetUp call this one first, because the clients they build need the
  // private directory and keyring in place.
  void SetUp() override {
    env_.Set("TESSVAR_CONFIG_DIR", dir_.path());
    env_.Set("TESSVAR_UPLOAD_TIMEOUT", std::nullopt);
    env_.Set("TESSVAR_DOWNLOAD_TIMEOUT", std::nullopt);
    keyring_ = std::make_shared<keyring::MemoryKeyring>();
    // The call hands back the backend that was the default before. TearDown puts it back, or later
    // tests in the same process would go on using this test's keyring.
    previous_ = config::SetDefaultKeyring(keyring_);
  }
  void TearDown() override { config::SetDefaultKeyring(previous_); }

  static config::Profile Profile(const std::string& name, const std::string& baseURL, const std::string& method,
                                 const std::string& token) {
    config::Profile p;
    p.Name = name;
    p.BaseURL = baseURL;
    p.AuthMethod = method;
    p.Token = token;
    return p;
  }

  // Builds the configuration in memory and saves nothing, so config.json appears only once a
  // client saves. ConfigFileExists relies on this to detect a save.
  std::shared_ptr<config::Config> ConfigWith(const config::Profile& p) {
    auto cfg = std::make_shared<config::Config>();
    cfg->SetKeyring(keyring_);
    cfg->SetProfile(p);
    return cfg;
  }

  std::shared_ptr<Client> MustNew(const config::Profile& p) {
    auto c = Client::New(ConfigWith(p), p.Name, NoEnv());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    // A function that returns a value cannot use ASSERT, so failure is recorded above and
    // signalled by a null pointer. Callers check it before use.
    if (!c.ok()) return nullptr;
    (*c)->SetHintWriter(&hints_);
    (*c)->SetRequestMetadata(meta_);
    return *c;
  }

  // An "oidc" client whose token manager holds `accessToken` and refreshes
  // to what `refresh` gives.
  std::shared_ptr<Client> MustNewOIDC(const std::string& baseURL, const std::string& accessToken,
                                      std::function<std::string()> refresh) {
    // The profile's own token stays empty, because the access token comes from the store under
    // CredentialRef. That ref has to match the one passed to Save below.
    config::Profile p = Profile("sso", baseURL, "oidc", "");
    p.OIDCTokenOwner = "cli";
    p.CredentialRef = "ref-sso";
    auto c = Client::New(ConfigWith(p), "sso", NoEnv());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    if (!c.ok()) return nullptr;
    auto store = std::make_shared<MemoryStore>();
    credentials::TokenSet set;
    set.AccessToken = accessToken;
    set.RefreshToken = "refresh";
    // An hour ahead keeps the token locally valid, so it is sent as it is and a refresh starts
    // from the server's 401.
    set.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
    (void)store->Save(support::Context::Background(), "ref-sso", set);
    auto m = std::make_shared<tokenmanager::Manager>();
    m->Profile = (*c)->Profile();
    m->Resolver.LookupEnv = NoEnv();
    // The resolver reads from the same store the manager writes to, so a refreshed set is found by
    // the next lookup.
    m->Resolver.CLIStore = store;
    m->CLIStore = store;
    m->RefreshLock = std::make_shared<NoLock>();
    m->Refresh = [refresh](const support::Context&,
                           const credentials::TokenSet& cur) -> support::Result<credentials::TokenSet> {
      // Starts from the current set, so the refresh token carries over and just the access token
      // and its expiry change.
      credentials::TokenSet next = cur;
      next.AccessToken = refresh();
      next.ExpiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
      return next;
    };
    // Signing in interactively fails at once, so a test that falls through to it gets an error
    // instead of waiting for a browser.
    m->Login = [](const support::Context&) -> support::Result<credentials::TokenSet> {
      return support::NewError("no browser in tests");
    };
    (*c)->SetOIDCManagerForTesting(m);
    (*c)->SetHintWriter(&hints_);
    (*c)->SetRequestMetadata(meta_);
    return *c;
  }

  bool ConfigFileExists() const { return ::access((dir_.path() + "/config.json").c_str(), F_OK) == 0; }

  testutil::TempDir dir_;
  testutil::EnvGuard env_;
  std::shared_ptr<keyring::MemoryKeyring> keyring_;
  std::shared_ptr<keyring::KeyringBackend> previous_;
  // The clients keep a pointer to this stream, so they must not write hints once the fixture is
  // gone.
  std::ostringstream hints_;
};

}  // namespace tessvar::apiclient::testing
