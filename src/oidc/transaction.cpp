/*
 * Produces the random values of one OIDC login and turns them, with the discovery document, into
 * the URL the browser is sent to. NewLoginTransaction draws state, nonce and PKCE verifier through
 * RandomValue and derives the challenge from the verifier. BuildAuthorizationURL then puts state,
 * nonce and challenge into the query but leaves the verifier out, since it has to stay with the
 * client until the code exchange. The transaction therefore has to be created first and kept until
 * the login ends.
 */
#include <fmt/format.h>

#include "oidc/internal.h"
#include "oidc/oidc.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::oidc {

namespace {

std::string B64URL(std::string_view bytes) {
  return support::Base64Encode(bytes, support::Base64Alphabet::UrlSafe, false);
}

// An empty `random` falls back to the system source; a caller-supplied one can make the values
// predictable. `failure` becomes the prefix of the error text.
support::Result<std::string> RandomValue(const RandomSource& random, size_t n, std::string_view failure) {
  auto bytes = random ? random(n) : support::RandomBytes(n);
  if (!bytes.ok()) return support::WrapPrefix(bytes.error(), std::string(failure));
  // A source that returns fewer bytes than asked would yield a guessable value, so a wrong length
  // is an error.
  if (bytes->size() != n) {
    return support::WrapPrefix(support::NewError("unexpected EOF"), std::string(failure));
  }
  return B64URL(*bytes);
}

}  // namespace

support::Result<LoginTransaction> NewLoginTransaction(const RandomSource& random) {
  LoginTransaction tx;
  auto state = RandomValue(random, 32, "生成 OIDC state 失败");
  if (!state.ok()) return state.error();
  auto nonce = RandomValue(random, 32, "生成 OIDC nonce 失败");
  if (!nonce.ok()) return nonce.error();
  // 64 bytes become 86 characters of unpadded Base64, within the 43 to 128 that PKCE allows; the
  // 32-byte values above become 43.
  auto verifier = RandomValue(random, 64, "生成 PKCE verifier 失败");
  if (!verifier.ok()) return verifier.error();
  tx.State = std::move(*state);
  tx.Nonce = std::move(*nonce);
  tx.CodeVerifier = std::move(*verifier);
  // The hash covers the encoded verifier text, because that text is what the token endpoint
  // receives and hashes for comparison.
  tx.CodeChallenge = B64URL(support::Sha256(tx.CodeVerifier));
  return tx;
}

support::Result<std::string> BuildAuthorizationURL(const DiscoveryDocument* doc, const std::string& clientID,
                                                   const std::string& redirectURI,
                                                   const std::vector<std::string>& scopes, const LoginTransaction& tx) {
  if (doc == nullptr) return support::NewError("OIDC Discovery 文档不能为空");
  const std::string& endpoint = doc->AuthorizationEndpoint;
  auto parts = internal::ParseURLParts(endpoint);
  if (!parts || parts->scheme.empty()) return support::NewError("authorization_endpoint 无效");
  // Trimming serves the blank test alone; the values go into the URL as given.
  if (support::TrimSpace(clientID).empty() || support::TrimSpace(redirectURI).empty()) {
    return support::NewError("client_id 和 redirect_uri 不能为空");
  }
  if (tx.State.empty() || tx.Nonce.empty() || tx.CodeChallenge.empty()) {
    return support::NewError("OIDC 登录事务不完整");
  }

  const std::vector<std::pair<std::string, std::string>> ours = {
      {"response_type", "code"},
      {"client_id", clientID},
      {"redirect_uri", redirectURI},
      {"scope", support::Join(scopes, " ")},
      {"state", tx.State},
      {"nonce", tx.Nonce},
      {"code_challenge", tx.CodeChallenge},
      {"code_challenge_method", "S256"},
  };
  // Compares unescaped names, so an endpoint query that spells state as s%74ate is recognised too.
  auto isOurs = [&](const std::string& key) {
    for (const auto& [k, v] : ours) {
      if (k == key) return true;
    }
    return false;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  if (parts->hasQuery) {
    // Keeps the endpoint's own parameters unless they collide with ours. For a query of
    // tenant=7&state=x, tenant=7 stays, state=x is dropped, and the eight pairs of this login
    // follow.
    for (const std::string& piece : support::Split(parts->query, "&")) {
      if (piece.empty()) continue;
      auto eq = piece.find('=');
      // Without an equals sign `eq` is npos, so the whole piece is the key and the value is empty.
      auto key = support::QueryUnescape(piece.substr(0, eq));
      auto value = support::QueryUnescape(eq == std::string::npos ? "" : piece.substr(eq + 1));
      if (!key.ok() || !value.ok()) return support::NewError("authorization_endpoint 无效");
      if (!isOurs(*key)) pairs.emplace_back(std::move(*key), std::move(*value));
    }
  }
  for (const auto& p : ours) pairs.push_back(p);

  // Cuts at the first ? or #, whichever comes first; with neither, npos keeps the whole endpoint.
  // The fragment is put back after the query, where URL syntax requires it.
  std::string base = endpoint.substr(0, endpoint.find_first_of("?#"));
  std::string out = base + "?" + support::EncodeQuery(pairs);
  if (parts->hasFragment) out += "#" + parts->fragment;
  return out;
}

}  // namespace tessvar::oidc
