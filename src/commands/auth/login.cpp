/*
 * Runs `auth login`: settles the profile name and base URL, obtains a credential and stores it in
 * the profile. runAuthLogin builds a Login that the helpers share, copies the existing profile
 * into a working one and branches to runOIDCRoad or finishNonOIDCLogin. The latter tries the
 * command-line credentials before it shows the menu; the chosen road fills the working profile and
 * the `saved` text, and saveAuthLoginProfile writes the one and prints the other. A failed
 * password or token login returns before that save, so the stored profile stays as it was.
 */
#include <chrono>
#include <ostream>

#include "apiclient/api_error.h"
#include "apiclient/client.h"
#include "auth/signin.h"
#include "commands/auth/auth.h"
#include "commands/auth/oidc_login.h"
#include "commands/auth/options.h"
#include "credentials/credentials.h"
#include "http/http.h"
#include "support/compiler.h"
#include "support/context.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

constexpr std::string_view kPrivacyAgreementURL = "https://www.orvelle.com/privacy";

// The state of one `auth login` run.
struct Login {
  // These references point to objects owned by runAuthLogin or its caller, which must outlive this
  // struct.
  cli::Command& cmd;
  const Deps& d;
  // Not const, because finishNonOIDCLogin writes a detected domain into the options.
  LoginOptions& o;
  LineReader& reader;
  config::Config& cfg;
  std::ostream& out;
  std::ostream& err;
  // The lines that report the new credential: printed once it is saved.
  std::string saved;

  bool verbose() const { return d.flags().verbose; }
};

// A --profile text wins, then the answer to the prompt, then "default". The question is asked only
// when at least one non-null profile exists and --oauth2 is off, so a first login goes without it.
std::string resolveAuthLoginProfileName(Login& l) {
  if (!support::IsBlank(l.o.profile)) return support::TrimmedCopy(l.o.profile);
  bool any = false;
  for (const auto& [name, p] : l.cfg.Profiles) any = any || p != nullptr;
  if (!l.o.oauth2 && any) {
    l.out << "环境名称 (回车使用 default): ";
    l.out.flush();
    std::string line;
    (void)l.reader.ReadLine(&line);
    if (!support::IsBlank(line)) return support::TrimmedCopy(line);
  }
  return "default";
}

// The URL is not among these: when the upstream OIDC variables are set, --url is no conflict and
// the environment's URL is used.
bool hasExplicitNonOIDCCredentials(const LoginOptions& o) {
  return !support::IsBlank(o.token) || !support::IsBlank(o.personalToken) || !support::IsBlank(o.domain) ||
         !support::IsBlank(o.loginID) || !support::IsBlank(o.password);
}

// The two marks tell runAuthLogin which environment supplied the URL, so that it takes the
// matching road even without --oidc or --oauth2. At most one of them is true.
struct BaseURLChoice {
  std::string url;
  bool oidcEnv = false;
  bool oauth2Env = false;
};

// The order is environment, --url, typed answer, then the URL already stored for this profile. An
// error from either environment ends the login even when --url is given.
support::Result<BaseURLChoice> resolveAuthLoginBaseURL(Login& l, const std::string& name) {
  credentials::EnvironmentResolution oidc = credentials::ResolveEnvironment();
  if (oidc.Err) return oidc.Err;
  credentials::OAuth2Resolution oauth2 = credentials::ResolveOAuth2Environment();
  if (oauth2.Err) return oauth2.Err;
  if (oidc.Present && oauth2.Present) return support::NewError("外部 OIDC 与 OAuth2 环境变量不能同时使用");
  // --oauth2 takes its values from the environment and has no prompt to fall back on.
  if (l.o.oauth2 && !oauth2.Present) {
    return support::NewError(std::string("内部认证需要环境变量 ") + credentials::kEnvOAuth2BaseURL + "、" +
                             credentials::kEnvOAuth2AccessToken + "，以及 " + credentials::kEnvOAuth2UID + " 或 " +
                             credentials::kEnvOAuth2LoginID);
  }
  if (oauth2.Present) {
    if (l.o.oidc) return support::NewError("检测到 OAuth2 环境变量，不能同时使用 --oidc");
    l.out << "使用 " << credentials::kEnvOAuth2BaseURL << ": " << oauth2.Env.BaseURL << "\n";
    return BaseURLChoice{oauth2.Env.BaseURL, false, true};
  }
  if (oidc.Present) {
    if (hasExplicitNonOIDCCredentials(l.o)) {
      return support::NewError(
          "已配置上游 OIDC 环境变量，不能同时使用 password、uIdToken 或 Personal Access Token 参数");
    }
    l.out << "使用 " << credentials::kEnvOIDCBaseURL << ": " << oidc.BaseURL << "\n";
    return BaseURLChoice{oidc.BaseURL, true, false};
  }
  if (!support::IsBlank(l.o.url)) return BaseURLChoice{std::string(trimTrailingSlashes(support::TrimSpace(l.o.url)))};
  l.out << "BI 系统 URL (例: " << kExampleBaseURL << "): ";
  l.out.flush();
  std::string line;
  (void)l.reader.ReadLine(&line);
  if (!support::IsBlank(line)) return BaseURLChoice{std::string(trimTrailingSlashes(support::TrimSpace(line)))};
  // An empty answer falls back to the stored URL, which exists only when `name` is a known
  // profile.
  auto it = l.cfg.Profiles.find(name);
  if (it != l.cfg.Profiles.end() && it->second && !support::IsBlank(it->second->BaseURL)) {
    l.out << "使用已有 URL: " << it->second->BaseURL << "\n";
    return BaseURLChoice{std::string(trimTrailingSlashes(it->second->BaseURL))};
  }
  return support::NewError("URL 不能为空");
}

