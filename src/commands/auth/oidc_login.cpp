/*
 * Turns a profile into an OIDC or OAuth2 login and saves it. finishOIDCLogin takes a token from
 * the environment when one is offered; otherwise it resolves the settings, runs the browser login
 * and stores the token set in the keyring or in the profile. finishOAuth2Login accepts environment
 * values only and queues a replaced keyring entry for deletion. On both roads the configuration is
 * saved before an old credential is deleted, so the file does not point at a deleted entry. A
 * parser for durations such as "1m30s" serves the callback timeout.
 */
#include "commands/auth/oidc_login.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>

#include "commands/auth/options.h"
#include "commands/auth/refresh_lock.h"
#include "oidc/oidc.h"
#include "support/env.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

// The last resort, used when flag, profile and prompt all leave the address empty.
constexpr std::string_view kDefaultRedirectURI = "http://127.0.0.1/auth/oidc/callback";
constexpr std::string_view kStoreFile = "file";
constexpr std::string_view kStoreKeyring = "keyring";

int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The fields every road of this file resets: identity, password login and
// usage-statistics state belong to another kind of login.
void clearCredentialLoginFields(config::Profile& p) {
  // OIDC fields are left alone, so this can run after a new token set has been placed in the
  // profile.
  p.Domain.clear();
  p.LoginID.clear();
  p.Password.clear();
  p.Token.clear();
  p.UsageStatsTrialAccountMasked.clear();
  p.UsageStatsUserName.clear();
  p.UsageStatsUserNameAttemptAt = 0;
}

// Also drops the token set held in the profile, so it must not run after storeOIDCLoginCredential
// has filled it.
void clearOIDCSettings(config::Profile& p) {
  p.OIDCIssuer.clear();
  p.OIDCClientID.clear();
  p.OIDCScopes.clear();
  p.OIDCTokenOwner.clear();
  p.OIDCTokenStore.clear();
  p.OIDCRedirectURI.clear();
  p.OIDCCallbackListen.clear();
  p.CredentialRef.clear();
  p.ExternalCredentialRef.clear();
  p.OIDCCredentials.reset();
}

// The trimmed flag value, else the trimmed environment variable.
std::string oidcCredentialInput(std::string_view flagValue, const char* envName) {
  // A flag of nothing but blanks counts as not given and lets the environment variable through.
  std::string v = support::TrimmedCopy(flagValue);
  return v.empty() ? support::TrimmedCopy(support::EnvValue(envName)) : v;
}

struct StoredClient {
  std::string clientID;
  std::string clientSecret;
};

// The client credential of the profile's earlier keyring login, if any.
StoredClient loadStoredOIDCClientCredential(const support::Context& ctx, const config::Profile& p) {
  if (p.OIDCTokenStore != kStoreKeyring || p.CredentialRef.empty()) return {};
  credentials::KeyringStore store;
  auto set = store.Load(ctx, p.CredentialRef);
  // A failed read is not reported: empty values make the caller ask the user instead.
  if (!set.ok()) return {};
  return {support::TrimmedCopy(set.value().ClientID), support::TrimmedCopy(set.value().ClientSecret)};
}

support::Result<std::string> promptOIDCClientSecret(LineReader& reader, std::ostream& out) {
  out << "OIDC Client Secret: ";
  out.flush();
  std::string secret;
  support::Error err = reader.ReadSecret(&secret, out);
  // A read error is ignored when some text did arrive, for example a last line ended by the end of
  // the input.
  if (err && support::IsBlank(secret)) return support::WrapPrefix(err, "读取 OIDC Client Secret 失败");
  return support::TrimmedCopy(secret);
}

