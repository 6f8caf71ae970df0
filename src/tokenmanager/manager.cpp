/*
 * Decides whether the stored token can be sent as it is or must be renewed first. The two entry
 * points that may renew hold a mutex throughout. A CLI-owned token that is near expiry or was
 * rejected takes a common path: gain the cross-process lock, resolve again, refresh or log in,
 * save, and then release the lock. Tokens with an external owner leave that path early, with
 * either the token or an error.
 */
#include "tokenmanager/manager.h"

#include <iostream>

#include <fmt/format.h>

#include "oidc/oidc.h"

namespace tessvar::tokenmanager {

namespace {
constexpr auto kDefaultSafetyWindow = std::chrono::seconds(30);
}  // namespace

const support::Error& ErrExternalAccessTokenExpired() {
  static const support::Error err = support::NewError("上游托管 OIDC Access Token 已失效，请由上游刷新后重试");
  return err;
}

const support::Error& ErrCachedCredentialExpired() {
  static const support::Error err = support::NewError("OIDC 缓存凭据已过期");
  return err;
}

credentials::TimePoint Manager::now() const { return Now ? Now() : std::chrono::system_clock::now(); }

// A positive SafetyWindow applies even to a token without an expiry. Under the default, a token
// with 20 seconds left already counts as expired, since 20 is below 30.
std::chrono::nanoseconds Manager::safetyWindow(const credentials::Credential& cred) const {
  if (SafetyWindow > std::chrono::nanoseconds::zero()) return SafetyWindow;
  return cred.Token.ExpiresAt ? std::chrono::nanoseconds(kDefaultSafetyWindow) : std::chrono::nanoseconds::zero();
}

support::Result<credentials::Credential> Manager::Credential(const support::Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  auto cred = Resolver.Resolve(ctx, Profile.get());
  if (!cred.ok()) return cred;
  // An external token cannot be renewed here, so it is used right up to its expiry: with 10
  // seconds left it is returned, where a CLI token under the default window would be refreshed.
  if (cred->Owner == credentials::kOwnerExternal) {
    if (cred->Token.Expired(now(), std::chrono::nanoseconds::zero())) return ErrExternalAccessTokenExpired();
    return cred;
  }
  if (cred->Token.Expired(now(), safetyWindow(*cred))) return refreshOrLoginLocked(ctx, false, "");
  return cred;
}

support::Result<credentials::Credential> Manager::CachedCredential(const support::Context& ctx) {
  auto cred = Resolver.Resolve(ctx, Profile.get());
  if (!cred.ok()) return cred;
  if (cred->Token.Expired(now(), std::chrono::nanoseconds::zero())) {
    return cred->Owner == credentials::kOwnerExternal ? ErrExternalAccessTokenExpired() : ErrCachedCredentialExpired();
  }
  return cred;
}

support::Result<credentials::Credential> Manager::RefreshAfterUnauthorized(const support::Context& ctx,
                                                                           const std::string& rejected) {
  // When two threads report the same rejected token, the second waits here, then finds a different
  // fresh token stored and returns it without another refresh.
  std::lock_guard<std::mutex> lock(mu_);
  return refreshOrLoginLocked(ctx, true, rejected);
}

// The caller must hold mu_, which is not recursive.
support::Result<credentials::Credential> Manager::refreshOrLoginLocked(const support::Context& ctx, bool after401,
                                                                       const std::string& rejected) {
  // With an empty `rejected` there is nothing to compare, so a 401 then leads to a refresh.
  auto replaced = [&](const credentials::Credential& c) {
    return after401 && !rejected.empty() && c.Token.AccessToken != rejected;
  };
  auto fresh = [&](const credentials::Credential& c) { return !c.Token.Expired(now(), safetyWindow(c)); };

  auto cred = Resolver.Resolve(ctx, Profile.get());
  if (!cred.ok()) return cred;
  // Another caller has already replaced the rejected token.
  if (replaced(*cred) && fresh(*cred)) return cred;
  if (cred->Owner == credentials::kOwnerExternal) {
    // Tokens from outside are never refreshed here, and need no lock.
    if (!after401 && !cred->Token.Expired(now(), std::chrono::nanoseconds::zero())) return cred;
    // After a 401, an external token that was not replaced is an error even if its expiry still
    // lies ahead.
    return ErrExternalAccessTokenExpired();
  }

  // Declared before the guard that refers to it, so it outlives the guard. It stays empty until
  // the lock is held; from then on each return releases the lock, in the normal case after the
  // save, so a waiting process resolves the new tokens.
  ReleaseFunc release;
  struct ReleaseOnExit {
    ReleaseFunc& fn;
    ~ReleaseOnExit() {
      if (fn) (void)fn();
    }
  } releaseOnExit{release};
  if (RefreshLock) {
    auto acquired = RefreshLock->Acquire(ctx);
    if (!acquired.ok()) return support::WrapPrefix(acquired.error(), "等待 OIDC Token 刷新锁失败");
    release = std::move(*acquired);
    // Another process may have refreshed while this one waited.
    cred = Resolver.Resolve(ctx, Profile.get());
    if (!cred.ok()) return cred;
    if (replaced(*cred) && fresh(*cred)) return cred;
    if (!after401 && fresh(*cred)) return cred;
  }

  // Where the new set will go is checked before the refresh: a provider
  // that rotates refresh tokens has invalidated the old one once it
  // answers, so a set that cannot be kept must not be asked for.
  if (!CLIStore || !Profile || Profile->CredentialRef.empty()) {
    return support::NewError("OIDC CLI credential store 未配置");
  }
  const std::string ref = Profile->CredentialRef;

  std::optional<credentials::TokenSet> next;
  if (!cred->Token.RefreshToken.empty() && Refresh) {
    auto refreshed = Refresh(ctx, cred->Token);
    if (refreshed.ok()) {
      next = std::move(*refreshed);
    } else if (!oidc::IsInvalidGrant(refreshed.error())) {
      // Only a refused grant falls through to the login. Other failures, such as a lost
      // connection, say nothing against the refresh token and must not open a browser.
      return support::WrapPrefix(refreshed.error(), "刷新 OIDC Token 失败");
    }
  }
  if (!next) {
    if (!Login) return support::NewError("OIDC Refresh Token 不可用，请重新执行 auth login --oidc");
    auto logged = Login(ctx);
    if (!logged.ok()) return support::WrapPrefix(logged.error(), "重新进行 OIDC 登录失败");
    next = std::move(*logged);
  }
  // A refresh answer may leave out the refresh token, which in OAuth 2.0 means that the old one
  // stays in use; saving an empty one would force a login next time.
  if (next->RefreshToken.empty()) next->RefreshToken = cred->Token.RefreshToken;

  if (auto err = CLIStore->Save(ctx, ref, *next)) {
    if (support::Is(err, credentials::ErrCredentialReferenceChanged())) {
      // Another process logged in afresh under a new reference: its tokens win.
      auto other = Resolver.Resolve(ctx, Profile.get());
      // If this lookup fails too, the new tokens are still returned below, with the warning.
      if (other.ok()) return other;
    }
    // The new tokens are good for this command even though they could not
    // be kept.
    std::ostream& out = Warnings != nullptr ? *Warnings : std::cerr;
    out << "警告: " << support::WrapPrefix(err, "保存刷新后的 OIDC Token 失败").Message() << "\n";
  }
  return credentials::Credential{std::string(credentials::kOwnerCLI), std::move(*next)};
}

}  // namespace tessvar::tokenmanager
