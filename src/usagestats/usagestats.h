// Anonymous usage statistics: one event per successful command, sent best
// effort to an analytics collection endpoint.
//
// The collection endpoint, the measurement id, the API secret and the host
// of the hosted trial service are settings read from the environment
// (TESSVAR_USAGE_STATS_ENDPOINT, TESSVAR_USAGE_STATS_MEASUREMENT_ID,
// TESSVAR_USAGE_STATS_API_SECRET, TESSVAR_USAGE_STATS_HOSTED_HOST); none is
// built into the program. Without all three of the first, nothing is sent
// and nothing waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "support/error.h"

namespace tessvar::usagestats {

// The event before it is sent.
struct Event {
  std::string ServiceDomain;
  std::string AppVersion;
  std::string Command;
  std::string AnonymousID;
  int64_t SessionID = 0;  // Unix seconds
  std::string TrialAccount;
  std::string UserName;
};

// The name of the event on the wire.
inline constexpr std::string_view kEventName = "tessvar_command";

// Sessions continue while events are at most this far apart.
inline constexpr int64_t kSessionTimeoutSeconds = 1800;
// The command waits this long for the send at most.
inline constexpr std::chrono::milliseconds kSendWait{500};
// The whole send request is limited to this.
inline constexpr std::chrono::milliseconds kSendTimeout{3000};
// User names are cut to this many characters.
inline constexpr size_t kMaxUserNameRunes = 100;

// The environment variables of the settings.
inline constexpr const char* kEnvSwitch = "TESSVAR_USAGE_STATS";
inline constexpr const char* kEnvEndpoint = "TESSVAR_USAGE_STATS_ENDPOINT";
inline constexpr const char* kEnvMeasurementID = "TESSVAR_USAGE_STATS_MEASUREMENT_ID";
inline constexpr const char* kEnvAPISecret = "TESSVAR_USAGE_STATS_API_SECRET";
inline constexpr const char* kEnvHostedHost = "TESSVAR_USAGE_STATS_HOSTED_HOST";

struct Settings {
  std::string collectEndpoint;
  std::string measurementID;
  std::string apiSecret;
  std::string hostedServiceHost;  // trimmed, lower case
};
// The settings from the environment (`lookup` empty: the process's).
Settings CurrentSettings(const credentials::LookupEnvFunc& lookup = {});

// Records one event for a successful command. Never fails, never prints.
void Observe(const cli::Command* cmd, std::string_view appVersion, std::string_view profileName,
             std::string_view domainOverride, std::string_view trialAccountOverride, std::string_view userName);

// TESSVAR_USAGE_STATS, trimmed and in any case: "0", "no", "off" and "false"
// turn statistics off; anything else (unset included) leaves them on. The
// configuration has no switch of its own.
bool EffectiveEnabled(const config::Config* cfg = nullptr, const credentials::LookupEnvFunc& lookup = {});

// Trimmed, cut to its first 100 characters, trimmed again.
std::string NormalizeUserName(std::string_view text);

// The masked trial account of a profile of the hosted trial service, or "".
std::string TrialAccountMaskedFromProfile(const config::Profile* profile, std::string_view serviceDomain,
                                          const credentials::LookupEnvFunc& lookup = {});

// The lower-case host name of a URL (read as https:// when it has no
// scheme), without port or IPv6 brackets; "" when it does not parse.
std::string hostname(std::string_view text);

// 11 ASCII digits -> "123****5678"; anything else "".
std::string maskMainlandMobile(std::string_view text);
// Exactly three digits, "****", four digits (after trimming).
bool isMaskedMainlandMobile(std::string_view text);

// Whether the environment names an external OIDC or OAuth2 credential.
bool externalAuthActive(const credentials::LookupEnvFunc& lookup = {});
// The service domain under environment credentials: "" when both kinds are
// named or the named one is incomplete, else the host of its base URL.
std::string environmentServiceDomain(const credentials::LookupEnvFunc& lookup = {});

struct UsageState {
  std::string anonymousID;
  int64_t sessionID = 0;
  bool ok = false;
};
// Makes the anonymous id when missing, starts or continues the session and,
// when anything changed, saves that change into the file as it is then
// (under the lock; an id or a session that another command saved meanwhile
// is continued). `cfg` becomes the saved configuration.
UsageState ensureUsageStatsState(config::Config& cfg);

// Sends the event on a task of its own and waits for it at most 500 ms.
void sendBestEffort(const Event& event);
// One POST of the event to the endpoint. Errors never name the request URL,
// which carries the API secret.
support::Error sendToGA(const std::string& endpoint, const std::string& measurementID, const std::string& apiSecret,
                        const Event& event);

// The request URL and body that sendToGA posts; nullopt when nothing is to
// be sent.
struct GARequest {
  std::string url;
  std::string body;
};
std::optional<GARequest> buildGARequest(const std::string& endpoint, const std::string& measurementID,
                                        const std::string& apiSecret, const Event& event);

// The first 16 bytes of SHA-256(domain ":" anonymous id) in hex.
std::string clientID(std::string_view serviceDomain, std::string_view anonymousID);
// The event's session id when above 0, else the current time.
int64_t sessionID(const Event& event);
// 16 secure random bytes in lower-case hex.
support::Result<std::string> randomID();
// The command's full path without the program name ("card preview"); the
// command's own name for the root.
std::string commandPath(const cli::Command& cmd);

// Replaceable clock (Unix seconds) and send function; passing an empty
// function restores the default. Not safe to change while a send runs.
using NowFunc = std::function<int64_t()>;
using SendFunc = std::function<support::Error(const std::string& endpoint, const std::string& measurementID,
                                              const std::string& apiSecret, const Event& event)>;
void SetNowFunc(NowFunc now);
void SetSendFunc(SendFunc send);
int64_t NowUnix();

// Whether a send task started by sendBestEffort is still running.
bool SendInFlight();
// Waits until no send task runs or the time is up; true when none runs.
bool WaitForSends(std::chrono::milliseconds timeout);

}  // namespace tessvar::usagestats
