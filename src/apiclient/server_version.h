// The server's version and licence summary, asked with the headers the
// server's own about page sends.
#pragma once

#include <string>

#include "apiclient/client.h"
#include "support/error.h"

namespace tessvar::apiclient {

// GET "/api/server-version" with "Accept", the profile's "token" (not for
// personal access tokens), the "Referer" of the licence page and the context
// headers. A failed context look-up only leaves those headers out.
support::Result<std::string> GetServerVersion(Client& c);

// "x-dom-id" and "user-id" (Base64 of the domain and the user): from the
// profile when it names either, otherwise from the signed-in user's profile.
// The map may be empty.
support::Result<HeaderMap> metricAttributionContextHeaders(Client& c);

}  // namespace tessvar::apiclient
