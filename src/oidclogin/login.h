// The browser login: one authorization-code flow with PKCE for a
// confidential client, ending in a verified token set ready to be stored.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credentials/credentials.h"
#include "http/http.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::oidclogin {

struct Options {
  // Client for discovery, the token endpoint and the key set; nullopt means
  // a new client with a 30-second time-out.
  std::optional<http::Client> HTTPClient;
  std::string BaseURL;
  std::string ClientID;
  std::string ClientSecret;
  std::vector<std::string> Scopes;              // "openid" among them makes an ID token mandatory
  std::string RedirectURI;                      // may be empty
  std::string CallbackListen;                   // may be empty
  std::chrono::nanoseconds CallbackTimeout{0};  // zero or less: 300 seconds
  // Receives the authorization URL before the wait; empty: nothing shown.
  std::function<void(const std::string& url)> AuthorizationURL;
};

struct Result {
  credentials::TokenSet Credential;
  std::string Issuer;
  std::string RedirectURI;  // with the callback server's real port
};

// Blocks until the browser has called back, the wait timed out or `ctx`
// ended. Never opens the browser itself.
support::Result<Result> Login(const support::Context& ctx, const Options& opts);

// The program and its arguments that open `url` on the operating system
// `goos` ("windows", "darwin", "linux"). Only http and https URLs are handed
// to a browser.
struct BrowserCommand {
  std::string program;
  std::vector<std::string> args;
};
support::Result<BrowserCommand> BrowserCommandFor(std::string_view goos, std::string_view url);

// Starts a program with an argument vector (no shell), does not wait for it
// and leaves no zombie behind.
using Spawner = std::function<support::Error(const BrowserCommand& cmd)>;
support::Error SpawnDetached(const BrowserCommand& cmd);

// Opens `url` in the system's default browser ("xdg-open" here). `goos`
// and `spawn` exist for tests; empty means this system and SpawnDetached.
support::Error OpenBrowser(std::string_view url, std::string_view goos = {}, const Spawner& spawn = {});

// The environment variable naming the program that opens a URL in place of
// the system's default browser (started with the URL as its only argument,
// never through a shell); unset or blank means the system's browser.
inline constexpr const char* kEnvBrowser = "TESSVAR_BROWSER";

// Opens `url` with the program of TESSVAR_BROWSER, else in the system's
// default browser. The checks of OpenBrowser (web addresses only) apply
// either way; only the program that receives the URL changes.
support::Error OpenInBrowser(const std::string& url);

// The running operating system's name: "linux".
std::string_view CurrentOS();

}  // namespace tessvar::oidclogin
