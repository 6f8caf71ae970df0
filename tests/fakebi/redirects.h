// Redirects to another origin, as a hostile or misconfigured BI server might
// send them: a route that answers with a 30x to a second fake server on
// another port, and that second server, which answers everything like a BI
// server would but hands out tokens of its own and records what it got.
#pragma once

#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// The token the foreign server hands out, in "X-Auth-Token", in a
// "uIdToken" cookie and in its sign-in reply.
inline constexpr const char* kForeignToken = "tok-from-other";

// Makes `server` answer `method pathTemplate` with `status` (301, 302, 303,
// 307 or 308) and a Location of `targetBase` followed by the request's own
// target (path and query).
void AddRedirect(Server& server, const std::string& method, const std::string& pathTemplate, int status,
                 const std::string& targetBase);

// Installs on `other` an answer to every GET and POST: 200 with a card-like
// JSON body {"response":{...}} and the foreign token in "X-Auth-Token" and a
// "uIdToken" cookie; the sign-in path answers {"uIdToken": <token>} too.
// What reached it is in other.Requests().
void AddForeignOriginFixtures(Server& other);

}  // namespace tessvar::fakebi
