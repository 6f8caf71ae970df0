// `auth status`: the selected profile's settings, its token checked through
// the server, and the OIDC or OAuth2 details.
#include <ostream>

#include <fmt/format.h>

#include "apiclient/client.h"
#include "commands/auth/check.h"
#include "commands/auth/options.h"
#include "credentials/credentials.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

// Prints only the times the profile holds: an empty InitTime, or a stamp of zero or less, drops
// its line, so a profile with none of them prints nothing here.
void printTokenTimes(std::ostream& out, const config::Profile& p) {
  if (!p.InitTime.empty()) out << "初始时间:   " << p.InitTime << "\n";
  if (p.IssuedAt > 0) out << "签发时间:   " << formatLocalUnix(p.IssuedAt) << " (iat)\n";
  if (p.ExpiresAt > 0) out << "过期时间:   " << formatLocalUnix(p.ExpiresAt) << " (exp)\n";
  if (p.UpdatedAt > 0) out << "更新时间:   " << formatLocalUnix(p.UpdatedAt) << "\n";
}

// An externally owned token ends the details after one line, so issuer, client ID, scopes and
// store appear only for tokens of any other owner.
void printOIDCDetails(std::ostream& out, const config::Profile& p) {
  if (p.OIDCTokenOwner == credentials::kOwnerExternal) {
    out << "Token来源:   上游环境变量（CLI 不刷新）\n";
    return;
  }
  out << "OIDC Issuer: " << p.OIDCIssuer << "\n";
  // The client ID is shown in clear only when the store is not "keyring". With "keyring", a
  // non-blank CredentialRef is enough to report it as saved; the keyring itself is not read here,
  // so the line speaks of the reference, not of the entry behind it.
  if (p.OIDCTokenStore != "keyring") {
    out << "Client ID:   " << p.OIDCClientID << "\n";
  } else if (!support::TrimSpace(p.CredentialRef).empty()) {
    out << "Client ID:   已安全保存（钥匙串）\n";
  } else {
    out << "Client ID:   未保存（请重新登录）\n";
  }
  out << "Scopes:      " << support::Join(p.OIDCScopes, " ") << "\n";
  out << "Token Store: " << p.OIDCTokenStore << "\n";
  // OIDCCredentials may be unset, so it is tested before its expiry is read; an expiry of zero or
  // less prints no line.
  if (p.OIDCCredentials && p.OIDCCredentials->ExpiresAt > 0) {
    out << "Access过期:  " << formatLocalUnix(p.OIDCCredentials->ExpiresAt) << "\n";
  }
}

}  // namespace

// The command's own value wins over the global one, and the configured default comes last. A value
// of blanks alone counts as not given: local "  " with global " prod " yields "prod".
std::string resolveAuthStatusProfile(std::string_view local, std::string_view global, const config::Config& cfg) {
  std::string_view mine = support::TrimSpace(local);
  if (!mine.empty()) return std::string(mine);
  std::string_view inherited = support::TrimSpace(global);
  if (!inherited.empty()) return std::string(inherited);
  return cfg.DefaultProfileName();
}

// Fails only when the configuration cannot be loaded or the profile cannot be resolved, and then
// before anything is printed. A token that turns out bad is a result to show, not an error: its
// word is printed and the command still succeeds.
support::Error runAuthStatus(cli::Command& cmd, const Deps& d, const std::string& profile) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  auto cfg = std::make_shared<config::Config>(std::move(loaded.value()));
  std::string name = resolveAuthStatusProfile(profile, d.flags().profile, *cfg);
  // The hook is optional and is told the trimmed name before the profile is looked up, so it hears
  // of a name even when the lookup then fails. A blank name is not passed on.
  if (std::string usage(support::TrimSpace(name)); !usage.empty() && d.hooks.usageProfileOverride) {
    d.hooks.usageProfileOverride(usage);
  }
  auto effective = apiclient::EffectiveProfile(cfg.get(), name);
  if (!effective.ok()) return effective.error();
  config::Profile& p = *effective.value();

  std::ostream& out = cmd.Out();
  out << "环境:       " << name << "\n";
  out << "URL:        " << p.BaseURL << "\n";
  out << "登录方式:   " << p.AuthMethod << "\n";
  if (!p.Domain.empty()) out << "Domain:     " << p.Domain << "\n";
  if (!p.LoginID.empty()) out << "用户:       " << p.LoginID << "\n";
  if (!p.Password.empty()) out << "密码:       已保存 (401 自动重新登录已启用)\n";

  const std::string label = tokenLabel(p.AuthMethod) + ":";
  // Any one of the three is enough for a check: a profile without a token is still checked when
  // its method uses a bearer token or when it can log in again. Otherwise only the "无" line is
  // printed, without times or OIDC and OAuth2 details.
  if (usesBearerToken(p.AuthMethod) || !p.Token.empty() || canStatusRelogin(p)) {
    TokenCheck check = validateTokenWithAutoRelogin(d, cfg, name, p);
    // A suffix is added to this copy after the word is compared, and at most one can apply: once
    // the first is appended, the word no longer equals a bare constant.
    std::string word = check.word;
    if (word == kTokenValid && check.relogged) word += " (已自动重新登录)";
    if (word == kTokenReloginFailed && check.err) word += " (" + check.err.Message() + ")";
    // Pads the label to 11 columns plus one blank, which lines its value up with the 12 columns
    // that "URL:" and its eight blanks take above.
    out << fmt::format("{:<11} {}\n", label, word);
    printTokenTimes(out, p);
    if (p.AuthMethod == config::kAuthOIDC) {
      printOIDCDetails(out, p);
    } else if (p.AuthMethod == config::kAuthOAuth2) {
      out << "Token来源:   上游 OAuth2 环境变量（CLI 不置换、不刷新）\n";
      if (!p.OAuth2UID.empty()) {
        out << "用户身份:   uId=" << p.OAuth2UID << "\n";
      } else {
        out << "用户身份:   loginId=" << p.OAuth2LoginID << "\n";
      }
    }
  } else {
    out << fmt::format("{:<11} 无\n", label);
  }
  if (p.IsDefault) out << "默认环境:   是\n";
  return {};
}

}  // namespace tessvar::commands::auth
