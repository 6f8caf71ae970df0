/*
 * Answers task and gateway requests with canned data, in most cases echoing the request so that a
 * test can see what reached the server. Task answers put the data under "response" and the echo
 * beside it under "request"; gateway answers are chosen by the route code and then given a common
 * set of headers. Guarded wraps the handlers of both groups and is shared with the navigation
 * fixtures.
 */
#include "fakebi/ops.h"

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

namespace {

using json = nlohmann::json;

json requestEcho(const Request& r) { return json{{"method", r.method}, {"target", r.target}, {"body", r.body}}; }

Response withEcho(json response, const Request& r) {
  return JSON(json{{"response", std::move(response)}, {"request", requestEcho(r)}}.dump());
}

json runningTasks() {
  return json::array({{{"taskId", "task-101"},
                       {"taskType", "ETL"},
                       {"objectName", "订单清洗"},
                       {"status", "RUNNING"},
                       {"userName", "demo"},
                       {"startTime", "2026-03-30 10:00:00"}}});
}

json pastTasks() {
  return json::array({{{"taskId", "task-099"},
                       {"taskType", "DATA_SET"},
                       {"objectName", "订单明细"},
                       {"status", "SUCCESS"},
                       {"userName", "demo"},
                       {"startTime", "2026-03-29 08:00:00"},
                       {"endTime", "2026-03-29 08:02:11"}},
                      {{"taskId", "task-100"},
                       {"taskType", "ETL"},
                       {"objectName", "订单清洗"},
                       {"status", "FAILED"},
                       {"userName", "demo"},
                       {"startTime", "2026-03-29 09:00:00"},
                       {"endTime", "2026-03-29 09:00:40"}}});
}

// GET /api/task/** by its decoded segments: "running", an id, or
// "orvelle", an id and "detail". An escaped "/" in an id arrives decoded,
// so an id may span several segments.
Response taskGet(const Request& r) {
  std::vector<std::string> segs = PathSegments(r.path);
  // Drops the leading "api" and "task". The route pattern ensures that both are there; for a
  // shorter path the iterator would run past the end.
  std::vector<std::string> rest(segs.begin() + 2, segs.end());
  if (rest.size() == 1 && rest[0] == "running") return withEcho({{"total", 1}, {"list", runningTasks()}}, r);
  // Three segments are the minimum, so "orvelle/detail" without an id falls through and is read as
  // a task id. The id in the middle is not looked at: the same two records come back for any task.
  if (rest.size() >= 3 && rest.front() == "orvelle" && rest.back() == "detail") {
    json records = json::array({{{"step", "读取数据"}, {"status", "SUCCESS"}, {"rows", 1200}},
                                {{"step", "写入数据集"}, {"status", "SUCCESS"}, {"rows", 1200}}});
    return withEcho({{"total", 2}, {"list", std::move(records)}}, r);
  }
  std::string id;
  // Puts an id back together from its segments: one sent as "a%2Fb" arrives as "a" and "b" and
  // becomes "a/b" again.
  for (const std::string& s : rest) id += (id.empty() ? "" : "/") + s;
  if (id.empty()) return ErrorBody(404, 404, "任务不存在");
  return withEcho({{"taskId", id}, {"status", "SUCCESS"}, {"taskType", "ETL"}, {"startTime", "2026-03-29 09:00:00"}},
                  r);
}

// Headers are appended, not replaced, so the "renew-cookie" answer carries two Set-Cookie headers,
// uIdToken first and route_session second. The extra X-Auth-Token goes on non-2xx answers only,
// which keeps it apart from the one that "renew" sends with success.
void addRouteHeaders(Response& resp) {
  resp.headers.emplace_back("Set-Cookie", "route_session=s-1; Path=/; HttpOnly");
  resp.headers.emplace_back("Authorization", "Bearer upstream-secret");
  resp.headers.emplace_back("x-route-trace", "trace-1");
  if (resp.status < 200 || resp.status > 299) resp.headers.emplace_back("X-Auth-Token", "upstream-token");
}

Response gatewayAnswer(const Request& r) {
  const std::string code = r.params.count("routeCode") != 0 ? r.params.at("routeCode") : "";
  Response resp;
  if (code == "echo") {
    json echo = requestEcho(r);
    echo["x-dom-id"] = r.Header("x-dom-id");
    echo["user-id"] = r.Header("user-id");
    resp = JSON(echo.dump());
  } else if (code == "renew" || code == "renew-cookie") {
    resp = JSON(requestEcho(r).dump());
    if (code == "renew") {
      resp.headers.emplace_back("X-Auth-Token", kGatewayRouteToken);
    } else {
      resp.headers.emplace_back("Set-Cookie", std::string("uIdToken=") + kGatewayRouteToken + "; Path=/");
    }
  } else if (code == "wrapped") {
    // The inner dump turns the object into text and the outer one quotes it, so the body is a JSON
    // string that must be parsed twice.
    resp = JSON(json(json{{"ok", true}, {"route", code}, {"items", {1, 2}}}.dump()).dump());
  } else if (code == "text") {
    resp = Text(kGatewayTextBody);
  } else if (code == "broken") {
    resp = JSON(kGatewayBrokenBody, 500);
  } else {
    // Also reached when the route code is missing; the message then ends after the colon.
    resp = JSON(json{{"error", {{"message", "请求转发路由不存在: " + code}}}}.dump(), 404);
  }
  addRouteHeaders(resp);
  return resp;
}

}  // namespace

// The returned handler holds copies of both functions, so it does not depend on the caller's
// authorizer staying alive. An empty authorizer lets each request through; otherwise a refusal
// keeps the handler from running at all.
Handler Guarded(const Authorizer& authorize, Handler handler) {
  return [authorize, handler](const Request& r) {
    if (authorize && !authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
    return handler(r);
  };
}

void AddTaskFixtures(Server& server, const Authorizer& authorize) {
  server.Route("GET", "/api/task/**", Guarded(authorize, taskGet));
  server.Route("POST", "/api/task/orvelle/history/details", Guarded(authorize, [](const Request& r) {
                 return withEcho({{"total", 2}, {"list", pastTasks()}}, r);
               }));
}

void AddGatewayFixtures(Server& server, const Authorizer& authorize) {
  // A trailing "**" also matches no further segment, so these two cover the
  // route alone and the route with a tail path.
  server.Route("GET", "/api/gateway/routes/{routeCode}/**", Guarded(authorize, gatewayAnswer));
  // Uses the same handler as GET; the method makes a difference only in the answers that echo the
  // request.
  server.Route("POST", "/api/gateway/routes/{routeCode}/**", Guarded(authorize, gatewayAnswer));
}

}  // namespace tessvar::fakebi
