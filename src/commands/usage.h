// The command layer's side of usage statistics: the hand-over of a finished
// command, the user-name capture and the overrides that the login and
// profile commands set for their own event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "config/config.h"
#include "support/error.h"

namespace tessvar::commands {

// Process-wide, empty at start; written and read by the command's own thread.
// The profile the command acted on.
extern std::string usageStatsProfileOverride;
// The service domain of a removed profile.
extern std::string usageStatsDomainOverride;
// The masked trial account of a removed profile.
extern std::string usageStatsTrialAccountOverride;
// The stored user name of the profile the command acted on.
extern std::string usageStatsUserNameOverride;
// Empties all four.
void resetUsageStatsOverrides();

// Receives each successful command's event data; default usagestats::Observe.
using UsageStatsObserverFunc = std::function<void(const cli::Command* cmd, std::string_view appVersion,
                                                  std::string_view profile, std::string_view domainOverride,
                                                  std::string_view trialAccountOverride, std::string_view userName)>;
extern UsageStatsObserverFunc usageStatsObserver;

// Fetches the body of GET "/api/user/profile" for a profile within the
// time-out; the default uses a read-only client that never signs in again.
using UsageStatsProfileFetcher = std::function<support::Result<std::string>(
    const config::Config& cfg, const std::string& profileName, std::chrono::milliseconds timeout)>;
extern UsageStatsProfileFetcher usageStatsProfileFetcher;

// The time-outs of the lazy and the login-time user-name fetch, and the
// back-off after a failed one.
inline constexpr std::chrono::milliseconds kLazyUserNameFetchTimeout{1000};
inline constexpr std::chrono::milliseconds kLoginUserNameFetchTimeout{3000};
inline constexpr int64_t kUserNameRetryAfterSeconds = 6 * 60 * 60;

// Hands a finished command to usageStatsObserver when it succeeded; never
// fails. This is the observer Execute installs by default.
void recordUsageStats(cli::Command* cmd, const support::Error& err);

// The user name for an event of the profile (default rule for ""): the
// stored one, else a lazy fetch when the back-off allows it.
std::string ensureUsageStatsUserName(const std::string& profileName);

// After a successful login: fetches the profile's user name (3 s) and saves
// it, or the attempt time when none came. Save errors are ignored.
// The first form also records the result in `profile` when it is not the
// configuration's own record of that name.
void captureLoginUsageStatsUserName(config::Config* cfg, const config::ProfilePtr& profile);
void captureLoginUsageStatsUserName(config::Config& cfg, const config::Profile& profile);

// What the login and profile commands call to set the overrides; each value
// is set only when it is not empty.
// The trimmed name of the profile acted on.
void setUsageStatsProfileOverride(std::string_view profile);
// The normalised stored user name of the profile acted on.
void setUsageStatsUserNameOverride(std::string_view storedName);
// Before a profile is removed: its host, masked trial account and user name.
void setUsageStatsRemovedProfileOverrides(const config::Profile& profile);
// The masked trial account of a profile on that host (for the login's
// personal-token check).
std::string usageStatsTrialAccountMasked(const config::Profile& profile, const std::string& host);

// Steps of the user-name capture.
std::string captureLazyUsageStatsUserName(const config::Config& cfg, const config::ProfilePtr& profile);
std::string fetchUsageStatsUserName(const config::Config* cfg, const std::string& profileName,
                                    std::chrono::milliseconds timeout);
std::string parseUsageStatsUserName(std::string_view body);
bool usageStatsUserNameRetryAllowed(const config::Profile* profile, int64_t now);
bool externalAuthActive();

}  // namespace tessvar::commands
