/*
 * Brackets a callback with the lock; if acquiring fails, the callback never runs.
 */
#include "commands/auth/refresh_lock.h"

#include "tokenmanager/manager.h"

namespace tessvar::commands::auth {

support::Error withOIDCRefreshLock(const support::Context& ctx, const std::function<support::Error()>& fn) {
  auto release = tokenmanager::DefaultRefreshLock()->Acquire(ctx);
  if (!release.ok()) return support::WrapPrefix(release.error(), "等待 OIDC 凭据变更锁失败");
  support::Error err = fn();
  support::Error releaseErr = (*release)();
  // The callback's error wins; a release failure is reported only after success.
  if (err) return err;
  if (releaseErr) return support::WrapPrefix(releaseErr, "释放 OIDC 凭据变更锁失败");
  return {};
}

}  // namespace tessvar::commands::auth
