// A fake OpenID Connect identity provider served by a fake BI server:
// discovery, authorization (redirects to the callback with code and state),
// token endpoint (client_secret_basic and client_secret_post, authorization
// code with PKCE, refresh, invalid_grant), revocation and JWKS. Its RSA key
// is generated when the tests run.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/server.h"

namespace tessvar::fakebi {

class FakeIdP {
 public:
  // Installs the routes on `server`; the issuer is the server's base URL.
  FakeIdP(Server& server, std::string clientID, std::string clientSecret);
  // The handlers change the state under the lock on server threads, for
  // requests that come from other processes; taking the lock once here puts
  // their last writes before the state is destroyed.
  ~FakeIdP() { std::lock_guard<std::mutex> lock(mu_); }
  FakeIdP(const FakeIdP&) = delete;
  FakeIdP& operator=(const FakeIdP&) = delete;

  std::string Issuer() const;
  std::string KeyID() const { return kid_; }
  std::string ClientID() const { return clientID_; }
  // The discovery document served at "/.well-known/openid-configuration".
  nlohmann::json DiscoveryDocument() const;
  // The key set: {"keys":[<the RSA key>]}, plus `extraKeys` first.
  nlohmann::json JWKS() const;

  // A compact JWS over `header` and `claims` with the provider's key
  // (alg RS256/RS384/RS512 from the header; default RS256).
  std::string Sign(nlohmann::json header, const nlohmann::json& claims) const;
  // The public key's modulus and exponent, URL-safe Base64 without padding.
  std::string ModulusB64() const;
  std::string ExponentB64() const;

  // Behaviour switches (take effect on the next request).
  struct Behaviour {
    int expiresIn = 3600;
    bool issueIDToken = true;
    bool issueRefreshToken = true;
    // The refresh grant hands out a new refresh token.
    bool rotateRefreshToken = true;
    // Every refresh answers invalid_grant.
    bool refreshInvalidGrant = false;
    // ID-token nonce override ("" uses the one of the authorization).
    std::string nonceOverride;
    // Keys listed before the provider's own key.
    std::vector<nlohmann::json> extraKeys;
  };
  void SetBehaviour(const Behaviour& b);
  Behaviour GetBehaviour() const;

  // Adds a refresh token that the refresh grant accepts.
  void AddRefreshToken(const std::string& token);
  // Counters of token-endpoint grants served.
  int RefreshCount() const;
  int CodeExchangeCount() const;
  std::vector<std::string> RevokedTokens() const;

 private:
  struct Authorization {
    std::string redirectURI;
    std::string codeChallenge;
    std::string nonce;
  };
  Response token(const Request& req);
  Response authorize(const Request& req);
  bool clientAuthenticated(const Request& req, const std::map<std::string, std::string>& form) const;
  std::string idToken(const std::string& nonce) const;

  Server& server_;
  std::string clientID_;
  std::string clientSecret_;
  std::string kid_ = "fake-idp-key-1";
  mutable std::mutex mu_;
  Behaviour behaviour_;
  std::map<std::string, Authorization> codes_;
  std::map<std::string, bool> refreshTokens_;
  std::vector<std::string> revoked_;
  int refreshCount_ = 0;
  int codeCount_ = 0;
  int serial_ = 0;
};

// application/x-www-form-urlencoded decoding (last value of a name wins).
std::map<std::string, std::string> ParseForm(const std::string& body);

}  // namespace tessvar::fakebi
