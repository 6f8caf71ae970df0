/*
 * Checks the two steps that open a PKCE login: drawing the random state, nonce and verifier, and
 * building the authorization URL that carries the state, the nonce and the challenge. The random
 * source can be passed in as a function, so the tests swap in known bytes or a source that fails
 * at a chosen call. The URL tests use hand-made transactions with short values, which keeps the
 * expected query readable.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "oidc/oidc.h"
#include "support/encoding.h"

namespace tessvar::oidc {
namespace {

using ::testing::HasSubstr;

TEST(LoginTransactionTest, LengthsAndChallenge) {
  auto tx = NewLoginTransaction();
  ASSERT_TRUE(tx.ok());
  // Unpadded base64 turns 32 bytes into 43 characters and 64 bytes into 86.
  EXPECT_EQ(tx->State.size(), 43u);
  EXPECT_EQ(tx->Nonce.size(), 43u);
  EXPECT_EQ(tx->CodeVerifier.size(), 86u);
  // The hash covers the verifier's text, not the random bytes behind it, because the text is what
  // the provider receives later.
  EXPECT_EQ(tx->CodeChallenge,
            support::Base64Encode(support::Sha256(tx->CodeVerifier), support::Base64Alphabet::UrlSafe, false));
  auto other = NewLoginTransaction();
  EXPECT_NE(tx->State, other->State);

  // RFC 7636 appendix B.
  std::string verifierBytes;
  for (unsigned char c : {116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
                          22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121}) {
    verifierBytes += static_cast<char>(c);
  }
  int calls = 0;
  auto fixed = NewLoginTransaction([&](size_t n) -> support::Result<std::string> {
    ++calls;
    // The verifier is the one value that asks for 64 bytes, so the 32 known bytes are used twice.
    if (n == 64) return verifierBytes + verifierBytes;
    return std::string(n, 'x');
  });
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(calls, 3);
  // The first 30 bytes fill exactly 40 characters. Bytes 31 and 32 share their group with the
  // start of the second copy, so the 43rd character would differ from the published example.
  EXPECT_EQ(fixed->CodeVerifier.substr(0, 40), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOE");
}

TEST(LoginTransactionTest, RandomFailuresNameTheValue) {
  struct Case {
    // Counts calls from 0 in the order state, nonce, verifier, so the prefix shows which draw
    // failed.
    int failAt;
    bool shortRead;
    std::string prefix;
  } cases[] = {
      {0, false, "生成 OIDC state 失败: "},
      {1, true, "生成 OIDC nonce 失败: "},
      {2, false, "生成 PKCE verifier 失败: "},
  };
  for (const auto& c : cases) {
    int call = 0;
    const support::Error boom = support::NewError("no entropy");
    auto tx = NewLoginTransaction([&](size_t n) -> support::Result<std::string> {
      if (call++ == c.failAt) {
        // One byte too few without an error must be refused as well, or a value could end up
        // shorter than intended.
        if (c.shortRead) return std::string(n - 1, 'x');
        return boom;
      }
      return std::string(n, 'x');
    });
    ASSERT_FALSE(tx.ok());
    EXPECT_THAT(tx.error().Message(), ::testing::StartsWith(c.prefix));
    // A short read has no underlying error to find, so the cause is looked for in the other rows.
    if (!c.shortRead) {
      EXPECT_TRUE(support::Is(tx.error(), boom));
    }
  }
}

TEST(AuthorizationURLTest, QueryIsMergedSortedAndFormEncoded) {
  DiscoveryDocument doc;
  // The endpoint already has a query: prompt=login must survive the merge, while scope=x gives way
  // to the requested scopes.
  doc.AuthorizationEndpoint = "https://idp.example.com/authorize?prompt=login&scope=x";
  LoginTransaction tx{"st", "no", "verifier", "ch"};
  auto url = BuildAuthorizationURL(&doc, "cli ent", "http://127.0.0.1:5000/auth/oidc/callback",
                                   {"openid", "profile", "email"}, tx);
  ASSERT_TRUE(url.ok()) << url.error().Message();
  EXPECT_EQ(*url,
            "https://idp.example.com/authorize?client_id=cli+ent&code_challenge=ch&code_challenge_method=S256"
            "&nonce=no&prompt=login&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fauth%2Foidc%2Fcallback"
            "&response_type=code&scope=openid+profile+email&state=st");

  doc.AuthorizationEndpoint = "https://idp.example.com/authorize";
  // An empty scope list still sends the parameter, with no value.
  auto noScopes = BuildAuthorizationURL(&doc, "c", "http://127.0.0.1/cb", {}, tx);
  EXPECT_THAT(*noScopes, HasSubstr("&scope=&state=st"));
}

TEST(AuthorizationURLTest, Checks) {
  DiscoveryDocument good;
  good.AuthorizationEndpoint = "https://idp.example.com/authorize";
  DiscoveryDocument noScheme;
  noScheme.AuthorizationEndpoint = "idp.example.com/authorize";
  const LoginTransaction tx{"st", "no", "", "ch"};  // the verifier is not checked here
  struct Case {
    const DiscoveryDocument* doc;
    std::string client, redirect;
    LoginTransaction tx;
    std::string err;
  } cases[] = {
      {nullptr, "c", "r", tx, "OIDC Discovery 文档不能为空"},
      {&noScheme, "c", "r", tx, "authorization_endpoint 无效"},
      {&good, " ", "r", tx, "client_id 和 redirect_uri 不能为空"},
      {&good, "c", "", tx, "client_id 和 redirect_uri 不能为空"},
      {&good, "c", "r", {"", "no", "v", "ch"}, "OIDC 登录事务不完整"},
      {&good, "c", "r", {"st", "no", "v", ""}, "OIDC 登录事务不完整"},
      {&good, "c", "r", tx, ""},
  };
  for (const auto& c : cases) {
    auto r = BuildAuthorizationURL(c.doc, c.client, c.redirect, {"openid"}, c.tx);
    // An empty err marks success, since the message of a good result reads as empty.
    EXPECT_EQ(r.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace tessvar::oidc
