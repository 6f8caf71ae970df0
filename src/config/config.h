// The configuration: "config.json" in the configuration directory with the
// named profiles, plus each profile's secret values (password, token, OIDC
// token record) in the operating system's credential store under the
// service "tessvar" and the account "profile:" + name.
//
// Writes are serialised across processes through ".config.lock"; Save
// refuses to overwrite a file (or credential-store entries) that changed
// since they were read, and Update re-reads under the lock before changing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keyring/keyring.h"
#include "support/error.h"
#include "support/files.h"

namespace tessvar::config {

// Authentication methods of a profile (the "auth_method" texts).
using AuthMethod = std::string;
inline constexpr std::string_view kAuthPassword = "password";
inline constexpr std::string_view kAuthToken = "token";
inline constexpr std::string_view kAuthPersonalToken = "personal_token";
inline constexpr std::string_view kAuthOIDC = "oidc";
inline constexpr std::string_view kAuthOAuth2 = "oauth2";

// The credential-store service of the profiles' secret values.
inline constexpr std::string_view kKeyringService = "tessvar";
// The account prefix of a profile's secret values ("profile:" + name).
inline constexpr std::string_view kProfileAccountPrefix = "profile:";

// Default token lifetime of password profiles without an expiry of their own.
inline constexpr int64_t kDefaultTokenRefreshIntervalSeconds = 600;

// The OIDC tokens of the "file" token store (a secret value).
struct OIDCCredentials {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
  std::string IDToken;       // "id_token"
  std::string ClientID;      // "client_id"
  std::string ClientSecret;  // "client_secret"
  int64_t ExpiresAt = 0;     // "expires_at", Unix seconds

  bool operator==(const OIDCCredentials&) const = default;
};

// Usage-statistics state of the installation ("usage_stats").
struct UsageStatsConfig {
  std::string AnonymousID;       // "anonymous_id"
  int64_t SessionID = 0;         // "session_id"
  int64_t SessionUpdatedAt = 0;  // "session_updated_at"

  bool operator==(const UsageStatsConfig&) const = default;
};

// One BI environment.
struct Profile {
  std::string Name;                                        // "name"
  std::string BaseURL;                                     // "base_url"
  std::string Domain;                                      // "domain"
  std::string LoginID;                                     // "login_id"
  std::string Password;                                    // secret; never in the file
  config::AuthMethod AuthMethod;                           // "auth_method"
  std::string Token;                                       // secret; never in the file
  int64_t IssuedAt = 0;                                    // "issued_at"
  int64_t ExpiresAt = 0;                                   // "expires_at"
  std::string InitTime;                                    // "init_time"
  int64_t UpdatedAt = 0;                                   // "updated_at"
  bool IsDefault = false;                                  // "is_default"
  std::string OIDCIssuer;                                  // "oidc_issuer"
  std::string OIDCClientID;                                // "oidc_client_id"
  std::vector<std::string> OIDCScopes;                     // "oidc_scopes"
  std::string OIDCTokenOwner;                              // "oidc_token_owner": "cli" or "external"
  std::string OIDCTokenStore;                              // "oidc_token_store": "keyring" or "file"
  std::string OIDCRedirectURI;                             // "oidc_redirect_uri"
  std::string OIDCCallbackListen;                          // "oidc_callback_listen"
  std::string CredentialRef;                               // "credential_ref"
  std::string ExternalCredentialRef;                       // "external_credential_ref"
  std::string UsageStatsTrialAccountMasked;                // "usage_stats_trial_account_masked"
  std::string UsageStatsUserName;                          // "usage_stats_user_name"
  int64_t UsageStatsUserNameAttemptAt = 0;                 // "usage_stats_user_name_attempt_at"
  std::optional<config::OIDCCredentials> OIDCCredentials;  // secret; never in the file

  // In memory only: an external OAuth2 environment's values.
  std::string OAuth2AccessToken;
  std::string OAuth2UID;
  std::string OAuth2LoginID;

  // Whether the token must be renewed before use (see the token rules).
  bool IsTokenExpired(std::chrono::seconds refreshInterval) const;
  // Stores a new token and sets IssuedAt, ExpiresAt, InitTime and UpdatedAt
  // from its JWT claims (when it is a JWT) and the current time.
  void UpdateToken(const std::string& token);

  bool operator==(const Profile&) const = default;
};

using ProfilePtr = std::shared_ptr<Profile>;

// The whole configuration. Copies share their Profile records (like the
// pointers of a map), so a profile found with GetProfile can be changed in
// place and then saved.
class Config {
 public:
  // Profiles by name, iterated in byte order. A null pointer stands for an
  // entry whose value is JSON null; it counts as absent everywhere.
  std::map<std::string, ProfilePtr> Profiles;
  std::vector<std::string> PendingOIDCCleanupRefs;  // "pending_oidc_cleanup_refs"
  int64_t TokenRefreshInterval = 0;                 // "token_refresh_interval_seconds"
  std::string AppDefaultPath;                       // "app_default_path"
  UsageStatsConfig UsageStats;                      // "usage_stats"
  // Where it was loaded from or last saved to; empty for one built in memory.
  std::string SourcePath;

  // Writes the configuration to ConfigFilePath() under the lock, refusing
  // when the file or its credential-store entries changed since load
  // (ErrConfigModified() along the chain).
  support::Error Save();

