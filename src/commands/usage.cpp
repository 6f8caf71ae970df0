/*
 * Finds the user name and other values that go with a usage report and passes them on after a
 * successful command. Login code stores names through CaptureLoginUserName and sets overrides;
 * Record then prefers the overrides and otherwise asks EnsureUserName, which uses the stored name
 * or fetches one. Fetch failures turn into an empty name instead of an error. A fetched name is
 * saved only if the profile in the freshly read configuration still has the sign-in it was fetched
 * for.
 */
#include "commands/usage.h"

#include <tuple>

#include "apiclient/client.h"
#include "commands/common/apifetch.h"
#include "commands/root.h"
#include "support/context.h"
#include "support/unicode.h"
#include "usagestats/usagestats.h"

namespace tessvar::commands {

using support::Error;

support::Result<std::string> fetchUsageStatsProfile(const config::Config& cfg, const std::string& profileName,
                                                    std::chrono::milliseconds timeout,
                                                    const requestmeta::Metadata& meta) {
  auto client = apiclient::Client::NewReadOnly(std::make_shared<config::Config>(cfg), profileName);
  if (!client) return client.error();
  (*client)->SetRequestMetadata(meta);
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), timeout);
  auto body = (*client)->DoOnceWithContext(&ctx, "GET", "/api/user/profile", "");
  cancel();
  return body;
}

namespace {

// What identifies a profile's sign-in: a name fetched for one identity is
// not stored after the profile changed to another.
auto usageStatsIdentitySnapshot(const config::Profile& p) {
  // make_tuple copies the values, so a snapshot stays as it was when the profile is edited later.
  // A new field that decides who is signed in has to be added here, or a change to it goes
  // unnoticed.
  return std::make_tuple(p.BaseURL, p.AuthMethod, p.Domain, p.LoginID, p.Token, p.CredentialRef,
                         p.ExternalCredentialRef, p.OIDCIssuer);
}

// Stops Update without writing when the profile is gone or changed.
const Error& errProfileChanged() {
  static const Error err = support::NewError("profile changed meanwhile");
  return err;
}

}  // namespace

bool externalAuthActive() { return usagestats::externalAuthActive(); }

// Tries "name" and then "userName" inside "response", then the same two at the top level, and
// takes the first text still non-empty after normalising. With {"response": {"name": 7,
// "userName": "u1"}, "name": "n1"} the 7 is no text, so "u1" is tried next.
std::string parseUsageStatsUserName(std::string_view body) {
  auto obj = unwrapEvalResult(body);
  if (!obj || !obj->is_object()) return "";
  const support::Json& whole = *obj;
  const support::Json* inner = &whole;
  if (auto it = whole.find("response"); it != whole.end() && it->is_object()) inner = &*it;
  for (const support::Json* source : {inner, &whole}) {
    for (const char* key : {"name", "userName"}) {
      auto it = source->find(key);
      if (it == source->end() || !it->is_string()) continue;
      std::string name = usagestats::NormalizeUserName(it->get<std::string>());
      if (!name.empty()) return name;
    }
  }
  return "";
}

// A fetchProfile that has been set replaces the built-in request. The caller can't tell a failed
// request from a reply without a name: both give an empty text.
std::string UsageStats::FetchUserName(const config::Config* cfg, const std::string& profileName,
                                      std::chrono::milliseconds timeout) {
  if (cfg == nullptr || support::TrimSpace(profileName).empty()) return "";
  auto body = fetchProfile
                  ? fetchProfile(*cfg, profileName, timeout)
                  : fetchUsageStatsProfile(*cfg, profileName, timeout,
                                           globals ? globals->session->RequestMetadata() : requestmeta::Metadata{});
  if (!body) return "";
  return parseUsageStatsUserName(*body);
}

// Zero or less means no failed attempt is on record, so fetching is allowed. Otherwise a full
// kUserNameRetryAfterSeconds must have passed: after an attempt at 1000, the first allowed moment
// is 1000 plus that value.
bool usageStatsUserNameRetryAllowed(const config::Profile* profile, int64_t now) {
  if (profile == nullptr || profile->UsageStatsUserNameAttemptAt <= 0) return true;
  return now - profile->UsageStatsUserNameAttemptAt >= kUserNameRetryAfterSeconds;
}

std::string UsageStats::CaptureLazyUserName(const config::Config& cfg, const config::ProfilePtr& profile) {
  if (!profile) return "";
  // Taken before the request, so that a new sign-in made while it runs is noticed in the update
  // below.
  auto snapshot = usageStatsIdentitySnapshot(*profile);
  const std::string profileName = profile->Name;
  std::string name =
      FetchUserName(&cfg, profileName.empty() ? cfg.DefaultProfileName() : profileName, kLazyUserNameFetchTimeout);
  int64_t attemptAt = name.empty() ? usagestats::NowUnix() : 0;
  bool applied = false;
  auto updated = config::Update(
      [&](config::Config& fresh) -> Error {
        config::ProfilePtr current = fresh.GetProfile(profileName);
        if (!current || usageStatsIdentitySnapshot(*current) != snapshot) return errProfileChanged();
        if (!name.empty()) {
          current->UsageStatsUserName = name;
          current->UsageStatsUserNameAttemptAt = 0;
        } else if (support::TrimSpace(current->UsageStatsUserName).empty()) {
          // A failed fetch is timed only while the fresh profile has no name, since one may have
          // been stored in the meantime.
          current->UsageStatsUserNameAttemptAt = attemptAt;
        }
        applied = true;
        return {};
      },
      cfg.Keyring());
  if (!updated || !applied) return "";
  return name;
}

