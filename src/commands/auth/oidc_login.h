// The OIDC roads of `auth login`: the browser login (authorization code with
// PKCE) whose tokens the program owns, the profile that uses an upstream
// OIDC access token from the environment, and the profile that uses an
// upstream OAuth2 access token and identity from the environment.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/auth/auth.h"
#include "commands/auth/options.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "oidclogin/login.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::commands::auth {

inline constexpr const char* kEnvOIDCClientID = "TESSVAR_OIDC_CLIENT_ID";
inline constexpr const char* kEnvOIDCClientSecret = "TESSVAR_OIDC_CLIENT_SECRET";

// A duration as "90s", "1.5h", "5m0s", "300ms", "-2s" or "0" are written;
// the errors name the text ("time: invalid duration ...").
support::Result<std::chrono::nanoseconds> parseDuration(std::string_view text);
// The --callback-timeout value, or the error a duration flag gives for it.
support::Result<std::chrono::nanoseconds> parseCallbackTimeout(std::string_view value);
// Refuses a --callback-timeout given on the command line that is no
// duration, before anything else of the login runs.
support::Error checkCallbackTimeoutFlag(const cli::Command& cmd, std::string_view value);

// What the browser login needs besides the base URL.
struct oidcLoginSettings {
  std::string clientID;
  std::string clientSecret;
  std::string redirectURI;
  std::string tokenStore;  // "file" or "keyring"
  std::vector<std::string> scopes;
  std::string callbackListen;
  std::chrono::nanoseconds callbackTimeout{0};
};

// Which of the settings flags were given on the command line.
struct oidcFlagMarks {
  bool redirectURI = false;
  bool tokenStore = false;
  bool scope = false;
  bool callbackListen = false;
};

// Undoes a credential stored ahead of the configuration save.
using RollbackFunc = std::function<void()>;

// The OIDC road: the browser login (or the upstream OIDC environment), then
// the save of `profile` as the only default profile. `previous` is the
// configured profile of that name before the login (may be null).
support::Error finishOIDCLogin(cli::Command& cmd, const Deps& d, const LoginOptions& o, LineReader& reader,
                               config::Config& cfg, config::Profile& profile, const config::ProfilePtr& previous);

// The upstream OAuth2 road: the profile keeps only the method and base URL;
// token and identity come from the environment at every run.
support::Error finishOAuth2Login(cli::Command& cmd, config::Config& cfg, config::Profile& profile,
                                 const config::ProfilePtr& previous);

// Flags that may not accompany an upstream OAuth2 login.
support::Error validateOAuth2LoginFlags(const cli::Command& cmd);

// Stores the OAuth2 profile and deletes the keyring credentials left over
// from earlier OIDC logins, keeping in the file those that could not be
// deleted. The caller holds the OIDC refresh lock.
support::Error saveOAuth2ProfileWithStore(const support::Context& ctx, config::Config& cfg,
                                          const config::Profile& profile, const config::ProfilePtr& previous,
                                          credentials::Store& store);
// The same with the default credential store, under the OIDC refresh lock.
support::Error saveOAuth2Profile(const support::Context& ctx, config::Config& cfg, const config::Profile& profile,
                                 const config::ProfilePtr& previous);

// The settings of a browser login from flags, environment, the profile's
// earlier login and prompts, in that order of preference.
support::Result<oidcLoginSettings> resolveOIDCLoginSettings(const support::Context& ctx, cli::Command& cmd,
                                                            const LoginOptions& o, LineReader& reader,
                                                            const config::Profile& profile, const oidcFlagMarks& marks);

// Writes the browser login into the profile (after its credential is stored).
void applyOIDCLoginProfile(config::Profile& profile, const oidclogin::Result& result, const std::string& ref,
                           const oidcLoginSettings& settings);
void configureExternalOIDCProfile(config::Profile& profile);
void configureExternalOAuth2Profile(config::Profile& profile);

// The random part of a credential reference: 43 URL-safe characters.
std::string randomCredentialReference();

}  // namespace tessvar::commands::auth
