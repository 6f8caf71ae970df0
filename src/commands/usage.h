// The command layer's side of usage statistics: the usage observer of a run
// with the hand-over of a finished command, the user-name capture and the
// overrides that the login and profile commands set for their own event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/common/context.h"
#include "config/config.h"
#include "support/error.h"
#include "usagestats/usagestats.h"

namespace tessvar::commands {

// Receives each successful command's event data; default usagestats::Observe.
using UsageStatsObserverFunc = std::function<void(const cli::Command* cmd, std::string_view appVersion,
                                                  std::string_view profile, std::string_view domainOverride,
                                                  std::string_view trialAccountOverride, std::string_view userName)>;

// Fetches the body of GET "/api/user/profile" for a profile within the
// time-out.
using UsageStatsProfileFetcher = std::function<support::Result<std::string>(
    const config::Config& cfg, const std::string& profileName, std::chrono::milliseconds timeout)>;
// The real fetch: a read-only client that never signs in again, sending the
// run's request metadata `meta`.
support::Result<std::string> fetchUsageStatsProfile(const config::Config& cfg, const std::string& profileName,
                                                    std::chrono::milliseconds timeout,
                                                    const requestmeta::Metadata& meta);

// What the login and profile commands tell usage statistics about their own
// event; empty at start, written and read by the command's own thread.
struct UsageStatsOverrides {
  std::string profile;       // the profile the command acted on
  std::string domain;        // the service domain of a removed profile
  std::string trialAccount;  // the masked trial account of a removed profile
  std::string userName;      // the stored user name of the profile acted on
};

// The time-outs of the lazy and the login-time user-name fetch, and the
// back-off after a failed one.
inline constexpr std::chrono::milliseconds kLazyUserNameFetchTimeout{1000};
inline constexpr std::chrono::milliseconds kLoginUserNameFetchTimeout{3000};
inline constexpr int64_t kUserNameRetryAfterSeconds = 6 * 60 * 60;

// The usage observer of one run: its overrides, the global flags of the tree
// it belongs to, and where events and user-name fetches go.
class UsageStats {
 public:
  UsageStatsOverrides overrides;
  // The global flags of the run (set by BuildRootCommand); the profile of an
  // event without a profile override.
  std::shared_ptr<const GlobalOptions> globals;
  UsageStatsObserverFunc send = usagestats::Observe;
  // Empty: fetchUsageStatsProfile with the request metadata of the run.
  UsageStatsProfileFetcher fetchProfile;

  // Hands a finished command to `send` when it succeeded; never fails.
  void Record(cli::Command* cmd, const support::Error& err);

  // The user name for an event of the profile (default rule for ""): the
  // stored one, else a lazy fetch when the back-off allows it.
  std::string EnsureUserName(const std::string& profileName);
  // After a successful login: fetches the profile's user name (3 s) and
  // saves it, or the attempt time when none came. Save errors are ignored.
  // The first form also records the result in `profile` when it is not the
  // configuration's own record of that name.
  void CaptureLoginUserName(config::Config* cfg, const config::ProfilePtr& profile);
  void CaptureLoginUserName(config::Config& cfg, const config::Profile& profile);

  // What the login and profile commands call to set the overrides; each
  // value is set only when it is not empty.
  // The trimmed name of the profile acted on.
  void SetProfileOverride(std::string_view profile);
  // The normalised stored user name of the profile acted on.
  void SetUserNameOverride(std::string_view storedName);
  // Before a profile is removed: its host, masked trial account and user name.
  void SetRemovedProfileOverrides(const config::Profile& profile);

  // Steps of the user-name capture.
  std::string CaptureLazyUserName(const config::Config& cfg, const config::ProfilePtr& profile);
  std::string FetchUserName(const config::Config* cfg, const std::string& profileName,
                            std::chrono::milliseconds timeout);

 private:
  void captureLoginName(config::Config* cfg, const std::string& name, config::Profile* extra);
};

// The masked trial account of a profile on that host (for the login's
// personal-token check).
std::string usageStatsTrialAccountMasked(const config::Profile& profile, const std::string& host);

// The user name of a "/api/user/profile" answer, normalised; empty when none.
std::string parseUsageStatsUserName(std::string_view body);
bool usageStatsUserNameRetryAllowed(const config::Profile* profile, int64_t now);
bool externalAuthActive();

}  // namespace tessvar::commands