// The saved choice wins only when the flag was not given. Both go through the same clean-up and
// check, so " Keyring " becomes "keyring" and an unknown saved value is refused like a bad flag.
support::Result<std::string> resolveOIDCTokenStore(const config::Profile& p, std::string_view flagValue, bool given) {
  std::string store = !given && !support::IsBlank(p.OIDCTokenStore)
                          ? support::ToLower(support::TrimSpace(p.OIDCTokenStore))
                          : support::ToLower(support::TrimSpace(flagValue));
  if (store != kStoreFile && store != kStoreKeyring) return support::NewError("--token-store 必须是 file 或 keyring");
  return store;
}

// `given` matters because the flag value may be a default: without it, that default would override
// the address saved in the profile.
std::string resolveOIDCCallbackListen(const config::Profile& p, std::string_view flagValue, bool given) {
  if (!given && !support::IsBlank(p.OIDCCallbackListen)) return support::TrimmedCopy(p.OIDCCallbackListen);
  return support::TrimmedCopy(flagValue);
}

void printOIDCAuthorizationURL(const Deps& d, std::ostream& out, std::ostream& err, const std::string& url) {
  // The URL is printed and flushed before the browser is tried, so the user can copy it if opening
  // fails. Such a failure is only a warning and the login goes on waiting for the callback.
  out << "OIDC 登录 URL：\n" << url << "\n";
  out.flush();
  if (support::Error e = d.openBrowser ? d.openBrowser(url) : oidclogin::OpenInBrowser(url)) {
    err << "警告: " << e.Message() << "，请手动复制上面的 URL 到浏览器。\n";
    err.flush();
  } else {
    out << "已打开系统默认浏览器。\n";
  }
  out << "正在等待浏览器回调...\n";
  out.flush();
}

support::Result<oidclogin::Result> runBrowserOIDCLogin(const support::Context& ctx, cli::Command& cmd, const Deps& d,
                                                       const std::string& baseURL, const oidcLoginSettings& s) {
  oidclogin::Options opts;
  opts.BaseURL = baseURL;
  opts.ClientID = s.clientID;
  opts.ClientSecret = s.clientSecret;
  opts.Scopes = s.scopes;
  opts.RedirectURI = s.redirectURI;
  opts.CallbackListen = s.callbackListen;
  opts.CallbackTimeout = s.callbackTimeout;
  std::ostream& out = cmd.Out();
  std::ostream& err = cmd.Err();
  // The callback holds references to this call's streams and to d, so it may run only while the
  // login call below is in progress.
  opts.AuthorizationURL = [&d, &out, &err](const std::string& url) { printOIDCAuthorizationURL(d, out, err, url); };
  return d.oidcLogin ? d.oidcLogin(ctx, opts) : oidclogin::Login(ctx, opts);
}

// Keeps the token set where the settings say. With the keyring the entry
// exists before the configuration names it, so the returned action removes
// it again should that save fail.
support::Result<RollbackFunc> storeOIDCLoginCredential(const support::Context& ctx, config::Profile& p,
                                                       const std::string& ref, credentials::TokenSet set,
                                                       const oidcLoginSettings& s) {
  // The client credentials travel inside the token set: logout reads them from there, and a later
  // login recovers them from the keyring entry.
  set.ClientID = s.clientID;
  set.ClientSecret = s.clientSecret;
  if (s.tokenStore == kStoreKeyring) {
    credentials::KeyringStore store;
    // On failure the profile has not been touched yet, so there is nothing to undo.
    if (auto e = store.Save(ctx, ref, set)) return e;
    p.OIDCCredentials.reset();
    // The reference is captured by value because the action may run after this function's
    // arguments are gone. It uses a fresh context, so a cancelled login cannot stop the removal.
    return RollbackFunc([ref] {
      credentials::KeyringStore store;
      (void)store.Delete(support::Context::Background(), ref);
    });
  }
  p.OIDCCredentials = credentials::ToProfileRecord(set);
  return RollbackFunc([] {});  // the file is written only by the final save
}

