/*
 * Loads and saves a set of named profiles split between a JSON file and a credential store, and
 * refuses to write over state that changed since it was read. Loading parses the file, merges each
 * profile's store entry into its record, and remembers a digest of both halves plus the entries
 * themselves. Saving takes a file lock, compares that digest with what is there now, prepares a
 * temporary file, updates the entries, renames the file into place and records the new digest. The
 * update functions load again under the same lock instead, so they need no comparison. Token
 * expiry rules, default-profile lookup and the process-wide store live here too.
 */
#include "config/config.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

#include "config/internal.h"
#include "keyring/dirs.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/json.h"
#include "support/outfile.h"
#include "support/paths.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::config {

using support::Error;
using support::Result;

// Private state of Config, reached only from this file.
struct ConfigAccess {
  static std::string& digest(Config& c) { return c.sourceDigest_; }
  static const std::string& digest(const Config& c) { return c.sourceDigest_; }
  static bool& exists(Config& c) { return c.sourceExists_; }
  static bool exists(const Config& c) { return c.sourceExists_; }
  // Hands out the optional itself, so that unset (nothing read or written yet) stays distinct from
  // an empty map. saveLocked relies on this.
  static auto& entries(Config& c) { return c.sourceEntries_; }
};

namespace detail {
// Returned by reference, so assigning to the result replaces the call used for both mode changes
// in saveLocked.
ChmodFunc& ChmodHook() {
  static ChmodFunc hook = &::chmod;
  return hook;
}
}  // namespace detail

// A single shared instance: the refusals wrap it, and callers can recognise them by looking for
// this error in the chain.
const Error& ErrConfigModified() {
  static const Error err = support::NewError("配置文件已被其他进程修改");
  return err;
}

