/*
 * Keeps OIDC token sets in two places: as JSON in the system credential store, or as a record
 * inside a profile. ProfileKeyringStore wraps KeyringStore and ties its entry to the profile's
 * CredentialRef, while ProfileStore changes the profile through config::Update. Both share the
 * in-memory Profile with their owner and, with ReloadFromDisk set, refresh it from disk before
 * trusting its reference. Since the credential store and the configuration cannot be written in
 * one step, a keyring save writes first, then checks the reference, and undoes its write on
 * failure.
 */
#include <fmt/format.h>

#include "credentials/credentials.h"
#include "support/unicode.h"

namespace tessvar::credentials {

namespace {

constexpr std::string_view kDefaultService = "tessvar";
// Unix seconds of 0001-01-01T00:00:00Z: a record's "no expiry".
constexpr int64_t kZeroTimeUnix = -62135596800;

// "%w；<what>: %v"
support::Error Combine(const support::Error& cause, std::string_view what, const support::Error& failure) {
  // Builds one message from both failures, such as "A；cleanup: B", with the first as the wrapped
  // cause.
  return support::Wrap(cause, fmt::format("{}；{}: {}", cause.Message(), what, failure.Message()));
}

// Reloads the profile's OIDC fields from the configuration on disk.
support::Error ReloadProfile(const std::shared_ptr<config::Config>& cfg, const config::ProfilePtr& profile) {
  if (!cfg || !profile || profile->Name.empty()) {
    return support::NewError("重新加载 OIDC profile 凭据所需参数不完整");
  }
  auto loaded = config::Load(cfg->Keyring());
  if (!loaded.ok()) return support::WrapPrefix(loaded.error(), "重新加载 OIDC profile 凭据失败");
  auto it = loaded->Profiles.find(profile->Name);
  if (it == loaded->Profiles.end() || !it->second) return ErrCredentialNotFound();
  // Only these three fields are taken over, so other in-memory changes to the profile survive. A
  // failure above leaves the profile untouched.
  profile->CredentialRef = it->second->CredentialRef;
  profile->OIDCCredentials = it->second->OIDCCredentials;
  profile->OIDCClientID = it->second->OIDCClientID;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
// KeyringStore

std::string KeyringStore::service() const { return Service.empty() ? std::string(kDefaultService) : Service; }

std::shared_ptr<keyring::KeyringBackend> KeyringStore::backend() const {
  return Backend ? Backend : config::DefaultKeyring();
}

// Separates absence from damage: a missing entry or an empty access token gives
// ErrCredentialNotFound, so a resolver can go on, while unreadable JSON is a real error.
support::Result<TokenSet> KeyringStore::Load(const support::Context&, const std::string& ref) {
  auto value = backend()->Get(service(), ref);
  if (!value.ok()) {
    if (support::Is(value.error(), keyring::ErrKeyringNotFound())) return ErrCredentialNotFound();
    return support::WrapPrefix(value.error(), "读取系统钥匙串失败");
  }
  auto set = TokenSet::FromJson(*value);
  if (!set.ok()) return support::WrapPrefix(set.error(), "解析系统钥匙串 OIDC 凭据失败");
  if (set->AccessToken.empty()) return ErrCredentialNotFound();
  return set;
}

support::Error KeyringStore::Save(const support::Context&, const std::string& ref, const TokenSet& set) {
  // The reference is the account name of the entry, so an empty one is refused before anything is
  // written.
  if (ref.empty()) return support::NewError("保存系统钥匙串 OIDC 凭据所需参数不完整");
  std::string value = set.ToJson();
  if (auto err = backend()->Set(service(), ref, value)) {
    return support::WrapPrefix(err, "保存系统钥匙串失败");
  }
  return {};
}

support::Error KeyringStore::Delete(const support::Context&, const std::string& ref) {
  auto err = backend()->Delete(service(), ref);
  // Deleting an entry that is already gone succeeds, so cleanup can be repeated.
  if (!err || support::Is(err, keyring::ErrKeyringNotFound())) return {};
  return support::WrapPrefix(err, "删除系统钥匙串 OIDC 凭据失败");
}

// ---------------------------------------------------------------------------
// ProfileKeyringStore

support::Result<TokenSet> ProfileKeyringStore::Load(const support::Context& ctx, const std::string& givenRef) {
  std::string ref = givenRef;
  if (ReloadFromDisk) {
    if (auto err = ReloadProfile(Config, Profile)) return err;
    // The reference on disk replaces the one passed in, so a change made by another process is
    // followed.
    ref = Profile->CredentialRef;
  }
  auto set = Keyring.Load(ctx, ref);
  if (!set.ok()) return set;
  // A stored set without a client ID borrows the profile's; this affects the returned copy, not
  // the stored entry.
  if (support::TrimSpace(set->ClientID).empty() && Profile) {
    set->ClientID = support::TrimmedCopy(Profile->OIDCClientID);
  }
  return set;
}

// Removes the entry just written and still returns the cause, since the save as a whole has
// failed. The background context keeps this independent of the caller's.
support::Error ProfileKeyringStore::cleanupSavedCredential(const std::string& ref, const support::Error& cause) {
  if (auto err = Keyring.Delete(support::Context::Background(), ref)) {
    return Combine(cause, "清理已写入的钥匙串凭据失败", err);
  }
  return cause;
}

// Chooses the undo step by what the disk says now. If the profile is gone or points elsewhere, the
// entry is deleted, even when an earlier set existed: after writing "a" with the disk now at "b",
// "a" goes. Otherwise the earlier set is put back. A failed reload cannot prove the entry unused,
// so it also leads to restoring and not to deleting.
support::Error ProfileKeyringStore::rollback(const std::string& ref, const std::optional<TokenSet>& previous,
                                             const support::Error& cause) {
  if (Profile && !Profile->Name.empty()) {
    std::shared_ptr<keyring::KeyringBackend> keyring = Config ? Config->Keyring() : nullptr;
    auto fresh = config::Load(keyring);
    if (fresh.ok()) {
      auto it = fresh->Profiles.find(Profile->Name);
      if (it == fresh->Profiles.end() || !it->second || it->second->CredentialRef != ref) {
        // Nothing points to what was written: remove it.
        return cleanupSavedCredential(ref, cause);
      }
    }
  }
  // Without an earlier set the new one stays: the profile still points to it.
  if (!previous) return cause;
  if (auto err = Keyring.Save(support::Context::Background(), ref, *previous)) {
    return Combine(cause, "恢复原钥匙串凭据失败", err);
  }
  return cause;
}

support::Error ProfileKeyringStore::Save(const support::Context& ctx, const std::string& ref, const TokenSet& given) {
  TokenSet set = given;
  if (support::TrimSpace(set.ClientID).empty() && Profile) {
    set.ClientID = support::TrimmedCopy(Profile->OIDCClientID);
  }
  // Checked after the profile's client ID was filled in and before the store is touched, so an
  // incomplete set cannot overwrite a good one.
  if (support::TrimSpace(set.ClientID).empty() || support::TrimSpace(set.ClientSecret).empty()) {
    return support::NewError("OIDC confidential client 凭据不完整，请重新执行 tessvar auth login");
  }

  // The old set must be read before the write, as rollback has no other source for it. Not found
  // just leaves previous empty; another read error aborts while the old entry is still intact.
  std::optional<TokenSet> previous;
  auto old = Keyring.Load(ctx, ref);
  if (old.ok()) {
    previous = std::move(*old);
  } else if (!support::Is(old.error(), ErrCredentialNotFound())) {
    return support::WrapPrefix(old.error(), "保存系统钥匙串 OIDC 凭据前读取旧凭据失败");
  }

  if (auto err = Keyring.Save(ctx, ref, set)) return err;

  if (ReloadFromDisk) {
    if (auto err = ReloadProfile(Config, Profile)) return rollback(ref, previous, err);
    // The profile moved to another reference during the save, so the new entry is removed and the
    // in-memory profile keeps the freshly loaded values.
    if (Profile->CredentialRef != ref) {
      return cleanupSavedCredential(ref, ErrCredentialReferenceChanged());
    }
  }

  // The client ID and tokens are now in the credential store, so copies left in the profile are
  // cleared. A profile that holds neither skips the configuration write.
  if (Profile && (!Profile->OIDCClientID.empty() || Profile->OIDCCredentials)) {
    constexpr std::string_view kCleanupFailed = "OIDC 凭据已写入钥匙串，但清理配置中的 client_id 失败";
    if (ReloadFromDisk) {
      const std::string name = Profile->Name;
      auto updated = config::Update(
          [&](config::Config& c) -> support::Error {
            auto p = c.GetProfile(name);
            if (!p) return ErrCredentialNotFound();
            // Tested again inside the update, because the reference may have changed since the
            // reload above.
            if (p->CredentialRef != ref) return ErrCredentialReferenceChanged();
            p->OIDCClientID.clear();
            p->OIDCCredentials.reset();
            return {};
          },
          Config ? Config->Keyring() : nullptr);
      if (!updated.ok()) {
        return rollback(ref, previous, support::WrapPrefix(updated.error(), std::string(kCleanupFailed)));
      }
      // Memory is cleared only once the disk change has succeeded, so a failed update does not
      // leave it ahead of the file.
      Profile->OIDCClientID.clear();
      Profile->OIDCCredentials.reset();
    } else {
      // The change is made on a copy because SaveProfileChange needs both the old and the new
      // state, and a refusal must leave the live profile as it was. With no Config, only memory is
      // cleaned.
      config::Profile cleaned = *Profile;
      cleaned.OIDCClientID.clear();
      cleaned.OIDCCredentials.reset();
      if (Config) {
        // Only this profile's change, into the file as it is now; refused
        // when another process changed this profile meanwhile.
        if (auto err = config::SaveProfileChange(*Config, *Profile, cleaned)) {
          return rollback(ref, previous, support::WrapPrefix(err, std::string(kCleanupFailed)));
        }
      }
      Profile->OIDCClientID.clear();
      Profile->OIDCCredentials.reset();
    }
  }
  return {};
}

support::Error ProfileKeyringStore::Delete(const support::Context& ctx, const std::string& ref) {
  // Removes the entry alone; the profile's CredentialRef stays, unlike in ProfileStore::Delete.
  return Keyring.Delete(ctx, ref);
}

// ---------------------------------------------------------------------------
// ProfileStore

support::Result<TokenSet> ProfileStore::Load(const support::Context&, const std::string& givenRef) {
  std::string ref = givenRef;
  if (ReloadFromDisk) {
    if (auto err = ReloadProfile(Config, Profile)) return err;
    ref = Profile->CredentialRef;
  }
  // The record belongs to one reference, so asking for another gives not found and not the wrong
  // tokens.
  if (!Profile || Profile->CredentialRef != ref || !Profile->OIDCCredentials ||
      Profile->OIDCCredentials->AccessToken.empty()) {
    return ErrCredentialNotFound();
  }
  const config::OIDCCredentials& rec = *Profile->OIDCCredentials;
  TokenSet set;
  set.AccessToken = rec.AccessToken;
  set.RefreshToken = rec.RefreshToken;
  set.IDToken = rec.IDToken;
  set.ClientSecret = rec.ClientSecret;
  set.ClientID = rec.ClientID.empty() ? Profile->OIDCClientID : rec.ClientID;
  // The zero-time marker leaves ExpiresAt unset. A stored 0 is taken as 1970 and therefore counts
  // as expired.
  if (rec.ExpiresAt != kZeroTimeUnix) set.ExpiresAt = FromUnixSeconds(rec.ExpiresAt);
  return set;
}

// Applies change to the profile inside config::Update, then copies the three OIDC fields back to
// memory. Config and Profile must not be null; Save and Delete check this first. An error from
// change is returned with memory untouched.
support::Error ProfileStore::updateProfile(const std::function<support::Error(config::Profile&)>& change) {
  const std::string name = Profile->Name;
  const config::Profile memory = *Profile;
  const bool inMemoryOnly = Config->SourcePath.empty();
  auto saved = config::Update(
      [&](config::Config& c) -> support::Error {
        auto p = c.GetProfile(name);
        // A configuration without a source file may hold a profile that the update does not see,
        // so the in-memory one is inserted first. With a source file, a missing profile means it
        // was removed, and it is not brought back.
        if (!p && inMemoryOnly) {
          c.SetProfile(memory);
          p = c.GetProfile(name);
        }
        if (!p) return ErrCredentialNotFound();
        return change(*p);
      },
      Config->Keyring());
  if (!saved.ok()) return saved.error();
  if (auto p = saved->GetProfile(name)) {
    Profile->CredentialRef = p->CredentialRef;
    Profile->OIDCCredentials = p->OIDCCredentials;
    Profile->OIDCClientID = p->OIDCClientID;
  }
  return {};
}

config::OIDCCredentials ToProfileRecord(const TokenSet& set) {
  config::OIDCCredentials rec;
  rec.AccessToken = set.AccessToken;
  rec.RefreshToken = set.RefreshToken;
  rec.IDToken = set.IDToken;
  rec.ClientID = set.ClientID;
  rec.ClientSecret = set.ClientSecret;
  // Fractions of a second are dropped: an expiry at 1700000000.9 is kept as 1700000000.
  rec.ExpiresAt = set.ExpiresAt
                      ? std::chrono::duration_cast<std::chrono::seconds>(set.ExpiresAt->time_since_epoch()).count()
                      : kZeroTimeUnix;
  return rec;
}

support::Error ProfileStore::Save(const support::Context&, const std::string& ref, const TokenSet& set) {
  if (!Config || !Profile || ref.empty()) {
    return support::NewError("保存 OIDC profile 凭据所需参数不完整");
  }
  const config::OIDCCredentials rec = ToProfileRecord(set);
  return updateProfile([&](config::Profile& p) -> support::Error {
    // Compares with the profile being updated, not the in-memory one, so tokens are not attached
    // to a login that has since been replaced.
    if (p.CredentialRef != ref) return ErrCredentialReferenceChanged();
    p.OIDCCredentials = rec;
    return {};
  });
}

support::Error ProfileStore::Delete(const support::Context&, const std::string& ref) {
  // A reference this profile does not hold counts as already deleted.
  if (!Config || !Profile || Profile->CredentialRef != ref) return {};
  return updateProfile([&](config::Profile& p) -> support::Error {
    // If the reference changed meanwhile, the newer record is left alone and the call still
    // succeeds; updateProfile then brings those newer values into memory.
    if (p.CredentialRef == ref) {
      p.OIDCCredentials.reset();
      p.CredentialRef.clear();
    }
    return {};
  });
}

}  // namespace tessvar::credentials
