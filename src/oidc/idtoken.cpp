/*
 * Verifies a signed OIDC id_token and returns its claims. VerifyIDToken splits the JWT and reads
 * the algorithm and key id from its header, then LoadRSAKey picks the matching key from the
 * provider's JWKS. OpenSSL checks the signature before the payload is even decoded, and
 * ValidateClaims then tests issuer, audience, nonce and times. No state is kept here between
 * calls, so the key set is requested again for each token that gets that far.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "oidc/internal.h"
#include "oidc/oidc.h"
#include "support/encoding.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::oidc {

namespace {

constexpr size_t kMaxJWKSBytes = 1024 * 1024;
// Used when the caller passes a skew of zero, so zero does not mean "no tolerance".
constexpr auto kDefaultSkew = std::chrono::seconds(30);

// JWT segments and JWK numbers use the URL-safe alphabet, with "-" and "_" in place of "+" and
// "/".
support::Result<std::string> B64URLDecode(std::string_view s) {
  return support::Base64Decode(s, support::Base64Alphabet::UrlSafe, false);
}

// Taking the free function as a template argument leaves the deleter without state, so the pointer
// types below can be built from a bare pointer.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Doubles as the list of accepted algorithms: "none", "HS256" or "rs256" gives null, and the token
// is refused before any key is fetched. The digests belong to OpenSSL and are not freed.
const EVP_MD* RSAHash(const std::string& alg) {
  if (alg == "RS256") return EVP_sha256();
  if (alg == "RS384") return EVP_sha384();
  if (alg == "RS512") return EVP_sha512();
  return nullptr;
}

// An RSA public key from big-endian modulus and exponent bytes; null when
// OpenSSL refuses them.
PkeyPtr RSAPublicKey(const std::string& n, const std::string& e) {
  BignumPtr bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr));
  BignumPtr be(BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr));
  if (!bn || !be) return nullptr;
  // The builder refers to the numbers and does not copy them, so bn and be must live until
  // OSSL_PARAM_BLD_to_param has run.
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
    return nullptr;
  }
  ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) return nullptr;
  // EVP_PKEY_fromdata allocated the key, and ownership passes to the caller here.
  return PkeyPtr(key);
}

bool VerifyPKCS1(EVP_PKEY* key, const EVP_MD* md, std::string_view signedText, const std::string& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  // Points into ctx, which owns it, so it must not be freed separately.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0) return false;
  // Only 1 means a valid signature. A mismatch gives 0 and some errors a negative value, which
  // would count as true in a plain boolean test.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size()) == 1;
}

// The aud claim may be one string or an array: "a" becomes a list of one. An empty array gives an
// empty list, while a missing claim or a single element that is not a string is an error.
support::Result<std::vector<std::string>> StringSliceClaim(const support::Json& claims, const char* key) {
  auto it = claims.find(key);
  if (it != claims.end() && it->is_string()) return std::vector<std::string>{it->get<std::string>()};
  if (it != claims.end() && it->is_array()) {
    std::vector<std::string> out;
    for (const auto& v : *it) {
      if (!v.is_string()) return support::NewError("claim 不是字符串数组");
      out.push_back(v.get<std::string>());
    }
    return out;
  }
  return support::NewError("claim 不是字符串或字符串数组");
}

bool Contains(const std::vector<std::string>& list, const std::string& v) {
  for (const auto& s : list) {
    if (s == v) return true;
  }
  return false;
}

// A positive number claim as a time, cut toward zero to whole seconds.
std::optional<TimePoint> NumericDate(const support::Json& claims, const char* key) {
  auto it = claims.find(key);
  if (it == claims.end()) return std::nullopt;
  auto n = support::JsonNumber(*it);
  // The negated comparison also turns away NaN, for which n > 0 is false, along with zero and
  // negative numbers.
  if (!n || !(*n > 0)) return std::nullopt;
  // Dates past year 2200 are kept at that bound so the arithmetic stays
  // representable.
  constexpr double kMaxSeconds = 7258118400.0;
  // 1700000000.9 becomes 1700000000, and 1e300 becomes the bound. Clamping must precede the cast,
  // which is undefined for a double outside the int64_t range.
  double secs = std::trunc(std::min(*n, kMaxSeconds));
  return TimePoint(std::chrono::seconds(static_cast<int64_t>(secs)));
}

// Returns the first key in the set that fits kid and alg. Without a kid it fails before any
// request, as there would be nothing to choose by.
support::Result<PkeyPtr> LoadRSAKey(const support::Context& ctx, const http::Client& client, const std::string& jwksURI,
                                    const std::string& alg, const std::string& kid, bool allowInsecureHTTP) {
  if (kid.empty()) return support::NewError("id_token header 缺少 kid");
  if (auto v = ValidateURL("jwks_uri", jwksURI, allowInsecureHTTP); !v.ok()) return v.error();

  http::Request req;
  req.method = "GET";
  req.url = std::string(support::TrimSpace(jwksURI));
  auto fetched = internal::Fetch(ctx, client, std::move(req), kMaxJWKSBytes);
  if (auto err = internal::FetchFailureError(fetched, {"创建 JWKS 请求失败", "JWKS 请求失败", "读取 JWKS 失败"})) {
    return err;
  }
  if (fetched.response.status < 200 || fetched.response.status > 299) {
    return support::NewError(fmt::format("JWKS 返回 HTTP {}", fetched.response.status));
  }
  auto set = internal::DecodeObject(fetched.response.body);
  if (!set.ok()) return support::WrapPrefix(set.error(), "解析 JWKS 失败");
  // A missing or null "keys" member counts as an empty list and ends in the "not found" error at
  // the bottom.
  support::Json keys = support::Json::array();
  if (auto it = set->find("keys"); it != set->end() && !it->is_null()) {
    if (!it->is_array()) {
      return support::WrapPrefix(support::NewError("json: cannot unmarshal keys"), "解析 JWKS 失败");
    }
    keys = *it;
  }
  for (const auto& k : keys) {
    // Declared inside the loop so that a member absent from one key cannot keep the previous key's
    // value. A null entry leaves all fields empty and is skipped, because kid is not empty.
    struct {
      std::string kty, kid, alg, use, n, e;
    } key;
    if (!k.is_null()) {
      // A malformed entry ahead of the match fails the whole lookup; entries after the match are
      // never looked at.
      if (!k.is_object()) {
        return support::WrapPrefix(support::NewError("json: cannot unmarshal key"), "解析 JWKS 失败");
      }
      if (auto err = internal::DecodeTextMembers(k, {{"kty", &key.kty},
                                                     {"kid", &key.kid},
                                                     {"alg", &key.alg},
                                                     {"use", &key.use},
                                                     {"n", &key.n},
                                                     {"e", &key.e}})) {
        return support::WrapPrefix(err, "解析 JWKS 失败");
      }
    }
    // The alg and use members are optional in a JWK, so they rule a key out only when present and
    // different.
    if (key.kid != kid || key.kty != "RSA" || (!key.alg.empty() && key.alg != alg) ||
        (!key.use.empty() && key.use != "sig")) {
      continue;
    }
    // The first matching key decides.
    auto n = B64URLDecode(key.n);
    if (!n.ok()) return support::NewError("JWKS RSA modulus 无效");
    auto e = B64URLDecode(key.e);
    if (!e.ok() || e->empty()) return support::NewError("JWKS RSA exponent 无效");
    // Leading zero bytes are dropped so that the size limit counts significant bytes only. 00 01
    // 00 01 becomes 01 00 01, and the loop below builds 1, 256, 65537.
    std::string_view digits = *e;
    while (!digits.empty() && digits.front() == '\0') digits.remove_prefix(1);
    uint64_t exponent = 0;
    if (digits.size() > 8) return support::NewError("JWKS RSA exponent 无效");
    for (unsigned char c : digits) exponent = (exponent << 8) | c;
    // Accepts 2 up to 2^63 - 1. An exponent made only of zero bytes has no digits left, stays 0
    // and is refused here.
    if (exponent <= 1 || exponent >= (uint64_t{1} << 63)) {
      return support::NewError("JWKS RSA exponent 无效");
    }
    PkeyPtr pkey = RSAPublicKey(*n, std::string(digits));
    if (!pkey) return support::NewError("JWKS RSA modulus 无效");
    return pkey;
  }
  return support::NewError("JWKS 中找不到 id_token 使用的签名密钥");
}

// Fills out while checking, so after an error it is only partly set; VerifyIDToken then drops it.
support::Error ValidateClaims(const support::Json& claims, IDTokenClaims& out, const std::string& expectedIssuer,
                              const std::string& clientID, const std::string& expectedNonce, const Clock& clock,
                              std::chrono::nanoseconds skew) {
  out.Issuer = support::JsonTextMember(claims, "iss");
  // An empty issuer is refused separately, or it would match an empty expectedIssuer.
  if (out.Issuer.empty() || out.Issuer != expectedIssuer) return support::NewError("id_token issuer 不匹配");
  out.Subject = support::JsonTextMember(claims, "sub");
  if (out.Subject.empty()) return support::NewError("id_token 缺少 sub");
  auto aud = StringSliceClaim(claims, "aud");
  if (!aud.ok() || !Contains(*aud, clientID)) return support::NewError("id_token audience 不匹配");
  out.Audience = *aud;
  std::string azp = support::JsonTextMember(claims, "azp");
  // A present azp must name this client, and it becomes mandatory from two audiences on: ["a","b"]
  // without azp fails, ["a"] passes.
  if (!azp.empty() && azp != clientID) return support::NewError("id_token authorized party 不匹配");
  if (out.Audience.size() >= 2 && azp.empty()) return support::NewError("id_token 多 audience 时缺少 azp");
  out.Nonce = support::JsonTextMember(claims, "nonce");
  // An empty expectedNonce switches this comparison off; the token's nonce is still returned.
  if (!expectedNonce.empty() && out.Nonce != expectedNonce) return support::NewError("id_token nonce 不匹配");
  auto iat = NumericDate(claims, "iat");
  if (!iat) return support::NewError("id_token iat 无效");
  auto exp = NumericDate(claims, "exp");
  if (!exp) return support::NewError("id_token exp 无效");
  out.IssuedAt = *iat;
  out.Expiry = *exp;
  // An empty Clock falls back to the system clock; passing one lets the caller fix the time.
  const TimePoint now = clock ? clock() : std::chrono::system_clock::now();
  const auto s = std::chrono::duration_cast<TimePoint::duration>(
      skew == std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds(kDefaultSkew) : skew);
  // A token may omit nbf, but one that is present must hold a positive number.
  if (claims.contains("nbf")) {
    auto nbf = NumericDate(claims, "nbf");
    if (!nbf) return support::NewError("id_token nbf 无效");
    if (now + s < *nbf) return support::NewError("id_token 尚未生效");
  }
  // Skew widens the window at both ends. With 30 seconds, exp 1000 is still accepted at 1030 and
  // refused later, and iat 1000 is accepted from 970 on.
  if (now > *exp + s) return support::NewError("id_token 已过期");
  if (*iat > now + s) return support::NewError("id_token iat 位于未来");
  return {};
}

}  // namespace

support::Result<IDTokenClaims> VerifyIDToken(const support::Context& ctx, const http::Client& client,
                                             const std::string& rawIDToken, const std::string& expectedIssuer,
                                             const std::string& clientID, const std::string& expectedNonce,
                                             const std::string& jwksURI, const Clock& now,
                                             std::chrono::nanoseconds skew, bool allowInsecureHTTP) {
  auto parts = support::Split(rawIDToken, ".");
  if (parts.size() != 3) return support::NewError("id_token 不是合法 JWT");

  std::string alg, kid;
  {
    auto headerBytes = B64URLDecode(parts[0]);
    if (!headerBytes.ok()) return support::WrapPrefix(headerBytes.error(), "解析 id_token header 失败");
    auto header = internal::DecodeObject(*headerBytes);
    support::Error err = header.error();
    if (!err) err = internal::DecodeTextMembers(*header, {{"alg", &alg}, {"kid", &kid}});
    if (err) return support::WrapPrefix(err, "解析 id_token header 失败");
  }
  // The algorithm comes from the token itself, so it is limited to the RSAHash list before it
  // influences anything else.
  const EVP_MD* md = RSAHash(alg);
  if (md == nullptr) {
    return support::NewError(fmt::format("id_token 不支持签名算法 {}", support::Quote(alg)));
  }
  auto key = LoadRSAKey(ctx, client, jwksURI, alg, kid, allowInsecureHTTP);
  if (!key.ok()) return key.error();
  auto signature = B64URLDecode(parts[2]);
  if (!signature.ok()) return support::WrapPrefix(signature.error(), "解析 id_token signature 失败");
  // The signature covers the first two segments in their encoded form, so they are joined as
  // received; decoding and encoding them again could change the bytes.
  const std::string signedText = parts[0] + "." + parts[1];
  if (!VerifyPKCS1(key->get(), md, signedText, *signature)) {
    return support::NewError("id_token 签名校验失败");
  }

  // Decoded only now, so no claim is read from a token whose signature did not match.
  auto payload = B64URLDecode(parts[1]);
  if (!payload.ok()) return support::WrapPrefix(payload.error(), "解析 id_token claims 失败");
  auto claims = internal::DecodeObject(*payload);
  if (!claims.ok()) return support::WrapPrefix(claims.error(), "解析 id_token claims 失败");

  IDTokenClaims out;
  if (auto err = ValidateClaims(*claims, out, expectedIssuer, clientID, expectedNonce, now, skew)) {
    return err;
  }
  // The move must follow ValidateClaims, which still reads from claims.
  out.Raw = std::move(*claims);
  return out;
}

}  // namespace tessvar::oidc
