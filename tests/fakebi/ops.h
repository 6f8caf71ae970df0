// Operations routes on a fake server: the task queries and the
// request-forwarding gateway routes.
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// Whether a request may be answered; empty lets every request in. Refused
// requests get the server's 401 error body.
using Authorizer = std::function<bool(const Request&)>;

// `handler` behind `authorize`: refused requests get the 401 error body.
Handler Guarded(const Authorizer& authorize, Handler handler);

// Installs the task routes on `server`:
//   GET  /api/task/running
//   POST /api/task/orvelle/history/details
//   GET  /api/task/{taskId}
//   GET  /api/task/orvelle/{taskId}/detail
// Each answers a small fixed set of task records under "response" and, under
// "request", what it was asked: "method", "target" (path and query as sent)
// and "body" (the request body as text).
void AddTaskFixtures(Server& server, const Authorizer& authorize = {});

// The route codes the gateway fixture knows, and what they answer:
//   echo     200, a JSON object describing the request ("method", "target",
//            "body" and the context headers "x-dom-id" and "user-id")
//   wrapped  200, a JSON string whose content is a JSON object
//   text     200, a plain-text body
//   broken   500, a JSON error body
//   renew         200, the echo object, with kGatewayRouteToken in "X-Auth-Token"
//   renew-cookie  200, the echo object, with kGatewayRouteToken in a "uIdToken"
//                 cookie (a service behind the route choosing the session)
// Any other code answers 404 with a JSON error body.
inline constexpr const char* kGatewayTextBody = "pong from the route";
inline constexpr const char* kGatewayRouteToken = "token-of-the-route";
inline constexpr const char* kGatewayBrokenBody = R"({"error":{"message":"upstream failed","status":502}})";

// Installs GET and POST /api/gateway/routes/{routeCode} and
// /api/gateway/routes/{routeCode}/** on `server`. Every answer carries the
// headers "Set-Cookie", "Authorization" and a lower-case "x-route-trace";
// answers outside 2xx also carry "X-Auth-Token" (on a 2xx answer the client
// would take it for a renewed session token).
void AddGatewayFixtures(Server& server, const Authorizer& authorize = {});

}  // namespace tessvar::fakebi
