/*
 * Logs a profile out of OIDC: it tries to revoke the stored token at the identity provider, then
 * removes the local credential. runAuthLogoutCommand holds the refresh lock around runAuthLogout,
 * which picks the profile, loads its token set and passes it through revokeOIDCBeforeLogout to
 * revokeOIDCCredential. Revocation problems become warnings, so an unreachable provider does not
 * keep a user logged in locally. The token has to be read before the profile fields are cleared,
 * and the configuration is saved before the keyring entry is deleted.
 */
#include <chrono>
#include <ctime>
#include <ostream>

#include "commands/auth/manage.h"
#include "commands/auth/options.h"
#include "commands/auth/refresh_lock.h"
#include "http/http.h"
#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

// Applies to discovery and to the revocation request separately, as each has its own client.
constexpr auto kRevocationTimeout = std::chrono::seconds(15);

}  // namespace

support::Error checkRevocationTarget(const oidc::DiscoveryDocument& doc, const config::Profile& profile) {
  // The comparison is exact, so a trailing slash alone makes two issuers differ. A profile with a
  // blank issuer skips this test.
  if (!support::TrimSpace(profile.OIDCIssuer).empty() && doc.Issuer != profile.OIDCIssuer) {
    return support::NewError("OIDC Discovery 的 issuer " + support::Quote(doc.Issuer) + " 与环境记录的 " +
                             support::Quote(profile.OIDCIssuer) + " 不一致，未发送吊销请求");
  }
  auto u = http::ParseURL(support::TrimSpace(doc.RevocationEndpoint));
  if (!u.ok()) return support::WrapPrefix(u.error(), "revocation endpoint 不是合法的 URL");
  // The request carries the refresh token and the client secret: never in
  // clear over the network.
  if (u.value().scheme != "https" && !(u.value().scheme == "http" && oidc::IsLoopbackHost(u.value().host))) {
    return support::NewError("revocation endpoint " + support::Quote(doc.RevocationEndpoint) +
                             " 未使用 HTTPS，未发送吊销请求");
  }
  return {};
}

support::Error revokeOIDCCredential(const support::Context& ctx, const config::Profile* profile,
                                    const credentials::TokenSet* set) {
  if (profile == nullptr || set == nullptr) return {};
  http::Client discoveryClient(http::Client::Options{.timeout = kRevocationTimeout});
  auto doc = oidc::Discover(ctx, discoveryClient, profile->BaseURL, false);
  if (!doc.ok()) return doc.error();
  // A provider that publishes no revocation endpoint leaves nothing to call, which counts as
  // success.
  if (doc.value().RevocationEndpoint.empty()) return {};

  // The refresh token goes first because it can obtain new access tokens; the hint has to change
  // together with the token chosen.
  std::string token = set->RefreshToken;
  std::string hint = "refresh_token";
  if (token.empty()) {
    token = set->AccessToken;
    hint = "access_token";
  }
  if (token.empty()) return {};
  // Runs before the token is put into a request, so a refused endpoint never receives it.
  if (support::Error err = checkRevocationTarget(doc.value(), *profile)) return err;

  // A keyring login keeps the client ID in the token set and leaves the profile's copy empty, so
  // the set is asked first.
  std::string clientID = support::TrimmedCopy(set->ClientID);
  if (clientID.empty()) clientID = support::TrimmedCopy(profile->OIDCClientID);

  http::Request req;
  req.method = "POST";
  req.url = support::TrimmedCopy(doc.value().RevocationEndpoint);
  req.ctx = ctx;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = support::EncodeQuery({{"client_id", clientID}, {"token", token}, {"token_type_hint", hint}});
  if (!set->ClientSecret.empty()) {
    req.headers.Set("Authorization", oidc::BasicClientAuthorization(clientID, set->ClientSecret));
  }
  // Only the status matters; the body is dropped as it arrives.
  req.sinkFor = [](const http::Response&) -> http::BodySink {
    return [](std::string_view) { return support::Error(); };
  };
  // A redirect would carry the token to an address nobody checked.
  http::Client client(http::Client::Options{.timeout = kRevocationTimeout, .followRedirects = false});
  auto resp = client.Do(req);
  if (!resp.ok()) return resp.error();
  int status = resp.value().statusCode;
  // With redirects off, a 302 arrives here as the final status and is reported as a failure.
  if (status < 200 || status > 299) {
    return support::NewError("revocation endpoint 返回 HTTP " + std::to_string(status));
  }
  return {};
}

