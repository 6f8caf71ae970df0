/*
 * Runs VerifyIDToken on tokens signed by a fake identity provider, which also serves its key set
 * over HTTP. A test takes Claims, alters some members, signs them with idp_.Sign, whose first
 * argument overrides header members, and hands the token to Verify. The clock is a callback
 * returning a fixed instant, so time limits are tested to the second without sleeping. Keys passed
 * to ExtraKeys must be set before Verify, as that call reads the key set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakebi/idp.h"
#include "fakebi/server.h"
#include "oidc/oidc.h"

namespace tessvar::oidc {
namespace {

using nlohmann::json;
const support::Context kIdTokenCtx = support::Context::Background();
// Unix seconds. Time claims are written as offsets from this value and compared with the same
// instant in kIdTokenNow.
constexpr int64_t kNowSecs = 1700000000;
const TimePoint kIdTokenNow = TimePoint(std::chrono::seconds(kNowSecs));

class IDTokenTest : public ::testing::Test {
 protected:
  IDTokenTest() : idp_(server_, "cli", "secret") {}

  // Accepted unchanged: issuer, audience and nonce equal what Verify expects, the token was issued
  // 10 s ago and runs for another 600 s.
  json Claims() const {
    return {{"iss", idp_.Issuer()}, {"sub", "user-1"},      {"aud", "cli"},
            {"nonce", "n-1"},       {"iat", kNowSecs - 10}, {"exp", kNowSecs + 600}};
  }
  // A zero skew selects the default tolerance of 30 s, which the boundary rows in ClaimChecks
  // depend on. Plain http is not enabled; the key set URL passes because it is on loopback.
  support::Result<IDTokenClaims> Verify(const std::string& token, const std::string& nonce = "n-1") {
    return VerifyIDToken(
        kIdTokenCtx, http::Client(), token, idp_.Issuer(), "cli", nonce, idp_.Issuer() + "/oauth2/jwks",
        [] { return kIdTokenNow; }, std::chrono::nanoseconds(0), false);
  }
  // Publishes the provider's own modulus and exponent under another kid, so a token signed by the
  // provider verifies with it. An empty alg or use is left out of the key rather than written as
  // empty text.
  json Key(const std::string& kid, const std::string& alg = "", const std::string& use = "") const {
    json k = {{"kty", "RSA"}, {"kid", kid}, {"n", idp_.ModulusB64()}, {"e", idp_.ExponentB64()}};
    if (!alg.empty()) k["alg"] = alg;
    if (!use.empty()) k["use"] = use;
    return k;
  }
  // Replaces the extra keys set earlier instead of adding to them, and keeps the provider's other
  // behaviour by reading it first.
  void ExtraKeys(std::vector<json> keys) {
    auto b = idp_.GetBehaviour();
    b.extraKeys = std::move(keys);
    idp_.SetBehaviour(b);
  }

  // Must be declared before idp_, which takes it in its constructor; members are built in
  // declaration order and destroyed in reverse.
  fakebi::Server server_;
  fakebi::FakeIdP idp_;
};

TEST_F(IDTokenTest, ValidTokenGivesItsClaims) {
  // An empty header object leaves the provider's default header as it is.
  auto claims = Verify(idp_.Sign(json::object(), Claims()));
  ASSERT_TRUE(claims.ok()) << claims.error().Message();
  EXPECT_EQ(claims->Subject, "user-1");
  // The token holds aud as a plain string; it is returned as a list of one.
  EXPECT_EQ(claims->Audience, std::vector<std::string>{"cli"});
  EXPECT_EQ(claims->Nonce, "n-1");
  EXPECT_EQ(claims->Expiry, kIdTokenNow + std::chrono::seconds(600));
  EXPECT_EQ(claims->Raw["sub"], "user-1");
  // The key set is fetched for every verification.
  ASSERT_TRUE(Verify(idp_.Sign(json::object(), Claims())).ok());
  EXPECT_EQ(server_.RequestsTo("GET", "/oauth2/jwks").size(), 2u);
}

TEST_F(IDTokenTest, AlgorithmsAndKeyChoice) {
  // This key names no alg, so the same key serves all three RSA variants.
  ExtraKeys({Key("any")});
  for (const char* alg : {"RS256", "RS384", "RS512"}) {
    auto r = Verify(idp_.Sign({{"alg", alg}, {"kid", "any"}}, Claims()));
    EXPECT_TRUE(r.ok()) << alg << ": " << r.error().Message();
  }
  // The provider's key is declared RS256 only.
  EXPECT_EQ(Verify(idp_.Sign({{"alg", "RS384"}}, Claims())).error().Message(), "JWKS 中找不到 id_token 使用的签名密钥");

  // Clears the log so that the zero count below covers just the two rejected algorithms. They must
  // be refused from the header alone, before the key set is fetched, and "rs256" shows that the
  // name is case-sensitive.
  server_.ClearRequests();
  EXPECT_EQ(Verify(idp_.Sign({{"alg", "HS256"}}, Claims())).error().Message(), "id_token 不支持签名算法 \"HS256\"");
  EXPECT_EQ(Verify(idp_.Sign({{"alg", "rs256"}}, Claims())).error().Message(), "id_token 不支持签名算法 \"rs256\"");
  EXPECT_EQ(server_.RequestCount(), 0u);

  // An empty kid is treated like a missing one.
  EXPECT_EQ(Verify(idp_.Sign({{"kid", ""}}, Claims())).error().Message(), "id_token header 缺少 kid");

  // Same kid: an encryption key is skipped, the signing key is used.
  ExtraKeys({Key("dup", "", "enc"), Key("dup", "RS256", "sig")});
  EXPECT_TRUE(Verify(idp_.Sign({{"kid", "dup"}}, Claims())).ok());
  // The first match decides, even when broken.
  json broken = Key("dup", "", "sig");
  // Not valid base64. The second key under this kid would work, but the search does not move on to
  // it.
  broken["n"] = "***";
  ExtraKeys({broken, Key("dup")});
  EXPECT_EQ(Verify(idp_.Sign({{"kid", "dup"}}, Claims())).error().Message(), "JWKS RSA modulus 无效");

  // The signing key stays the same and just the published exponent text varies. A row can pass
  // only if that text still reads as the provider's exponent; the others must fail as a bad
  // exponent, not later as a bad signature.
  struct ExpCase {
    std::string e;
    bool ok;
  } exps[] = {{"AQAB", true}, {"AQ", false}, {"", false}, {"AAAAAQAB", true}, {"gAAAAAAAAAA", false}, {"!!", false}};
  for (const auto& c : exps) {
    json k = Key("e-test");
    k["e"] = c.e;
    ExtraKeys({k});
    auto r = Verify(idp_.Sign({{"kid", "e-test"}}, Claims()));
    if (c.ok) {
      EXPECT_TRUE(r.ok()) << c.e << ": " << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), "JWKS RSA exponent 无效") << c.e;
    }
  }
}

TEST_F(IDTokenTest, SignatureAndStructure) {
  std::string good = idp_.Sign(json::object(), Claims());
  std::string tampered = good;
  // Swaps one character for a different one. The last character of base64 text can hold unused
  // bits, so a change there might decode to the same bytes; this position avoids that.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Verify(tampered).error().Message(), "id_token 签名校验失败");
  // Claims swapped under a valid signature.
  std::string other = idp_.Sign(json::object(), json{{"sub", "x"}});
  auto dot1 = good.find('.'), dot2 = good.rfind('.');
  auto odot1 = other.find('.'), odot2 = other.rfind('.');
  // The middle piece starts with its own dot and the last one does too, so the three join into
  // header.claims.signature without added separators.
  std::string spliced = good.substr(0, dot1) + other.substr(odot1, odot2 - odot1) + good.substr(dot2);
  EXPECT_EQ(Verify(spliced).error().Message(), "id_token 签名校验失败");

  EXPECT_EQ(Verify("a.b").error().Message(), "id_token 不是合法 JWT");
  EXPECT_THAT(Verify("!!.b.c").error().Message(), ::testing::StartsWith("解析 id_token header 失败: "));
  // Header and claims are intact here, so the failure comes from decoding the signature part.
  EXPECT_THAT(Verify(good.substr(0, dot2) + ".!!").error().Message(),
              ::testing::StartsWith("解析 id_token signature 失败: "));
}

TEST_F(IDTokenTest, KeySetFailures) {
  const std::string token = idp_.Sign(json::object(), Claims());
  // One valid token is reused and the key set address varies. The empty nonce switches that check
  // off.
  auto verifyAt = [&](const std::string& uri, bool allow) {
    return VerifyIDToken(
               kIdTokenCtx, http::Client(), token, idp_.Issuer(), "cli", "", uri, [] { return kIdTokenNow; },
               std::chrono::nanoseconds(0), allow)
        .error()
        .Message();
  };
  // The message is the HTTPS rule rather than a failed request: the address is checked before
  // anything is fetched.
  EXPECT_EQ(verifyAt("http://idp.example.com/jwks", false), "OIDC jwks_uri 必须使用 HTTPS");
  server_.Route("GET", "/jwks500", fakebi::Text("x", 500));
  EXPECT_EQ(verifyAt(idp_.Issuer() + "/jwks500", false), "JWKS 返回 HTTP 500");
  server_.Route("GET", "/jwksjunk", fakebi::Text("<html>", 200));
  EXPECT_THAT(verifyAt(idp_.Issuer() + "/jwksjunk", false), ::testing::StartsWith("解析 JWKS 失败: "));
  // Nothing is expected to listen on this port, so the connection itself fails.
  EXPECT_THAT(verifyAt("http://127.0.0.1:1/jwks", false), ::testing::StartsWith("JWKS 请求失败: "));
}

TEST_F(IDTokenTest, ClaimChecks) {
  // Rows change claims of a valid token; an empty err means it must still pass. The time rows
  // surround the 30 s tolerance: an exp 30 s ago passes and 31 s ago is expired, while nbf and iat
  // pass at 29 s ahead and fail at 31. The "nbf null" row sends an empty array, since null in a
  // patch removes the member. Two audiences require an azp, and an azp that is present must be the
  // client even with one audience.
  struct Case {
    std::string name;
    json patch;  // members to set; null removes
    std::string err;
  } cases[] = {
      {"wrong issuer", {{"iss", "https://other"}}, "id_token issuer 不匹配"},
      {"issuer not text", {{"iss", 5}}, "id_token issuer 不匹配"},
      {"no sub", {{"sub", nullptr}}, "id_token 缺少 sub"},
      {"aud other", {{"aud", "other"}}, "id_token audience 不匹配"},
      {"aud missing", {{"aud", nullptr}}, "id_token audience 不匹配"},
      {"aud bad element", {{"aud", {"cli", 3}}}, "id_token audience 不匹配"},
      {"aud two no azp", {{"aud", {"cli", "other"}}}, "id_token 多 audience 时缺少 azp"},
      {"aud two azp cli", {{"aud", {"cli", "other"}}, {"azp", "cli"}}, ""},
      {"aud two azp other", {{"aud", {"cli", "other"}}, {"azp", "other"}}, "id_token authorized party 不匹配"},
      {"azp other single aud", {{"azp", "other"}}, "id_token authorized party 不匹配"},
      {"nonce wrong", {{"nonce", "n-2"}}, "id_token nonce 不匹配"},
      {"nonce missing", {{"nonce", nullptr}}, "id_token nonce 不匹配"},
      {"iat text", {{"iat", "1700000000"}}, "id_token iat 无效"},
      {"iat zero", {{"iat", 0}}, "id_token iat 无效"},
      {"exp missing", {{"exp", nullptr}}, "id_token exp 无效"},
      {"nbf zero", {{"nbf", 0}}, "id_token nbf 无效"},
      {"nbf null", {{"nbf", json::array()}}, "id_token nbf 无效"},
      {"nbf 29 s ahead", {{"nbf", kNowSecs + 29}}, ""},
      {"nbf 31 s ahead", {{"nbf", kNowSecs + 31}}, "id_token 尚未生效"},
      {"exp 20 s ago", {{"exp", kNowSecs - 20}}, ""},
      {"exp 30 s ago", {{"exp", kNowSecs - 30}}, ""},
      {"exp 31 s ago", {{"exp", kNowSecs - 31}}, "id_token 已过期"},
      {"iat 29 s ahead", {{"iat", kNowSecs + 29}}, ""},
      {"iat 31 s ahead", {{"iat", kNowSecs + 31}}, "id_token iat 位于未来"},
      {"fractional exp", {{"exp", kNowSecs - 30 + 0.9}}, ""},
  };
  for (const auto& c : cases) {
    // A fresh copy, so changes from one row do not reach the next.
    json claims = Claims();
    for (auto it = c.patch.begin(); it != c.patch.end(); ++it) {
      if (it.value().is_null()) {
        claims.erase(it.key());
      } else {
        claims[it.key()] = it.value();
      }
    }
    // Signed after patching, so the signature is valid and a failure can come only from the
    // claims.
    auto r = Verify(idp_.Sign(json::object(), claims));
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
  }
  // An empty expected nonce skips the check; a custom skew applies.
  json noNonce = Claims();
  noNonce.erase("nonce");
  EXPECT_TRUE(Verify(idp_.Sign(json::object(), noNonce), "").ok());
  json old = Claims();
  // 100 s past expiry is beyond the default 30 s but within the 120 s passed below, so success
  // shows that the given skew is used.
  old["exp"] = kNowSecs - 100;
  auto skewed = VerifyIDToken(
      kIdTokenCtx, http::Client(), idp_.Sign(json::object(), old), idp_.Issuer(), "cli", "",
      idp_.Issuer() + "/oauth2/jwks", [] { return kIdTokenNow; }, std::chrono::seconds(120), false);
  EXPECT_TRUE(skewed.ok()) << skewed.error().Message();
}

}  // namespace
}  // namespace tessvar::oidc
