/*
 * Checks how a non-2xx answer is turned into an APIError and how the error's text, business status
 * and details are read back. One group of tests sends real requests to a local fake server and
 * formats what comes back, while others feed status and body text straight to the formatter, wrap
 * the error or match message fragments. The last group tests the fake server's own endpoints:
 * which credentials they accept and how they hand out renewed tokens. Each test gets a fresh
 * fixture and so a fresh server, but steps within a test build on the state left by earlier ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/api_error.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "http/http.h"

namespace tessvar::apiclient {
namespace {

// Sends one request to the fake server and builds the APIError of its answer
// the way the client does for every non-2xx answer.
class APIErrorTest : public ::testing::Test {
 protected:
  APIError answer(const std::string& method, const std::string& target, int status, const std::string& body) {
    fakebi::Response resp{status, body, "application/json", {}};
    server_.ClearRoutes();
    server_.Route(method, "/**", resp);
    http::Request req;
    req.method = method;
    req.url = server_.BaseURL() + target;
    auto r = http::Client().Do(req);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    if (!r.ok()) return {};
    EXPECT_EQ(r->statusCode, status);
    support::Error err = formatAPIErrorForResponse(*r, r->body);
    const APIError* e = support::As<APIError>(err);
    EXPECT_NE(e, nullptr);
    return e ? *e : APIError{};
  }

  fakebi::Server server_;
};

TEST_F(APIErrorTest, EmptyBodyGivesStatusMethodAndPath) {
  APIError e = answer("GET", "/api/user/profile", 502, "");
  EXPECT_EQ(e.Error(), "API 502 Bad Gateway (GET /api/user/profile)");
  EXPECT_EQ(e.Status, "502 Bad Gateway");
  EXPECT_EQ(e.Message, "");
  EXPECT_EQ(e.ServerMessage, "");
  EXPECT_EQ(e.BusinessStatus, 0);
  EXPECT_EQ(e.Details, "");
}

TEST_F(APIErrorTest, BodyShapes) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    std::string serverMessage;
    int64_t businessStatus;
    std::string details;
  };
  std::string html = "\n  <html><head><title>500</title></head><body>" + std::string(3000, 'x') + "</body></html>\n";
  // Drops the three leading characters (a line feed and two blanks) and the final line feed, four
  // in all, hence size minus 4 as the length.
  std::string htmlTrimmed = html.substr(3, html.size() - 4);
  // `message` is the composed text, `serverMessage` the server's own words: status 1004 with
  // message M gives "businessStatus=1004, message=M" and "M". A zero status is left out, 1004.9 is
  // cut to 1004, and a status sent as text counts as 0. Members of the error object other than
  // status and message go into the details. The top-level message is used when the error object is
  // empty; an object holding just a code gives its details alone and an empty `serverMessage`.
  const Case cases[] = {
      {"top-level message keeps its blanks", "{\"message\":\"  word  \"}", "  word  ", "  word  ", 0, ""},
      {"error object with business status", "{\"error\":{\"status\":1004,\"message\":\"M\"}}",
       "businessStatus=1004, message=M", "M", 1004, ""},
      {"zero status, msg and one more member", "{\"error\":{\"status\":0,\"msg\":\"X\",\"traceId\":\"t1\"}}",
       "message=X, details={\"traceId\":\"t1\"}", "X", 0, "{\"traceId\":\"t1\"}"},
      {"empty error object, top-level msg", "{\"error\":{},\"msg\":\"Y\"}", "Y", "Y", 0, ""},
      {"error member is a string", "{\"error\":\"boom\"}", "{\"error\":\"boom\"}", "{\"error\":\"boom\"}", 0, ""},
      {"blank error_msg, error_code", "{\"error_code\":7,\"error_msg\":\"   \"}", "error_code=7", "error_code=7", 0,
       ""},
      {"response object msg", "{\"response\":{\"msg\":\"Z\"}}", "Z", "Z", 0, ""},
      {"JSON array", " [1,2] ", "[1,2]", "[1,2]", 0, ""},
      {"HTML page used whole", html, htmlTrimmed, htmlTrimmed, 0, ""},
      {"fractional business status", "{\"error\":{\"status\":1004.9,\"message\":\"M\"}}",
       "businessStatus=1004, message=M", "M", 1004, ""},
      {"business status as text", "{\"error\":{\"status\":\"1004\",\"message\":\"M\"}}", "message=M", "M", 0, ""},
      {"details sorted, escaped, numbers as doubles",
       "{\"error\":{\"status\":1002,\"message\":\"gone\",\"z\":\"<a&b>\",\"a\":2.50,\"big\":1e21}}",
       "businessStatus=1002, message=gone, details={\"a\":2.5,\"big\":1e+21,\"z\":\"\\u003ca\\u0026b\\u003e\"}", "gone",
       1002, "{\"a\":2.5,\"big\":1e+21,\"z\":\"\\u003ca\\u0026b\\u003e\"}"},
      {"error object without message falls back to top level", "{\"error\":{\"code\":\"E1\"},\"message\":\"top\"}",
       "details={\"code\":\"E1\"}", "", 0, "{\"code\":\"E1\"}"},
      {"object without known members", "{\"foo\":1}", "{\"foo\":1}", "{\"foo\":1}", 0, ""},
      {"null", "null", "null", "null", 0, ""},
  };
  for (const Case& c : cases) {
    APIError e = answer("POST", "/api/global-search", 500, c.body);
    EXPECT_EQ(e.Message, c.message) << c.name;
    EXPECT_EQ(e.ServerMessage, c.serverMessage) << c.name;
    EXPECT_EQ(e.BusinessStatus, c.businessStatus) << c.name;
    EXPECT_EQ(e.Details, c.details) << c.name;
    // The colon and message follow the fixed prefix only when there is a message, so this ties
    // Error() to the Message field checked above.
    std::string want = "API 500 Internal Server Error (POST /api/global-search)";
    if (!c.message.empty()) want += ": " + c.message;
    EXPECT_EQ(e.Error(), want) << c.name;
  }
}

TEST_F(APIErrorTest, PathIsDecodedWithoutQuery) {
  // The %20 comes back as a blank and everything from the question mark on is dropped, so query
  // values don't reach the error text.
  APIError e = answer("GET", "/api/data-source/a%20b?page=2&x=%2F", 404, "{\"message\":\"not found\"}");
  EXPECT_EQ(e.Path, "/api/data-source/a b");
  EXPECT_EQ(e.Method, "GET");
  EXPECT_EQ(e.Error(), "API 404 Not Found (GET /api/data-source/a b): not found");
}

TEST_F(APIErrorTest, ConformanceErrorBodiesAnd401) {
  fakebi::Conformance bi(server_);
  http::Request req;
  req.url = server_.BaseURL() + "/api/user/profile";
  req.headers.Set("Cookie", "uIdToken=unknown");
  auto r = http::Client().Do(req);
  ASSERT_TRUE(r.ok());
  support::Error err = formatAPIErrorForResponse(*r, r->body);
  EXPECT_TRUE(IsStatusCode(err, 401));
  EXPECT_TRUE(IsBusinessStatus(err, 401));
  EXPECT_EQ(err.Message(),
            "API 401 Unauthorized (GET /api/user/profile): businessStatus=401, message=未登录或登录已过期");
}

TEST(APIErrorTextTest, StatusForms) {
  struct Case {
    int code;
    const char* status;
    std::string method, path;
    const char* want;
  };
  // A status that starts with the code isn't printed with the code twice: "404 Not Found" gives
  // "API 404 Not Found". Leading blanks defeat that, so "  404   Not Found  " is only trimmed and
  // follows the code as "404 404   Not Found". The parentheses need both method and path; either
  // one alone is left out.
  const Case cases[] = {
      {503, "503", "GET", "/x", "API 503 (GET /x)"},
      {503, "", "GET", "/x", "API 503 (GET /x)"},
      {418, "I'm a teapot", "", "", "API 418 I'm a teapot"},
      {404, "404 Not Found", "GET", "", "API 404 Not Found"},
      {404, "  404   Not Found  ", "", "/x", "API 404 404   Not Found"},
  };
  for (const Case& c : cases) {
    APIError e = formatAPIError(c.code, c.status, "");
    // Method and path are set after formatting, which works because Error() builds its text from
    // the fields when it is called.
    e.Method = c.method;
    e.Path = c.path;
    EXPECT_EQ(e.Error(), c.want) << c.status;
  }
}

TEST(APIErrorChainTest, TestsFindTheErrorThroughWrapping) {
  APIError e = formatAPIError(400, "400 Bad Request", "{\"error\":{\"status\":1030,\"message\":\"需要 PAT\"}}");
  support::Error err = support::MakeError<APIError>(e);
  support::Error wrapped = support::WrapPrefix(support::WrapPrefix(err, "inner"), "outer");
  EXPECT_TRUE(IsStatusCode(wrapped, 400));
  EXPECT_FALSE(IsStatusCode(wrapped, 401));
  EXPECT_TRUE(IsBusinessStatus(wrapped, 1030));
  EXPECT_FALSE(IsBusinessStatus(wrapped, 1004));
  // Text that merely looks like an API error doesn't match; the type has to be in the chain. An
  // empty error doesn't match either, even for business status 0.
  EXPECT_FALSE(IsStatusCode(support::NewError("API 400"), 400));
  EXPECT_FALSE(IsBusinessStatus(support::Error(), 0));
  EXPECT_EQ(wrapped.Message(), "outer: inner: API 400 Bad Request: businessStatus=1030, message=需要 PAT");
}

TEST(EndpointUnavailableTest, FragmentTest) {
  struct Case {
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"  the ROUTE NOT FOUND here  ", true},
      {"", false},
      {" \t\n", false},
      {"接口不存在", true},
      {"server busy, try later", false},
      {"Request method 'POST' is not supported", true},
      {"No handler found for GET /x", true},
      {"METHOD_POST", true},
      {"功能未实现", true},
      {"ok", false},
  };
  // Matching ignores case and finds a fragment anywhere in the text, while empty or blank text
  // gives false.
  for (const Case& c : cases) EXPECT_EQ(endpointUnavailableText(c.text), c.want) << c.text;
  // Pins the length of the list, so adding or removing a fragment means changing this number too.
  EXPECT_EQ(EndpointUnavailableFragments().size(), 20u);
}

}  // namespace
}  // namespace tessvar::apiclient

namespace tessvar::apiclient {
namespace {

// The fake's own endpoints behave as the client expects of the server.
class ConformanceTest : public ::testing::Test {
 protected:
  // The two personal tokens belong to the same user and differ only in the flag, which the
  // introspect endpoint reports as `usable`.
  ConformanceTest() : bi_(server_) {
    bi_.AddUIDToken("uid-1", user_);
    bi_.AddPersonalToken("pat-ok", user_, true);
    bi_.AddPersonalToken("pat-off", user_, false);
    bi_.AddBearerToken("bearer-1", user_);
  }

  // An empty header name sends the request without credentials. A failed request yields a default
  // response, so the caller's checks still have something to compare.
  http::Response get(const std::string& path, const std::string& header, const std::string& value) {
    http::Request req;
    req.url = server_.BaseURL() + path;
    if (!header.empty()) req.headers.Set(header, value);
    auto r = http::Client().Do(req);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? *r : http::Response{};
  }

  fakebi::User user_{"dom-9", "carol", "carol@example.com"};
  // Must stay declared before `bi_`, which is constructed from it: members are built in
  // declaration order and destroyed in reverse.
  fakebi::Server server_;
  fakebi::Conformance bi_;
};

TEST_F(ConformanceTest, CredentialsAndAnswers) {
  auto profile = get("/api/user/profile", "Cookie", "uIdToken=uid-1");
  EXPECT_EQ(profile.statusCode, 200);
  EXPECT_EQ(profile.body, "{\"response\":{\"domId\":\"dom-9\",\"email\":\"carol@example.com\",\"loginId\":\"carol\"}}");
  EXPECT_EQ(get("/api/user/profile", "Authorization", "Bearer bearer-1").statusCode, 200);
  EXPECT_EQ(get("/api/user/profile", "X-Personal-Token", "pat-ok").statusCode, 200);
  EXPECT_EQ(get("/api/user/profile", "Authorization", "Bearer nope").statusCode, 401);
  EXPECT_EQ(get("/api/user/profile", "", "").statusCode, 401);

  EXPECT_EQ(get("/api/pat/introspect", "X-Personal-Token", "pat-ok").body, "{\"response\":{\"usable\":true}}");
  // A token that is switched off still gets an answer here, with `usable` false; only a request
  // without a token gets 401.
  EXPECT_EQ(get("/api/pat/introspect", "X-Personal-Token", "pat-off").body, "{\"response\":{\"usable\":false}}");
  EXPECT_EQ(get("/api/pat/introspect", "", "").statusCode, 401);

  bi_.SetServerVersion("9.0.1");
  auto version = get("/api/server-version", "Cookie", "uIdToken=uid-1");
  EXPECT_THAT(version.body, ::testing::HasSubstr("\"version\":\"9.0.1\""));

  bi_.RevokeToken("uid-1");
  // The same cookie was accepted by this endpoint just before, so the 401 comes from the
  // revocation.
  EXPECT_EQ(get("/api/server-version", "Cookie", "uIdToken=uid-1").statusCode, 401);
}

TEST_F(ConformanceTest, TokenRenewal) {
  // The steps form a chain: each request signs in with the token the previous renewal issued, so
  // their order matters. The extra a=b cookie shows that the token is found among several.
  bi_.RenewNext("uid-2", fakebi::RenewalPlacement::Header);
  auto first = get("/api/user/profile", "Cookie", "a=b; uIdToken=uid-1");
  EXPECT_EQ(first.headers.Value("X-Auth-Token"), "uid-2");
  EXPECT_TRUE(first.Cookies().empty());
  // Renewal happens once; the new token works.
  auto second = get("/api/user/profile", "Cookie", "uIdToken=uid-2");
  EXPECT_EQ(second.statusCode, 200);
  EXPECT_FALSE(second.headers.Has("X-Auth-Token"));

  bi_.RenewNext("uid-3", fakebi::RenewalPlacement::Cookie);
  auto cookie = get("/api/server-version", "Cookie", "uIdToken=uid-2");
  ASSERT_EQ(cookie.Cookies().size(), 1u);
  EXPECT_EQ(cookie.Cookies()[0].value, "uid-3");

  bi_.RenewNext("uid-4", fakebi::RenewalPlacement::Both);
  auto both = get("/api/user/profile", "Cookie", "uIdToken=uid-3");
  EXPECT_EQ(both.headers.Value("X-Auth-Token"), "uid-4");
  ASSERT_EQ(both.Cookies().size(), 1u);
  // With both placements the cookie's value differs from the header's, so a test can tell which of
  // the two a client took.
  EXPECT_EQ(both.Cookies()[0].value, "uid-4-cookie");

  // Personal tokens are never renewed.
  bi_.RenewNext("uid-5", fakebi::RenewalPlacement::Header);
  // A renewal is armed just before this request, so the missing header shows it was withheld for
  // this kind of token.
  EXPECT_FALSE(get("/api/user/profile", "X-Personal-Token", "pat-ok").headers.Has("X-Auth-Token"));
}

}  // namespace
}  // namespace tessvar::apiclient
