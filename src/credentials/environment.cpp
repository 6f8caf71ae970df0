/*
 * Turns environment variables into ready OIDC or OAuth2 credentials without touching a profile or
 * a store. Values pass through one trimming lookup, so an unset variable and a blank one count the
 * same. The resolving functions then tell three outcomes apart: nothing set, a complete
 * credential, or a partial one, which is reported with Present true and an error so that callers
 * can stop instead of falling back silently.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "credentials/credentials.h"
#include "support/unicode.h"

namespace tessvar::credentials {

namespace {

// The trimmed value; empty when unset.
std::string Trimmed(const LookupEnvFunc& lookup, const char* name) {
  // An empty std::function is false here and would throw if called, hence the switch to the
  // process environment.
  auto v = lookup ? lookup(name) : ProcessLookupEnv(name);
  if (!v) return {};
  return std::string(support::TrimSpace(*v));
}

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::optional<std::string> ProcessLookupEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<Credential> ResolveEnvironmentCredential(const LookupEnvFunc& lookup) {
  std::string token = Trimmed(lookup, kEnvOIDCAccessToken);
  if (token.empty()) return std::nullopt;
  Credential cred{std::string(kOwnerExternal), TokenSet{}};
  cred.Token.AccessToken = token;
  cred.Token.InferExpiry();
  return cred;
}

std::optional<std::string> ResolveEnvironmentBaseURL(const LookupEnvFunc& lookup) {
  std::string base = TrimTrailingSlashes(Trimmed(lookup, kEnvOIDCBaseURL));
  // Checked after the slashes are gone, so a value of "/" counts as no base URL.
  if (base.empty()) return std::nullopt;
  return base;
}

EnvironmentResolution ResolveEnvironment(const LookupEnvFunc& lookup) {
  EnvironmentResolution out;
  auto cred = ResolveEnvironmentCredential(lookup);
  auto base = ResolveEnvironmentBaseURL(lookup);
  // Neither half set is not an error: Present stays false and the caller may look elsewhere.
  if (!cred && !base) return out;
  out.Present = true;
  if (cred && base) {
    out.Credential = std::move(cred);
    out.BaseURL = *base;
    return out;
  }
  if (base) {
    out.Err = support::NewError(fmt::format("检测到 {}，但缺少 {}", kEnvOIDCBaseURL, kEnvOIDCAccessToken));
  } else {
    out.Err = support::NewError(fmt::format("检测到 {}，但缺少 {}", kEnvOIDCAccessToken, kEnvOIDCBaseURL));
  }
  return out;
}

OAuth2Resolution ResolveOAuth2Environment(const LookupEnvFunc& lookup) {
  OAuth2Resolution out;
  std::string base = Trimmed(lookup, kEnvOAuth2BaseURL);
  std::string token = Trimmed(lookup, kEnvOAuth2AccessToken);
  std::string uid = Trimmed(lookup, kEnvOAuth2UID);
  std::string loginID = Trimmed(lookup, kEnvOAuth2LoginID);
  // One non-blank variable of the four is enough to claim OAuth2; the checks below then name the
  // first missing piece.
  if (base.empty() && token.empty() && uid.empty() && loginID.empty()) return out;
  out.Present = true;
  if (base.empty()) {
    out.Err = support::NewError(fmt::format("检测到 OAuth2 环境变量，但缺少 {}", kEnvOAuth2BaseURL));
    return out;
  }
  if (token.empty()) {
    out.Err = support::NewError(fmt::format("检测到 OAuth2 环境变量，但缺少 {}", kEnvOAuth2AccessToken));
    return out;
  }
  if (uid.empty() && loginID.empty()) {
    out.Err = support::NewError(
        fmt::format("检测到 OAuth2 环境变量，但缺少用户身份：请设置 {} 或 {}", kEnvOAuth2UID, kEnvOAuth2LoginID));
    return out;
  }
  out.Env.BaseURL = TrimTrailingSlashes(base);
  out.Env.AccessToken = token;
  out.Env.UID = uid;
  // UID takes precedence: with both set, LoginID stays empty, so a successful result carries
  // exactly one identity.
  if (uid.empty()) out.Env.LoginID = loginID;
  return out;
}

}  // namespace tessvar::credentials
