/*
 * Serves sign-in, profile, token introspection and version answers from one State that the route
 * handlers and the setters share behind a mutex. Sign-in checks an account and enters its token in
 * `uidTokens`; the profile and version routes then look up a request's credential with
 * `authenticate`, build their answer and let `renew` add a pending replacement token. Both helpers
 * lock the mutex themselves and it is not recursive, so a handler must not hold it when it calls
 * them. Setters may run between requests, and the next request sees the change.
 */
#include "fakebi/conformance.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

using nlohmann::json;

// Everything below `mu` is read and written only while holding it. The route lambdas own shares of
// this object, so they stay valid independently of the Conformance that made it.
struct Conformance::State {
  struct Account {
    std::string password;
    User user;
    std::string token;
  };
  struct PersonalToken {
    User user;
    // Only the introspection route reports this; `authenticate` accepts a personal token by its
    // presence in the map, whatever the flag says.
    bool usable = true;
  };

  mutable std::mutex mu;
  std::map<std::string, Account> accounts;  // key: domain + "\n" + loginId
  std::map<std::string, User> uidTokens;
  std::map<std::string, PersonalToken> personalTokens;
  std::map<std::string, User> bearerTokens;
  TokenPlacement placement = TokenPlacement::Header;
  // At most one renewal waits here; `renew` consumes it, and a later RenewNext replaces one not
  // yet used.
  std::optional<std::pair<std::string, RenewalPlacement>> renewal;
  std::string serverVersion = "8.3.2";
  int signIns = 0;
  int issued = 0;
};

namespace {

// Collects six bits per character and emits a byte once eight are there. For "TWE=", T=19 and W=22
// give 12 bits: the top eight are 77 ('M') and four stay; E=4 makes ten, giving 97 ('a'). Empty
// input decodes to an empty string, while malformed input gives nullopt.
std::optional<std::string> DecodeBase64(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '=') {
      // Padding may stand only in the last two places: in a four-character input, '=' at index 1
      // is refused and at index 2 accepted. Adding to `i` avoids the unsigned wrap of `size() -
      // 2`.
      if (i + 2 < in.size()) return std::nullopt;
      ++pad;
      continue;
    }
    if (pad > 0) return std::nullopt;
    size_t v = alphabet.find(c);
    if (v == std::string::npos) return std::nullopt;
    // `buf` is never cleared: older bits shift out of the unsigned value, and the 0xFF mask below
    // drops those still above the current byte.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  return out;
}

// The value of the "uIdToken" cookie of a Cookie header.
std::string CookieToken(const std::string& cookieHeader) {
  size_t pos = 0;
  while (pos < cookieHeader.size()) {
    size_t end = cookieHeader.find(';', pos);
    if (end == std::string::npos) end = cookieHeader.size();
    std::string part = cookieHeader.substr(pos, end - pos);
    size_t s = part.find_first_not_of(' ');
    if (s != std::string::npos) part = part.substr(s);
    // `rfind` from position 0 tests the prefix alone, so a cookie whose name merely ends in
    // "uIdToken" does not match. 9 is the length of "uIdToken=".
    if (part.rfind("uIdToken=", 0) == 0) return part.substr(9);
    pos = end + 1;
  }
  return "";
}

Response Unauthorized() { return ErrorBody(401, 401, "未登录或登录已过期"); }

}  // namespace

// The two statuses are independent: a refused sign-in travels as HTTP 400 with 1004 in the body.
Response ErrorBody(int httpStatus, int businessStatus, const std::string& message) {
  json body = {{"error", {{"status", businessStatus}, {"message", message}}}};
  return JSON(body.dump(), httpStatus);
}

