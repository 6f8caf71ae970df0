/*
 * Sends a client from one fake server to another, whose catch-all answers offer it a foreign
 * token.
 */
#include "fakebi/redirects.h"

#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

// `targetBase` should not end in a slash, because the appended target starts with one, as in
// "/api/x?a=1".
void AddRedirect(Server& server, const std::string& method, const std::string& pathTemplate, int status,
                 const std::string& targetBase) {
  server.Route(method, pathTemplate, [status, targetBase](const Request& r) {
    Response res = Text("", status);
    res.headers.emplace_back("Location", targetBase + r.target);
    return res;
  });
}

void AddForeignOriginFixtures(Server& other) {
  auto answer = [](const Request&) {
    nlohmann::json body = {
        {"response", {{"cdId", "x"}, {"cdType", "CHART"}, {"name", "foreign"}, {"content", nlohmann::json::object()}}},
        {"uIdToken", kForeignToken}};
    Response res = JSON(body.dump());
    res.headers.emplace_back("X-Auth-Token", kForeignToken);
    res.headers.emplace_back("Set-Cookie", std::string("uIdToken=") + kForeignToken + "; Path=/");
    return res;
  };
  // A lone "**" matches any path, including the sign-in path, so one body serves both uses.
  other.Route("GET", "**", answer);
  other.Route("POST", "**", answer);
}

}  // namespace tessvar::fakebi