namespace {

int64_t nowUnix() { return static_cast<int64_t>(std::time(nullptr)); }

std::string profileAccount(const std::string& name) { return std::string(kProfileAccountPrefix) + name; }

// Resolved at each call and not stored, so a configuration without its own store follows a later
// SetDefaultKeyring.
std::shared_ptr<keyring::KeyringBackend> keyringOf(const Config& cfg) {
  return cfg.Keyring() ? cfg.Keyring() : DefaultKeyring();
}

Error wrapf(const Error& cause, std::string_view prefix) {
  return support::Wrap(cause, std::string(prefix) + cause.Message());
}

// One profile's credential-store entry as read: nullopt when missing.
using EntryValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The digest covers the file's bytes and, in the order of the profile names,
// each profile's entry (or its absence); every part is length-prefixed so
// that no two different states share a digest input.
std::string digestOf(std::string_view fileBytes, const EntryValues& entries) {
  // For file bytes "ab" and profile "p" with value "x" the input is "2:ab1:p2:1x"; with no entry
  // it ends in "1:0" instead.
  std::string in;
  auto add = [&in](std::string_view part) {
    in += std::to_string(part.size());
    in += ':';
    in += part;
  };
  add(fileBytes);
  for (const auto& [name, value] : entries) {
    add(name);
    // The leading "1" or "0" keeps a stored empty value ("1") apart from a missing entry ("0").
    add(value ? "1" + *value : "0");
  }
  return support::Sha256(in);
}

// Reads the entries of the named profiles.
Result<EntryValues> readEntries(keyring::KeyringBackend& keyring, const std::vector<std::string>& names) {
  EntryValues out;
  for (const auto& name : names) {
    auto v = keyring.Get(std::string(kKeyringService), profileAccount(name));
    if (v.ok()) {
      out.emplace_back(name, std::move(*v));
    } else if (support::Is(v.error(), keyring::ErrKeyringNotFound())) {
      // A missing entry is a normal result and is kept as nullopt, so that its later appearance
      // changes the digest.
      out.emplace_back(name, std::nullopt);
    } else {
      // Any other failure ends the whole read. Treating it as "no secret" would load a profile
      // without its password, and a later save could then delete the real entry.
      return v.error();
    }
  }
  return out;
}

// Null records are left out, so callers may dereference Profiles.at(name) for each name returned.
// The order is the map's byte order, which the digest depends on: load, check and save must all
// list names the same way.
std::vector<std::string> presentProfileNames(const Config& cfg) {
  std::vector<std::string> names;
  for (const auto& [name, p] : cfg.Profiles) {
    if (p) names.push_back(name);
  }
  return names;
}

// The names of the profiles in a file's bytes; none when they do not parse.
std::vector<std::string> profileNamesInFile(std::string_view bytes) {
  auto doc = support::ParseJson(bytes);
  // An empty list is enough for both callers: the version check still hashes the raw bytes, and
  // saveLocked then finds no removed profile whose entry it would delete.
  if (!doc.ok()) return {};
  auto cfg = detail::ConfigFromFileJson(*doc);
  if (!cfg.ok()) return {};
  return presentProfileNames(*cfg);
}

// Save and Update both take this lock, and must hold it from their first read of the file until
// saveLocked returns.
Result<support::FileLock> lockConfigFile(const std::string& dir) {
  return support::FileLock::Acquire(dir + "/.config.lock");
}

// The file a save really replaces: when "config.json" is a symbolic link
// (dotfiles kept elsewhere, say), the file it leads to, so that the link
// stays and its target gets the new content. Relative links count from the
// link's directory.
Result<std::string> resolveLinkTarget(const std::string& path) {
  std::string current = path;
  // Follows at most 40 links, so a loop such as a -> b -> a ends in ELOOP instead of running
  // forever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A path that cannot be examined is returned as it stands. This covers the first save, when no
    // file exists yet, and a link whose target is still to be created.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // One byte more than the reported length, or 256 when the size is given as 0. A 10-byte link
    // gets 11 bytes, so a result of 11 shows that the text may have been cut off.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return support::PathError("readlink", current, errno);
    if (static_cast<size_t>(n) >= link.size()) return support::PathError("readlink", current, ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    current = link.empty() || link.front() == '/' ? link : support::PathFolder(current) + "/" + link;
  }
  return support::PathError("readlink", path, ELOOP);
}

Error checkSourceUnchanged(const Config& cfg, const std::string& target) {
  // A configuration built in memory has no earlier state to compare with, so it may replace
  // whatever file is there.
  if (cfg.SourcePath.empty()) return {};
  const Error& modified = ErrConfigModified();
  // The directory is computed anew on every call, so a changed environment could send data loaded
  // from one file into another. Both sides are cleaned first so that mere spelling differences do
  // not count.
  if (detail::CleanPath(cfg.SourcePath) != detail::CleanPath(target)) {
    return support::Wrap(modified, modified.Message() + "：配置路径已变化，请重新执行命令");
  }
  auto bytes = support::ReadFile(target);
  if (!bytes.ok()) {
    if (!support::IsNotExist(bytes.error())) return wrapf(bytes.error(), "检查配置文件版本失败: ");
    // The file was there at load and is gone now, which counts as a change. Absent both times is
    // no conflict.
    if (ConfigAccess::exists(cfg)) return support::Wrap(modified, modified.Message() + "，请重新执行命令");
    return {};
  }
  // The reverse case: Load found no file, but another process has created one since.
  if (!ConfigAccess::exists(cfg)) return support::Wrap(modified, modified.Message() + "，请重新执行命令");
  // The names come from the file as it is now, not from cfg.Profiles, which the caller may already
  // have edited. Using the edited names would make the caller's own added or removed profile look
  // like a foreign change.
  auto entries = readEntries(*keyringOf(cfg), profileNamesInFile(*bytes));
  if (!entries.ok()) return wrapf(entries.error(), "检查配置文件版本失败: ");
  if (digestOf(*bytes, *entries) != ConfigAccess::digest(cfg)) {
    return support::Wrap(modified, modified.Message() + "，请重新执行命令");
  }
  return {};
}

// Writes one profile's entry, or deletes it when the profile holds no secret.
Error writeEntry(keyring::KeyringBackend& keyring, const std::string& name, const std::optional<std::string>& value) {
  const std::string service(kKeyringService);
  if (value) return keyring.Set(service, profileAccount(name), *value);
  // Deleting an entry that is already absent counts as success, since the wanted state is reached.
  Error err = keyring.Delete(service, profileAccount(name));
  if (err && !support::Is(err, keyring::ErrKeyringNotFound())) return err;
  return {};
}

// `entriesVerified`: the configuration's recorded entries are known to match
// the store (checked or loaded under this lock).
Error saveLocked(Config& cfg, const std::string& target, bool entriesVerified) {
  // The temporary file is made for the resolved path, because renaming onto the link's own path
  // would replace the link with a plain file.
  auto resolved = resolveLinkTarget(target);
  if (!resolved.ok()) return wrapf(resolved.error(), "创建配置临时文件失败: ");
  const std::string& file = *resolved;
  std::string data;
  try {
    data = support::WriteJsonIndent(detail::ConfigToFileJson(cfg));
  } catch (const std::exception& e) {
    return support::NewError(std::string("序列化配置失败: ") + e.what());
  }

  // The temporary file goes on every way out but the rename, also when an
  // interrupt ends the process meanwhile.
  auto tmp = support::StreamedFile::Create(file, 0600, ".config-", ".tmp");
  if (!tmp.ok()) return wrapf(tmp.error(), "创建配置临时文件失败: ");
  const std::string& tmpPath = tmp->Path();
  // Written, synced and closed before the rename, so that the final name does not come to point at
  // content that has not reached the disk. A failure in these steps returns before the old file or
  // any entry is touched.
  if (Error err = tmp->Write(data)) return wrapf(err, "写入配置临时文件失败: ");
  if (Error err = tmp->Sync()) return wrapf(err, "同步配置临时文件失败: ");
  if (Error err = tmp->Close()) return wrapf(err, "关闭配置临时文件失败: ");
  if (detail::ChmodHook()(tmpPath.c_str(), 0600) != 0) {
    return wrapf(support::PathError("chmod", tmpPath, errno), "设置配置临时文件权限失败: ");
  }

  // The profiles of the file being replaced, whose entries go if they leave.
  std::vector<std::string> previousNames;
  // Must happen before Commit: afterwards the same path holds the new content and the removed
  // names could no longer be found.
  if (auto old = support::ReadFile(target); old.ok()) previousNames = profileNamesInFile(*old);

  auto keyring = keyringOf(cfg);
  // Entries known to be current (just read under this lock, or written by
  // the last save) are left alone when they would not change.
  const auto* known = entriesVerified && ConfigAccess::entries(cfg) ? &*ConfigAccess::entries(cfg) : nullptr;
  EntryValues written;
  for (const auto& name : presentProfileNames(cfg)) {
    auto value = detail::EncodeSecretEntry(*cfg.Profiles.at(name));
    bool unchanged = false;
    if (known != nullptr) {
      auto it = known->find(name);
      // Two nullopt values also compare equal, so a profile that had no secret and still has none
      // causes no delete call.
      unchanged = it != known->end() && it->second == value;
    }
    if (!unchanged) {
      if (Error err = writeEntry(*keyring, name, value)) return wrapf(err, "保存系统钥匙串失败: ");
    }
    // Recorded even when skipped, because the new digest has to cover every present profile and
    // not just the ones rewritten.
    written.emplace_back(name, std::move(value));
  }

  // The rename comes after all entries are stored, so a credential-store failure returns with the
  // old file still in place.
  if (Error err = tmp->Commit()) return wrapf(err, "替换配置文件失败: ");

  // From here the new file and entries are in place: record that state and
  // drop the entries of removed profiles even if the mode cannot be set, so
  // that no removed profile's secrets stay behind.
  Error modeErr;
  if (detail::ChmodHook()(file.c_str(), 0600) != 0) modeErr = support::PathError("chmod", file, errno);
  cfg.SourcePath = target;
  // Taken over the exact bytes written and the same name order a later check will use, so the same
  // object can be saved again without being refused.
  ConfigAccess::digest(cfg) = digestOf(data, written);
  ConfigAccess::exists(cfg) = true;
  ConfigAccess::entries(cfg).emplace(written.begin(), written.end());
  std::set<std::string> kept;
  for (const auto& [name, value] : written) kept.insert(name);
  for (const auto& name : previousNames) {
    // Only names in the old file and not in the new one are deleted. Renaming "a" to "b" writes
    // the entry for "b" above and drops the one for "a" here. The result is ignored because the
    // new file is already in place.
    if (kept.count(name) == 0) {
      (void)keyring->Delete(std::string(kKeyringService), profileAccount(name));
    }
  }
  // An error here means only that the final mode was not set; the new content and the recorded
  // state already stand.
  return modeErr;
}

Error prepareDir(const std::string& dir) {
  if (Error err = keyring::MakeDirAll(dir, 0700)) return wrapf(err, "创建配置目录失败: ");
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------

Result<Config> Load(std::shared_ptr<keyring::KeyringBackend> keyring) {
  const std::string path = ConfigFilePath();
  Config cfg;
  cfg.SetKeyring(keyring);
  auto bytes = support::ReadFile(path);
  if (!bytes.ok()) {
    if (!support::IsNotExist(bytes.error())) return wrapf(bytes.error(), "读取配置文件失败: ");
    cfg.TokenRefreshInterval = kDefaultTokenRefreshIntervalSeconds;
    // SourcePath is set although no file exists and the existence flag stays false, so a later
    // Save is refused if a file has appeared in the meantime.
    cfg.SourcePath = path;
    return cfg;
  }
  auto doc = support::ParseJson(*bytes);
  if (!doc.ok()) return wrapf(doc.error(), "解析配置文件失败: ");
  auto parsed = detail::ConfigFromFileJson(*doc);
  if (!parsed.ok()) return wrapf(parsed.error(), "解析配置文件失败: ");
  Config loaded = std::move(*parsed);
  loaded.SetKeyring(keyring);
  // Only 0 is replaced here; a negative value stays as read, and RefreshInterval() falls back to
  // the default for it.
  if (loaded.TokenRefreshInterval == 0) loaded.TokenRefreshInterval = kDefaultTokenRefreshIntervalSeconds;

  auto entries = readEntries(*keyringOf(loaded), presentProfileNames(loaded));
  if (!entries.ok()) return wrapf(entries.error(), "读取系统钥匙串失败: ");
  for (const auto& [name, value] : *entries) {
    // The profile stays in the configuration without secret values.
    if (!value) continue;
    if (Error err = detail::ApplySecretEntry(*value, *loaded.Profiles.at(name))) {
      return wrapf(err, "解析配置文件失败: ");
    }
  }
  loaded.SourcePath = path;
  // Hashes the bytes as read, not a fresh serialisation, so that formatting differences in the
  // file do not look like a change.
  ConfigAccess::digest(loaded) = digestOf(*bytes, *entries);
  ConfigAccess::exists(loaded) = true;
  ConfigAccess::entries(loaded).emplace(entries->begin(), entries->end());
  return loaded;
}

Result<support::FileLock> LockInConfigDir(std::string_view name) {
  // Rejecting "/", "." and ".." keeps the lock file directly inside the configuration directory:
  // "a/b" is refused, "a.lock" is accepted.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return support::NewError(fmt::format("锁文件名无效: {}", support::Quote(name)));
  }
  const std::string dir = ConfigDir();
  // The directory must exist before a lock file can be opened in it, so this comes before Acquire
  // here, in Save and in Update.
  if (Error err = prepareDir(dir)) return err;
  return support::FileLock::Acquire(dir + "/" + std::string(name));
}

Error Config::Save() {
  const std::string dir = ConfigDir();
  if (Error err = prepareDir(dir)) return err;
  auto lock = lockConfigFile(dir);
  if (!lock.ok()) return wrapf(lock.error(), "锁定配置文件失败: ");
  const std::string target = ConfigFilePath();
  // Done while the lock is held; checked earlier, another process that takes the lock could save
  // between the check and the write.
  if (Error err = checkSourceUnchanged(*this, target)) return err;
  // With a SourcePath the check has just matched the recorded entries against the store, so
  // unchanged ones may be skipped. Without one, all are written.
  return saveLocked(*this, target, !SourcePath.empty());
}

Result<Config> Update(const ChangeFunc& change, std::shared_ptr<keyring::KeyringBackend> keyring) {
  if (!change) return support::NewError("配置更新函数不能为空");
  const std::string dir = ConfigDir();
  if (Error err = prepareDir(dir)) return err;
  auto lock = lockConfigFile(dir);
  if (!lock.ok()) return wrapf(lock.error(), "锁定配置文件失败: ");
  // Load takes no lock itself and relies on the one held here, which lasts until the function
  // returns.
  auto cfg = Load(std::move(keyring));
  if (!cfg.ok()) return cfg.error();
  // An error from the callback leaves before saveLocked, so neither the file nor the store is
  // changed.
  if (Error err = change(*cfg)) return err;
  if (Error err = saveLocked(*cfg, ConfigFilePath(), true)) return err;
  return cfg;
}

Error SaveChange(Config& cfg, const ChangeFunc& change) {
  auto saved = Update(change, cfg.Keyring());
  if (!saved.ok()) return saved.error();
  // Replaces the profile map as a whole, so pointers obtained earlier from cfg refer to records it
  // no longer uses.
  cfg = std::move(*saved);
  return {};
}

Error SaveProfileChange(Config& cfg, const Profile& before, const Profile& after) {
  return SaveChange(cfg, [&](Config& fresh) -> Error {
    auto it = fresh.Profiles.find(before.Name);
    // The comparison covers every field, secrets included, since Load has already merged the store
    // entries into the fresh record.
    if (it == fresh.Profiles.end() || !it->second || !(*it->second == before)) {
      const Error& modified = ErrConfigModified();
      return support::Wrap(modified, modified.Message() + "，请重新执行命令");
    }
    // On a rename the old name leaves the map here; saveLocked then sees it missing and deletes
    // its store entry.
    if (after.Name != before.Name) fresh.Profiles.erase(it);
    fresh.Profiles[after.Name] = std::make_shared<Profile>(after);
    return {};
  });
}

const Error& ErrProfileChanged() {
  static const Error err = support::NewError("配置文件中的环境已被其他进程修改或删除");
  return err;
}

Error SaveProfileToken(const Config& cfg, const Profile& profile) {
  const bool inMemory = cfg.SourcePath.empty();
  // The result is not copied back into cfg, which keeps its old digest. A later Save on a loaded
  // cfg may therefore be refused until it is loaded again.
  auto saved = Update(
      [&](Config& fresh) -> Error {
        ProfilePtr current;
        if (auto it = fresh.Profiles.find(profile.Name); it != fresh.Profiles.end()) current = it->second;
        if (!current) {
          auto mine = cfg.Profiles.find(profile.Name);
          // A profile missing from the file is added only for an in-memory configuration that
          // holds it. For a loaded one, absence means it was removed meanwhile, and adding it
          // would bring it back.
          if (!inMemory || profile.Name.empty() || mine == cfg.Profiles.end() || !mine->second) {
            return ErrProfileChanged();
          }
          // A copy, so that the token fields set below do not alter the record owned by the
          // caller's const configuration.
          current = std::make_shared<Profile>(*mine->second);
          fresh.Profiles[profile.Name] = current;
        } else if (current->BaseURL != profile.BaseURL || current->AuthMethod != profile.AuthMethod ||
                   current->Domain != profile.Domain || current->LoginID != profile.LoginID) {
          // Another login replaced the profile: this token belongs to
          // another server or user.
          return ErrProfileChanged();
        }
        // `current` points at the record inside `fresh`, so these assignments are what Update
        // saves. The other fields keep the file's values.
        current->Token = profile.Token;
        current->IssuedAt = profile.IssuedAt;
        current->ExpiresAt = profile.ExpiresAt;
        current->InitTime = profile.InitTime;
        current->UpdatedAt = profile.UpdatedAt;
        return {};
      },
      cfg.Keyring());
  if (!saved.ok()) return saved.error();
  return {};
}

Error ValidateProfileName(std::string_view name) {
  // Checked first so that the loop below decodes only complete characters.
  if (!support::IsValidUtf8(name)) {
    return support::NewError("环境名称 " + support::Quote(name) + " 不是有效的 UTF-8 文本，请换一个名称");
  }
  for (size_t i = 0; i < name.size();) {
    auto d = support::DecodeRune(name, i);
    // Covers both control ranges by code point, not by byte: a tab (0x09) and U+0085 are refused,
    // while "é" (U+00E9) passes although its UTF-8 form has bytes above 0x7f.
    if (d.rune < 0x20 || (d.rune >= 0x7f && d.rune <= 0x9f)) {
      return support::NewError("环境名称 " + support::Quote(name) + " 含有控制字符，请换一个名称");
    }
    i += d.size;
  }
  return {};
}

// ---------------------------------------------------------------------------

std::string Config::DefaultProfileName() const {
  for (const auto& [name, p] : Profiles) {
    if (p && p->IsDefault) return name;
  }
  // A null record under "default" does not count, so the search goes on to the first real profile.
  if (auto it = Profiles.find("default"); it != Profiles.end() && it->second) return "default";
  // A fixed choice (the first name) keeps the same server from run to run.
  for (const auto& [name, p] : Profiles) {
    if (p) return name;
  }
  return "default";
}

// Only an empty name falls back to the default rule; an unknown name gives nullptr. The record is
// shared, so edits through the pointer change this configuration.
ProfilePtr Config::GetProfile(std::string_view name) const {
  std::string resolved = name.empty() ? DefaultProfileName() : std::string(name);
  auto it = Profiles.find(resolved);
  if (it == Profiles.end()) return nullptr;
  return it->second;
}

// Stores a copy, so later edits to the argument have no effect here. The pointer overload shares
// the caller's record instead.
void Config::SetProfile(const Profile& profile) { SetProfile(std::make_shared<Profile>(profile)); }

void Config::SetProfile(ProfilePtr profile) {
  if (!profile) return;
  if (profile->IsDefault) {
    for (auto& [name, p] : Profiles) {
      // Compares pointers, not names, so storing a record that is already in the map does not
      // clear its own mark.
      if (p && p != profile) p->IsDefault = false;
    }
  }
  Profiles[profile->Name] = std::move(profile);
}

std::vector<std::string> Config::ProfileNamesByDomain(std::string_view domain) const {
  std::string want = support::ToLower(support::TrimSpace(domain));
  std::vector<std::string> names;
  // Without this, a blank query would match every profile that has no domain.
  if (want.empty()) return names;
  for (const auto& [name, p] : Profiles) {
    if (p && support::EqualFold(support::TrimSpace(p->Domain), want)) names.push_back(name);
  }
  return names;  // map order is byte order
}

std::chrono::seconds Config::RefreshInterval() const {
  return std::chrono::seconds(TokenRefreshInterval > 0 ? TokenRefreshInterval : kDefaultTokenRefreshIntervalSeconds);
}

// ---------------------------------------------------------------------------

namespace {

// The claims of a JWT without checking its signature; nullopt when the token
// is no JWT or its payload is no JSON object.
std::optional<support::Json> parseJWTClaims(const std::string& token) {
  auto parts = support::Split(token, ".");
  // A JWT has three dot-separated parts: header, payload and signature. Other tokens are treated
  // as opaque.
  if (parts.size() != 3) return std::nullopt;
  std::string payload = parts[1];
  std::string padded = payload;
  // JWT payloads normally come without padding. Base64 works in groups of four, so 22 characters
  // (remainder 2) get "==" and 23 (remainder 3) get "=".
  if (payload.size() % 4 == 2) padded += "==";
  if (payload.size() % 4 == 3) padded += "=";
  auto bytes = support::Base64Decode(padded, support::Base64Alphabet::UrlSafe, true);
  // Second try with the untouched payload and the last flag off, for text that the padded attempt
  // rejects.
  if (!bytes.ok()) bytes = support::Base64Decode(payload, support::Base64Alphabet::UrlSafe, false);
  if (!bytes.ok()) return std::nullopt;
  auto doc = support::ParseJson(*bytes);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// An expiresAt of 0 means that no expiry is known, which IsTokenExpired treats as a case of its
// own.
struct TokenTimes {
  int64_t issuedAt = 0;
  int64_t expiresAt = 0;
  std::string initTime;
};

TokenTimes tokenMetadata(const std::string& token, int64_t now) {
  TokenTimes t;
  // The starting value for opaque tokens and for JWTs without a usable "iat".
  t.issuedAt = now;
  auto claims = parseJWTClaims(token);
  if (!claims) return t;
  auto seconds = [&](const char* key) -> int64_t {
    auto it = claims->find(key);
    if (it == claims->end()) return 0;
    auto v = support::JsonNumber(*it);
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // numbers.
    if (!v || !(*v > 0)) return 0;
    return support::TruncToInt64(*v);
  };
  // Tested again after truncation: an "iat" of 0.5 becomes 0 and the current time is kept.
  if (int64_t iat = seconds("iat"); iat > 0) t.issuedAt = iat;
  t.expiresAt = seconds("exp");
  if (auto it = claims->find("initTime"); it != claims->end() && it->is_string()) {
    t.initTime = it->get<std::string>();
  }
  return t;
}

}  // namespace

bool Profile::IsTokenExpired(std::chrono::seconds refreshInterval) const {
  if (Token.empty()) return true;
  const auto now = std::chrono::system_clock::now();
  if (ExpiresAt > 0) {
    // A stated expiry decides alone, whatever the method or interval. The token counts as expired
    // from that very second on.
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() >= ExpiresAt;
  }
  // Without an expiry, only password profiles age out; tokens of other methods stay usable as long
  // as they are not empty.
  if (AuthMethod != kAuthPassword) return false;
  if (IssuedAt <= 0 || refreshInterval.count() <= 0) return false;
  // In floating seconds: a far-off IssuedAt must not overflow a clock duration.
  const double since = std::chrono::duration<double>(now.time_since_epoch()).count() - static_cast<double>(IssuedAt);
  // With IssuedAt 1000 and an interval of 600, the token is still good at exactly 1600 and expired
  // just after. An IssuedAt in the future gives a negative age, so it does not expire yet.
  return since > static_cast<double>(refreshInterval.count());
}

void Profile::UpdateToken(const std::string& token) {
  // Read once, so that UpdatedAt and the fallback for IssuedAt are the same instant.
  const int64_t now = nowUnix();
  TokenTimes t = tokenMetadata(token, now);
  Token = token;
  IssuedAt = t.issuedAt;
  // Overwritten even with 0, so that the previous token's expiry does not carry over to a token
  // that states none.
  ExpiresAt = t.expiresAt;
  InitTime = t.initTime;
  UpdatedAt = now;
}

// ---------------------------------------------------------------------------

namespace {
// Guards the slot below; both functions that use the slot take this mutex first. Function-local
// statics make the two usable even during the start-up of other static objects.
std::mutex& defaultKeyringMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<keyring::KeyringBackend>& defaultKeyringSlot() {
  static std::shared_ptr<keyring::KeyringBackend> slot;
  return slot;
}
}  // namespace

std::shared_ptr<keyring::KeyringBackend> DefaultKeyring() {
  std::lock_guard<std::mutex> lock(defaultKeyringMutex());
  auto& slot = defaultKeyringSlot();
  // Created on first use and kept until replaced. It receives a callable instead of a fixed path,
  // so the directory is not settled at this point.
  if (!slot) slot = std::make_shared<keyring::SystemKeyring>([] { return ConfigDir(); });
  return slot;
}

std::shared_ptr<keyring::KeyringBackend> SetDefaultKeyring(std::shared_ptr<keyring::KeyringBackend> keyring) {
  std::lock_guard<std::mutex> lock(defaultKeyringMutex());
  auto previous = std::move(defaultKeyringSlot());
  // Storing nullptr leaves the slot empty, and the next DefaultKeyring call builds a new system
  // store. Configurations already holding their own pointer are not affected.
  defaultKeyringSlot() = std::move(keyring);
  return previous;
}

}  // namespace tessvar::config