// Uses the upstream OIDC access token when the environment hands one in.
bool useExternalOIDCEnvironment(std::ostream& out, config::Profile& p) {
  credentials::EnvironmentResolution env = credentials::ResolveEnvironment();
  if (!env.Present || env.Err) return false;
  // The address comes from the environment along with the token, replacing whatever address the
  // profile had.
  p.BaseURL = env.BaseURL;
  configureExternalOIDCProfile(p);
  out << "检测到 " << credentials::kEnvOIDCAccessToken
      << "，已使用上游托管 OIDC Access Token；Token 不会写入配置，CLI 不会刷新或自动重新登录。\n";
  return true;
}

support::Result<RollbackFunc> loginWithOIDC(const support::Context& ctx, cli::Command& cmd, const Deps& d,
                                            const LoginOptions& o, LineReader& reader, config::Profile& p,
                                            const oidcFlagMarks& marks) {
  // Checked before the environment and the browser, so a contradictory command line has no side
  // effects.
  if (!support::IsBlank(o.token) || !support::IsBlank(o.personalToken) || !support::IsBlank(o.loginID) ||
      !support::IsBlank(o.password)) {
    return support::NewError("--oidc 不能与 password、uIdToken 或 Personal Access Token 参数同时使用");
  }
  if (useExternalOIDCEnvironment(cmd.Out(), p)) return RollbackFunc([] {});
  auto settings = resolveOIDCLoginSettings(ctx, cmd, o, reader, p, marks);
  if (!settings.ok()) return settings.error();
  auto result = runBrowserOIDCLogin(ctx, cmd, d, p.BaseURL, settings.value());
  if (!result.ok()) return result.error();
  // A new reference for each login keeps the entry of the previous login intact until the new
  // configuration has been saved.
  std::string ref = "oidc:" + randomCredentialReference();
  // The credential is stored before the profile names it. If storing fails, the function returns
  // with the login fields of the profile still unchanged.
  auto rollback = storeOIDCLoginCredential(ctx, p, ref, result.value().Credential, settings.value());
  if (!rollback.ok()) return rollback.error();
  applyOIDCLoginProfile(p, result.value(), ref, settings.value());
  cmd.Out() << "OIDC 登录成功，Token 已安全保存。\n";
  return rollback;
}

void printSavedProfile(std::ostream& out, const config::Profile& p) {
  out << "\n配置已保存到 " << config::ConfigFilePath() << "\n";
  printAuthLoginCurrentProfile(out, p);
}

// "OIDC credential not found" and the backends' own not-found answer both
// mean that nothing is left to delete.
bool isAbsentCredential(const support::Error& e) {
  return support::Is(e, credentials::ErrCredentialNotFound()) || support::Is(e, keyring::ErrKeyringNotFound());
}

// Go's time.ParseDuration grammar: a sign, then one or more decimal numbers
// each with a unit; "0" alone needs none.
constexpr uint64_t kDurationLimit = uint64_t{1} << 63;

support::Error invalidDuration(std::string_view orig) {
  return support::NewError("time: invalid duration " + support::Quote(orig));
}

