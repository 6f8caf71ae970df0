// The option variables of the auth commands, process-wide: the handlers
// read them directly, and building the group resets them.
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
  std::string profile;  // shared with `auth status`
  bool makeDefault = false;
  std::string url;  // shared with `auth detect-domain`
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

struct ManageOptions {
  std::string listURL, listDomain;
  std::string useURL, useDomain;
  std::string modifyURL, modifyDomain, modifyLoginID, modifyPassword;
  bool modifySavePassword = false;
  bool modifyRelogin = false;
};

LoginOptions& loginOpts();
// The hooks set by SetHooks (members may be empty).
Hooks& hooks();
ManageOptions& manageOpts();

// The handlers of this package.
support::Error runAuthLogin(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthDetectDomain(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runStatus(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthStatus(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthList(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthUse(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthWhoami(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthRemoveCommand(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthLogoutCommand(cli::Command& cmd, const std::vector<std::string>& args);
support::Error runAuthModify(cli::Command& cmd, const std::vector<std::string>& args);

// The text without any trailing "/".
std::string_view trimTrailingSlashes(std::string_view s);

// The value of a global (root) flag as the command sees it.
std::string globalFlagValue(const cli::Command& cmd, std::string_view name);

// After a login saved `next`: deletes the keyring entry of the previous OIDC
// login of that profile unless `next` still uses it (a failure only warns
// on `err`). `previous` may be null.
void cleanupSupersededOIDCCredential(std::ostream& err, const config::ProfilePtr& previous,
                                     const config::Profile& next);
// "当前使用环境已切换为刚登录的 ..." for the profile just saved.
void printAuthLoginCurrentProfile(std::ostream& out, const config::Profile& p);

}  // namespace tessvar::commands::auth
