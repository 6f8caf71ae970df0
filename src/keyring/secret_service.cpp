// The Secret Service backend (libsecret) and the probe that decides whether
// one is reachable. libsecret, and the GIO/GLib stack under it, is opened
// with dlopen on first use; its headers give only types and signatures, so
// nothing here links against it.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "keyring/keyring.h"
#include "support/dynlib.h"

namespace tessvar::keyring {

// Table of the functions called through dlsym. Taking each type from the header's declaration
// keeps calls type-checked without linking. OpenSecretServiceLibrary hands out a table only when
// every pointer is filled, so users test the table pointer and not the single fields.
struct SecretServiceLibrary {
  decltype(&::secret_password_lookup_binary_sync) passwordLookupBinarySync = nullptr;
  decltype(&::secret_password_store_binary_sync) passwordStoreBinarySync = nullptr;
  decltype(&::secret_password_clear_sync) passwordClearSync = nullptr;
  decltype(&::secret_value_new) valueNew = nullptr;
  decltype(&::secret_value_get) valueGet = nullptr;
  decltype(&::secret_value_unref) valueUnref = nullptr;
  decltype(&::g_error_free) errorFree = nullptr;
  decltype(&::g_object_unref) objectUnref = nullptr;
  decltype(&::g_cancellable_new) cancellableNew = nullptr;
  decltype(&::g_cancellable_cancel) cancellableCancel = nullptr;
  decltype(&::g_dbus_connection_new_for_address_sync) dbusConnectionNewForAddressSync = nullptr;
  decltype(&::g_dbus_connection_call_sync) dbusConnectionCallSync = nullptr;
  decltype(&::g_dbus_connection_close_sync) dbusConnectionCloseSync = nullptr;
  decltype(&::g_variant_new) variantNew = nullptr;
  decltype(&::g_variant_unref) variantUnref = nullptr;
  // The library stays loaded for the life of the process: GLib registers
  // types and threads that cannot be torn down, so it is never closed.
  void* handle = nullptr;
};

namespace {

constexpr const char* kSecretServiceSoname = "libsecret-1.so.0";

// Looks up one function and casts it to the type of the field it fills. On failure the field stays
// null, and missing keeps the first name only: if secret_value_get and g_variant_new are both
// absent, it holds "secret_value_get".
template <typename Fn>
bool resolveSecretSymbol(void* handle, const char* name, Fn& fn, std::string& missing) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  fn = reinterpret_cast<Fn>(sym);
  return true;
}

// Static because libsecret is given a pointer to it. The two attribute names must match those
// passed in Get, Set and Delete; the row with a null name ends the list, and the zero and null
// values after it fill reserved fields.
const SecretSchema* schema() {
  static const SecretSchema s = {"org.tessvar.Credential",
                                 // Entries match on their attributes alone, so values stored by other
                                 // tools (secret-tool) under the same service and account are found too.
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of err: the message is copied before the error is freed, so callers must not
// touch err afterwards. A null err is allowed and reads "unknown error", which covers a store call
// that returns false without setting one.
support::Error fromGError(const SecretServiceLibrary& lib, GError* err, const char* what) {
  std::string msg =
      std::string(what) + ": " + (err != nullptr && err->message != nullptr ? err->message : "unknown error");
  if (err != nullptr) lib.errorFree(err);
  return support::NewError(msg);
}

// A separate error from ErrKeyringNotFound(), so a machine without the library is not mistaken for
// one without the entry.
support::Error secretLibraryMissing(const char* what) {
  return support::NewError(std::string(what) + ": libsecret 不可用");
}

// A variable that is set but empty counts as unset.
bool sessionBusAddressSet() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// How long the probe waits for the bus and for the service's answer.
constexpr int kProbeTimeoutMs = 1500;

}  // namespace

support::Result<std::shared_ptr<const SecretServiceLibrary>> OpenSecretServiceLibrary(const std::string& soname) {
  auto opened = support::OpenSharedLibrary(soname);
  if (!opened.ok()) return opened.error();
  void* handle = *opened;
  auto lib = std::make_shared<SecretServiceLibrary>();
  lib->handle = handle;
  std::string missing;
  // The results are joined with &= and not &&, so each lookup runs even after a failure. The GLib
  // and GIO functions resolve through the same handle because dlsym also searches the libraries
  // that libsecret depends on.
  bool ok = resolveSecretSymbol(handle, "secret_password_lookup_binary_sync", lib->passwordLookupBinarySync, missing);
  ok &= resolveSecretSymbol(handle, "secret_password_store_binary_sync", lib->passwordStoreBinarySync, missing);
  ok &= resolveSecretSymbol(handle, "secret_password_clear_sync", lib->passwordClearSync, missing);
  ok &= resolveSecretSymbol(handle, "secret_value_new", lib->valueNew, missing);
  ok &= resolveSecretSymbol(handle, "secret_value_get", lib->valueGet, missing);
  ok &= resolveSecretSymbol(handle, "secret_value_unref", lib->valueUnref, missing);
  ok &= resolveSecretSymbol(handle, "g_error_free", lib->errorFree, missing);
  ok &= resolveSecretSymbol(handle, "g_object_unref", lib->objectUnref, missing);
  ok &= resolveSecretSymbol(handle, "g_cancellable_new", lib->cancellableNew, missing);
  ok &= resolveSecretSymbol(handle, "g_cancellable_cancel", lib->cancellableCancel, missing);
  ok &= resolveSecretSymbol(handle, "g_dbus_connection_new_for_address_sync", lib->dbusConnectionNewForAddressSync,
                            missing);
  ok &= resolveSecretSymbol(handle, "g_dbus_connection_call_sync", lib->dbusConnectionCallSync, missing);
  ok &= resolveSecretSymbol(handle, "g_dbus_connection_close_sync", lib->dbusConnectionCloseSync, missing);
  ok &= resolveSecretSymbol(handle, "g_variant_new", lib->variantNew, missing);
  ok &= resolveSecretSymbol(handle, "g_variant_unref", lib->variantUnref, missing);
  if (!ok) {
    // Nothing of an unusable library is kept: it ran only its initialisers.
    ::dlclose(handle);
    return support::NewError(soname + " 缺少函数 " + missing);
  }
  return std::shared_ptr<const SecretServiceLibrary>(std::move(lib));
}

const SecretServiceLibrary* SystemSecretServiceLibrary() {
  // Loaded once per process, whoever asks first; a failed load is final too.
  static const std::shared_ptr<const SecretServiceLibrary> system = [] {
    // The reason for a failed load is dropped here; callers see only nullptr.
    auto lib = OpenSecretServiceLibrary(kSecretServiceSoname);
    return lib.ok() ? *lib : nullptr;
  }();
  return system.get();
}

SecretServiceKeyring::SecretServiceKeyring() : lib_(SystemSecretServiceLibrary()) {}

// The table is borrowed, not owned, so it must outlive this object. A null table is accepted and
// makes each operation return an error.
SecretServiceKeyring::SecretServiceKeyring(const SecretServiceLibrary* library) : lib_(library) {}

support::Result<std::string> SecretServiceKeyring::Get(const std::string& service, const std::string& account) {
  if (lib_ == nullptr) return secretLibraryMissing("Secret Service 读取失败");
  GError* err = nullptr;
  // The attributes go as name and value pairs closed by a null pointer, without which the variadic
  // call would read past its arguments. The binary variant reports a length, so a value may hold
  // NUL bytes.
  SecretValue* value = lib_->passwordLookupBinarySync(schema(), nullptr, &err, "service", service.c_str(), "account",
                                                      account.c_str(), nullptr);
  // The error is tested before the value, because a null value without an error means that no
  // entry matched.
  if (err != nullptr) {
    if (value != nullptr) lib_->valueUnref(value);
    return fromGError(*lib_, err, "Secret Service 读取失败");
  }
  if (value == nullptr) return ErrKeyringNotFound();
  gsize len = 0;
  const gchar* data = lib_->valueGet(value, &len);
  // The bytes belong to value, so they are copied before the unref below.
  std::string out(data != nullptr ? data : "", data != nullptr ? len : 0);
  lib_->valueUnref(value);
  return out;
}

support::Error SecretServiceKeyring::Set(const std::string& service, const std::string& account,
                                         const std::string& value) {
  if (lib_ == nullptr) return secretLibraryMissing("Secret Service 写入失败");
  // The explicit length stores the value whole even when it holds NUL bytes. The reference made
  // here is dropped after the store call, whether that succeeded or not.
  SecretValue* secret = lib_->valueNew(value.data(), static_cast<gssize>(value.size()), "text/plain");
  // Only a name for people to read in a keyring manager, such as "mail:bob" for service "mail" and
  // account "bob"; lookups go by the attributes.
  std::string label = service + ":" + account;
  GError* err = nullptr;
  gboolean ok = lib_->passwordStoreBinarySync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &err,
                                              "service", service.c_str(), "account", account.c_str(), nullptr);
  lib_->valueUnref(secret);
  if (err != nullptr || !ok) return fromGError(*lib_, err, "Secret Service 写入失败");
  return {};
}

support::Error SecretServiceKeyring::Delete(const std::string& service, const std::string& account) {
  if (lib_ == nullptr) return secretLibraryMissing("Secret Service 删除失败");
  GError* err = nullptr;
  gboolean removed =
      lib_->passwordClearSync(schema(), nullptr, &err, "service", service.c_str(), "account", account.c_str(), nullptr);
  // A false result has two meanings: with an error the call failed, without one nothing matched.
  // The error must therefore be tested first.
  if (err != nullptr) return fromGError(*lib_, err, "Secret Service 删除失败");
  if (!removed) return ErrKeyringNotFound();
  return {};
}

bool SecretServiceAvailable() {
  // Without a session bus there is nothing to ask, and no need to load the
  // library at all.
  if (!sessionBusAddressSet()) return false;
  return SecretServiceAvailable(SystemSecretServiceLibrary());
}

// Connects to the session bus and reads one property of the service; any failure on the way gives
// false. One cancellable covers both steps and is cancelled by a watchdog thread after 2 * 1500 =
// 3000 ms. If connecting takes 2000 ms, the property read has about 1000 ms left, not its own
// 1500.
bool SecretServiceAvailable(const SecretServiceLibrary* library) {
  if (!sessionBusAddressSet() || library == nullptr) return false;
  const SecretServiceLibrary& lib = *library;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");

  // Connecting may stall on a dead peer; a watchdog cancels it.
  GCancellable* cancel = lib.cancellableNew();
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate handles spurious wake-ups and also a probe that ends before this thread starts
    // waiting: finished is then already true and the wait returns at once.
    if (!cv.wait_for(lock, std::chrono::milliseconds(2 * kProbeTimeoutMs), [&] { return finished; })) {
      lib.cancellableCancel(cancel);
    }
  });

  bool available = false;
  GError* err = nullptr;
  // Opens a private connection rather than the process-wide shared one, so closing it below
  // disturbs no other user of the bus. The message-bus flag makes GIO register with the bus
  // daemon, which must happen before other calls are accepted.
  GDBusConnection* conn = lib.dbusConnectionNewForAddressSync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &err);
  if (conn != nullptr) {
    // Any Secret Service implementation answers this property read; a name
    // that nobody owns or can start fails at once.
    GVariant* reply = lib.dbusConnectionCallSync(
        conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        lib.variantNew("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kProbeTimeoutMs, cancel, &err);
    // The content of the reply is not looked at, so a service without any collections counts as
    // available too. The argument built by variantNew needs no unref, as the call consumes its
    // floating reference.
    if (reply != nullptr) {
      available = true;
      lib.variantUnref(reply);
    }
    // No cancellable is passed, since the shared one may already be cancelled and would then stop
    // the close.
    lib.dbusConnectionCloseSync(conn, nullptr, nullptr);
    lib.objectUnref(conn);
  }
  // One err serves both calls: the second runs only after the first succeeded, so it is still null
  // at that point, as GLib requires.
  if (err != nullptr) lib.errorFree(err);

  {
    // Set under the mutex so that the watchdog either sees the flag in its predicate or is already
    // waiting when the notification comes.
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
  }
  cv.notify_all();
  // The watchdog holds references to cancel and to the locals above, so it must end before cancel
  // is released and before this function returns.
  watchdog.join();
  lib.objectUnref(cancel);
  return available;
}

SystemKeyring::SystemKeyring(std::function<std::string()> fileStoreDir)
    : SystemKeyring(std::move(fileStoreDir), SystemSecretServiceLibrary) {}

// Only stores the two functions; the bus and the library are left alone until the first operation.
SystemKeyring::SystemKeyring(std::function<std::string()> fileStoreDir,
                             std::function<const SecretServiceLibrary*()> library)
    : fileStoreDir_(std::move(fileStoreDir)), library_(std::move(library)) {}

// Picks the backend once, and threads that arrive meanwhile wait for the choice. It then stays for
// the life of this object: if the Secret Service fails later, its errors go to the caller and
// nothing falls over to the file.
KeyringBackend& SystemKeyring::backend() {
  std::call_once(once_, [this] {
    // Without a bus address library_ is not called at all, and the null table leads to the file
    // store.
    const SecretServiceLibrary* lib = sessionBusAddressSet() ? library_() : nullptr;
    if (SecretServiceAvailable(lib)) {
      backend_ = std::make_unique<SecretServiceKeyring>(lib);
    } else {
      backend_ = std::make_unique<FileKeyring>(fileStoreDir_, &std::cerr);
    }
  });
  return *backend_;
}

support::Error SystemKeyring::Delete(const std::string& service, const std::string& account) {
  return backend().Delete(service, account);
}

support::Result<std::string> SystemKeyring::Get(const std::string& service, const std::string& account) {
  return backend().Get(service, account);
}

support::Error SystemKeyring::Set(const std::string& service, const std::string& account, const std::string& value) {
  return backend().Set(service, account, value);
}

}  // namespace tessvar::keyring
