// The operating system's credential store, behind a small interface: a text
// value kept per (service, account).
//
// On Linux the store is the Secret Service (gnome-keyring, KWallet ...) when
// one answers on the session bus; without one, values go to a private
// "credentials.json" in the configuration directory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "support/error.h"

namespace tessvar::keyring {

// The not-found error of every backend here, recognised by identity.
const support::Error& ErrKeyringNotFound();

class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;
  // Removes the entry; ErrKeyringNotFound() when there is none.
  virtual support::Error Delete(const std::string& service, const std::string& account) = 0;
  // The entry's value; ErrKeyringNotFound() when there is none.
  virtual support::Result<std::string> Get(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry.
  virtual support::Error Set(const std::string& service, const std::string& account, const std::string& value) = 0;
};

// Entries in memory only, for tests. Safe to share between threads.
class MemoryKeyring : public KeyringBackend {
 public:
  support::Error Delete(const std::string& service, const std::string& account) override;
  support::Result<std::string> Get(const std::string& service, const std::string& account) override;
  support::Error Set(const std::string& service, const std::string& account, const std::string& value) override;

  // All entries, keyed by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> Entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Entries in "credentials.json" inside the directory that `dir` gives at each
// call (created with mode 0700 when missing). The file is private (0600),
// replaced atomically, and every change is a read-modify-write under the lock
// file ".credentials.lock" beside it, so several processes may share it. When
// a write creates the file, one line on `notices` says where secrets now go.
class FileKeyring : public KeyringBackend {
 public:
  explicit FileKeyring(std::function<std::string()> dir, std::ostream* notices = nullptr);

  support::Error Delete(const std::string& service, const std::string& account) override;
  support::Result<std::string> Get(const std::string& service, const std::string& account) override;
  support::Error Set(const std::string& service, const std::string& account, const std::string& value) override;

  // The store's current path.
  std::string Path() const;

 private:
  std::function<std::string()> dir_;
  std::ostream* notices_;
};

// The functions of libsecret (and the GIO calls of the probe), loaded at run
// time on first use of the Secret Service: commands that never reach the
// credential store do not pay for loading that stack at start-up, and a
// machine without libsecret simply has no Secret Service.
struct SecretServiceLibrary;

// The system's libsecret ("libsecret-1.so.0"), opened on the first call and
// kept for the life of the process; nullptr when it cannot be loaded.
const SecretServiceLibrary* SystemSecretServiceLibrary();

// Opens the library `soname` and resolves every function the backend calls;
// an error naming the library, or the first function it lacks, otherwise.
support::Result<std::shared_ptr<const SecretServiceLibrary>> OpenSecretServiceLibrary(const std::string& soname);

// The Secret Service over the session D-Bus (libsecret). Entries carry the
// attributes "service" and "account" under the schema "org.tessvar.Credential".
// Without the library every operation fails with an error.
class SecretServiceKeyring : public KeyringBackend {
 public:
  SecretServiceKeyring();
  explicit SecretServiceKeyring(const SecretServiceLibrary* library);

  support::Error Delete(const std::string& service, const std::string& account) override;
  support::Result<std::string> Get(const std::string& service, const std::string& account) override;
  support::Error Set(const std::string& service, const std::string& account, const std::string& value) override;

 private:
  const SecretServiceLibrary* lib_;
};

// Whether a Secret Service answers on the session bus. Never blocks for
// long: without DBUS_SESSION_BUS_ADDRESS it answers false at once (without
// loading libsecret), otherwise every D-Bus step is bounded by a short
// time-out. Without the library (nullptr, or the system's missing) it is
// false.
bool SecretServiceAvailable();
bool SecretServiceAvailable(const SecretServiceLibrary* library);

// The credential store of this machine: the Secret Service when one answers
// (probed once, on first use), else a FileKeyring in `fileStoreDir()` that
// reports its first write on standard error.
class SystemKeyring : public KeyringBackend {
 public:
  explicit SystemKeyring(std::function<std::string()> fileStoreDir);
  // As above, with the Secret Service library taken from `library` (called
  // once, on first use) in place of the system's.
  SystemKeyring(std::function<std::string()> fileStoreDir, std::function<const SecretServiceLibrary*()> library);

  support::Error Delete(const std::string& service, const std::string& account) override;
  support::Result<std::string> Get(const std::string& service, const std::string& account) override;
  support::Error Set(const std::string& service, const std::string& account, const std::string& value) override;

 private:
  KeyringBackend& backend();

  std::function<std::string()> fileStoreDir_;
  std::function<const SecretServiceLibrary*()> library_;
  std::once_flag once_;
  std::unique_ptr<KeyringBackend> backend_;
};

}  // namespace tessvar::keyring
