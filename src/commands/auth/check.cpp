/*
 * Decides whether the selected profile's token still works and prints the verdict. runStatus loads
 * the configuration, picks the profile and hands it to validateTokenWithAutoRelogin, which asks
 * the server through checkCurrentToken and may sign in with the stored password before or after
 * that question. The answer travels back as a TokenCheck whose word is compared with the kToken
 * constants. A bad token is therefore a printed line, while a failed load or profile lookup is
 * returned as an error.
 */
#include "commands/auth/check.h"

#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "apiclient/client.h"
#include "auth/signin.h"
#include "commands/auth/options.h"
#include "http/http.h"
#include "support/context.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

// The check after the sign-in runs with rawCheck set, so a new token that is rejected again ends
// as kTokenInvalid instead of starting another sign-in.
TokenCheck reloginAndCheck(const Deps& d, const std::shared_ptr<config::Config>& cfg, const std::string& name,
                           config::Profile& profile) {
  if (support::Error err = tryStatusRelogin(cfg.get(), profile, d.requestMetadata())) {
    return {std::string(kTokenReloginFailed), err, false};
  }
  return checkCurrentToken(d, cfg, name, profile, true);
}

}  // namespace

bool usesBearerToken(std::string_view method) { return method == config::kAuthOIDC || method == config::kAuthOAuth2; }

std::string tokenLabel(std::string_view authMethod) {
  if (authMethod == config::kAuthPersonalToken) return "PAT";
  if (usesBearerToken(authMethod)) return "AccessToken";
  // Any other method, including an empty or unknown one, gets this label.
  return "uIdToken";
}

bool canStatusRelogin(const config::Profile& p) { return ::tessvar::auth::CanRelogin(p); }

TokenCheck validateTokenWithAutoRelogin(const Deps& d, const std::shared_ptr<config::Config>& cfg,
                                        const std::string& name, config::Profile& profile) {
  // Neither the local expiry test nor the stored-password sign-in below applies to bearer tokens.
  if (usesBearerToken(profile.AuthMethod)) return checkCurrentToken(d, cfg, name, profile, false);
  std::chrono::seconds interval =
      cfg ? cfg->RefreshInterval() : std::chrono::seconds(config::kDefaultTokenRefreshIntervalSeconds);
  // A token that is locally expired is not sent to the server: it is replaced by a sign-in, or
  // reported as expired when that is not possible.
  if (profile.IsTokenExpired(interval)) {
    if (canStatusRelogin(profile)) return reloginAndCheck(d, cfg, name, profile);
    return {std::string(kTokenExpired), {}, false};
  }
  TokenCheck first = checkCurrentToken(d, cfg, name, profile, false);
  // Only a 401 leads to a sign-in here. A timeout or a 500 comes back as kTokenUnverifiable and is
  // returned as it is, because it says nothing about the token.
  if (first.word == kTokenInvalid && canStatusRelogin(profile) && apiclient::IsStatusCode(first.err, 401)) {
    return reloginAndCheck(d, cfg, name, profile);
  }
  return first;
}

TokenCheck checkCurrentToken(const Deps& d, const std::shared_ptr<config::Config>& cfg, const std::string& name,
                             config::Profile& profile, bool rawCheck) {
  auto client = d.clientFor(cfg, name);
  if (!client.ok()) return {std::string(kTokenUnverifiable), client.error(), rawCheck};
  support::Error err;
  if (usesBearerToken(profile.AuthMethod)) {
    err = client.value()->Do("GET", "/api/user/profile", "").error();
  } else if (rawCheck) {
    err = checkUIDTokenNoRetry(*client.value(), kRawCheckTimeout);
  } else {
    err = client.value()->CheckUIDToken();
  }
  // An empty Error means success. 401 is the one status that condemns the token; anything else,
  // such as a 500 or a lost connection, leaves the question open.
  if (!err) return {std::string(kTokenValid), {}, rawCheck};
  if (apiclient::IsStatusCode(err, 401)) return {std::string(kTokenInvalid), err, rawCheck};
  return {std::string(kTokenUnverifiable), err, rawCheck};
}