support::Result<std::string> signIn(const Login& l, std::string_view baseURL, std::string_view domain,
                                    std::string_view loginID, std::string_view password) {
  http::Client client(http::Client::Options{.timeout = kSignInTimeout});
  return ::tessvar::auth::SignIn(&client, baseURL, domain, loginID, password, l.d.requestMetadata());
}

// The working profile is a copy of the stored one, so the account data of an earlier method is
// cleared here. The domain may be filled in again later by refreshPATProfile.
void storePersonalToken(Login& l, config::Profile& p, const std::string& token) {
  p.AuthMethod = std::string(config::kAuthPersonalToken);
  p.Domain.clear();
  p.LoginID.clear();
  p.Password.clear();
  p.UpdateToken(token);
  l.saved += "Personal Access Token 已保存。\n";
}

// Unlike storePersonalToken this leaves Domain and LoginID alone: callers may have set Domain just
// before, and clearing it here would lose it.
void storeUIDToken(Login& l, config::Profile& p, const std::string& token) {
  p.AuthMethod = std::string(config::kAuthToken);
  p.Password.clear();
  p.UpdateToken(token);
  l.saved += "Token 已保存。\n";
}

void reportPasswordLogin(Login& l, const config::Profile& p) {
  l.saved += "登录成功！Token 已保存。\n";
  if (!p.Password.empty()) l.saved += "密码已保存，token 失效时将自动重新登录。\n";
}

// True means that `p` holds a new credential, false that the flags were not enough and the menu
// has to ask, and an error ends the login.
support::Result<bool> loginWithExplicitAuthFlags(Login& l, config::Profile& p) {
  const LoginOptions& o = l.o;
  if (!support::IsBlank(o.personalToken)) {
    std::string token = support::TrimmedCopy(o.personalToken);
    if (auto e = checkTokenText(token, "Personal Access Token")) return e;
    storePersonalToken(l, p, token);
    return true;
  }
  if (!support::IsBlank(o.token)) {
    std::string token = support::TrimmedCopy(o.token);
    if (auto e = checkTokenText(token, "Token")) return e;
    // The test is whether the flag was given, not whether it has text: an empty --domain clears
    // the stored domain, while leaving the flag out keeps it.
    if (l.cmd.Changed("domain")) p.Domain = support::TrimmedCopy(o.domain);
    storeUIDToken(l, p, token);
    return true;
  }
  // All three are needed. With only some of them `p` stays unchanged, and loginWithPassword later
  // uses those given without asking for them.
  if (o.domain.empty() || o.loginID.empty() || o.password.empty()) return false;
  p.AuthMethod = std::string(config::kAuthPassword);
  p.Domain = o.domain;
  p.LoginID = o.loginID;
  // The sign-in below takes the password from the options, so it works for this run even when none
  // is stored.
  p.Password = o.savePassword ? o.password : "";
  l.out << "正在登录...\n";
  l.out.flush();
  auto token = signIn(l, p.BaseURL, o.domain, o.loginID, o.password);
  if (!token.ok()) return support::WrapPrefix(token.error(), "登录失败");
  p.UpdateToken(token.value());
  reportPasswordLogin(l, p);
  return true;
}

