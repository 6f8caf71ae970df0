/*
 * Defines the shared not-found error and a map-backed store whose operations each hold the one
 * mutex from start to end.
 */
#include "keyring/keyring.h"

namespace tessvar::keyring {

const support::Error& ErrKeyringNotFound() {
  // Built once, on first use; returning the same object each time is what makes comparison by
  // identity work.
  static const support::Error err = support::NewError("secret not found in keyring");
  return err;
}

support::Error MemoryKeyring::Delete(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.erase({service, account}) == 0) return ErrKeyringNotFound();
  return {};
}

support::Result<std::string> MemoryKeyring::Get(const std::string& service, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return ErrKeyringNotFound();
  return it->second;
}

support::Error MemoryKeyring::Set(const std::string& service, const std::string& account, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_[{service, account}] = value;
  return {};
}

std::map<std::pair<std::string, std::string>, std::string> MemoryKeyring::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The copy is made before the lock is released, so callers can walk it freely.
  return entries_;
}

}  // namespace tessvar::keyring