// Gives the unit's length in nanoseconds, or 0 for an unknown unit, which the caller must test
// before dividing by it. The micro sign has two code points that look alike, and both are
// accepted.
uint64_t durationUnit(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60ull * 1000000000;
  if (u == "h") return 3600ull * 1000000000;
  return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads number and unit pairs and adds them up in nanoseconds, holding the sign back until the
// end. "1m30s" gives 60000000000 in the first pass and 30000000000 in the second, 90000000000 in
// total.
support::Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "+0" and "-0" are accepted as well as "0".
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalidDuration(text);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalidDuration(text);
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tested before the multiplication: v * 10 then stays at or below 2^63, and adding a digit
      // cannot wrap the unsigned value.
      if (v > kDurationLimit / 10) return invalidDuration(text);
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kDurationLimit) return invalidDuration(text);
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0;
    // Counts the fractional digits as a power of ten: ".25" leaves frac at 25 and scale at 100.
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); ++i) {
        // Once frac is full, further digits are read but no longer counted. They are too small to
        // matter, and skipping them keeps an overlong fraction from being an error.
        if (overflow) continue;
        if (frac > (kDurationLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kDurationLimit) {
          overflow = true;
          continue;
        }
        frac = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    // One side of the point may be empty, so "1.s" and ".5s" both pass, but a lone "." has no
    // digits and is refused.
    if (!pre && !post) return invalidDuration(text);
    // The unit is everything up to the next digit or point, blanks included. In "1h 30m" the first
    // unit is therefore "h " and is reported as unknown.
    for (i = 0; i < s.size() && s[i] != '.' && !isDigit(s[i]); ++i) {
    }
    if (i == 0) return support::NewError("time: missing unit in duration " + support::Quote(text));
    std::string_view unitText = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = durationUnit(unitText);
    if (unit == 0) {
      return support::NewError("time: unknown unit " + support::Quote(unitText) + " in duration " +
                               support::Quote(text));
    }
    // Dividing the limit avoids an overflow in the multiplication that follows.
    if (v > kDurationLimit / unit) return invalidDuration(text);
    v *= unit;
    // For "1.5s", v is already 1000000000; frac 5 and scale 10 add 5 * (1000000000 / 10) =
    // 500000000, giving 1500000000.
    if (frac > 0) {
      // frac < scale, so the part is below one unit and fits.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kDurationLimit) return invalidDuration(text);
    }
    total += v;
    if (total > kDurationLimit) return invalidDuration(text);
  }
  if (neg) {
    // The magnitude 2^63 exists only as a negative int64_t. It is returned directly because
    // negating it as a signed value would overflow.
    if (total == kDurationLimit) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
    return std::chrono::nanoseconds(-static_cast<int64_t>(total));
  }
  // The loop lets 2^63 through for the negative case; a positive result has to stop one lower.
  if (total > kDurationLimit - 1) return invalidDuration(text);
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

support::Result<std::chrono::nanoseconds> parseCallbackTimeout(std::string_view value) {
  auto d = parseDuration(value);
  if (d.ok()) return d;
  // The prefix names the flag, as the parser's own message mentions only the duration.
  return support::WrapPrefix(d.error(),
                             "invalid argument " + support::Quote(value) + " for \"--callback-timeout\" flag");
}

// Lets a mistyped timeout be reported without starting a login. It checks the syntax alone; that
// the value is above zero is checked in resolveOIDCLoginSettings.
support::Error checkCallbackTimeoutFlag(const cli::Command& cmd, std::string_view value) {
  if (!cmd.Changed("callback-timeout")) return {};
  auto d = parseCallbackTimeout(value);
  return d.ok() ? support::Error() : d.error();
}

// Fills each setting from the strongest source present: flag, then environment for the client
// credentials, then what an earlier login saved, then a prompt. Prompts come in a fixed order on
// the one shared reader, so moving a block changes which input line answers which question. The
// profile is only read here.
support::Result<oidcLoginSettings> resolveOIDCLoginSettings(const support::Context& ctx, cli::Command& cmd,
                                                            const LoginOptions& o, LineReader& reader,
                                                            const config::Profile& p, const oidcFlagMarks& marks) {
  std::ostream& out = cmd.Out();
  oidcLoginSettings s;
  StoredClient stored = loadStoredOIDCClientCredential(ctx, p);

  s.clientID = oidcCredentialInput(o.clientID, kEnvOIDCClientID);
  if (s.clientID.empty()) {
    // A file login has the client ID in the profile, while a keyring login has it only in the
    // keyring entry, so both are tried for the prompt's default.
    std::string def = support::TrimmedCopy(p.OIDCClientID);
    if (def.empty()) def = stored.clientID;
    s.clientID = promptWithDefault(reader, out, "OIDC Client ID（从 BI OIDC 应用管理获取）", def);
  }
  if (s.clientID.empty()) return support::NewError("OIDC Client ID 不能为空，请先在 BI 环境注册 OIDC 应用");

  s.clientSecret = oidcCredentialInput(o.clientSecret, kEnvOIDCClientSecret);
  // Unlike the client ID, a stored secret is used without asking.
  if (s.clientSecret.empty()) s.clientSecret = stored.clientSecret;
  if (s.clientSecret.empty()) {
    auto secret = promptOIDCClientSecret(reader, out);
    if (!secret.ok()) return secret.error();
    s.clientSecret = secret.value();
  }
  if (s.clientSecret.empty()) return support::NewError("Confidential Client Secret 不能为空");

  s.redirectURI = support::TrimmedCopy(o.redirectURI);
  // Without the flag the user is asked, with the saved address as the default and the option's own
  // value behind it.
  if (!marks.redirectURI) {
    std::string def = support::TrimmedCopy(p.OIDCRedirectURI);
    if (def.empty()) def = s.redirectURI;
    s.redirectURI = support::TrimmedCopy(promptWithDefault(reader, out, "OIDC 回调地址", def));
  }
  if (s.redirectURI.empty()) s.redirectURI = std::string(kDefaultRedirectURI);

  auto store = resolveOIDCTokenStore(p, o.tokenStore, marks.tokenStore);
  if (!store.ok()) return store.error();
  s.tokenStore = store.value();

  auto timeout = parseCallbackTimeout(o.callbackTimeout);
  if (!timeout.ok()) return timeout.error();
  // "0s" and "-5s" are valid durations, but neither leaves time for a callback to arrive.
  if (timeout.value() <= std::chrono::nanoseconds::zero()) return support::NewError("--callback-timeout 必须大于 0");
  s.callbackTimeout = timeout.value();

  // Saved scopes are kept unless the flag was given; an empty saved list falls back to the
  // option's value.
  s.scopes = !marks.scope && !p.OIDCScopes.empty() ? p.OIDCScopes : support::Fields(o.scope);
  s.callbackListen = resolveOIDCCallbackListen(p, o.callbackListen, marks.callbackListen);
  return s;
}

std::string randomCredentialReference() {
  auto tx = oidc::NewLoginTransaction();
  // Borrows the random state of a login transaction as a unique name; the transaction itself is
  // not used. If none can be made, the current time in nanoseconds takes its place.
  if (tx.ok() && !tx.value().State.empty()) return tx.value().State;
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(nanos.count());
}

void applyOIDCLoginProfile(config::Profile& p, const oidclogin::Result& result, const std::string& ref,
                           const oidcLoginSettings& s) {
  p.AuthMethod = std::string(config::kAuthOIDC);
  // The OIDC clean-up must not be called here, since it would erase the token set that
  // storeOIDCLoginCredential has just put into the profile.
  clearCredentialLoginFields(p);
  p.OIDCIssuer = result.Issuer;
  // With the keyring the client ID lives in the entry next to the secret, so the profile's copy is
  // left empty.
  p.OIDCClientID = s.tokenStore == kStoreFile ? s.clientID : "";
  p.OIDCScopes = s.scopes;
  p.OIDCTokenOwner = std::string(credentials::kOwnerCLI);
  p.OIDCTokenStore = s.tokenStore;
  p.OIDCRedirectURI = s.redirectURI;
  p.OIDCCallbackListen = s.callbackListen;
  p.CredentialRef = ref;
  p.UpdatedAt = nowUnix();
}

// Records only that the token belongs to the environment; no token or reference is kept. The base
// URL is not touched, so the caller has to set it.
void configureExternalOIDCProfile(config::Profile& p) {
  p.AuthMethod = std::string(config::kAuthOIDC);
  clearCredentialLoginFields(p);
  clearOIDCSettings(p);
  p.OIDCTokenOwner = std::string(credentials::kOwnerExternal);
  p.UpdatedAt = nowUnix();
}

void configureExternalOAuth2Profile(config::Profile& p) {
  p.AuthMethod = std::string(config::kAuthOAuth2);
  clearCredentialLoginFields(p);
  p.IssuedAt = 0;
  p.ExpiresAt = 0;
  clearOIDCSettings(p);
  // Token and user identity come from the environment, so copies left in the profile are removed
  // and do not reach the file.
  p.OAuth2AccessToken.clear();
  p.OAuth2UID.clear();
  p.OAuth2LoginID.clear();
  p.UpdatedAt = nowUnix();
}

support::Error finishOIDCLogin(cli::Command& cmd, const Deps& d, const LoginOptions& o, LineReader& reader,
                               config::Config& cfg, config::Profile& p, const config::ProfilePtr& previous) {
  const support::Context ctx = support::Context::Background();
  // The values are matched to the fields of oidcFlagMarks by position, so their order here must
  // follow its declaration.
  oidcFlagMarks marks{cmd.Changed("redirect-uri"), cmd.Changed("token-store"), cmd.Changed("scope"),
                      cmd.Changed("callback-listen")};
  auto rollback = loginWithOIDC(ctx, cmd, d, o, reader, p, marks);
  if (!rollback.ok()) return rollback.error();
  p.IsDefault = true;
  // Into the file as it is now: logins running at the same time each add
  // their own profile.
  auto store = [&p](config::Config& fresh) -> support::Error {
    fresh.SetProfile(p);  // a default profile takes the mark from every other
    return {};
  };
  if (auto e = config::SaveChange(cfg, store)) {
    // The new keyring entry would otherwise remain with no saved profile naming it. For the file
    // store and for an environment token this action does nothing.
    rollback.value()();
    return support::WrapPrefix(e, "保存配置失败");
  }
  // Waits for the save, because until then the configuration on disk still names the old
  // credential.
  cleanupSupersededOIDCCredential(cmd.Err(), previous, p);
  if (d.hooks.captureLoginUserName) d.hooks.captureLoginUserName(cfg, p);
  printSavedProfile(cmd.Out(), p);
  return {};
}

// A flag is refused when it was given at all, whatever its value, so that a user does not believe
// it took effect.
support::Error validateOAuth2LoginFlags(const cli::Command& cmd) {
  for (std::string_view name :
       {"url", "domain", "login-id", "password", "token", "personal-token", "pat", "save-password", "oidc", "client-id",
        "client-secret", "scope", "callback-timeout", "redirect-uri", "callback-listen", "token-store"}) {
    if (cmd.Changed(name)) {
      return support::NewError("内部认证不能设置 --" + std::string(name) + "；地址、Token 和用户身份只能来自环境变量");
    }
  }
  return {};
}

support::Error saveOAuth2ProfileWithStore(const support::Context& ctx, config::Config& cfg,
                                          const config::Profile& profile, const config::ProfilePtr& previous,
                                          credentials::Store& store) {
  // Worked out before the save from the profile as it was, because the new profile no longer
  // carries the old reference.
  const bool supersedesKeyring = previous && previous->AuthMethod == config::kAuthOIDC &&
                                 previous->OIDCTokenStore == kStoreKeyring && !previous->CredentialRef.empty();
  // Into the file as it is now, so that concurrent logins each keep theirs.
  auto save = [&](config::Config& fresh) -> support::Error {
    fresh.SetProfile(profile);
    // The reference is queued in the same save that replaces the profile. If the process stops
    // before the deletion, the file still knows what has to be removed.
    if (supersedesKeyring) {
      fresh.PendingOIDCCleanupRefs =
          appendUniqueString(std::move(fresh.PendingOIDCCleanupRefs), previous->CredentialRef);
    }
    return {};
  };
  if (auto e = config::SaveChange(cfg, save)) return support::WrapPrefix(e, "保存配置失败");
  if (cfg.PendingOIDCCleanupRefs.empty()) return {};

  std::vector<std::string> failed;
  std::vector<std::string> deleted;
  std::vector<support::Error> errs;
  // The queue can also hold references from earlier runs whose deletion failed, so this login
  // retries them. One failure does not stop the others.
  for (const std::string& ref : cfg.PendingOIDCCleanupRefs) {
    support::Error e = store.Delete(ctx, ref);
    // An entry that is already gone counts as deleted; otherwise its reference would stay in the
    // queue for good.
    if (!e || isAbsentCredential(e)) {
      deleted.push_back(ref);
      continue;
    }
    failed.push_back(ref);
    errs.push_back(support::WrapPrefix(e, ref));
  }
  if (!errs.empty()) {
    // Only the copy in memory shrinks. With A and B queued and B failing, cfg keeps B while the
    // file still lists both; the next run finds A absent, which counts as deleted, and tries B
    // again.
    cfg.PendingOIDCCleanupRefs = failed;
    return support::WrapPrefix(support::Join(errs), "配置已保存，但删除旧 OIDC 钥匙串凭据失败；清理引用已保留，可重试");
  }
  // Only the references deleted here leave the list: one another login
  // added meanwhile stays for its own clean-up.
  auto forget = [&deleted](config::Config& fresh) -> support::Error {
    auto& refs = fresh.PendingOIDCCleanupRefs;
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&](const std::string& ref) {
                                return std::find(deleted.begin(), deleted.end(), ref) != deleted.end();
                              }),
               refs.end());
    return {};
  };
  // The deletions cannot be undone, but repeating them is harmless: the next login finds the
  // entries absent and clears the references then.
  if (auto e = config::SaveChange(cfg, forget)) {
    return support::WrapPrefix(e, "旧 OIDC 钥匙串凭据已删除，但清除待清理引用失败；下次登录将安全重试");
  }
  return {};
}