// One line answered to `prompt`, trimmed (a read error counts what was read).
std::string askTrimmed(Login& l, std::string_view prompt) {
  l.out << prompt;
  l.out.flush();
  std::string line;
  (void)l.reader.ReadLine(&line);
  return support::TrimmedCopy(line);
}

// The password dialogue. A domain, login id or password given as a flag is
// used as it is and not asked for again; only the rest is prompted for.
support::Error loginWithPassword(Login& l, config::Profile& p) {
  std::string domain = support::TrimmedCopy(l.o.domain);
  if (domain.empty()) domain = askTrimmed(l, "\nDomain (留空自动探测默认域): ");
  // A detected domain is only offered as the default of another prompt. When nothing is detected
  // the text stays empty and the dialogue ends with the error below.
  if (domain.empty()) {
    l.err << "正在探测默认域...\n";
    std::string detected = detectDefaultDomainQuietly(p.BaseURL, l.verbose(), l.err, l.d.requestMetadata());
    if (!detected.empty()) domain = promptWithDefault(l.reader, l.out, "检测到默认域，确认使用", detected);
  }
  if (domain.empty()) return support::NewError("domain 不能为空");

  std::string loginID = support::TrimmedCopy(l.o.loginID);
  if (loginID.empty()) loginID = askTrimmed(l, "Login ID: ");
  if (loginID.empty()) return support::NewError("Login ID 不能为空");

  // A password from the command line is kept only with --save-password, as
  // on the flags' own road, and a wrong one is not asked for again.
  const bool passwordFlag = !l.o.password.empty();
  bool save = l.o.savePassword;
  // True when the question about saving is already settled. Otherwise it is put once, after the
  // first password that is not empty, and the answer holds for later attempts.
  bool asked = passwordFlag || l.o.savePassword;
  for (;;) {
    std::string password = l.o.password;
    support::Error readErr;
    if (!passwordFlag) {
      l.out << "Password: ";
      l.out.flush();
      readErr = l.reader.ReadSecret(&password, l.out);
      password = support::TrimmedCopy(password);
      if (password.empty()) {
        // Without this exit the end of the input would repeat the prompt forever. A read error
        // that still delivered some text goes on to the sign-in.
        if (readErr) return support::WrapPrefix(readErr, "读取 Password 失败");
        l.out << "Password 不能为空，请重新输入。\n";
        continue;
      }
    }
    if (!asked) {
      asked = true;
      std::string answer = askTrimmed(l, "是否保存密码到配置中 (启用 401 自动重新登录)? [y/N]: ");
      // Only "y" or "Y" saves the password; Enter and even "yes" count as no.
      save = answer == "y" || answer == "Y";
    }
    l.out << "\n正在登录...\n";
    l.out.flush();
    auto token = signIn(l, p.BaseURL, domain, loginID, password);
    if (!token.ok()) {
      // Another attempt needs a refusal of the credentials, input that can still be read and a
      // password that was typed. After a read error a new answer could not be expected, and a
      // password flag would give the same text again. Domain and login id are kept between
      // attempts.
      if (isInvalidLoginCredentials(token.error()) && !readErr && !passwordFlag) {
        l.out << "登录失败：账号或密码不正确，请重新输入密码（按 Ctrl+C 退出）。\n";
        continue;
      }
      return support::WrapPrefix(token.error(), "登录失败");
    }
    // The profile is filled in only after a successful sign-in, so failed attempts leave no trace
    // in it.
    p.AuthMethod = std::string(config::kAuthPassword);
    p.Domain = domain;
    p.LoginID = loginID;
    p.Password = save ? password : "";
    p.UpdateToken(token.value());
    reportPasswordLogin(l, p);
    return {};
  }
}

// One token answer: read without echo on a terminal, trimmed, and refused
// when empty or unfit for a header.
support::Result<std::string> promptForToken(Login& l, std::string_view label, std::string_view emptyMessage,
                                            std::string_view what) {
  l.out << "\n" << label << ": ";
  l.out.flush();
  std::string token;
  (void)l.reader.ReadSecret(&token, l.out);
  token = support::TrimmedCopy(token);
  if (token.empty()) return support::NewError(std::string(emptyMessage));
  if (auto e = checkTokenText(token, what)) return e;
  return token;
}

