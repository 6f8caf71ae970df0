// The `auth` command group (login, profile management, default-domain
// detection) and the top-level `status` command, with the prompts and
// helpers the login and profile commands share.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "cli/command.h"
#include "commands/common/context.h"
#include "config/config.h"
#include "oidclogin/login.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::commands::auth {

// What the command layer plugs into the login and profile commands: the
// usage-statistics reporting, which lives above this package. Empty members
// do nothing.
struct Hooks {
  // The profile the usage event of this run reports (called only with a
  // non-empty name).
  std::function<void(const std::string& profile)> usageProfileOverride;
  // After a successful credential login: record the signed-in user's name.
  std::function<void(config::Config& cfg, const config::Profile& profile)> captureLoginUserName;
  // The masked trial account of a personal-token profile, given the base URL,
  // domain, login id and host; empty when there is none.
  std::function<std::string(const config::Profile& profile, const std::string& host)> trialAccountMasked;
  // The normalised stored user name of the profile acted on (auth use).
  std::function<void(const std::string& storedName)> userNameOverride;
  // Before a profile is removed: its host, masked trial account and user name.
  std::function<void(const config::Profile& profile)> removedProfileOverrides;
};

// The browser login itself (authorization code with PKCE).
using OIDCLoginFunc =
    std::function<support::Result<oidclogin::Result>(const support::Context& ctx, const oidclogin::Options& opts)>;
// Opens the authorization URL.
using OpenBrowserFunc = std::function<support::Error(const std::string& url)>;
// A client of the named profile of `cfg` (empty: the default profile).
using ClientFactory = std::function<support::Result<std::shared_ptr<apiclient::Client>>(
    std::shared_ptr<config::Config> cfg, std::string_view profileName)>;

// Everything the group's handlers reach beyond their own options: the run's
// global flags and configuration (`ctx`), the usage-statistics hooks, the
// browser login, the clients and standard input. Empty functions take the
// real thing (oidclogin::Login, oidclogin::OpenInBrowser, apiclient::Client::New).
struct Deps {
  Context ctx;
  Hooks hooks;
  OIDCLoginFunc oidcLogin;
  OpenBrowserFunc openBrowser;
  ClientFactory newClient;
  // The descriptor the prompts read (standard input by default).
  int inputFd = 0;

  // The configuration file, through the context.
  support::Result<config::Config> loadConfig() const;
  // A client of `profileName` over `cfg`, through `newClient`.
  support::Result<std::shared_ptr<apiclient::Client>> clientFor(std::shared_ptr<config::Config> cfg,
                                                                std::string_view profileName) const;
  // The global flags of the run (the context's; it must have them).
  const GlobalOptions& flags() const { return ctx.flags(); }
  const requestmeta::Metadata& requestMetadata() const { return ctx.requestMetadata(); }
};

// The `auth` group with its nine subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> NewAuthCmd(Deps deps);
// The top-level `status` command record.
std::unique_ptr<cli::Command> NewStatusCmd(Deps deps);

// One buffered reader over a file descriptor (standard input by default),
// shared by every prompt of one command so that piped answers are taken one
// line per prompt.
class LineReader {
 public:
  explicit LineReader(int fd = 0);
  // Reads one line without its line break (and a trailing "\r"). Returns
  // ErrEndOfInput() when the input ended (or failed) before a line break;
  // whatever was read is still in `line`.
  support::Error ReadLine(std::string* line);
  // Like ReadLine, but without echo when the descriptor is a terminal; then
  // a line break is printed on `out` afterwards.
  support::Error ReadSecret(std::string* line, std::ostream& out);
  bool IsTerminal() const;

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

// "EOF": the input ended before an answer was complete.
const support::Error& ErrEndOfInput();

// Prints "label [default]: " (or "label: "), reads one line and returns the
// trimmed answer, or the default for an empty one. Read errors count as the
// text read so far.
std::string promptWithDefault(LineReader& reader, std::ostream& out, std::string_view label, std::string_view def);
// "未设置" for an empty password, "****" otherwise: nothing of the secret shows.
std::string maskPassword(std::string_view password);
// All profile names in byte order joined by ", "; empty without profiles.
std::string availableProfiles(const config::Config& cfg);
// The default company domain of the server, or empty on any failure (which
// is printed on `err` only when `verbose`).
std::string detectDefaultDomainQuietly(std::string_view baseURL, bool verbose, std::ostream& err,
                                       const requestmeta::Metadata& meta);
// The line telling whether the password will be kept.
void printPasswordSaveHint(bool savePassword, std::ostream& err);

// GET baseURL + "/auth/index" without credentials; the domain the login page
// carries (possibly empty). The request carries the headers of `meta`.
support::Result<std::string> DetectDefaultDomain(std::string_view baseURL, const requestmeta::Metadata& meta);
// runtime.defaultCompanyDomain of the page's first data-initial-state
// attribute, or empty.
std::string parseDefaultDomainFromHTML(std::string_view html);

// Whether a sign-in error means a wrong user name or password.
bool isInvalidLoginCredentials(const support::Error& err);
// The list with `s` appended unless it is empty or already there.
std::vector<std::string> appendUniqueString(std::vector<std::string> list, const std::string& s);
// Refuses a token that cannot travel in a Cookie or header value: control
// characters, white space or ";".
support::Error checkTokenText(std::string_view token, std::string_view what);

}  // namespace tessvar::commands::auth
