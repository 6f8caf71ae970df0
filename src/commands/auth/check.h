// The token check shared by `status` and `auth status`: asks the server
// whether the selected profile's token still works and, for password
// profiles that keep their password, signs in again when the token has
// expired or was rejected. Also the profile choices of `auth status`,
// `auth list` and `auth use` (their handlers are declared in options.h).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "cli/command.h"
#include "commands/auth/auth.h"
#include "config/config.h"
#include "support/error.h"

namespace tessvar::commands::auth {

// The result words of a check; callers compare them.
inline constexpr std::string_view kTokenValid = "有效";
inline constexpr std::string_view kTokenInvalid = "无效";
inline constexpr std::string_view kTokenUnverifiable = "无法验证";
inline constexpr std::string_view kTokenExpired = "已过期";
inline constexpr std::string_view kTokenReloginFailed = "自动重新登录失败";

// Time limits of the sign-in and of the direct token check.
inline constexpr std::chrono::seconds kStatusReloginTimeout{120};
inline constexpr std::chrono::seconds kRawCheckTimeout{120};

struct TokenCheck {
  std::string word;
  support::Error err;
  bool relogged = false;
};

// The methods whose access token the server gets as a bearer token ("oidc",
// "oauth2"); their tokens are checked through the client, never re-logged in.
bool usesBearerToken(std::string_view authMethod);
// "PAT", "AccessToken" or "uIdToken", by the profile's method.
std::string tokenLabel(std::string_view authMethod);
// A "password" profile with base URL, domain, login id and stored password.
bool canStatusRelogin(const config::Profile& profile);

// Checks the profile's token, signing a password profile in again when its
// token expired or the server answered 401. `profile` is the configuration's
// own record (or a synthetic external one), so a new token is what a save
// writes.
TokenCheck validateTokenWithAutoRelogin(const Deps& d, const std::shared_ptr<config::Config>& cfg,
                                        const std::string& name, config::Profile& profile);
// One check through a client of `name`; `rawCheck` asks the server directly
// (no re-login, refresh or retry) and is handed back as the re-login mark.
TokenCheck checkCurrentToken(const Deps& d, const std::shared_ptr<config::Config>& cfg, const std::string& name,
                             config::Profile& profile, bool rawCheck);
// Signs in with the stored password, stores the token and saves `cfg` when
// given.
support::Error tryStatusRelogin(config::Config* cfg, config::Profile& profile, const requestmeta::Metadata& meta);
// One GET "/api/user/profile" through `client` within `timeout`: its
// headers and cookie-token check, never a re-login or a second attempt; a
// token the server renews is kept as the client keeps it.
support::Error checkUIDTokenNoRetry(apiclient::Client& client, std::chrono::milliseconds timeout);

// The profile-name rule of the commands: `selected` when not empty, else the
// configuration's default profile.
std::string selectedProfileName(const config::Config& cfg, std::string_view selected);
// The program name as the root command shows it.
std::string programName(const cli::Command& cmd);
// Unix seconds in local time as "2006-01-02 15:04:05".
std::string formatLocalUnix(int64_t unixSeconds);

// `auth status`: the local --profile, else the global one, else the default
// profile (both texts trimmed).
std::string resolveAuthStatusProfile(std::string_view local, std::string_view global, const config::Config& cfg);

// `auth list`: the names to list (sorted) for the --domain and --url texts.
support::Result<std::vector<std::string>> authListProfileNames(std::string_view domain, std::string_view url,
                                                               const config::Config& cfg);

// `auth use`: the profile chosen by name, --domain or --url.
support::Result<std::string> resolveAuthUseProfile(const std::vector<std::string>& args, std::string_view domain,
                                                   std::string_view url, const config::Config& cfg);

}  // namespace tessvar::commands::auth
