// The header set and order that reach the wire for every authentication
// method, and the values that are never sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "apiclient/fixture.h"
#include "testutil/rawserver.h"

namespace tessvar::apiclient::testing {
namespace {

using testutil::RawRequest;
using testutil::RawServer;

using Lines = std::vector<std::string>;

// The header lines as sent, without those libcurl adds on its own.
Lines WireHeaders(const RawRequest& r) {
  Lines out;
  for (const auto& [name, value] : r.headers) {
    // Names are compared with exact case, and every other line stays in the order of arrival,
    // repeats included. An unexpected header therefore shows up as a difference in the comparison.
    if (name == "Host" || name == "Accept-Encoding" || name == "Content-Length") continue;
    out.push_back(name + ": " + value);
  }
  return out;
}

// Mirrors ClientTest::meta_, so a change of the name, version or command there has to be made here
// too.
const Lines kMeta = {"X-Orvelle-Client: tessvar", "X-Orvelle-Client-Version: 1.0.61", "X-Orvelle-Command: test.cmd"};

Lines Concat(std::initializer_list<Lines> parts) {
  Lines out;
  // The order of the parts is the order of the expected lines, so callers list the groups as they
  // should appear on the wire.
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class HeadersTest : public ClientTest {
 protected:
  // A raw server records the header lines with their spelling and order, which is what these tests
  // compare. It answers OK to everything, so no 401 handling comes into play.
  RawServer server_{[](const RawRequest&) { return RawServer::OK(); }};
};

struct HeaderCase {
  std::string name;
  std::string method;  // auth method
  std::string httpMethod;
  std::string body;
  HeaderMap extra;
  // The complete expected list after WireHeaders has filtered it. Order counts, and an extra line
  // fails the case.
  Lines want;
};

TEST_F(HeadersTest, SetAndOrderPerAuthenticationMethod) {
  const Lines head = {"Raw-Backend-Response: TRUE", "Accept: */*"};
  // Extras go between the authentication header and the request metadata. The name "x-dom-id"
  // arrives as "X-Dom-Id", and the extra with an empty value is left out. In the last row the
  // forged values are overwritten where they stand, so X-Orvelle-Command keeps the early place the
  // extra gave it and precedes the other two metadata lines.
  std::vector<HeaderCase> cases = {
      {"password GET", "password", "GET", "", {}, Concat({head, {"Cookie: uIdToken=tok"}, kMeta})},
      {"token POST with body",
       "token",
       "POST",
       R"({"a":1})",
       {},
       Concat({head, {"Cookie: uIdToken=tok"}, kMeta, {"Content-Type: application/json"}})},
      {"password with extras",
       "password",
       "GET",
       "",
       {{"x-dom-id", "ZA=="}, {"Empty", ""}},
       Concat({head, {"Cookie: uIdToken=tok", "X-Dom-Id: ZA=="}, kMeta})},
      {"personal token, extra X-Personal-Token replaced",
       "personal_token",
       "GET",
       "",
       {{"X-Personal-Token", "forged"}, {"X-Orvelle-Command", "forged"}},
       Concat({head,
               {"X-Personal-Token: tok", "X-Orvelle-Command: test.cmd", "X-Orvelle-Client: tessvar",
                "X-Orvelle-Client-Version: 1.0.61"}})},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = MustNew(Profile("p", server_.BaseURL(), c.method, "tok"));
    ASSERT_TRUE(client);
    // The server keeps its requests across the cases, so each case counts from here. The check for
    // exactly one more makes sure that back() is this case's request.
    size_t before = server_.Requests().size();
    auto r = client->DoWithHeaders(c.httpMethod, "/api/x", c.body, c.extra);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    auto reqs = server_.Requests();
    ASSERT_EQ(reqs.size(), before + 1);
    EXPECT_EQ(WireHeaders(reqs.back()), c.want);
    EXPECT_EQ(reqs.back().body, c.body);
  }
}

TEST_F(HeadersTest, OIDCBearerAndExtraAuthorization) {
  // The refresh result is a placeholder: the server accepts everything, so no refresh is started.
  auto client = MustNewOIDC(server_.BaseURL(), "id-at", [] { return std::string("unused"); });
  ASSERT_TRUE(client);
  // The request with a body ends in a Content-Type line. The GET below has no body and no such
  // line.
  ASSERT_TRUE(client->Do("POST", "/api/x", "{}").ok());
  EXPECT_EQ(WireHeaders(server_.Requests().back()),
            Concat({{"Raw-Backend-Response: TRUE", "Accept: */*", "Authorization: Bearer id-at"},
                    kMeta,
                    {"Content-Type: application/json"}}));
  // For an OIDC profile the extra Authorization value replaces the client's own in the same place,
  // leaving one such line. The external OAuth2 client in the next test does the opposite.
  ASSERT_TRUE(client->DoWithHeaders("GET", "/api/x", "", {{"Authorization", "Bearer other"}}).ok());
  EXPECT_EQ(WireHeaders(server_.Requests().back()),
            Concat({{"Raw-Backend-Response: TRUE", "Accept: */*", "Authorization: Bearer other"}, kMeta}))
      << "extra headers come after the authentication headers";
}

TEST_F(HeadersTest, OAuth2HeadersAreReassertedAfterExtras) {
  // The profile points at port 1, while the server's address comes from the environment. If the
  // variables did not take precedence, the request would not arrive at server_.
  auto cfg = ConfigWith(Profile("default", "http://127.0.0.1:1", "password", "tok"));
  auto client = Client::New(cfg, "default",
                            Env({{"TESSVAR_OAUTH2_BASE_URL", server_.BaseURL()},
                                 {"TESSVAR_OAUTH2_ACCESS_TOKEN", "at"},
                                 {"TESSVAR_OAUTH2_UID", "u1"},
                                 {"TESSVAR_OAUTH2_LOGIN_ID", "login"}}));
  ASSERT_TRUE(client.ok()) << client.error().Message();
  (*client)->SetRequestMetadata(meta_);
  // The environment wins even though "default" was asked for and exists, and the client reports a
  // name of its own in place of the profile's.
  EXPECT_EQ((*client)->ProfileName(), "external-oauth2");
  EXPECT_TRUE((*client)->UsesExternalAuth());
  // Of the four extras just X-Trace gets through. Cookie and token are dropped, and the
  // authentication headers are set after the extras, so the real Authorization wins and comes
  // behind X-Trace. Both a user id and a login id are set here, and the user id is the one sent.
  auto r = (*client)->DoWithHeaders(
      "GET", "/api/x", "",
      {{"Authorization", "Bearer forged"}, {"Cookie", "uIdToken=x"}, {"token", "t"}, {"X-Trace", "1"}});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(WireHeaders(server_.Requests().back()), Concat({{"Raw-Backend-Response: TRUE", "Accept: */*", "X-Trace: 1",
                                                             "Authorization: Bearer at", "X-Orvelle-Uid: u1"},
                                                            kMeta}));
}

TEST_F(HeadersTest, OAuth2WithoutUserIDSendsLoginID) {
  // An empty configuration and an empty profile name are enough when the environment supplies the
  // address and the token.
  auto client = Client::New(std::make_shared<config::Config>(), "",
                            Env({{"TESSVAR_OAUTH2_BASE_URL", server_.BaseURL()},
                                 {"TESSVAR_OAUTH2_ACCESS_TOKEN", "at"},
                                 {"TESSVAR_OAUTH2_LOGIN_ID", "login"}}));
  ASSERT_TRUE(client.ok()) << client.error().Message();
  (*client)->SetRequestMetadata(meta_);
  ASSERT_TRUE((*client)->Do("GET", "/api/x", "").ok());
  EXPECT_EQ(
      WireHeaders(server_.Requests().back()),
      Concat({{"Raw-Backend-Response: TRUE", "Accept: */*", "Authorization: Bearer at", "X-Orvelle-Login-Id: login"},
              kMeta}));
}

TEST_F(HeadersTest, ValuesThatCouldInjectHeadersAreNeverSent) {
  struct Case {
    std::string name, token;
    HeaderMap extra;
    std::string wantInError;
  };
  // A line break would end the header and start another, and "; " would start a second cookie. The
  // token travels in the Cookie header, so its rules are stricter: even a plain blank is refused
  // there. The error names the header, or the cookie uIdToken for a bad token.
  std::vector<Case> cases = {
      {"line break in an extra header", "tok", {{"X-Extra", "a\r\nX-Evil: 1"}}, "X-Extra"},
      {"control byte in an extra header", "tok", {{"X-Extra", std::string("a\x01", 2)}}, "X-Extra"},
      {"line break in the token", "tok\r\nX-Evil: 1", {}, "uIdToken"},
      {"cookie separator in the token", "tok; admin=1", {}, "uIdToken"},
      {"blank in the token", "tok other", {}, "uIdToken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = MustNew(Profile("p", server_.BaseURL(), "password", c.token));
    // Building the client succeeds even with a bad token. The check belongs to building the
    // request, so it covers the profile's token and the extras alike.
    ASSERT_TRUE(client);
    size_t before = server_.Requests().size();
    auto r = client->DoWithHeaders("GET", "/api/x", "", c.extra);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith("创建请求失败: "));
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.wantInError));
    // The error may name the header but must not repeat its value, which could be a secret or
    // carry the line break into a log.
    EXPECT_THAT(r.error().Message(), ::testing::Not(::testing::HasSubstr("X-Evil")));
    EXPECT_EQ(server_.Requests().size(), before) << "nothing may reach the server";
  }
}

}  // namespace
}  // namespace tessvar::apiclient::testing
