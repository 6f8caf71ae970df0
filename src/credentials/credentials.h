// OIDC and OAuth2 credentials: the stored token set, the credential record,
// the environment variables that hand in ready tokens, the resolution order
// of a profile's OIDC credential, and the stores that keep token sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "keyring/keyring.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::credentials {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// One OIDC token set as it is stored. Its JSON form (ToJson) is the value
// kept in the credential store.
struct TokenSet {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token", left out when empty
  std::string IDToken;       // "id_token", left out when empty
  std::string ClientID;      // "client_id", left out when empty
  std::string ClientSecret;  // "client_secret", left out when empty
  // "expires_at"; nullopt means the expiry is not known (written as
  // 0001-01-01T00:00:00Z).
  std::optional<TimePoint> ExpiresAt;

  // A set without expiry never expires; otherwise it is expired when
  // now + skew is not before ExpiresAt.
  bool Expired(TimePoint now, Duration skew) const;
  // Fills a missing ExpiresAt from the "exp" claim of a JWT access token
  // (signature not checked); leaves it unknown on any failure.
  void InferExpiry();

  // Compact JSON, members in declared order.
  std::string ToJson() const;
  static support::Result<TokenSet> FromJson(std::string_view text);

  bool operator==(const TokenSet&) const = default;
};

// RFC 3339 with the zone offset ("Z" for UTC) and fractional seconds only
// when not zero; nullopt as 0001-01-01T00:00:00Z.
std::string FormatRFC3339(const std::optional<TimePoint>& t);
// Whole Unix seconds to a time point (clamped to the representable range).
TimePoint FromUnixSeconds(int64_t secs);
// The inverse; 0001-01-01T00:00:00Z (the zero time) gives nullopt.
support::Result<std::optional<TimePoint>> ParseRFC3339(std::string_view text);
// The record a token set is kept as inside config.json's profile (the file
// token store). An unknown expiry is kept as the Unix seconds of the zero
// time (0001-01-01), which reads back as unknown; 0 would read as expired.
config::OIDCCredentials ToProfileRecord(const TokenSet& set);

// Who manages a credential.
using Owner = std::string;
inline constexpr std::string_view kOwnerExternal = "external";  // never refreshed here
inline constexpr std::string_view kOwnerCLI = "cli";            // the program's own

struct Credential {
  credentials::Owner Owner;
  TokenSet Token;
};

struct OAuth2Environment {
  std::string BaseURL;
  std::string AccessToken;
  std::string UID;
  std::string LoginID;
};

// Looks up an environment variable: its value, or nullopt when unset.
using LookupEnvFunc = std::function<std::optional<std::string>(const std::string& name)>;
// The process environment.
std::optional<std::string> ProcessLookupEnv(const std::string& name);

// The environment variable names.
inline constexpr const char* kEnvOIDCAccessToken = "TESSVAR_OIDC_ACCESS_TOKEN";
inline constexpr const char* kEnvOIDCBaseURL = "TESSVAR_OIDC_BASE_URL";
inline constexpr const char* kEnvOAuth2BaseURL = "TESSVAR_OAUTH2_BASE_URL";
inline constexpr const char* kEnvOAuth2AccessToken = "TESSVAR_OAUTH2_ACCESS_TOKEN";
inline constexpr const char* kEnvOAuth2UID = "TESSVAR_OAUTH2_UID";
inline constexpr const char* kEnvOAuth2LoginID = "TESSVAR_OAUTH2_LOGIN_ID";

// An external OIDC access token from TESSVAR_OIDC_ACCESS_TOKEN (owner
// "external", expiry inferred). `lookup` empty means the process environment.
std::optional<Credential> ResolveEnvironmentCredential(const LookupEnvFunc& lookup = {});
// TESSVAR_OIDC_BASE_URL trimmed, without trailing "/"; nullopt when empty.
std::optional<std::string> ResolveEnvironmentBaseURL(const LookupEnvFunc& lookup = {});