  // The profile of that name, or of the default-profile rule when `name` is
  // empty; nullptr when there is none.
  ProfilePtr GetProfile(std::string_view name) const;
  // Stores the profile under its Name; when it is marked default every other
  // profile loses its mark first.
  void SetProfile(const Profile& profile);
  void SetProfile(ProfilePtr profile);
  // The default-profile rule: a profile marked default (the first by name
  // when several are), else "default" when it exists, else the first
  // profile by name, else "default".
  std::string DefaultProfileName() const;
  // Names (byte order) of the profiles whose trimmed domain equals the
  // trimmed `domain` ignoring case; none for a blank domain.
  std::vector<std::string> ProfileNamesByDomain(std::string_view domain) const;
  // Names (byte order) of the profiles whose base URL serves `url`, the
  // longest matching base path only; the error "非法 URL" for a bad URL.
  support::Result<std::vector<std::string>> ProfileNamesByURL(std::string_view url) const;
  // TokenRefreshInterval when above 0, else 600 seconds.
  std::chrono::seconds RefreshInterval() const;

  // The credential store this configuration reads and writes its secret
  // values through; nullptr means the process default (DefaultKeyring()).
  const std::shared_ptr<keyring::KeyringBackend>& Keyring() const { return keyring_; }
  void SetKeyring(std::shared_ptr<keyring::KeyringBackend> keyring) { keyring_ = std::move(keyring); }

 private:
  friend struct ConfigAccess;
  std::string sourceDigest_;
  bool sourceExists_ = false;
  // The credential-store entries as last read or written (by profile name;
  // nullopt for none), so that a save rewrites only those that changed.
  std::optional<std::map<std::string, std::optional<std::string>>> sourceEntries_;
  std::shared_ptr<keyring::KeyringBackend> keyring_;
};

// "配置文件已被其他进程修改": the cause of every refused Save.
const support::Error& ErrConfigModified();

// The configuration directory, computed anew on every call:
// TESSVAR_CONFIG_DIR (trimmed, cleaned), else $XDG_CONFIG_HOME/tessvar, else
// $HOME/.config/tessvar (".config/tessvar" when the home is unknown).
std::string ConfigDir();
// ConfigDir() + "/config.json".
std::string ConfigFilePath();

// Takes the whole-file lock `name` (one file name, no directory part) in
// the configuration directory, made with 0700 when missing, waiting for it
// as long as another holder keeps it: the same kind of lock as the
// configuration's own ".config.lock". Released when the lock goes.
support::Result<support::FileLock> LockInConfigDir(std::string_view name);

// Reads the configuration and its profiles' secret values. A missing file
// gives an empty configuration. `keyring` nullptr means DefaultKeyring().
support::Result<Config> Load(std::shared_ptr<keyring::KeyringBackend> keyring = nullptr);

// Locked read-modify-write: loads afresh under the lock, applies `change`
// and writes. Returns the saved configuration.
using ChangeFunc = std::function<support::Error(Config&)>;
support::Result<Config> Update(const ChangeFunc& change, std::shared_ptr<keyring::KeyringBackend> keyring = nullptr);

// The locked read-modify-write of a command that loaded `cfg` earlier and
// changes a profile: `change` is applied to the configuration as the file
// holds it now (read again under the lock), that is saved, and `cfg` becomes
// the saved configuration, so concurrent commands each add their own change
// instead of refusing one another. When `change` fails nothing is written
// and `cfg` stays as it was. Profile records taken from `cfg` before the
// call are no longer part of it afterwards.
support::Error SaveChange(Config& cfg, const ChangeFunc& change);

// Saves a command's change of one profile it loaded as `before`: the file's
// profile of that name becomes `after`, provided the file still holds it
// exactly as `before` (another command's change to this same profile
// refuses the save with ErrConfigModified()); every other profile stays as
// the file has it now, and `cfg` becomes the saved configuration.
support::Error SaveProfileChange(Config& cfg, const Profile& before, const Profile& after);

// Stores the token of `profile` (with its issue, expiry and update times) in
// the profile of that name as the file holds it now, under the lock. The
// file's profile must still be the same environment (base URL, method,
// domain and login id); one that changed or left the file is not touched
// (ErrProfileChanged()). A configuration built in memory (empty SourcePath)
// whose profile is not in the file adds it.
support::Error SaveProfileToken(const Config& cfg, const Profile& profile);

// The cause of a SaveProfileToken that found no matching profile.
const support::Error& ErrProfileChanged();

// Checks a profile name before a profile is created under it: it must be
// valid UTF-8 (the file would store other bytes as U+FFFD, and the profile
// could never be named again) and hold no control character.
support::Error ValidateProfileName(std::string_view name);

// The process-wide credential store: a SystemKeyring whose file store lives
// in ConfigDir(), unless replaced with SetDefaultKeyring (tests do, with a
// MemoryKeyring). SetDefaultKeyring(nullptr) restores the system store and
// returns the previous one.
std::shared_ptr<keyring::KeyringBackend> DefaultKeyring();
std::shared_ptr<keyring::KeyringBackend> SetDefaultKeyring(std::shared_ptr<keyring::KeyringBackend> keyring);

// Checks a base URL before it is stored or used: scheme, host, optional port
// and an optional canonical path, nothing else. Errors name the URL with its
// user information and query hidden.
support::Error ValidateBaseURL(std::string_view url);

}  // namespace tessvar::config
