/*
 * Drives the token client against a fake HTTP server and checks both directions of the exchange:
 * the form and headers it sends, and how a reply becomes a token set or an error. The fixture
 * hands out clients bound to its server and a fixed clock. A test installs a reply with Answer,
 * makes the call and then reads the recorded request back. The last test first runs against a fake
 * provider that judges the credentials itself, then goes back to a canned reply.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakebi/idp.h"
#include "fakebi/server.h"
#include "oidc/oidc.h"
#include "support/encoding.h"

namespace tessvar::oidc {
namespace {

using ::testing::HasSubstr;
const support::Context kTokenCtx = support::Context::Background();
const TimePoint kTokenNow = TimePoint(std::chrono::seconds(1700000000));

class TokenClientTest : public ::testing::Test {
 protected:
  TokenClient Client(std::string_view method = kClientSecretBasic) {
    TokenClient c;
    c.TokenEndpoint = server_.BaseURL() + "/token";
    c.ClientID = "cli";
    // The colon is also the separator in Basic credentials, so the tests can tell an encoded
    // secret (s3cret%3Ax) from a raw one.
    c.ClientSecret = "s3cret:x";
    c.ClientAuthMethod = std::string(method);
    // With the clock fixed, expiry can be compared exactly: expires_in 3600 must give 1700003600.
    c.Now = [] { return kTokenNow; };
    return c;
  }
  void Answer(int status, const std::string& body, const std::string& type = "application/json") {
    // Earlier routes go first, so a test can call this repeatedly and each call decides the next
    // reply.
    server_.ClearRoutes();
    fakebi::Response r;
    r.status = status;
    r.body = body;
    r.contentType = type;
    server_.Route("POST", "/token", r);
  }
  fakebi::Server server_;
};

TEST_F(TokenClientTest, SuccessBody) {
  // Three oddities must be accepted here: the lower-case token type comes back as Bearer, the
  // double space in scope yields no empty entry, and the unknown member does not fail the parse.
  Answer(200, R"({"access_token":"at","refresh_token":"rt","id_token":"it","token_type":"bearer",)"
              R"("expires_in":3600,"scope":"openid  profile","extra":1})");
  auto set = Client().Refresh(kTokenCtx, "old rt");
  ASSERT_TRUE(set.ok()) << set.error().Message();
  EXPECT_EQ(set->AccessToken, "at");
  EXPECT_EQ(set->RefreshToken, "rt");
  EXPECT_EQ(set->IDToken, "it");
  EXPECT_EQ(set->TokenType, "Bearer");
  EXPECT_EQ(set->Scope, (std::vector<std::string>{"openid", "profile"}));
  EXPECT_EQ(set->ExpiresAt, kTokenNow + std::chrono::seconds(3600));

  auto req = server_.Requests().back();
  EXPECT_EQ(req.body, "client_id=cli&grant_type=refresh_token&refresh_token=old+rt");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.Header("Accept"), "application/json");
  // Each part form-encoded before the join (RFC 6749 section 2.3.1).
  EXPECT_EQ(req.Header("Authorization"), "Basic " + support::Base64Encode("cli:s3cret%3Ax"));
}

TEST(BasicClientAuthorizationTest, EachPartIsFormEncodedBeforeTheJoin) {
  // Because both parts are encoded first, the one raw colon left is the separator: id "cli:1" with
  // an empty secret gives "cli%3A1:" and still splits in one place. A space becomes a plus, and a
  // real plus becomes %2B.
  struct Case {
    std::string id, secret, joined;
  } cases[] = {
      {"cli", "plain", "cli:plain"},
      {"cli", "a+b%c:d", "cli:a%2Bb%25c%3Ad"},
      {"my app", "sp ace", "my+app:sp+ace"},
      {"cli:1", "", "cli%3A1:"},
      {"cli", "密钥~-._", "cli:%E5%AF%86%E9%92%A5~-._"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BasicClientAuthorization(c.id, c.secret), "Basic " + support::Base64Encode(c.joined)) << c.secret;
  }
}

TEST_F(TokenClientTest, ClientAuthenticationMethods) {
  Answer(200, R"({"access_token":"at","token_type":"Bearer","expires_in":60})");
  // With the post method the secret moves into the form, so the header must be absent.
  ASSERT_TRUE(Client(kClientSecretPost).ExchangeCode(kTokenCtx, "c", "v", "http://127.0.0.1/cb").ok());
  auto post = server_.Requests().back();
  EXPECT_EQ(post.body,
            "client_id=cli&client_secret=s3cret%3Ax&code=c&code_verifier=v&grant_type=authorization_code"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb");
  EXPECT_FALSE(post.HasHeader("Authorization"));

  // An empty method, or one the client has no handling for, sends no secret in either place. The
  // calls still succeed because the canned route does not check credentials.
  for (std::string_view method : {std::string_view(""), std::string_view("private_key_jwt")}) {
    ASSERT_TRUE(Client(method).Refresh(kTokenCtx, "r").ok());
    auto req = server_.Requests().back();
    EXPECT_FALSE(req.HasHeader("Authorization"));
    EXPECT_THAT(req.body, ::testing::Not(HasSubstr("client_secret")));
  }
}

TEST_F(TokenClientTest, StrictSuccessChecks) {
  // All bodies arrive with status 200. Values that parse but break a rule (no token, type mac,
  // lifetime absent, 0 or -5) get their own message; a lifetime of "60" or 1.5 has the wrong JSON
  // type and fails as a parse error, like the HTML.
  struct Case {
    std::string body;
    std::string err;
  } cases[] = {
      {R"({"token_type":"Bearer","expires_in":60})", "OIDC Token 响应缺少 access_token"},
      {R"({"access_token":"a","token_type":"mac","expires_in":60})", "OIDC Token 响应 token_type 必须为 Bearer"},
      {R"({"access_token":"a","token_type":"Bearer"})", "OIDC Token 响应 expires_in 无效"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":0})", "OIDC Token 响应 expires_in 无效"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":-5})", "OIDC Token 响应 expires_in 无效"},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":"60"})", "解析 OIDC Token 响应失败: "},
      {R"({"access_token":"a","token_type":"Bearer","expires_in":1.5})", "解析 OIDC Token 响应失败: "},
      {"<html>", "解析 OIDC Token 响应失败: "},
  };
  for (const auto& c : cases) {
    Answer(200, c.body);
    auto r = Client().Refresh(kTokenCtx, "r");
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith(c.err)) << c.body;
    EXPECT_EQ(support::As<OAuthError>(r.error()), nullptr);
  }
}

TEST_F(TokenClientTest, ErrorAnswersBecomeOAuthErrors) {
  Answer(400, R"({"error":"invalid_grant","error_description":"expired"})");
  auto r = Client().Refresh(kTokenCtx, "r");
  const OAuthError* e = support::As<OAuthError>(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "invalid_grant");
  EXPECT_EQ(e->StatusCode, 400);
  EXPECT_EQ(r.error().Message(), "OIDC token endpoint 返回 invalid_grant: expired");
  // The check has to see through wrapping, so callers can add context without losing the
  // classification.
  EXPECT_TRUE(IsInvalidGrant(support::WrapPrefix(r.error(), "outer")));

  // Without a JSON error body the code is built from the status, 502 giving HTTP_502, and the HTML
  // stays out of the message.
  Answer(502, "<html>bad gateway</html>", "text/html");
  auto html = Client().Refresh(kTokenCtx, "r");
  EXPECT_EQ(html.error().Message(), "OIDC token endpoint 返回 HTTP_502");
  EXPECT_FALSE(IsInvalidGrant(html.error()));
}

TEST_F(TokenClientTest, RequestPreconditionsAndTransport) {
  TokenClient c = Client();
  c.ClientID = "  ";
  EXPECT_EQ(c.Refresh(kTokenCtx, "r").error().Message(), "token_endpoint 和 client_id 不能为空");
  c = Client();
  c.TokenEndpoint = "";
  EXPECT_EQ(c.Refresh(kTokenCtx, "r").error().Message(), "token_endpoint 和 client_id 不能为空");
  EXPECT_EQ(server_.RequestCount(), 0u);
  c = Client();
  // Relies on nothing listening on loopback port 1, so the connection itself fails.
  c.TokenEndpoint = "http://127.0.0.1:1/token";
  EXPECT_THAT(c.Refresh(kTokenCtx, "r").error().Message(), ::testing::StartsWith("OIDC Token 请求失败: "));
}

TEST_F(TokenClientTest, PreCheckAgainstTheFakeProvider) {
  // The provider decodes the Basic credentials as RFC 6749 has it.
  fakebi::FakeIdP idp(server_, "cli", "s3cret:x");
  TokenClient c = Client();
  c.TokenEndpoint = idp.DiscoveryDocument()["token_endpoint"];
  // No error is the good outcome: the placeholder code cannot be exchanged, so a refusal of the
  // code alone shows that the id and secret were accepted.
  EXPECT_FALSE(c.ValidateClientCredentials(kTokenCtx, "v", "http://127.0.0.1/cb"));
  EXPECT_THAT(server_.Requests().back().body, HasSubstr("code=tessvar-client-credentials-validation"));

  c.ClientSecret = "wrong";
  auto err = c.ValidateClientCredentials(kTokenCtx, "v", "http://127.0.0.1/cb");
  const OAuthError* e = support::As<OAuthError>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "invalid_client");
  EXPECT_THAT(err.Message(), ::testing::Not(HasSubstr("wrong")));

  // This replaces the fake provider's routes with one that grants a token for whatever code is
  // sent, which the pre-check must report as an error.
  Answer(200, R"({"access_token":"a","token_type":"Bearer","expires_in":60})");
  EXPECT_EQ(Client().ValidateClientCredentials(kTokenCtx, "v", "r").Message(),
            "OIDC Client 预检异常：占位授权码意外兑换成功");
}

}  // namespace
}  // namespace tessvar::oidc