// The checks that need no request come first: usage reporting off, external sign-in, a stored name
// and a recent failure each end here. Only then is the name fetched.
std::string UsageStats::EnsureUserName(const std::string& profileName) {
  auto cfg = config::Load();
  if (!cfg || !usagestats::EffectiveEnabled(&*cfg) || externalAuthActive()) return "";
  config::ProfilePtr profile = cfg->GetProfile(profileName);
  if (!profile) return "";
  std::string stored = usagestats::NormalizeUserName(profile->UsageStatsUserName);
  if (!stored.empty()) return stored;
  if (!usageStatsUserNameRetryAllowed(profile.get(), usagestats::NowUnix())) return "";
  return CaptureLazyUserName(*cfg, profile);
}

// Fetches the name of the profile `name` and records it, or the attempt
// time, in the configuration's profile and in `extra` when that is another
// record; then saves the configuration's profile's part.
void UsageStats::captureLoginName(config::Config* cfg, const std::string& name, config::Profile* extra) {
  if (cfg == nullptr || !usagestats::EffectiveEnabled(cfg) || externalAuthActive()) return;
  config::ProfilePtr stored;
  if (auto it = cfg->Profiles.find(name); it != cfg->Profiles.end()) stored = it->second;
  if (!stored && extra == nullptr) return;
  std::string userName = FetchUserName(cfg, name, kLoginUserNameFetchTimeout);
  int64_t now = usagestats::NowUnix();
  // A failed fetch keeps an older name and notes only the time. The same name and time go to the
  // in-memory records and to the file, so they agree.
  auto apply = [&](config::Profile& p) {
    if (!userName.empty()) p.UsageStatsUserName = userName;
    else p.UsageStatsUserNameAttemptAt = now;
  };
  if (stored) apply(*stored);
  if (extra != nullptr && extra != stored.get()) apply(*extra);
  if (!stored) return;
  // Into the file as it is now, and only while its profile is still the
  // sign-in the name was fetched for. A failed save costs only the cached
  // name; the login stands.
  auto snapshot = usageStatsIdentitySnapshot(*stored);
  (void)config::SaveChange(*cfg, [&](config::Config& fresh) -> Error {
    auto it = fresh.Profiles.find(name);
    if (it == fresh.Profiles.end() || !it->second || usageStatsIdentitySnapshot(*it->second) != snapshot) {
      return errProfileChanged();
    }
    apply(*it->second);
    return {};
  });
}

// Passes the caller's record as well, so it gets the name even when the configuration has no entry
// for it.
void UsageStats::CaptureLoginUserName(config::Config* cfg, const config::ProfilePtr& profile) {
  if (!profile) return;
  captureLoginName(cfg, profile->Name, profile.get());
}

void UsageStats::CaptureLoginUserName(config::Config& cfg, const config::Profile& profile) {
  captureLoginName(&cfg, profile.Name, nullptr);
}

void UsageStats::SetProfileOverride(std::string_view profile) {
  std::string_view trimmed = support::TrimSpace(profile);
  if (!trimmed.empty()) overrides.profile = std::string(trimmed);
}

void UsageStats::SetUserNameOverride(std::string_view storedName) {
  std::string name = usagestats::NormalizeUserName(storedName);
  if (!name.empty()) overrides.userName = name;
}

// Takes the values while the profile is at hand, since after a removal Record could not look them
// up. A value that comes out empty leaves an earlier override in place.
void UsageStats::SetRemovedProfileOverrides(const config::Profile& profile) {
  std::string host(support::TrimSpace(usagestats::hostname(profile.BaseURL)));
  if (!host.empty()) overrides.domain = host;
  std::string trial(support::TrimSpace(usagestats::TrialAccountMaskedFromProfile(&profile, host)));
  if (!trial.empty()) overrides.trialAccount = trial;
  SetUserNameOverride(profile.UsageStatsUserName);
}

std::string usageStatsTrialAccountMasked(const config::Profile& profile, const std::string& host) {
  return usagestats::TrialAccountMaskedFromProfile(&profile, host);
}

// Failed commands are not reported. An overriding profile beats the one from the global options,
// and an overriding user name also spares the call to EnsureUserName, which may send a request and
// write the configuration.
void UsageStats::Record(cli::Command* cmd, const Error& err) {
  if (err) return;
  std::string profile = overrides.profile;
  if (profile.empty() && globals) profile = globals->profile;
  std::string userName = overrides.userName.empty() ? EnsureUserName(profile) : overrides.userName;
  if (!send) return;
  send(cmd, version, profile, overrides.domain, overrides.trialAccount, userName);
}

}  // namespace tessvar::commands
