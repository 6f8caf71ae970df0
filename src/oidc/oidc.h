// The OpenID Connect client: discovery, the login transaction (state, nonce,
// PKCE S256), the authorization URL, the loopback callback server, the token
// endpoint and ID-token verification.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::oidc {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

// "目标 BI 环境不支持 OIDC"; explanations are added as "%w：%s".
const support::Error& ErrOIDCUnsupported();

struct DiscoveryDocument {
  std::string Issuer;                 // "issuer"
  std::string AuthorizationEndpoint;  // "authorization_endpoint"
  std::string TokenEndpoint;          // "token_endpoint"
  std::string JWKSURI;                // "jwks_uri"
  std::string RevocationEndpoint;     // "revocation_endpoint"
  std::string EndSessionEndpoint;     // "end_session_endpoint"
};

// Finds the identity provider's endpoints under a BI server's base URL.
// Plain HTTP is accepted on loopback hosts, and, when the base URL itself is
// http (or `allowInsecureHTTP`), on the base URL's own host.
support::Result<DiscoveryDocument> Discover(const support::Context& ctx, const http::Client& client,
                                            std::string_view baseURL, bool allowInsecureHTTP);

// Whether plain HTTP endpoints of a document discovered from `baseURL` are
// accepted for `host` (see Discover).
bool InsecureHTTPAllowedFor(std::string_view baseURL, std::string_view host, bool allowInsecureHTTP);

// URL check of endpoints: absolute, no user information or fragment, https
// (http only on loopback hosts or when `allowInsecureHTTP`).
support::Result<http::URL> ValidateURL(std::string_view label, std::string_view text, bool allowInsecureHTTP);
bool IsLoopbackHost(std::string_view host);

struct LoginTransaction {
  std::string State;          // 32 random bytes, URL-safe Base64 without padding
  std::string Nonce;          // 32 random bytes
  std::string CodeVerifier;   // 64 random bytes
  std::string CodeChallenge;  // S256 of CodeVerifier
};

// Reads `n` random bytes (fails on a short read).
using RandomSource = std::function<support::Result<std::string>(size_t n)>;
// `random` empty: the system's secure random source.
support::Result<LoginTransaction> NewLoginTransaction(const RandomSource& random = {});

// `doc` may be null.
support::Result<std::string> BuildAuthorizationURL(const DiscoveryDocument* doc, const std::string& clientID,
                                                   const std::string& redirectURI,
                                                   const std::vector<std::string>& scopes, const LoginTransaction& tx);

struct CallbackResult {
  std::string Code;
};

// The loopback HTTP server that receives the authorization code.
class CallbackServer {
 public:
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // `listenAddress` and `redirectURI` may be empty ("127.0.0.1:0" and
  // "http://127.0.0.1:<port>/auth/oidc/callback").
  static support::Result<std::unique_ptr<CallbackServer>> New(const std::string& listenAddress,
                                                              const std::string& redirectURI,
                                                              const std::string& expectedState);

  // The redirect URI with the real port.
  const std::string& RedirectURI() const;
  // Waits for the first outcome or the end of `ctx`.
  support::Result<CallbackResult> Wait(const support::Context& ctx);
  // Closes the server at once (harmless when already shut down).
  support::Error Close();

  struct Impl;

 private:
  explicit CallbackServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

inline support::Result<std::unique_ptr<CallbackServer>> NewCallbackServer(const std::string& listenAddress,
                                                                          const std::string& redirectURI,
                                                                          const std::string& expectedState) {
  return CallbackServer::New(listenAddress, redirectURI, expectedState);
}

// The token endpoint's answer.
struct TokenSet {
  std::string AccessToken;
  std::string RefreshToken;
  std::string IDToken;
  std::string TokenType;  // always "Bearer"
  std::vector<std::string> Scope;
  TimePoint ExpiresAt{};
};

// A refusal of the token endpoint (non-2xx answer).
class OAuthError : public support::ErrorValue {
 public:
  OAuthError(std::string code, std::string description, int statusCode)
      : Code(std::move(code)), Description(std::move(description)), StatusCode(statusCode) {}
  std::string Message() const override;

  std::string Code;  // "error", or "HTTP_<status>"
  std::string Description;
  int StatusCode = 0;
};

// True when `err` holds an OAuthError with the code "invalid_grant".
bool IsInvalidGrant(const support::Error& err);

inline constexpr std::string_view kClientSecretBasic = "client_secret_basic";
inline constexpr std::string_view kClientSecretPost = "client_secret_post";

// The "Authorization" value of HTTP Basic client authentication (RFC 6749
// section 2.3.1): the client id and the secret, each form-encoded
// (application/x-www-form-urlencoded) before they are joined with ":" and
// Base64-encoded, so that a secret holding "+", "%", ":" or non-ASCII
// characters reads back as it is at the provider.
std::string BasicClientAuthorization(std::string_view clientID, std::string_view clientSecret);

struct TokenClient {
  http::Client HTTPClient;
  std::string TokenEndpoint;
  std::string ClientID;
  std::string ClientSecret;
  std::string ClientAuthMethod;  // "client_secret_basic" or "client_secret_post"
  Clock Now;                     // empty: the system time

  support::Result<TokenSet> ExchangeCode(const support::Context& ctx, const std::string& code,
                                         const std::string& codeVerifier, const std::string& redirectURI) const;
  support::Result<TokenSet> Refresh(const support::Context& ctx, const std::string& refreshToken) const;
  // No error when the endpoint authenticates the client (it answers
  // invalid_grant to a placeholder code).
  support::Error ValidateClientCredentials(const support::Context& ctx, const std::string& codeVerifier,
                                           const std::string& redirectURI) const;

 private:
  support::Result<TokenSet> request(const support::Context& ctx,
                                    std::vector<std::pair<std::string, std::string>> form) const;
};

struct IDTokenClaims {
  std::string Issuer;
  std::string Subject;
  std::vector<std::string> Audience;
  std::string Nonce;
  TimePoint IssuedAt{};
  TimePoint Expiry{};
  support::Json Raw;
};

// Checks an RS256/384/512 ID token against the provider's key set, then its
// claims. `skew` zero means 30 seconds; `now` empty means the system time.
// `allowInsecureHTTP` accepts a JWKS URI on plain HTTP; callers pass the
// decision made for the discovery document, never one derived from the URI.
support::Result<IDTokenClaims> VerifyIDToken(const support::Context& ctx, const http::Client& client,
                                             const std::string& rawIDToken, const std::string& expectedIssuer,
                                             const std::string& clientID, const std::string& expectedNonce,
                                             const std::string& jwksURI, const Clock& now,
                                             std::chrono::nanoseconds skew, bool allowInsecureHTTP);

}  // namespace tessvar::oidc
