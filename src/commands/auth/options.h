// The options records of the auth commands and the handlers that take them.
// Each command builds its own record and hands it to its handler.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/auth/auth.h"

namespace tessvar::commands::auth {

// The example base URL of prompts and help texts.
inline constexpr std::string_view kExampleBaseURL = "https://bi.example.com";
// The time-out of one password sign-in.
inline constexpr auto kSignInTimeout = std::chrono::seconds(120);

struct LoginOptions {
  std::string profile;
  bool makeDefault = false;
  std::string url;
  std::string domain;
  std::string loginID;
  std::string password;
  std::string token;
  std::string personalToken;  // --personal-token and --pat
  bool savePassword = false;
  bool oidc = false;
  bool oauth2 = false;
  std::string clientID;
  std::string clientSecret;
  std::string scope;
  std::string callbackTimeout;
  std::string redirectURI;
  std::string callbackListen;
  std::string tokenStore;
};

// `auth list` and `auth use`: the profile chosen by URL or login domain.
struct ProfileFilterOptions {
  std::string url;
  std::string domain;
};

struct ModifyOptions {
  std::string url, domain, loginID, password;
  bool savePassword = false;
  bool relogin = false;
};

// The handlers of this package; each takes the group's dependencies and the
// options record its command owns.
support::Error runAuthLogin(cli::Command& cmd, const Deps& d, LoginOptions& o);
support::Error runAuthDetectDomain(cli::Command& cmd, const Deps& d, const std::string& url);
support::Error runStatus(cli::Command& cmd, const Deps& d);
support::Error runAuthStatus(cli::Command& cmd, const Deps& d, const std::string& profile);
support::Error runAuthList(cli::Command& cmd, const Deps& d, const ProfileFilterOptions& o);
support::Error runAuthUse(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d,
                          const ProfileFilterOptions& o);
support::Error runAuthWhoami(cli::Command& cmd, const Deps& d);
support::Error runAuthRemoveCommand(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d);
support::Error runAuthLogoutCommand(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d);
support::Error runAuthModify(cli::Command& cmd, const std::vector<std::string>& args, const Deps& d,
                             const ModifyOptions& o);

// The text without any trailing "/".
std::string_view trimTrailingSlashes(std::string_view s);

// After a login saved `next`: deletes the keyring entry of the previous OIDC
// login of that profile unless `next` still uses it (a failure only warns
// on `err`). `previous` may be null.
void cleanupSupersededOIDCCredential(std::ostream& err, const config::ProfilePtr& previous,
                                     const config::Profile& next);
// "当前使用环境已切换为刚登录的 ..." for the profile just saved.
void printAuthLoginCurrentProfile(std::ostream& out, const config::Profile& p);

}  // namespace tessvar::commands::auth
