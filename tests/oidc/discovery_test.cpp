/*
 * Checks the URL rules and the search for an OIDC discovery document against a fake HTTP server.
 * Discover derives one or two candidate addresses from a base URL; the tests put routes on them
 * and read the server's request log to see which were tried, and in what order. URLs inside a
 * found document obey the same rules as ValidateURL and fail with the same messages, under their
 * own field name. The fixture is built anew for each test, so routes and logs do not carry over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakebi/server.h"
#include "oidc/oidc.h"

namespace tessvar::oidc {
namespace {

using ::testing::HasSubstr;
const support::Context kCtx = support::Context::Background();

// A document that Discover accepts as it stands; revocation and end-session endpoints are optional
// and left out. Its plain http URLs pass because the fake server is on loopback.
nlohmann::json Doc(const std::string& base) {
  return {{"issuer", base},
          {"authorization_endpoint", base + "/authorize"},
          {"token_endpoint", base + "/token"},
          {"jwks_uri", base + "/jwks"}};
}

TEST(ValidateURLTest, Rules) {
  struct Case {
    std::string url;
    bool allow;
    std::string err;  // empty: passes
  } cases[] = {
      {"https://idp.example.com/a", false, ""},
      {"  https://idp.example.com  ", false, ""},
      {"HTTPS://idp.example.com", false, ""},
      {"http://127.0.0.1:8080/x", false, ""},
      {"http://[::1]:8080/x", false, ""},
      {"http://LOCALHOST/x", false, ""},
      {"http://127.0.0.2/x", false, "OIDC token_endpoint 必须使用 HTTPS"},
      {"http://idp.example.com/x", false, "OIDC token_endpoint 必须使用 HTTPS"},
      {"http://idp.example.com/x", true, ""},
      {"ftp://idp.example.com/x", true, "OIDC token_endpoint 必须使用 HTTPS"},
      {"", false, "OIDC token_endpoint 不是合法的绝对 URL"},
      {"/relative/path", false, "OIDC token_endpoint 不是合法的绝对 URL"},
      {"https://", false, "OIDC token_endpoint 不是合法的绝对 URL"},
      {"https://user:pw@idp.example.com", false, "OIDC token_endpoint 不能包含用户信息或 fragment"},
      {"https://idp.example.com/#frag", false, "OIDC token_endpoint 不能包含用户信息或 fragment"},
  };
  for (const auto& c : cases) {
    // The first argument does not affect the check; it is the field name put into the message.
    auto r = ValidateURL("token_endpoint", c.url, c.allow);
    // A passing URL has an empty error message, so one comparison covers both results.
    EXPECT_EQ(r.error().Message(), c.err) << c.url;
  }
}

TEST(ValidateURLTest, PlainHTTPOnlyForTheBaseURLsOwnHost) {
  // Host names match without regard to case.
  EXPECT_TRUE(InsecureHTTPAllowedFor("http://bi.corp", "BI.corp", false));
  EXPECT_FALSE(InsecureHTTPAllowedFor("http://bi.corp", "idp.elsewhere", false));
  // An https base URL grants no plain http, even to its own host; the explicit flag in the next
  // check grants it to any.
  EXPECT_FALSE(InsecureHTTPAllowedFor("https://bi.corp", "bi.corp", false));
  EXPECT_TRUE(InsecureHTTPAllowedFor("https://bi.corp", "anything", true));
}

// A path without a route answers 404, which some tests rely on instead of registering a route.
class DiscoveryTest : public ::testing::Test {
 protected:
  fakebi::Server server_;
  http::Client client_;
};

TEST_F(DiscoveryTest, BaseWithoutPathFallsBackToBackendPrefix) {
  // A 200 answer that is not a JSON object, such as a web application's index page, counts as a
  // miss and the search goes on.
  server_.Route("GET", "/.well-known/openid-configuration", fakebi::Text("<html>index</html>", 200));
  server_.Route("GET", "/backend/.well-known/openid-configuration", fakebi::JSON(Doc(server_.BaseURL()).dump()));
  // The trailing slash must not lead to a double slash in the candidate, which the logged paths
  // confirm.
  auto doc = Discover(kCtx, client_, server_.BaseURL() + "/", false);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_EQ(doc->TokenEndpoint, server_.BaseURL() + "/token");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/.well-known/openid-configuration");
  EXPECT_EQ(reqs[1].path, "/backend/.well-known/openid-configuration");
}

TEST_F(DiscoveryTest, BaseWithPathTriesOnlyThatPath) {
  // The slash and the query are dropped before the well-known suffix is added, giving
  // "/bi/.well-known/openid-configuration". A base with its own path gets no /backend candidate,
  // so the single 404 is reported as it is.
  auto doc = Discover(kCtx, client_, server_.BaseURL() + "/bi/?x=1", false);
  EXPECT_EQ(doc.error().Message(), "OIDC Discovery 返回 HTTP 404");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/bi/.well-known/openid-configuration");
}

TEST_F(DiscoveryTest, MissingEndpointMeansUnsupported) {
  // Both candidates miss in different ways, an HTML page and then a 404 saying there is no such
  // resource. Together they mean the feature is absent, unlike the bare 404 reported for a base
  // with a path.
  server_.Route("GET", "/.well-known/openid-configuration", fakebi::Text("<html/>", 200));
  server_.Route(
      "GET", "/backend/.well-known/openid-configuration",
      fakebi::JSON(
          R"({"error":{"status":5001,"message":"No static resource backend/.well-known/openid-configuration."}})",
          404));
  auto doc = Discover(kCtx, client_, server_.BaseURL(), false);
  ASSERT_FALSE(doc.ok());
  // Callers recognise this case by the sentinel; the text is for the user.
  EXPECT_TRUE(support::Is(doc.error(), ErrOIDCUnsupported()));
  EXPECT_EQ(doc.error().Message(),
            "目标 BI 环境不支持 OIDC：服务端未提供 OIDC Discovery 接口，请联系管理员开启 OIDC 功能或升级 BI 版本");
}

TEST_F(DiscoveryTest, ServerErrorStopsTheSearch) {
  // A 500 says nothing about whether the endpoint exists, so it is reported at once and /backend
  // is not asked.
  server_.Route("GET", "/.well-known/openid-configuration", fakebi::Text("boom", 500));
  auto doc = Discover(kCtx, client_, server_.BaseURL(), false);
  EXPECT_EQ(doc.error().Message(), "OIDC Discovery 返回 HTTP 500");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DiscoveryTest, EmptyObjectCountsAsFoundAndFailsOnIssuer) {
  // Any JSON object ends the search, even an empty one. Checking then begins with the issuer,
  // which is the field named in the error.
  server_.Route("GET", "/.well-known/openid-configuration", fakebi::JSON("{}"));
  auto doc = Discover(kCtx, client_, server_.BaseURL(), false);
  EXPECT_EQ(doc.error().Message(), "OIDC issuer 不是合法的绝对 URL");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(DiscoveryTest, DocumentChecks) {
  const std::string base = server_.BaseURL();
  // Each row changes one member of the valid document. An empty err means the document must still
  // be accepted.
  struct Case {
    std::string key;
    nlohmann::json value;  // null: removed
    std::string err;
  } cases[] = {
      {"jwks_uri", nullptr, "OIDC jwks_uri 不是合法的绝对 URL"},
      {"revocation_endpoint", nullptr, ""},
      {"revocation_endpoint", "http://idp.example.com/revoke", "OIDC revocation_endpoint 必须使用 HTTPS"},
      {"end_session_endpoint", "https://idp.example.com/logout#x",
       "OIDC end_session_endpoint 不能包含用户信息或 fragment"},
      // An http base URL does not vouch for other hosts.
      {"token_endpoint", "http://idp.example.com/token", "OIDC token_endpoint 必须使用 HTTPS"},
      {"token_endpoint", "http://127.0.0.1:1/token", ""},
      {"token_endpoint", "https://idp.example.com/token", ""},
      {"issuer", 42, "解析 OIDC Discovery 响应失败: "},
  };
  for (const auto& c : cases) {
    nlohmann::json doc = Doc(base);
    if (c.value.is_null()) {
      // Erasing a member that Doc never set does nothing, so the null revocation_endpoint row
      // shows that the field may be absent.
      doc.erase(c.key);
    } else {
      doc[c.key] = c.value;
    }
    // Removes the previous row's route, so that the new document is the one served.
    server_.ClearRoutes();
    server_.Route("GET", "/bi/.well-known/openid-configuration", fakebi::JSON(doc.dump()));
    // The /bi path limits the search to one candidate, so one route is enough. The issuer stays
    // the server root and is accepted.
    auto r = Discover(kCtx, client_, base + "/bi", false);
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << c.key << ": " << r.error().Message();
    } else {
      // A prefix match, because the parse failure for the numeric issuer adds its own detail after
      // the colon.
      EXPECT_THAT(r.error().Message(), ::testing::StartsWith(c.err)) << c.key;
    }
  }
}

TEST_F(DiscoveryTest, BaseURLAndTransportFailures) {
  // The base URL itself is checked first and reported under the name base_url.
  EXPECT_EQ(Discover(kCtx, client_, "not a url", false).error().Message(), "OIDC base_url 不是合法的绝对 URL");
  // A closed port: a transport failure, no second candidate.
  std::string closed;
  {
    // Destroyed at the end of the block, which leaves an address where nothing listens any more.
    fakebi::Server gone;
    closed = gone.BaseURL();
  }
  auto r = Discover(kCtx, client_, closed, false);
  EXPECT_THAT(r.error().Message(), HasSubstr("OIDC Discovery 请求失败: "));
}

}  // namespace
}  // namespace tessvar::oidc