struct EnvironmentResolution {
  std::optional<credentials::Credential> Credential;  // set when both variables are present
  std::string BaseURL;
  // Whether the environment names an external OIDC credential (also when
  // `Err` says that one half is missing).
  bool Present = false;
  support::Error Err;
};
EnvironmentResolution ResolveEnvironment(const LookupEnvFunc& lookup = {});

struct OAuth2Resolution {
  OAuth2Environment Env;  // meaningful when Present and no Err
  bool Present = false;   // the environment names an OAuth2 credential
  support::Error Err;
};
OAuth2Resolution ResolveOAuth2Environment(const LookupEnvFunc& lookup = {});

// Sentinels, compared by identity.
const support::Error& ErrCredentialNotFound();          // "OIDC credential not found"
const support::Error& ErrCredentialReferenceChanged();  // "OIDC credential reference changed"

// A credential store: token sets by credential reference (an opaque text
// chosen by the login commands).
class Store {
 public:
  virtual ~Store() = default;
  virtual support::Error Delete(const support::Context& ctx, const std::string& ref) = 0;
  // ErrCredentialNotFound() (by identity) when there is no usable set.
  virtual support::Result<TokenSet> Load(const support::Context& ctx, const std::string& ref) = 0;
  virtual support::Error Save(const support::Context& ctx, const std::string& ref, const TokenSet& set) = 0;
};

// Where a profile's OIDC credential comes from, in this order: the
// environment, the external store (ExternalCredentialRef), the CLI store
// (CredentialRef).
struct Resolver {
  LookupEnvFunc LookupEnv;  // empty: the process environment
  std::shared_ptr<Store> ExternalStore;
  std::shared_ptr<Store> CLIStore;

  // `profile` may be null.
  support::Result<credentials::Credential> Resolve(const support::Context& ctx, const config::Profile* profile) const;
};

// Token sets in the credential store; the account is the reference.
class KeyringStore : public Store {
 public:
  std::string Service;                               // empty: "tessvar"
  std::shared_ptr<keyring::KeyringBackend> Backend;  // null: config::DefaultKeyring()

  KeyringStore() = default;
  KeyringStore(std::string service, std::shared_ptr<keyring::KeyringBackend> backend)
      : Service(std::move(service)), Backend(std::move(backend)) {}

  support::Error Delete(const support::Context& ctx, const std::string& ref) override;
  support::Result<TokenSet> Load(const support::Context& ctx, const std::string& ref) override;
  support::Error Save(const support::Context& ctx, const std::string& ref, const TokenSet& set) override;

 private:
  std::string service() const;
  std::shared_ptr<keyring::KeyringBackend> backend() const;
};

// The program's own token set in the credential store, keeping the profile
// free of any OIDC client id or token record; a failed save restores the
// previous set or removes the one it wrote.
class ProfileKeyringStore : public Store {
 public:
  std::shared_ptr<config::Config> Config;  // may be null
  config::ProfilePtr Profile;              // the profile in memory
  KeyringStore Keyring;
  bool ReloadFromDisk = false;  // set exactly when Config came from a file

  support::Error Delete(const support::Context& ctx, const std::string& ref) override;
  support::Result<TokenSet> Load(const support::Context& ctx, const std::string& ref) override;
  support::Error Save(const support::Context& ctx, const std::string& ref, const TokenSet& set) override;

 private:
  support::Error rollback(const std::string& ref, const std::optional<TokenSet>& previous, const support::Error& cause);
  support::Error cleanupSavedCredential(const std::string& ref, const support::Error& cause);
};

// The token set in the profile's OIDCCredentials record (the "file" token
// store, kept among the profile's secret values).
class ProfileStore : public Store {
 public:
  std::shared_ptr<config::Config> Config;
  config::ProfilePtr Profile;
  bool ReloadFromDisk = false;

  support::Error Delete(const support::Context& ctx, const std::string& ref) override;
  support::Result<TokenSet> Load(const support::Context& ctx, const std::string& ref) override;
  support::Error Save(const support::Context& ctx, const std::string& ref, const TokenSet& set) override;

 private:
  support::Error updateProfile(const std::function<support::Error(config::Profile&)>& change);
};

}  // namespace tessvar::credentials