support::Error saveOAuth2Profile(const support::Context& ctx, config::Config& cfg, const config::Profile& profile,
                                 const config::ProfilePtr& previous) {
  // The lock covers both the save and the deletions, so a token refresh that takes the same lock
  // cannot run between them.
  return withOIDCRefreshLock(ctx, [&] {
    credentials::KeyringStore store;
    return saveOAuth2ProfileWithStore(ctx, cfg, profile, previous, store);
  });
}

support::Error finishOAuth2Login(cli::Command& cmd, config::Config& cfg, config::Profile& p,
                                 const config::ProfilePtr& previous) {
  // Flags are checked before the environment is read and before the profile changes, so a refused
  // command alters nothing.
  if (auto e = validateOAuth2LoginFlags(cmd)) return e;
  credentials::OAuth2Resolution env = credentials::ResolveOAuth2Environment();
  if (env.Err) return env.Err;
  if (!env.Present) {
    return support::NewError(std::string("内部认证需要环境变量 ") + credentials::kEnvOAuth2BaseURL + "、" +
                             credentials::kEnvOAuth2AccessToken + "，以及 " + credentials::kEnvOAuth2UID + " 或 " +
                             credentials::kEnvOAuth2LoginID);
  }
  // The address is set separately because configureExternalOAuth2Profile does not touch it.
  p.BaseURL = env.Env.BaseURL;
  configureExternalOAuth2Profile(p);
  p.IsDefault = true;
  // An error can also mean that the profile was saved and only the keyring clean-up failed; the
  // message says so, and the success text below is not printed.
  if (auto e = saveOAuth2Profile(support::Context::Background(), cfg, p, previous)) return e;
  cmd.Out() << "检测到 " << credentials::kEnvOAuth2AccessToken
            << "，已使用上游托管 OAuth2 Access Token；Token 与用户身份不会写入配置，CLI 不会置换或刷新 Token。\n";
  printSavedProfile(cmd.Out(), p);
  return {};
}

}  // namespace tessvar::commands::auth
