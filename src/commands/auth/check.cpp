#include "commands/auth/check.h"

#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "apiclient/api_error.h"
#include "apiclient/client.h"
#include "auth/signin.h"
#include "commands/auth/options.h"
#include "requestmeta/requestmeta.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::auth {

namespace {

TokenCheck reloginAndCheck(const std::shared_ptr<config::Config>& cfg, const std::string& name,
                           config::Profile& profile) {
  if (support::Error err = tryStatusRelogin(cfg.get(), profile)) {
    return {std::string(kTokenReloginFailed), err, false};
  }
  return checkCurrentToken(cfg, name, profile, true);
}

}  // namespace

bool usesBearerToken(std::string_view method) { return method == config::kAuthOIDC || method == config::kAuthOAuth2; }

std::string tokenLabel(std::string_view authMethod) {
  if (authMethod == config::kAuthPersonalToken) return "PAT";
  if (usesBearerToken(authMethod)) return "AccessToken";
  return "uIdToken";
}

bool canStatusRelogin(const config::Profile& p) {
  return p.AuthMethod == config::kAuthPassword && !p.BaseURL.empty() && !p.Domain.empty() && !p.LoginID.empty() &&
         !p.Password.empty();
}

TokenCheck validateTokenWithAutoRelogin(const std::shared_ptr<config::Config>& cfg, const std::string& name,
                                        config::Profile& profile) {
  if (usesBearerToken(profile.AuthMethod)) return checkCurrentToken(cfg, name, profile, false);
  std::chrono::seconds interval =
      cfg ? cfg->RefreshInterval() : std::chrono::seconds(config::kDefaultTokenRefreshIntervalSeconds);
  if (profile.IsTokenExpired(interval)) {
    if (canStatusRelogin(profile)) return reloginAndCheck(cfg, name, profile);
    return {std::string(kTokenExpired), {}, false};
  }
  TokenCheck first = checkCurrentToken(cfg, name, profile, false);
  if (first.word == kTokenInvalid && canStatusRelogin(profile) && apiclient::IsStatusCode(first.err, 401)) {
    return reloginAndCheck(cfg, name, profile);
  }
  return first;
}

TokenCheck checkCurrentToken(const std::shared_ptr<config::Config>& cfg, const std::string& name,
                             config::Profile& profile, bool rawCheck) {
  auto client = apiclient::Client::New(cfg, name);
  if (!client.ok()) return {std::string(kTokenUnverifiable), client.error(), rawCheck};
  support::Error err;
  if (usesBearerToken(profile.AuthMethod)) {
    err = client.value()->Do("GET", "/api/user/profile", "").error();
  } else if (rawCheck) {
    err = checkUIDTokenNoRetry(cfg.get(), &profile, kRawCheckTimeout);
  } else {
    err = client.value()->CheckUIDToken();
  }
  if (!err) return {std::string(kTokenValid), {}, rawCheck};
  if (apiclient::IsStatusCode(err, 401)) return {std::string(kTokenInvalid), err, rawCheck};
  return {std::string(kTokenUnverifiable), err, rawCheck};
}

support::Error tryStatusRelogin(config::Config* cfg, config::Profile& profile) {
  http::Client client(http::Client::Options{.timeout = kStatusReloginTimeout});
  auto token = ::tessvar::auth::SignIn(&client, profile.BaseURL, profile.Domain, profile.LoginID, profile.Password);
  if (!token.ok()) return support::Wrap(token.error(), "自动重新登录失败: " + token.error().Message());
  profile.UpdateToken(token.value());
  if (cfg != nullptr) {
    if (support::Error err = config::SaveProfileToken(*cfg, profile)) {
      return support::Wrap(err, "保存自动重新登录 token 失败: " + err.Message());
    }
  }
  return {};
}