support::Error loginWithToken(Login& l, config::Profile& p) {
  auto token = promptForToken(l, "请输入 uIdToken", "token 不能为空", "Token");
  if (!token.ok()) return token.error();
  // As with --token: a --domain given on the command line goes with it.
  if (l.cmd.Changed("domain")) p.Domain = support::TrimmedCopy(l.o.domain);
  storeUIDToken(l, p, token.value());
  return {};
}

support::Error loginWithPersonalToken(Login& l, config::Profile& p) {
  auto token =
      promptForToken(l, "请输入 Personal Access Token", "personal access token 不能为空", "Personal Access Token");
  if (!token.ok()) return token.error();
  storePersonalToken(l, p, token.value());
  return {};
}

// Nothing here calls saveAuthLoginProfile after these two calls; each of them finishes the login
// on its own.
support::Error runOIDCRoad(Login& l, config::Profile& p, const config::ProfilePtr& previous, bool oauth2) {
  if (oauth2) return finishOAuth2Login(l.cmd, l.cfg, p, previous);
  return finishOIDCLogin(l.cmd, l.d, l.o, l.reader, l.cfg, p, previous);
}

// This macro and its END counterpart enclose loginWithSelectedAuth alone and have to stay paired
// around it.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
support::Error loginWithSelectedAuth(Login& l, config::Profile& p, const config::ProfilePtr& previous) {
  l.out << "\n选择登录方式:\n"
        << "  1. 用户名密码登录\n"
        << "  2. 直接输入 uIdToken\n"
        << "  3. 直接输入 Personal Access Token，从 " << p.BaseURL << "/personal-access-token 获取\n"
        << "  4. 浏览器 OIDC 登录\n"
        << "请选择 [1/2/3/4] (默认 1): ";
  l.out.flush();
  std::string choice;
  (void)l.reader.ReadLine(&choice);
  choice = support::TrimmedCopy(choice);
  // A blank line, or a read that delivers nothing, selects the password dialogue.
  if (choice.empty()) choice = "1";
  if (choice == "1") return loginWithPassword(l, p);
  if (choice == "2") return loginWithToken(l, p);
  if (choice == "3") return loginWithPersonalToken(l, p);
  if (choice == "4") return runOIDCRoad(l, p, previous, false);
  return support::NewError("无效选择: " + choice);
}
TESSVAR_GCC12_STRING_BOUNDS_END

support::Error saveAuthLoginProfile(Login& l, config::Profile& p, const config::ProfilePtr& previous) {
  // The working profile may have been copied from an OIDC one. Its credentials are dropped here,
  // while `previous` still holds the old reference that the cleanup below needs.
  if (p.AuthMethod != config::kAuthOIDC) {
    p.OIDCCredentials.reset();
    p.CredentialRef.clear();
  }
  // Into the file as it is now: logins running at the same time each add
  // their own profile.
  auto store = [&p](config::Config& fresh) -> support::Error {
    fresh.SetProfile(p);  // a default profile takes the mark from every other
    return {};
  };
  if (auto e = config::SaveChange(l.cfg, store)) return support::WrapPrefix(e, "保存配置失败");
  l.out << l.saved;
  l.out.flush();
  // Comes after the save: deleting earlier would lose the old credential if the save then failed.
  cleanupSupersededOIDCCredential(l.err, previous, p);
  l.out << "\n配置已保存到 " << config::ConfigFilePath() << "\n";
  printAuthLoginCurrentProfile(l.out, p);
  return {};
}

// The client gets a throwaway configuration holding one copy of the profile as its default, so the
// user's own configuration is not involved. The limit of three seconds bounds the delay that this
// extra request adds to a login.
support::Result<std::string> fetchPATProfile(const Deps& d, const config::Profile& profile) {
  auto cfg = std::make_shared<config::Config>();
  auto copy = std::make_shared<config::Profile>(profile);
  copy->Name = "pat-profile";
  copy->IsDefault = true;
  cfg->Profiles[copy->Name] = copy;
  auto client = d.clientFor(cfg, copy->Name);
  if (!client.ok()) return client.error();
  return client.value()->DoWithTimeout("GET", "/api/user/profile", "", std::chrono::seconds(3));
}

