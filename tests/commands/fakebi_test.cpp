// The fake BI server answers routes and logs what it receives.
#include <gtest/gtest.h>

#include <stdexcept>

#include <httplib.h>

#include "fakebi/server.h"

namespace tessvar::fakebi {
namespace {

// The log keeps a request as it was received, with the path decoded ("c 42") but the query still
// encoded, and header names are found in whatever case they are asked for. The third entry is the
// request that no route matched: it gets a 404 and is logged all the same.
TEST(FakeBITest, RoutesAnswerAndRequestsAreLogged) {
  Server s;
  ASSERT_GT(s.Port(), 0);
  EXPECT_EQ(s.BaseURL(), "http://127.0.0.1:" + std::to_string(s.Port()));
  s.Route("GET", "/api/card/{cdId}", JSON(R"({"result":"old"})"));
  s.Route("GET", "/api/card/{cdId}", [](const Request& r) {
    Response out = JSON(R"({"id":")" + r.params.at("cdId") + R"("})", 201);
    out.headers.emplace_back("X-Auth-Token", "renewed");
    return out;
  });
  s.Route("POST", "/api/files/**", Text("ok"));

  httplib::Client c("127.0.0.1", s.Port());
  auto res = c.Get("/api/card/c%2042?x=1&y=%E4%B8%AD", httplib::Headers{{"X-Orvelle-Client", "tessvar"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201) << "the later route wins";
  EXPECT_EQ(res->body, R"({"id":"c 42"})");
  EXPECT_EQ(res->get_header_value("X-Auth-Token"), "renewed");

  auto post = c.Post("/api/files/a/b", "payload", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "ok");
  auto missing = c.Get("/api/none");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  std::vector<Request> log = s.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/api/card/c 42");
  EXPECT_EQ(log[0].query, "x=1&y=%E4%B8%AD");
  EXPECT_EQ(log[0].Header("x-orvelle-client"), "tessvar");
  EXPECT_EQ(log[1].body, "payload");
  EXPECT_EQ(s.RequestsTo("POST", "/api/files/a/b").size(), 1u);
  s.ClearRequests();
  EXPECT_EQ(s.RequestCount(), 0u);
}

// The refusal applies only to registrations made after it is switched on, so the pair before it
// stands. Two routes are the same when the method and the shape of the path agree: {other} repeats
// {pgId} because the parameter's name does not count, while a fixed segment in its place makes
// another route.
TEST(FakeBITest, ASecondRegistrationOfARouteCanBeRefused) {
  Server s;
  s.Route("GET", "/api/page/{pgId}", JSON("{}"));
  s.Route("GET", "/api/page/{pgId}", JSON("{}"));  // a test's own answer, later wins
  s.RefuseDuplicateRoutes();
  s.Route("POST", "/api/page/{pgId}", JSON("{}"));   // another method
  s.Route("GET", "/api/page/pg-sales", JSON("{}"));  // a narrower template
  s.Route("GET", "/api/page/{id}/x", JSON("{}"));    // a longer one
  struct Case {
    const char* method;
    const char* path;
  } twice[] = {{"GET", "/api/page/pg-sales"}, {"GET", "/api/page/{other}"}, {"POST", "/api/page/{pgId}"}};
  for (const Case& c : twice) {
    try {
      s.Route(c.method, c.path, JSON("{}"));
      // Reached only when Route did not throw.
      ADD_FAILURE() << c.method << " " << c.path << " was registered twice";
    } catch (const std::logic_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("route ") + c.method + " " + c.path + " is registered twice"),
                std::string::npos)
          << e.what();
    }
  }
}

// The closing ** takes any number of segments, none included, so "/api/1/x/" matches. A {name}
// takes exactly one segment and not an empty one, which rules out both "/api/" and "/api/1/2".
TEST(FakeBITest, TemplateMatching) {
  auto t = PathSegments("/api/{a}/x/**");
  std::map<std::string, std::string> p;
  EXPECT_TRUE(MatchTemplate(t, "/api/1/x/2/3", &p));
  EXPECT_EQ(p.at("a"), "1");
  EXPECT_TRUE(MatchTemplate(t, "/api/1/x/", &p));
  EXPECT_FALSE(MatchTemplate(t, "/api/1/y/2", &p));
  EXPECT_FALSE(MatchTemplate(PathSegments("/api/{a}"), "/api/", &p));
  EXPECT_FALSE(MatchTemplate(PathSegments("/api/{a}"), "/api/1/2", &p));
  // Without parameters in the template there is nothing to store, and the map may be null.
  EXPECT_TRUE(MatchTemplate(PathSegments("/api/server-version"), "/api/server-version", nullptr));
}

}  // namespace
}  // namespace tessvar::fakebi
