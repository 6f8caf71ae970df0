/*
 * Keeps text values in one JSON file and reads it afresh on each operation, so nothing is cached
 * between calls. Get looks straight into what readStore returns, while Set and Delete hand a small
 * edit to modifyStore, which rereads the file under the lock before applying it. Lookups and
 * string conversions rely on readStore having checked the shape of the whole document.
 */
#include <fmt/format.h>

#include <iostream>
#include <utility>

#include "keyring/dirs.h"
#include "keyring/keyring.h"
#include "support/compiler.h"
#include "support/files.h"
#include "support/json.h"
#include "support/outfile.h"

namespace tessvar::keyring {
namespace {

constexpr const char* kFileName = "credentials.json";
constexpr const char* kLockName = ".credentials.lock";

struct Loaded {
  support::Json doc = support::Json::object();  // service -> account -> value
  bool exists = false;
};

// A missing file counts as an empty store with exists false, so a first Set can start from it.
// Malformed content is an error instead, which keeps the next change from overwriting it.
support::Result<Loaded> readStore(const std::string& path) {
  auto data = support::ReadFile(path);
  if (!data.ok()) {
    if (support::IsNotExist(data.error())) return Loaded{};
    return support::WrapPrefix(data.error(), "读取凭据文件失败");
  }
  auto doc = support::ParseJson(*data);
  if (!doc.ok()) {
    return support::WrapPrefix(doc.error(), fmt::format("解析凭据文件 {} 失败", path));
  }
  // The inner break leaves only the inner loop, but nothing sets wellFormed back to true, so {"a":
  // {"b": 1}} is refused.
  bool wellFormed = doc->is_object();
  if (wellFormed) {
    for (const auto& [service, accounts] : doc->items()) {
      if (!accounts.is_object()) {
        wellFormed = false;
        break;
      }
      for (const auto& [account, value] : accounts.items()) {
        if (!value.is_string()) {
          wellFormed = false;
          break;
        }
      }
    }
  }
  if (!wellFormed) {
    return support::NewError(fmt::format("解析凭据文件 {} 失败: 内容不是预期的 JSON 对象", path));
  }
  return Loaded{std::move(*doc), true};
}

}  // namespace

FileKeyring::FileKeyring(std::function<std::string()> dir, std::ostream* notices)
    : dir_(std::move(dir)), notices_(notices) {}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string FileKeyring::Path() const {
  std::string dir = dir_();
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  return dir + kFileName;
}
TESSVAR_GCC12_STRING_BOUNDS_END

support::Result<std::string> FileKeyring::Get(const std::string& service, const std::string& account) {
  // Writers replace the file in one step, so a read needs no lock.
  auto store = readStore(Path());
  if (!store.ok()) return store.error();
  const auto& doc = store->doc;
  auto s = doc.find(service);
  if (s == doc.end()) return ErrKeyringNotFound();
  auto a = s->find(account);
  if (a == s->end()) return ErrKeyringNotFound();
  return a->get<std::string>();
}

namespace {

// Read-modify-write of the store under its lock. `change` edits the document
// and returns false when nothing changed (and so nothing is written), or an
// error.
support::Error modifyStore(const std::string& dir, const std::string& path, std::ostream* notices,
                           const std::function<support::Result<bool>(support::Json&)>& change) {
  if (auto err = MakeDirAll(dir, 0700)) {
    return support::WrapPrefix(err, "创建凭据目录失败");
  }
  // The lock comes after the directory that holds it and before the read: two writers that both
  // read first would each write back a document without the other's entry.
  auto lock = support::FileLock::Acquire(dir + "/" + kLockName);
  if (!lock.ok()) return support::WrapPrefix(lock.error(), "锁定凭据文件失败");
  auto store = readStore(path);
  if (!store.ok()) return store.error();
  auto changed = change(store->doc);
  if (!changed.ok()) return changed.error();
  if (!*changed) return {};
  if (auto err = support::WriteFileAtomic(path, support::WriteJsonIndent(store->doc), 0600, ".credentials-", ".tmp")) {
    return support::WrapPrefix(err, "写入凭据文件失败");
  }
  // exists dates from the read under the lock, so only the write that made the file prints the
  // notice.
  if (!store->exists && notices != nullptr) {
    *notices << "💡 提示: 未检测到系统钥匙串服务（Secret Service），凭据已保存到 " << path << "（仅当前用户可读写）"
             << std::endl;
  }
  return {};
}

}  // namespace

support::Error FileKeyring::Set(const std::string& service, const std::string& account, const std::string& value) {
  std::string path = Path();
  // Cut from the path already computed, since a second call of dir_ might answer differently. The
  // file name has 16 characters, so "/x/credentials.json" (19) keeps 19 - 16 - 1 = 2, "/x"; for
  // the root directory the result is empty, which MakeDirAll accepts.
  std::string dir = path.substr(0, path.size() - std::string_view(kFileName).size() - 1);
  return modifyStore(dir, path, notices_, [&](support::Json& doc) -> support::Result<bool> {
    // A new service starts as JSON null and must become an object before the lookup.
    auto& accounts = doc[service];
    if (!accounts.is_object()) accounts = support::Json::object();
    auto it = accounts.find(account);
    if (it != accounts.end() && it->get<std::string>() == value) return false;
    accounts[account] = value;
    return true;
  });
}

support::Error FileKeyring::Delete(const std::string& service, const std::string& account) {
  std::string path = Path();
  std::string dir = path.substr(0, path.size() - std::string_view(kFileName).size() - 1);
  // Deleting from a store that does not exist creates nothing.
  auto current = readStore(path);
  if (!current.ok()) return current.error();
  if (!current->exists) return ErrKeyringNotFound();
  // modifyStore succeeds whether or not it wrote, so found carries the outcome out; another
  // process may have removed the entry since the first read.
  bool found = false;
  auto err = modifyStore(dir, path, nullptr, [&](support::Json& doc) -> support::Result<bool> {
    auto s = doc.find(service);
    if (s == doc.end() || s->erase(account) == 0) return false;
    found = true;
    if (s->empty()) doc.erase(s);
    return true;
  });
  if (err) return err;
  if (!found) return ErrKeyringNotFound();
  return {};
}

}  // namespace tessvar::keyring