support::Error checkUIDTokenNoRetry(config::Config* cfg, config::Profile* profile, std::chrono::milliseconds timeout) {
  if (profile == nullptr || support::TrimSpace(profile->BaseURL).empty()) {
    return support::NewError("缺少 profile base_url，无法验证 token");
  }
  if (support::TrimSpace(profile->Token).empty()) {
    return support::NewError(fmt::format("uIdToken 不存在，请先执行 auth login --profile {}", profile->Name));
  }
  http::Request req;
  req.method = "GET";
  req.url = std::string(trimTrailingSlashes(profile->BaseURL)) + "/api/user/profile";
  req.headers.Set("raw-backend-response", "TRUE");
  req.headers.Set("Accept", "*/*");
  req.headers.Set("Cookie", "uIdToken=" + profile->Token);
  for (const auto& [key, value] : requestmeta::Headers()) req.headers.Set(key, value);
  if (support::Error err = http::ValidateRequest(req)) {
    return support::Wrap(err, "创建请求失败: " + err.Message());
  }
  http::Client client(http::Client::Options{.timeout = timeout});
  auto resp = client.Do(req);
  if (!resp.ok()) {
    if (support::As<http::BodyError>(resp.error()) != nullptr) {
      return support::Wrap(resp.error(), "读取响应失败: " + resp.error().Message());
    }
    return support::Wrap(resp.error(), "请求失败: " + resp.error().Message());
  }
  if (resp->statusCode < 200 || resp->statusCode > 299) {
    apiclient::APIError e;
    e.StatusCode = resp->statusCode;
    e.Status = resp->Status();
    e.Message = std::string(support::TrimSpace(resp->body));
    return support::MakeError<apiclient::APIError>(e);
  }
  // A token is taken only from this profile's own server, not from where a
  // redirect may have led.
  std::string next = http::FromOrigin(resp.value(), profile->BaseURL) ? extractRotatedUIDToken(resp.value()) : "";
  if (!next.empty() && next != profile->Token) {
    profile->UpdateToken(next);
    if (cfg != nullptr) {
      if (support::Error err = config::SaveProfileToken(*cfg, *profile)) {
        return support::Wrap(err, "保存刷新后的 token 失败: " + err.Message());
      }
    }
  }
  return {};
}

std::string extractRotatedUIDToken(const http::Response& resp) {
  std::string header(support::TrimSpace(resp.headers.Value("X-Auth-Token")));
  if (!header.empty()) return header;
  for (const http::Cookie& cookie : resp.Cookies()) {
    if (cookie.name == "uIdToken" && !support::TrimSpace(cookie.value).empty()) return cookie.value;
  }
  return "";
}

std::string selectedProfileName(const config::Config& cfg, std::string_view selected) {
  return selected.empty() ? cfg.DefaultProfileName() : std::string(selected);
}

std::string programName(const cli::Command& cmd) {
  const std::string& use = cmd.Root()->use;
  return use.substr(0, use.find(' '));
}

std::string formatLocalUnix(int64_t unixSeconds) { return support::FormatLocalDateTime(unixSeconds); }

support::Error runStatus(cli::Command& cmd, const std::vector<std::string>&) {
  auto loaded = config::Load();
  if (!loaded.ok()) return loaded.error();
  auto cfg = std::make_shared<config::Config>(std::move(loaded.value()));
  std::string name = selectedProfileName(*cfg, globalFlagValue(cmd, "profile"));
  auto effective = apiclient::EffectiveProfile(cfg.get(), name);
  if (!effective.ok()) return effective.error();
  config::Profile& profile = *effective.value();

  std::ostream& out = cmd.Out();
  std::string label = tokenLabel(profile.AuthMethod);
  out << "环境:     " << profile.Name << "\n";
  out << "URL:      " << profile.BaseURL << "\n";
  out << "登录方式: " << profile.AuthMethod << "\n";
  if (!usesBearerToken(profile.AuthMethod) && profile.Token.empty() && !canStatusRelogin(profile)) {
    out << label << ": 无 (请执行 " << programName(cmd) << " auth login)\n";
    return {};
  }

  TokenCheck check = validateTokenWithAutoRelogin(cfg, name, profile);
  if (check.word == kTokenInvalid) {
    out << label << ": 无效 (" << check.err.Message() << ")\n";
  } else if (check.word == kTokenValid) {
    out << label << (check.relogged ? ": 有效 (已自动重新登录，API 连接正常)\n" : ": 有效 (API 连接正常)\n");
  } else if (check.word == kTokenUnverifiable) {
    out << label << ": 无法验证 (" << check.err.Message() << ")\n";
  } else if (check.word == kTokenReloginFailed) {
    out << label << ": 自动重新登录失败 (" << check.err.Message() << ")\n";
  } else {
    out << label << ": 已过期\n";
  }
  return {};
}

}  // namespace tessvar::commands::auth
