/*
 * Serialises token refreshes between processes by polling for a lock on a file until it is free or
 * the caller's context ends. A successful acquire hands back a release function that owns the lock
 * object, so that object lives as long as a copy of the function does.
 */
#include <memory>

#include "keyring/dirs.h"
#include "support/files.h"
#include "support/paths.h"
#include "tokenmanager/manager.h"

namespace tessvar::tokenmanager {

namespace {
constexpr auto kRetryInterval = std::chrono::milliseconds(25);
}  // namespace

support::Result<ReleaseFunc> FileLock::Acquire(const support::Context& ctx) {
  if (Path.empty()) return support::NewError("OIDC Token 刷新锁路径为空");
  if (auto err = keyring::MakeDirAll(support::PathFolder(Path), 0700)) {
    return support::WrapPrefix(err, "创建 OIDC Token 刷新锁目录失败");
  }
  // A context that has already ended still gets one attempt.
  while (true) {
    auto lock = support::FileLock::TryAcquire(Path);
    if (lock.ok()) {
      // A std::function must be copyable, so the lock and its once flag sit behind shared
      // pointers; copies then release the same lock a single time.
      auto held = std::make_shared<support::FileLock>(std::move(*lock));
      auto once = std::make_shared<std::once_flag>();
      auto result = std::make_shared<support::Error>();
      return ReleaseFunc([held, once, result]() {
        std::call_once(*once, [&] { held->Release(); });
        return *result;
      });
    }
    const support::Error err = lock.error();
    // Being busy is the one failure worth retrying; other errors end the wait at once.
    if (!support::Is(err, support::ErrLockBusy())) {
      const auto* fe = support::As<support::FileError>(err);
      if (fe != nullptr && fe->op() == "open") return support::WrapPrefix(err, "打开 OIDC Token 刷新锁失败");
      return support::WrapPrefix(err, "获取 OIDC Token 刷新锁失败");
    }
    // Held elsewhere: try again shortly, unless the context ends first.
    if (ctx.WaitFor(kRetryInterval)) return ctx.Err();
  }
}

std::shared_ptr<FileLock> DefaultRefreshLock() {
  return std::make_shared<FileLock>(config::ConfigDir() + "/.oidc-refresh.lock");
}

}  // namespace tessvar::tokenmanager