// Returns true only when there is something new to save. The masked account is cleared first, so
// after a failed request it is empty rather than left over.
bool refreshPATProfile(const Deps& d, config::Profile& p) {
  if (p.AuthMethod != config::kAuthPersonalToken) return false;
  p.UsageStatsTrialAccountMasked.clear();
  std::string host;
  if (auto u = http::ParseURL(p.BaseURL); u.ok()) host = support::ToLower(u.value().host);
  auto body = fetchPATProfile(d, p);
  if (!body.ok()) return false;
  auto parsed = support::ParseJson(body.value());
  if (!parsed.ok() || !parsed.value().is_object()) return false;
  const support::Json& root = parsed.value();
  std::string domId, loginID;
  if (auto r = root.find("response"); r != root.end() && r->is_object()) {
    domId = support::JsonTextMember(*r, "domId");
    loginID = support::JsonTextMember(*r, "loginId");
  }
  // The top level is read only when `response` gave neither value, so the two places are never
  // mixed: {"response":{"domId":"a"},"loginId":"b"} gives the domain "a" and an empty login id.
  if (domId.empty() && loginID.empty()) {
    domId = support::JsonTextMember(root, "domId");
    loginID = support::JsonTextMember(root, "loginId");
  }
  p.Domain = domId;
  if (d.hooks.trialAccountMasked) {
    // The hook sees a profile with just these four fields, without the token. The login id goes no
    // further than this probe and is not stored in `p`. An unparsable base URL leaves `host`
    // empty.
    config::Profile probe;
    probe.BaseURL = p.BaseURL;
    probe.Domain = domId;
    probe.LoginID = loginID;
    probe.AuthMethod = p.AuthMethod;
    p.UsageStatsTrialAccountMasked = d.hooks.trialAccountMasked(probe, host);
  }
  return !p.Domain.empty() || !p.UsageStatsTrialAccountMasked.empty();
}

support::Error finishNonOIDCLogin(Login& l, config::Profile& p, const config::ProfilePtr& previous) {
  LoginOptions& o = l.o;
  // A detected domain completes the set of three that loginWithExplicitAuthFlags needs to sign in
  // without prompts. When nothing is detected, the login goes on to the menu.
  if (o.domain.empty() && !o.loginID.empty() && !o.password.empty()) {
    l.err << "未指定 --domain，正在探测默认域...\n";
    std::string detected = detectDefaultDomainQuietly(p.BaseURL, l.verbose(), l.err, l.d.requestMetadata());
    if (!detected.empty()) {
      o.domain = detected;
      l.err << "检测到默认域: " << detected << "\n";
    }
  }
  // Refused here because loginWithExplicitAuthFlags looks at the personal token first and would
  // ignore the other one.
  if (!support::IsBlank(o.token) && !support::IsBlank(o.personalToken)) {
    return support::NewError("--token 和 --personal-token 不能同时指定");
  }
  auto applied = loginWithExplicitAuthFlags(l, p);
  if (!applied.ok()) return applied.error();
  if (!applied.value()) {
    if (auto e = loginWithSelectedAuth(l, p, previous)) return e;
    if (p.AuthMethod == config::kAuthOIDC) return {};  // that road saved and reported already
  }
  // These values may describe the account that the copied profile had before, so the new
  // credential must not inherit them.
  p.UsageStatsTrialAccountMasked.clear();
  p.UsageStatsUserName.clear();
  p.UsageStatsUserNameAttemptAt = 0;
  if (auto e = saveAuthLoginProfile(l, p, previous)) return e;
  if (p.AuthMethod == config::kAuthPersonalToken) {
    // The token is already on disk when the server is asked about it, so a slow or failed request
    // cannot cost the user the credential. A second save then adds the domain and the masked
    // account.
    config::ProfilePtr stored = l.cfg.GetProfile(p.Name);
    if (stored && refreshPATProfile(l.d, *stored)) {
      const config::Profile refreshed = *stored;
      auto addDomain = [&refreshed](config::Config& fresh) -> support::Error {
        auto it = fresh.Profiles.find(refreshed.Name);
        // Another run may have removed the profile or given it a new token between the two saves.
        // Comparing tokens keeps this domain from being written beside a token it was not fetched
        // with.
        if (it == fresh.Profiles.end() || !it->second || it->second->Token != refreshed.Token) {
          return config::ErrProfileChanged();
        }
        it->second->Domain = refreshed.Domain;
        it->second->UsageStatsTrialAccountMasked = refreshed.UsageStatsTrialAccountMasked;
        return {};
      };
      if (auto e = config::SaveChange(l.cfg, addDomain)) {
        // Only a warning, since the first save succeeded and the login still counts as done.
        l.err << "警告：PAT 已保存，但保存 Domain 信息失败: " << e.Message() << "\n";
      } else {
        stored = l.cfg.GetProfile(p.Name);
      }
    }
    // Hands the stored record back through `p`, so that the hook below sees the domain found for
    // the token.
    if (stored) p = *stored;
  }
  if (l.d.hooks.captureLoginUserName) l.d.hooks.captureLoginUserName(l.cfg, p);
  return {};
}

}  // namespace