support::Error tryStatusRelogin(config::Config* cfg, config::Profile& profile, const requestmeta::Metadata& meta) {
  http::Client client(http::Client::Options{.timeout = kStatusReloginTimeout});
  auto token =
      ::tessvar::auth::SignIn(&client, profile.BaseURL, profile.Domain, profile.LoginID, profile.Password, meta);
  if (!token.ok()) return support::WrapPrefix(token.error(), "自动重新登录失败");
  // The profile in memory takes the token before the save, so when SaveProfileToken fails the
  // caller gets an error although `profile` already holds the new token.
  profile.UpdateToken(token.value());
  if (cfg != nullptr) {
    if (support::Error err = config::SaveProfileToken(*cfg, profile)) {
      return support::WrapPrefix(err, "保存自动重新登录 token 失败");
    }
  }
  return {};
}

support::Error checkUIDTokenNoRetry(apiclient::Client& client, std::chrono::milliseconds timeout) {
  const config::ProfilePtr& profile = client.Profile();
  // Both texts are tested before a request goes out, and whitespace alone counts as missing.
  if (!profile || support::TrimSpace(profile->BaseURL).empty()) {
    return support::NewError("缺少 profile base_url，无法验证 token");
  }
  if (support::TrimSpace(profile->Token).empty()) {
    return support::NewError(fmt::format("uIdToken 不存在，请先执行 auth login --profile {}", profile->Name));
  }
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), timeout);
  auto body = client.DoOnceWithContext(&ctx, "GET", "/api/user/profile", "");
  cancel();
  return body.ok() ? support::Error() : body.error();
}

std::string selectedProfileName(const config::Config& cfg, std::string_view selected) {
  return selected.empty() ? cfg.DefaultProfileName() : std::string(selected);
}

std::string programName(const cli::Command& cmd) {
  const std::string& use = cmd.Root()->use;
  // Cuts at the first space: "tool [flags]" gives "tool". Without a space find returns npos and
  // substr keeps the whole text.
  return use.substr(0, use.find(' '));
}

std::string formatLocalUnix(int64_t unixSeconds) { return support::FormatLocalDateTime(unixSeconds); }

support::Error runStatus(cli::Command& cmd, const Deps& d) {
  auto loaded = d.loadConfig();
  if (!loaded.ok()) return loaded.error();
  auto cfg = std::make_shared<config::Config>(std::move(loaded.value()));
  std::string name = selectedProfileName(*cfg, d.flags().profile);
  auto effective = apiclient::EffectiveProfile(cfg.get(), name);
  if (!effective.ok()) return effective.error();
  config::Profile& profile = *effective.value();

  std::ostream& out = cmd.Out();
  std::string label = tokenLabel(profile.AuthMethod);
  out << "环境:     " << profile.Name << "\n";
  out << "URL:      " << profile.BaseURL << "\n";
  out << "登录方式: " << profile.AuthMethod << "\n";
  // With no token and no way to sign in there is nothing to check, so the command prints a hint
  // and succeeds. An empty token with a usable stored password goes on to the validation, and so
  // does a bearer profile whose Token is empty.
  if (!usesBearerToken(profile.AuthMethod) && profile.Token.empty() && !canStatusRelogin(profile)) {
    out << label << ": 无 (请执行 " << programName(cmd) << " auth login)\n";
    return {};
  }

  TokenCheck check = validateTokenWithAutoRelogin(d, cfg, name, profile);
  if (check.word == kTokenInvalid) {
    out << label << ": 无效 (" << check.err.Message() << ")\n";
  } else if (check.word == kTokenValid) {
    out << label << (check.relogged ? ": 有效 (已自动重新登录，API 连接正常)\n" : ": 有效 (API 连接正常)\n");
  } else if (check.word == kTokenUnverifiable) {
    out << label << ": 无法验证 (" << check.err.Message() << ")\n";
  } else if (check.word == kTokenReloginFailed) {
    out << label << ": 自动重新登录失败 (" << check.err.Message() << ")\n";
  } else {
    // The remaining word is kTokenExpired, which carries no error and so has no message to print.
    out << label << ": 已过期\n";
  }
  return {};
}

}  // namespace tessvar::commands::auth
