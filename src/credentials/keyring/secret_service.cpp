// The Secret Service backend (libsecret) and the probe that decides whether
// one is reachable.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "credentials/keyring/keyring.h"

namespace tessvar::credentials {
namespace {

// One static schema serves lookup, store and clear, so they agree on the attribute names. The
// variadic attribute lists passed with it must use these names with string values and end with
// nullptr.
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

// Takes over the error: the message is copied first, then the GError is freed, so callers must not
// touch it afterwards. A null error is accepted and reads as "unknown error".
support::Error fromGError(GError* err, const char* what) {
  std::string msg =
      std::string(what) + ": " + (err != nullptr && err->message != nullptr ? err->message : "unknown error");
  if (err != nullptr) g_error_free(err);
  return support::NewError(msg);
}

// How long the probe waits for the bus and for the service's answer.
constexpr int kProbeTimeoutMs = 1500;

}  // namespace

// Looks the entry up in its binary form, which carries an explicit length. A null value alone does
// not mean failure: only when err is unset does it mean that no entry matches, so err is tested
// first.
support::Result<std::string> SecretServiceKeyring::Get(const std::string& service, const std::string& account) {
  GError* err = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err, "service", service.c_str(),
                                                          "account", account.c_str(), nullptr);
  if (err != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return fromGError(err, "Secret Service 读取失败");
  }
  if (value == nullptr) return ErrKeyringNotFound();
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  // Copies by length, so embedded NUL bytes survive, and before the unref below, which may free
  // the buffer that data points into. Null data gives an empty string.
  std::string out(data != nullptr ? data : "", data != nullptr ? len : 0);
  secret_value_unref(value);
  return out;
}

// Stores the value under the two attributes; an item already there with the same attributes is
// updated. The label is only for display: service "tessvar" with account "a" shows as "tessvar:a".
support::Error SecretServiceKeyring::Set(const std::string& service, const std::string& account,
                                         const std::string& value) {
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = service + ":" + account;
  GError* err = nullptr;
  gboolean ok =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &err,
                                        "service", service.c_str(), "account", account.c_str(), nullptr);
  secret_value_unref(secret);
  // A false result without an error also counts as failure, which is the case where fromGError
  // receives null.
  if (err != nullptr || !ok) return fromGError(err, "Secret Service 写入失败");
  return {};
}

// Clearing reports false without an error when nothing matched; that becomes ErrKeyringNotFound,
// which callers can tell from a real failure.
support::Error SecretServiceKeyring::Delete(const std::string& service, const std::string& account) {
  GError* err = nullptr;
  gboolean removed = secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
  if (err != nullptr) return fromGError(err, "Secret Service 删除失败");
  if (!removed) return ErrKeyringNotFound();
  return {};
}

// Opens a private bus connection, reads one property and reports whether a reply came. Any error,
// including a timeout, gives false. The call blocks its caller, and the watchdog thread bounds
// connecting and reading together.
bool SecretServiceAvailable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;

  // Connecting may stall on a dead peer; a watchdog cancels it.
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    // Cancels after 2 * 1500 = 3000 ms unless finished is set sooner. The predicate covers both a
    // spurious wakeup and a notification sent before this wait began.
    if (!cv.wait_for(lock, std::chrono::milliseconds(2 * kProbeTimeoutMs), [&] { return finished; })) {
      g_cancellable_cancel(cancel);
    }
  });

  bool available = false;
  GError* err = nullptr;
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &err);
  // A non-null connection means err is still null, so the same variable can be passed to the
  // property read.
  if (conn != nullptr) {
    // Any Secret Service implementation answers this property read; a name
    // that nobody owns or can start fails at once.
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Service", "Collections"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kProbeTimeoutMs, cancel, &err);
    if (reply != nullptr) {
      available = true;
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  if (err != nullptr) g_error_free(err);

  {
    // The flag changes under the mutex so that the watchdog cannot miss it between testing the
    // predicate and going to sleep.
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
  }
  cv.notify_all();
  // The watchdog uses mu, cv, finished and cancel by reference, so it must have ended before
  // cancel is released and the locals go out of scope.
  watchdog.join();
  g_object_unref(cancel);
  return available;
}

// Only keeps the directory callback; the bus is not probed until a backend is first needed.
SystemKeyring::SystemKeyring(std::function<std::string()> fileStoreDir) : fileStoreDir_(std::move(fileStoreDir)) {}

// Probes on first use and keeps that choice for the life of the object, so entries do not move
// between two stores midway. Concurrent first callers wait for the one probe, and a service that
// starts later is not picked up.
KeyringBackend& SystemKeyring::backend() {
  std::call_once(once_, [this] {
    if (SecretServiceAvailable()) {
      backend_ = std::make_unique<SecretServiceKeyring>();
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

}  // namespace tessvar::credentials
