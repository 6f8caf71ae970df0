// The client's internal steps the package's tests drive directly: the
// re-login after a rejected token and the token refresh from an answer.
// Not for other packages.
#pragma once

#include <string>

#include "apiclient/client.h"

namespace tessvar::apiclient {

struct ClientInternal {
  static support::Error tryRelogin(Client& c, const std::string& staleToken) { return c.tryRelogin(staleToken); }
  static void refreshTokenFromResponse(Client& c, const http::Response& resp, const std::string& requestUIDToken) {
    c.refreshTokenFromResponse(resp, requestUIDToken, resp.url);
  }
};

}  // namespace tessvar::apiclient