void revokeOIDCBeforeLogout(const support::Context& ctx, const config::Profile& profile, credentials::Store& store,
                            std::ostream& warn) {
  auto set = store.Load(ctx, profile.CredentialRef);
  if (!set.ok()) {
    if (support::Is(set.error(), credentials::ErrCredentialNotFound())) return;  // nothing of ours to revoke
    warn << "警告: 读取本地 OIDC 凭据失败，无法吊销远端 Token，继续清理本地凭据: " << set.error().Message() << "\n";
    return;
  }
  if (support::Error err = revokeOIDCCredential(ctx, &profile, &set.value())) {
    warn << "警告: 远端 OIDC Token 吊销失败，继续清理本地凭据: " << err.Message() << "\n";
  }
}

support::Error runAuthLogout(const support::Context& ctx, cli::Command& cmd, const std::vector<std::string>& args,
                             const Deps& d) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  auto cfg = std::make_shared<config::Config>(std::move(loaded.value()));

  // The first argument wins even when it is empty, and an empty name then falls back to the
  // default profile.
  std::string name = args.empty() ? d.flags().profile : args[0];
  if (name.empty()) name = cfg->DefaultProfileName();
  auto it = cfg->Profiles.find(name);
  if (it == cfg->Profiles.end() || !it->second) return support::NewError("未找到环境 '" + name + "'");
  config::ProfilePtr profile = it->second;

  if (std::string usageName = support::TrimmedCopy(name); !usageName.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usageName);
  }
  if (d.hooks.userNameOverride) d.hooks.userNameOverride(profile->UsageStatsUserName);
  if (profile->AuthMethod != config::kAuthOIDC) return support::NewError("环境 '" + name + "' 不是 OIDC 认证");

  // The profile as loaded here: neither store reads it again from disk.
  auto bound = [&](auto store) -> std::shared_ptr<credentials::Store> {
    store->Config = cfg;
    store->Profile = profile;
    return store;
  };
  std::shared_ptr<credentials::Store> tokens = profile->OIDCTokenStore == "keyring"
                                                   ? bound(std::make_shared<credentials::ProfileKeyringStore>())
                                                   : bound(std::make_shared<credentials::ProfileStore>());
  // Must come before the fields are cleared: the load needs CredentialRef, and the stores share
  // this same profile object.
  revokeOIDCBeforeLogout(ctx, *profile, *tokens, cmd.Err());

  // Taken while the profile still names its keyring entry; after the clearing below the reference
  // would be lost.
  std::optional<CredentialCleanup> cleanup = oidcKeyringCleanup(*profile);
  const config::Profile before = *profile;
  // Issuer, scopes, redirect address and store choice stay, so the next login can reuse them. A
  // keyring profile loses its way to the stored client ID and secret, so that login needs them
  // supplied again.
  profile->OIDCCredentials.reset();
  profile->CredentialRef.clear();
  profile->UsageStatsUserName.clear();
  profile->UsageStatsUserNameAttemptAt = 0;
  profile->UpdatedAt = static_cast<int64_t>(std::time(nullptr));

  if (support::Error err = saveConfigThenDeleteCredential(
          ctx, [&]() { return config::SaveProfileChange(*cfg, before, *profile); },
          cleanup ? cleanup->store.get() : nullptr, cleanup ? cleanup->ref : std::string())) {
    return err;
  }
  cmd.Out() << "已退出环境 '" << name << "' 的 OIDC 登录；上游注入凭据未被修改\n";
  return {};
}

support::Error runAuthLogoutCommand(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d) {
  support::Context ctx = support::Context::Background();
  // The configuration is loaded inside the lock too, so the token set revoked and removed is the
  // one in place once the lock is held.
  return withOIDCRefreshLock(ctx, [&]() { return runAuthLogout(ctx, cmd, args, d); });
}

}  // namespace tessvar::commands::auth