// Removes the keyring entry of an earlier OIDC login that the new profile no longer refers to. A
// missing previous profile, another method or token store, or an empty reference leaves nothing to
// remove.
void cleanupSupersededOIDCCredential(std::ostream& err, const config::ProfilePtr& previous,
                                     const config::Profile& next) {
  if (!previous || previous->AuthMethod != config::kAuthOIDC || previous->OIDCTokenStore != "keyring" ||
      previous->CredentialRef.empty()) {
    return;
  }
  // The new login uses the same entry, and deleting it would take away the credential just stored.
  if (next.AuthMethod == config::kAuthOIDC && next.OIDCTokenStore == "keyring" &&
      next.CredentialRef == previous->CredentialRef) {
    return;
  }
  credentials::KeyringStore store;
  // The new profile is already saved at this point, so a failed deletion is reported but does not
  // fail the login.
  if (auto e = store.Delete(support::Context::Background(), previous->CredentialRef)) {
    err << "警告: 旧 OIDC 钥匙串凭据清理失败: " << e.Message() << "\n";
  }
}

void printAuthLoginCurrentProfile(std::ostream& out, const config::Profile& p) {
  out << "当前使用环境已切换为刚登录的 '" << p.Name << "' (" << p.BaseURL << ")\n";
}

// Looks for a typed APIError first and then searches the message, which also covers errors that
// carry the server's answer only as text.
bool isInvalidLoginCredentials(const support::Error& err) {
  if (!err) return false;
  if (const auto* api = support::As<apiclient::APIError>(err); api && api->BusinessStatus == 1004) return true;
  std::string text = support::ToLower(err.Message());
  // The message has been lowered, so these markers must be in lower case too;
  // "businessStatus=1004" would never match.
  for (std::string_view marker : {"\"error_code\":1004", "\"status\":1004", "businessstatus=1004", "账号或密码不正确",
                                  "incorrect username or password"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

support::Error runAuthLogin(cli::Command& cmd, const Deps& d, LoginOptions& o) {
  // Checked first, so a bad value ends the command before it prints or reads anything.
  if (auto e = checkCallbackTimeoutFlag(cmd, o.callbackTimeout)) return e;
  LineReader reader(d.inputFd);
  std::ostream& out = cmd.Out();
  std::ostream& err = cmd.Err();
  printPasswordSaveHint(o.savePassword, err);
  err << "继续使用表示已阅读并同意Orvelle数据隐私协议 " << kPrivacyAgreementURL << "\n";

  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  config::Config cfg = std::move(loaded.value());
  Login l{cmd, d, o, reader, cfg, out, err, {}};

  std::string name = resolveAuthLoginProfileName(l);
  // The name is validated before the hook and the profile lookup use it.
  if (auto e = config::ValidateProfileName(name)) return e;
  if (std::string usageName = support::TrimmedCopy(name); !usageName.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usageName);
  }
  auto base = resolveAuthLoginBaseURL(l, name);
  if (!base.ok()) return base.error();
  // Applies to the URL whatever its source, including the environment and the stored profile.
  if (auto e = config::ValidateBaseURL(base.value().url)) return e;

  config::ProfilePtr previous;
  if (auto it = cfg.Profiles.find(name); it != cfg.Profiles.end()) previous = it->second;
  // A copy, so that the roads can change it freely while `previous` keeps the old values. Fields
  // that a road does not set survive, such as the domain in a uIdToken login without --domain.
  config::Profile working = previous ? *previous : config::Profile{};
  working.Name = name;
  working.BaseURL = base.value().url;
  // SetProfile takes the default mark from the other profiles when this one is saved, which makes
  // the latest login the current one.
  working.IsDefault = true;

  // The two conditions cannot both hold: resolveAuthLoginBaseURL has refused --oidc beside the
  // OAuth2 variables, --oauth2 without them, and both sets of variables together.
  if (o.oauth2 || base.value().oauth2Env) return runOIDCRoad(l, working, previous, true);
  if (o.oidc || base.value().oidcEnv) return runOIDCRoad(l, working, previous, false);
  return finishNonOIDCLogin(l, working, previous);
}

}  // namespace tessvar::commands::auth
