/*
 * Builds the token manager for an OIDC profile: where credentials are kept, how a token is
 * refreshed and how a new login is made. NewOIDCTokenManagerForPlatform picks the store and gives
 * the manager two closures, one trading the refresh token for new tokens, the other running a
 * browser login. Both closures share the profile with the manager, and both require a client id
 * and a client secret before they go to the provider.
 */
#include <iostream>

#include <fmt/format.h>

#include "oidc/oidc.h"
#include "support/unicode.h"
#include "tokenmanager/manager.h"

namespace tessvar::tokenmanager {

namespace {

constexpr auto kAutomaticLoginCallbackTimeout = std::chrono::seconds(300);

// The stored client id, else the profile's.
support::Result<std::string> ClientIDFor(const credentials::TokenSet& set, const config::Profile& profile) {
  // An id of white space only counts as missing, in the token set and in the profile alike.
  std::string id(support::TrimSpace(set.ClientID));
  if (id.empty()) id = std::string(support::TrimSpace(profile.OIDCClientID));
  if (id.empty()) return support::NewError("OIDC confidential client 缺少 client_id，请重新执行 tessvar auth login");
  return id;
}

// Returns an empty error when a secret is present, so callers can test the result directly as a
// condition.
support::Error CheckSecret(const credentials::TokenSet& set) {
  if (support::TrimSpace(set.ClientSecret).empty()) {
    return support::NewError("OIDC confidential client 缺少 client secret，请重新执行 tessvar auth login");
  }
  return {};
}

}  // namespace

// The match is exact and case-sensitive; any other name, such as "linux", gives false.
bool SupportsAutomaticOIDCRelogin(std::string_view goos) { return goos == "windows" || goos == "darwin"; }

// The closure checks the id and secret before any network call, then discovers the token endpoint
// on each refresh. It only returns the new set; storing it is left to the caller.
RefreshFunc NewOIDCRefreshFunc(config::ProfilePtr profile, http::Client client) {
  return [profile, client](const support::Context& ctx,
                           const credentials::TokenSet& current) -> support::Result<credentials::TokenSet> {
    config::Profile empty;
    // A null profile reads as an empty one, so the client id must then come from the token set.
    const config::Profile& p = profile ? *profile : empty;
    auto clientID = ClientIDFor(current, p);
    if (!clientID.ok()) return clientID.error();
    if (auto err = CheckSecret(current)) return err;
    auto doc = oidc::Discover(ctx, client, p.BaseURL, false);
    if (!doc.ok()) return doc.error();
    oidc::TokenClient tokens;
    tokens.HTTPClient = client;
    tokens.TokenEndpoint = doc->TokenEndpoint;
    tokens.ClientID = *clientID;
    tokens.ClientSecret = current.ClientSecret;
    tokens.ClientAuthMethod = std::string(oidc::kClientSecretBasic);
    auto answer = tokens.Refresh(ctx, current.RefreshToken);
    if (!answer.ok()) return answer.error();
    // Starts from a blank set, so only the fields assigned below carry over. The client id and
    // secret are added because the next refresh checks for them.
    credentials::TokenSet next;
    next.AccessToken = answer->AccessToken;
    next.RefreshToken = answer->RefreshToken;
    next.IDToken = answer->IDToken;
    next.ExpiresAt = answer->ExpiresAt;
    next.ClientID = *clientID;
    next.ClientSecret = current.ClientSecret;
    return next;
  };
}

LoginFunc NewOIDCAutomaticLoginFunc(std::string goos, config::ProfilePtr profile, BrowserLoginFunc login,
                                    std::shared_ptr<credentials::Store> cliStore, http::Client client,
                                    PromptHooks hooks) {
  return [goos, profile, login, cliStore, client,
          hooks](const support::Context& ctx) -> support::Result<credentials::TokenSet> {
    config::Profile empty;
    const config::Profile& p = profile ? *profile : empty;
    // Comes before the store is read, so an unsupported platform gets the login command to run and
    // nothing else happens.
    if (!SupportsAutomaticOIDCRelogin(goos)) {
      return support::NewError(fmt::format(
          "OIDC Refresh Token 已失效；当前平台 {} 不会在普通 CLI 请求中自动打开浏览器，请执行 tessvar auth login "
          "--profile {} --oidc",
          goos, p.Name));
    }
    if (!login) return support::NewError("OIDC 自动重新登录未配置");
    if (!cliStore) {
      // Wrapped in the same prefix as a failed load, so both read as a failure to get the
      // credentials.
      return support::WrapPrefix(support::NewError("OIDC CLI credential store 未配置"),
                                 "OIDC 自动重新登录前读取凭据失败");
    }
    // Unlike the refresh closure, this one is handed no token set, so it loads the stored one for
    // the client id and secret.
    auto stored = cliStore->Load(ctx, p.CredentialRef);
    if (!stored.ok()) return support::WrapPrefix(stored.error(), "OIDC 自动重新登录前读取凭据失败");
    auto clientID = ClientIDFor(*stored, p);
    if (!clientID.ok()) return clientID.error();
    if (auto err = CheckSecret(*stored)) return err;
    const std::string secret(support::TrimSpace(stored->ClientSecret));

    oidclogin::Options opts;
    opts.HTTPClient = client;
    opts.BaseURL = p.BaseURL;
    opts.ClientID = *clientID;
    opts.ClientSecret = secret;
    opts.Scopes = p.OIDCScopes;
    opts.RedirectURI = p.OIDCRedirectURI;
    opts.CallbackListen = p.OIDCCallbackListen;
    opts.CallbackTimeout = kAutomaticLoginCallbackTimeout;
    // The URL is printed before the browser is tried, so it can still be copied by hand if opening
    // fails. That failure is only a warning and is not reported back to the login.
    opts.AuthorizationURL = [hooks](const std::string& url) {
      std::ostream& err = hooks.Err != nullptr ? *hooks.Err : std::cerr;
      err << "OIDC Refresh Token 已失效，正在重新登录：\n" << url << "\n";
      support::Error opened = hooks.OpenBrowser ? hooks.OpenBrowser(url) : oidclogin::OpenBrowser(url);
      if (opened) {
        err << "警告: " << opened.Message() << "，请手动复制上面的 URL 到浏览器。\n";
      } else {
        err << "已打开系统默认浏览器。\n";
      }
    };
    auto result = login(ctx, opts);
    if (!result.ok()) return result.error();
    // Reached only after a successful login. The profile is shared, so its other holders see the
    // new issuer; nothing is saved to disk here.
    if (profile) profile->OIDCIssuer = result->Issuer;
    credentials::TokenSet set = result->Credential;
    // Puts back the id and secret this login used, so that a later refresh from this set passes
    // its checks.
    set.ClientID = *clientID;
    set.ClientSecret = secret;
    return set;
  };
}

std::shared_ptr<Manager> NewOIDCTokenManagerForPlatform(std::shared_ptr<config::Config> cfg, config::ProfilePtr profile,
                                                        http::Client client, std::string goos, BrowserLoginFunc login,
                                                        PromptHooks hooks) {
  // Asks for reloading only when there is a config and it names a source path.
  const bool reload = cfg && !cfg->SourcePath.empty();
  std::shared_ptr<credentials::Store> store;
  // A null profile or any other store name falls through to ProfileStore.
  if (profile && profile->OIDCTokenStore == "keyring") {
    auto s = std::make_shared<credentials::ProfileKeyringStore>();
    s->Config = cfg;
    s->Profile = profile;
    if (cfg) s->Keyring.Backend = cfg->Keyring();
    s->ReloadFromDisk = reload;
    store = s;
  } else {
    auto s = std::make_shared<credentials::ProfileStore>();
    s->Config = cfg;
    s->Profile = profile;
    s->ReloadFromDisk = reload;
    store = s;
  }
  auto m = std::make_shared<Manager>();
  m->Profile = profile;
  m->Resolver.CLIStore = store;
  // The external store is set up only for a profile that names an external credential.
  if (profile && !profile->ExternalCredentialRef.empty()) {
    auto external = std::make_shared<credentials::KeyringStore>();
    if (cfg) external->Backend = cfg->Keyring();
    m->Resolver.ExternalStore = external;
  }
  // The resolver, the manager and the login closure all hold this one store object, so they work
  // on the same credentials.
  m->CLIStore = store;
  m->RefreshLock = DefaultRefreshLock();
  m->Refresh = NewOIDCRefreshFunc(profile, client);
  m->Login = NewOIDCAutomaticLoginFunc(std::move(goos), profile, std::move(login), store, client, std::move(hooks));
  return m;
}

// The ordinary entry point: the current system and the real browser login, with the prompt hooks
// left at their default.
std::shared_ptr<Manager> NewOIDCTokenManager(std::shared_ptr<config::Config> cfg, config::ProfilePtr profile,
                                             http::Client client) {
  return NewOIDCTokenManagerForPlatform(std::move(cfg), std::move(profile), std::move(client),
                                        std::string(oidclogin::CurrentOS()), oidclogin::Login);
}

}  // namespace tessvar::tokenmanager
