// The OIDC token manager: which access token to send for a profile right
// now. It refreshes a token close to expiry or rejected by the server, falls
// back to a browser login when the refresh token is refused, and saves new
// tokens, serialised within the process by a mutex and across processes by
// the ".oidc-refresh.lock" file in the configuration directory.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "config/config.h"
#include "credentials/credentials.h"
#include "http/http.h"
#include "oidclogin/login.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::tokenmanager {

// "上游托管 OIDC Access Token 已失效，请由上游刷新后重试"
const support::Error& ErrExternalAccessTokenExpired();
// "OIDC 缓存凭据已过期"
const support::Error& ErrCachedCredentialExpired();

using RefreshFunc = std::function<support::Result<credentials::TokenSet>(const support::Context& ctx,
                                                                         const credentials::TokenSet& current)>;
using LoginFunc = std::function<support::Result<credentials::TokenSet>(const support::Context& ctx)>;
// Releases a lock once; later calls return the first result.
using ReleaseFunc = std::function<support::Error()>;

class RefreshLock {
 public:
  virtual ~RefreshLock() = default;
  virtual support::Result<ReleaseFunc> Acquire(const support::Context& ctx) = 0;
};

// An exclusive lock on byte 0 of `Path`, tried every 25 ms until the
// context ends. The file is never removed.
class FileLock : public RefreshLock {
 public:
  std::string Path;

  FileLock() = default;
  explicit FileLock(std::string path) : Path(std::move(path)) {}
  support::Result<ReleaseFunc> Acquire(const support::Context& ctx) override;
};

// ConfigDir() + "/.oidc-refresh.lock".
std::shared_ptr<FileLock> DefaultRefreshLock();

class Manager {
 public:
  config::ProfilePtr Profile;
  credentials::Resolver Resolver;
  std::shared_ptr<credentials::Store> CLIStore;
  RefreshFunc Refresh;
  LoginFunc Login;
  std::shared_ptr<::tessvar::tokenmanager::RefreshLock> RefreshLock;
  std::function<credentials::TimePoint()> Now;  // empty: the system time
  std::chrono::nanoseconds SafetyWindow{0};     // zero or less: 30 s with an expiry, else 0
  // Where a failed save of an otherwise good new token set is reported
  // (the set is still used); null: standard error.
  std::ostream* Warnings = nullptr;

  // The credential to use, refreshed or renewed by login when it is within
  // the safety window of its expiry.
  support::Result<credentials::Credential> Credential(const support::Context& ctx);
  // The stored credential without refresh, lock or write.
  support::Result<credentials::Credential> CachedCredential(const support::Context& ctx);
  // After HTTP 401 for `rejectedAccessToken` (may be empty): a forced
  // refresh unless the stored token has been replaced meanwhile.
  support::Result<credentials::Credential> RefreshAfterUnauthorized(const support::Context& ctx,
                                                                    const std::string& rejectedAccessToken);

 private:
  support::Result<credentials::Credential> refreshOrLoginLocked(const support::Context& ctx, bool after401,
                                                                const std::string& rejected);
  std::chrono::nanoseconds safetyWindow(const credentials::Credential& cred) const;
  credentials::TimePoint now() const;

  std::mutex mu_;
};

// The browser login (oidclogin::Login by default).
using BrowserLoginFunc =
    std::function<support::Result<oidclogin::Result>(const support::Context& ctx, const oidclogin::Options& opts)>;

// What the automatic re-login uses to show the authorization URL: the
// stream for the prompt (null: standard error) and the browser opener
// (empty: oidclogin::OpenBrowser).
struct PromptHooks {
  std::ostream* Err = nullptr;
  std::function<support::Error(const std::string& url)> OpenBrowser;
};

// Only "windows" and "darwin" open a browser from an ordinary command.
bool SupportsAutomaticOIDCRelogin(std::string_view goos);

// Refresh through the discovered token endpoint with the stored client.
RefreshFunc NewOIDCRefreshFunc(config::ProfilePtr profile, http::Client client);
// The browser re-login used when the refresh token is refused.
LoginFunc NewOIDCAutomaticLoginFunc(std::string goos, config::ProfilePtr profile, BrowserLoginFunc login,
                                    std::shared_ptr<credentials::Store> cliStore, http::Client client,
                                    PromptHooks hooks = {});

// The manager of an "oidc" profile: CLI store per OIDCTokenStore ("keyring"
// or the profile record), resolver over the process environment, the
// external store when ExternalCredentialRef is set, DefaultRefreshLock().
// `cfg` may be null.
std::shared_ptr<Manager> NewOIDCTokenManagerForPlatform(std::shared_ptr<config::Config> cfg, config::ProfilePtr profile,
                                                        http::Client client, std::string goos, BrowserLoginFunc login,
                                                        PromptHooks hooks = {});
// The same for this system (oidclogin::CurrentOS()) with oidclogin::Login.
std::shared_ptr<Manager> NewOIDCTokenManager(std::shared_ptr<config::Config> cfg, config::ProfilePtr profile,
                                             http::Client client);

}  // namespace tessvar::tokenmanager
