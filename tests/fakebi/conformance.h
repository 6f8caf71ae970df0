// The BI server's own endpoints, as the program relies on them, installed on
// a fake server: password sign-in, the user profile, the personal-access-token
// introspection, the server version, error bodies, 401 answers for unknown
// credentials, and token renewal through "X-Auth-Token" or a "uIdToken"
// cookie.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// The user a credential belongs to (the "/api/user/profile" answer).
struct User {
  std::string domId;
  std::string loginId;
  std::string email;
};

// Where a successful sign-in puts the token.
enum class TokenPlacement {
  Header,        // "X-Auth-Token"
  Body,          // top-level "uIdToken"
  ResponseBody,  // "response": {"token": ...}
  Cookie,        // Set-Cookie: uIdToken=...
};

// Where a renewed token travels on the next authenticated 2xx answer.
enum class RenewalPlacement { Header, Cookie, Both };

// An error body in the server's usual shape:
// {"error":{"status":businessStatus,"message":message}}.
Response ErrorBody(int httpStatus, int businessStatus, const std::string& message);

class Conformance {
 public:
  // Installs every route on `server`. The server must outlive this object's
  // use, and this object must outlive the server's requests.
  explicit Conformance(Server& server);

  // A password account; its sign-in hands out `token` (or a fresh
  // "token-<n>" when empty), which then authenticates as this user.
  void AddAccount(const std::string& domain, const std::string& loginId, const std::string& password, const User& user,
                  const std::string& token = "");
  // Credentials that authenticate directly.
  void AddUIDToken(const std::string& token, const User& user);
  void AddPersonalToken(const std::string& token, const User& user, bool usable = true);
  void AddBearerToken(const std::string& token, const User& user);
  // Forgets a token, so that requests carrying it get 401.
  void RevokeToken(const std::string& token);

  void SetTokenPlacement(TokenPlacement placement);
  // The next authenticated 2xx answer for a uIdToken renews it to `next`
  // (the old token stays valid).
  void RenewNext(const std::string& next, RenewalPlacement placement);
  // The server version answer's "version".
  void SetServerVersion(const std::string& version);

  int SignInCount() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessvar::fakebi