Conformance::Conformance(Server& server) : state_(std::make_shared<State>()) {
  std::shared_ptr<State> st = state_;

  // The user behind a request's credential, with the uIdToken it used.
  auto authenticate = [st](const Request& r, std::string* uidToken) -> std::optional<User> {
    std::lock_guard<std::mutex> lock(st->mu);
    std::string personal = r.Header("X-Personal-Token");
    // The first credential kind present decides. An unknown personal token is refused even if a
    // valid bearer token or cookie comes with it.
    if (!personal.empty()) {
      auto it = st->personalTokens.find(personal);
      if (it == st->personalTokens.end()) return std::nullopt;
      return it->second.user;
    }
    std::string auth = r.Header("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) {
      auto it = st->bearerTokens.find(auth.substr(7));
      if (it == st->bearerTokens.end()) return std::nullopt;
      return it->second;
    }
    std::string token = CookieToken(r.Header("Cookie"));
    if (token.empty()) return std::nullopt;
    auto it = st->uidTokens.find(token);
    if (it == st->uidTokens.end()) return std::nullopt;
    // Set on the cookie path only, which is how `renew` knows to leave requests with other
    // credentials alone.
    if (uidToken) *uidToken = token;
    return it->second;
  };

  // Adds the pending renewal to an answer given to a uIdToken request.
  auto renew = [st](const std::string& uidToken, Response& resp) {
    if (uidToken.empty()) return;
    std::lock_guard<std::mutex> lock(st->mu);
    if (!st->renewal) return;
    // Copies the pair out before `reset()` destroys it.
    auto [next, where] = *st->renewal;
    st->renewal.reset();
    st->uidTokens[next] = st->uidTokens[uidToken];
    if (where == RenewalPlacement::Header || where == RenewalPlacement::Both) {
      resp.headers.emplace_back("X-Auth-Token", next);
    }
    if (where == RenewalPlacement::Cookie || where == RenewalPlacement::Both) {
      // With Both, the two places carry different values: "t2" in the header and "t2-cookie" in
      // the cookie. Only `next` was registered above, so the answer to a follow-up request shows
      // which one the client took.
      std::string cookieValue = where == RenewalPlacement::Both ? next + "-cookie" : next;
      resp.headers.emplace_back("Set-Cookie", "uIdToken=" + cookieValue + "; Path=/; HttpOnly");
    }
  };

  server.Route("POST", "/api/user/sign-in", [st](const Request& r) {
    // With exceptions off, malformed JSON yields a discarded value, which fails `is_object()` and
    // ends in the 400 below.
    json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("domain") || !body.contains("loginId") || !body.contains("password") ||
        !body["password"].is_string()) {
      return ErrorBody(400, 400, "请求参数错误");
    }
    auto password = DecodeBase64(body["password"].get<std::string>());
    std::lock_guard<std::mutex> lock(st->mu);
    // Counts refused sign-ins too, but not requests turned away above for their shape.
    ++st->signIns;
    std::string key = body.value("domain", "") + "\n" + body.value("loginId", "");
    auto it = st->accounts.find(key);
    if (!password || it == st->accounts.end() || it->second.password != *password) {
      return ErrorBody(400, 1004, "用户名或密码错误");
    }
    std::string token = it->second.token;
    // A minted token is not stored in the account, so two sign-ins without a fixed token give
    // "token-1" and then "token-2".
    if (token.empty()) token = "token-" + std::to_string(++st->issued);
    st->uidTokens[token] = it->second.user;
    Response resp = JSON("{}");
    switch (st->placement) {
      case TokenPlacement::Header:
        resp.headers.emplace_back("X-Auth-Token", token);
        resp.body = json{{"success", true}}.dump();
        break;
      case TokenPlacement::Body: resp.body = json{{"uIdToken", token}}.dump(); break;
      case TokenPlacement::ResponseBody: resp.body = json{{"response", {{"token", token}}}}.dump(); break;
      case TokenPlacement::Cookie:
        resp.headers.emplace_back("Set-Cookie", "uIdToken=" + token + "; Path=/; HttpOnly");
        resp.body = json{{"success", true}}.dump();
        break;
    }
    return resp;
  });

  server.Route("GET", "/api/user/profile", [authenticate, renew](const Request& r) {
    std::string uid;
    auto user = authenticate(r, &uid);
    if (!user) return Unauthorized();
    json body = {{"response", {{"domId", user->domId}, {"loginId", user->loginId}, {"email", user->email}}}};
    Response resp = JSON(body.dump());
    // Reached only on success, so a 401 leaves the renewal pending.
    renew(uid, resp);
    return resp;
  });

  server.Route("GET", "/api/pat/introspect", [st](const Request& r) {
    std::string personal = r.Header("X-Personal-Token");
    if (personal.empty()) return Unauthorized();
    std::lock_guard<std::mutex> lock(st->mu);
    auto it = st->personalTokens.find(personal);
    // An unknown token is answered with `usable` false, not with a 401 as on the authenticated
    // routes.
    bool usable = it != st->personalTokens.end() && it->second.usable;
    return JSON(json{{"response", {{"usable", usable}}}}.dump());
  });

  server.Route("GET", "/api/server-version", [st, authenticate, renew](const Request& r) {
    std::string uid;
    if (!authenticate(r, &uid)) return Unauthorized();
    std::string version;
    {
      // The block ends the lock before `renew` takes the same mutex; holding it longer would
      // deadlock.
      std::lock_guard<std::mutex> lock(st->mu);
      version = st->serverVersion;
    }
    json body = {{"response", {{"version", version}, {"license", {{"edition", "enterprise"}}}}}};
    Response resp = JSON(body.dump());
    renew(uid, resp);
    return resp;
  });
}

void Conformance::AddAccount(const std::string& domain, const std::string& loginId, const std::string& password,
                             const User& user, const std::string& token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->accounts[domain + "\n" + loginId] = State::Account{password, user, token};
}

void Conformance::AddUIDToken(const std::string& token, const User& user) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->uidTokens[token] = user;
}

void Conformance::AddPersonalToken(const std::string& token, const User& user, bool usable) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->personalTokens[token] = State::PersonalToken{user, usable};
}

void Conformance::AddBearerToken(const std::string& token, const User& user) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->bearerTokens[token] = user;
}

void Conformance::RevokeToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // The account itself stays, so signing in again re-registers its fixed token.
  state_->uidTokens.erase(token);
  state_->personalTokens.erase(token);
  state_->bearerTokens.erase(token);
}

void Conformance::SetTokenPlacement(TokenPlacement placement) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->placement = placement;
}

void Conformance::RenewNext(const std::string& next, RenewalPlacement placement) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->renewal = std::make_pair(next, placement);
}

void Conformance::SetServerVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->serverVersion = version;
}

int Conformance::SignInCount() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->signIns;
}

}  // namespace tessvar::fakebi
