// The cross-process lock under which login and profile commands change
// OIDC credentials, so that a token refresh in another process never sees
// them half-changed.
#pragma once

#include <functional>

#include "support/context.h"
#include "support/error.h"

namespace tessvar::commands::auth {

// Runs `fn` while holding the OIDC refresh lock of the configuration
// directory. Returns fn's error, or the lock's own error.
support::Error withOIDCRefreshLock(const support::Context& ctx, const std::function<support::Error()>& fn);

}  // namespace tessvar::commands::auth
