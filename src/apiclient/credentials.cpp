// The credential side of the client: the pre-flight check (which renews a
// locally expired session of a profile with a kept password), re-login after
// HTTP 401 (one sign-in shared by every caller holding the same stale token),
// token rotation, the token self-check and the OIDC access token.
#include <iterator>

#include <fmt/format.h>

#include "apiclient/client.h"
#include "auth/signin.h"
#include "requestmeta/requestmeta.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/jsonescape.h"
#include "support/textfmt.h"
#include "support/unicode.h"
#include "tokenmanager/manager.h"

namespace tessvar::apiclient {

using support::Error;
using support::Result;

namespace {

constexpr std::chrono::seconds kReloginFailureMemory{5};
constexpr std::chrono::seconds kCheckTimeout{3};

std::string UpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The answer of the personal-access-token self-check: nullopt when the
// object holds neither key.
Result<std::optional<bool>> UsableIn(const support::Json& obj) {
  for (const char* key : {"usable", "active"}) {
    auto it = obj.find(key);
    if (it == obj.end()) continue;
    if (!it->is_boolean()) return support::NewError(fmt::format("{} 字段必须是布尔值", key));
    return std::optional<bool>(it->get<bool>());
  }
  return std::optional<bool>();
}

Result<bool> personalTokenUsable(std::string_view body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "不是合法 JSON");
  if (!parsed->is_object()) {
    Error cause = support::NewError("json: cannot unmarshal into an object");
    return support::WrapPrefix(cause, "不是合法 JSON");
  }
  auto top = UsableIn(*parsed);
  if (!top.ok()) return top.error();
  if (top->has_value()) return **top;
  for (const char* member : {"response", "data"}) {
    auto it = parsed->find(member);
    if (it == parsed->end() || !it->is_object()) continue;
    auto inner = UsableIn(*it);
    if (!inner.ok()) return inner.error();
    if (inner->has_value()) return **inner;
  }
  return support::NewError("缺少 usable 或 active 布尔字段");
}

// One round of percent-decoding: each "%" with two hex digits, of either
// case, becomes its byte; any other "%" stays as it is.
std::string decodeEscapesOnce(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const int hi = s[i] == '%' && i + 2 < s.size() ? support::HexDigitValue(s[i + 1]) : -1;
    const int lo = hi >= 0 ? support::HexDigitValue(s[i + 2]) : -1;
    if (lo < 0) {
      out.push_back(s[i]);
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Whether the pieces of `path` between "/", "\", ";", "?" and "#" hold the
// words "api", "gateway" and "routes" in this order, letter case ignored
// (also with Unicode's rules, under which "ı" and "ſ" are "i" and "s").
bool holdsRouteWords(std::string_view path) {
  static constexpr std::string_view kWords[] = {"api", "gateway", "routes"};
  size_t found = 0;
  for (size_t start = 0; start <= path.size() && found < std::size(kWords);) {
    size_t end = path.find_first_of("/\\;?#", start);
    if (end == std::string_view::npos) end = path.size();
    if (support::EqualFold(path.substr(start, end - start), kWords[found])) ++found;
    start = end + 1;
  }
  return found == std::size(kWords);
}

// Whether `url` may address one of the server's request-forwarding routes
// (".../api/gateway/routes/..."). Their answers come from the services
// behind the routes, which must not choose the platform's session, so
// whatever a server may route there counts. Servers read a path in many
// ways: path parameters (";v=1") dropped from a segment, before or after
// its escapes are decoded; escapes decoded once or, behind a proxy that
// decodes too, again, so that "%2F" and "%252F" may become "/"; empty and
// dot segments resolved; letter case ignored. None of these readings makes
// a segment out of text that was not one piece of the path at some round of
// decoding, nor changes the order of the pieces. So the path counts when,
// after any number of rounds of decoding, its pieces hold "api", "gateway"
// and "routes" in this order; the base URL's own path may come first.
bool isForwardedRouteURL(std::string_view url) {
  auto u = http::ParseURL(url);
  if (!u.ok()) return false;
  // Each round that changes the path makes it shorter, so this ends.
  for (std::string path = u->path;;) {
    if (holdsRouteWords(path)) return true;
    std::string decoded = decodeEscapesOnce(path);
    if (decoded == path) return false;
    path = std::move(decoded);
  }
}

// scheme://host[:port] of a URL, for messages: no path, query or user
// information.
std::string originOf(const std::string& url) {
  auto u = http::ParseURL(url);
  if (!u.ok()) return support::Quote(url);
  return u->scheme + "://" + u->HostPort();
}

}  // namespace

// ---------------------------------------------------------------------------
// Pre-flight.

Error Client::ensureUIDToken() { return ensureUIDTokenContext(nullptr); }

Error Client::ensureUIDTokenContext(const support::Context* ctx, bool renewExpired) {
  if (ctx != nullptr) {
    if (Error err = ctx->Err()) return err;
  }
  if (!profile_) return support::NewError("缺少 profile");
  const std::string& m = profile_->AuthMethod;
  if (m == config::kAuthOAuth2) {
    if (support::IsBlank(profile_->OAuth2AccessToken)) {
      return support::NewError(
          fmt::format("OAuth2 Access Token 不存在，请设置 {}", credentials::kEnvOAuth2AccessToken));
    }
    if (support::IsBlank(profile_->OAuth2UID) && support::IsBlank(profile_->OAuth2LoginID)) {
      return support::NewError(fmt::format("OAuth2 用户身份不存在，请设置 {} 或 {}", credentials::kEnvOAuth2UID,
                                           credentials::kEnvOAuth2LoginID));
    }
    return {};
  }
  if (m == config::kAuthOIDC) {
    if (!oidcManager_) return support::NewError("OIDC Token Manager 未初始化");
    support::Context bg = support::Context::Background();
    const support::Context& c = ctx ? *ctx : bg;
    auto cred = readOnlyCredentials_ ? oidcManager_->CachedCredential(c) : oidcManager_->Credential(c);
    if (!cred.ok()) return cred.error();
    if (ctx != nullptr) {
      if (Error err = ctx->Err()) return err;
    }
    setOIDCAccessToken(cred->Token.AccessToken);
    return {};
  }
  Error refusal;
  std::string stale;
  {
    std::shared_lock lock(auth_->mu);
    refusal = localTokenRefusal();
    if (!refusal) return {};
    // A password kept with the profile exists to renew its session, so a
    // token that ran out here is renewed once before the request rather
    // than refused; the sign-in is the one the 401 road shares.
    if (!renewExpired || readOnlyCredentials_ || profile_->Token.empty() || !auth::CanRelogin(*profile_)) {
      return refusal;
    }
    stale = profile_->Token;
  }
  if (Error err = tryRelogin(stale)) return support::WrapPrefix(err, refusal.Message());
  std::shared_lock lock(auth_->mu);
  return localTokenRefusal();
}

Error Client::localTokenRefusal() const {
  const std::string& m = profile_->AuthMethod;
  std::chrono::seconds interval =
      cfg_ ? cfg_->RefreshInterval() : std::chrono::seconds(config::kDefaultTokenRefreshIntervalSeconds);
  if (!profile_->Token.empty()) {
    if (!profile_->IsTokenExpired(interval)) return {};
    if (m == config::kAuthPersonalToken) {
      return support::NewError(fmt::format(
          "Personal Access Token 已过期，请重新执行 auth login --profile {} --personal-token <token>", profile_->Name));
    }
    if (m == config::kAuthToken) {
      return support::NewError(fmt::format(
          "uIdToken 已过期，请重新执行 auth login --profile {} --token <token> 并提供新的 Token", profile_->Name));
    }
    return support::NewError(
        fmt::format("uIdToken 已过期，请重新执行 auth login --profile {} 并重新提供用户名密码", profile_->Name));
  }
  if (m == config::kAuthPersonalToken) {
    return support::NewError(fmt::format(
        "Personal Access Token 不存在，请先执行 auth login --profile {} --personal-token <token>", profile_->Name));
  }
  return support::NewError(fmt::format("uIdToken 不存在，请先执行 auth login --profile {}", profile_->Name));
}

// ---------------------------------------------------------------------------
// 401 handling.

bool Client::canRetryUnauthorized(std::string_view method, const requestOptions& opts) const {
  if (!profile_) return false;
  const std::string& m = profile_->AuthMethod;
  if (m == config::kAuthOAuth2) return false;
  if (m != config::kAuthOIDC) return true;
  if (opts.replayUnsafe) return false;
  if (opts.replaySafe) return true;
  std::string up = UpperASCII(method);
  return up == "GET" || up == "HEAD" || up == "OPTIONS";
}

Error Client::tryRelogin(const std::string& stale) {
  if (readOnlyCredentials_) {
    return support::NewError(
        fmt::format("只读凭据客户端不会重新登录，请执行 tessvar auth login --profile {} 更新认证", ProfileName()));
  }
  if (profile_ && profile_->AuthMethod == config::kAuthOIDC) {
    if (!oidcManager_) return support::NewError("OIDC Token Manager 未初始化");
    auto cred = oidcManager_->RefreshAfterUnauthorized(support::Context::Background(), stale);
    if (!cred.ok()) return cred.error();
    setOIDCAccessToken(cred->Token.AccessToken);
    return {};
  }

  clientAuthState& st = *auth_;
  std::shared_ptr<clientAuthState::Flight> flight;
  {
    std::unique_lock relogin(st.reloginMu);
    while (st.reloginInFlight) {
      std::shared_ptr<clientAuthState::Flight> running = st.reloginInFlight;
      bool sameToken = running->token == stale;
      relogin.unlock();
      Error outcome;
      {
        std::unique_lock fl(running->m);
        running->cv.wait(fl, [&] { return running->done; });
        outcome = running->err;
      }
      if (sameToken) return outcome;
      relogin.lock();
    }
    {
      std::shared_lock tokenLock(st.mu);
      if (!stale.empty() && profile_->Token != stale) return {};
    }
    if (st.reloginFailure && st.reloginFailure->token == stale) {
      if (st.Now() < st.reloginFailure->expiresAt) return st.reloginFailure->err;
      st.reloginFailure.reset();
    }
    flight = std::make_shared<clientAuthState::Flight>();
    flight->token = stale;
    st.reloginInFlight = flight;
  }

  Error outcome;
  {
    std::unique_lock tokenLock(st.mu);
    if (stale.empty() || profile_->Token == stale) {
      auto token = auth::TryRelogin(cfg_.get(), profile_.get(), &http_, meta_);
      if (!token.ok()) outcome = token.error();
    }
  }

  {
    std::lock_guard relogin(st.reloginMu);
    if (outcome) {
      st.reloginFailure = clientAuthState::Failure{stale, outcome, st.Now() + kReloginFailureMemory};
    } else {
      st.reloginFailure.reset();
    }
    {
      std::lock_guard fl(flight->m);
      flight->err = outcome;
      flight->done = true;
    }
    flight->cv.notify_all();
    if (st.reloginInFlight == flight) st.reloginInFlight.reset();
  }
  return outcome;
}

// ---------------------------------------------------------------------------
// Rotation.

void Client::refreshTokenFromResponse(const http::Response& resp, const std::string& requestUIDToken,
                                      const std::string& requestURL) {
  if (readOnlyCredentials_ || !profile_) return;
  const std::string& m = profile_->AuthMethod;
  if (m == config::kAuthPersonalToken || m == config::kAuthOIDC || m == config::kAuthOAuth2) return;
  std::string next = resp.headers.Value("X-Auth-Token");
  if (next.empty()) {
    for (const auto& cookie : resp.Cookies()) {
      if (cookie.name == "uIdToken" && !cookie.value.empty()) {
        next = cookie.value;
        break;
      }
    }
  }
  // A token renewed by the server must be fit for the Cookie header it will
  // travel in; anything else is not taken over.
  if (next.empty() || CheckCookieToken(next)) return;
  // Neither the route asked for nor one a redirect led to may set it.
  if (isForwardedRouteURL(requestURL) || isForwardedRouteURL(resp.url)) {
    if (verboseOut_ != nullptr) {
      *verboseOut_ << "已忽略请求转发路由响应中的 token（转发路由的响应不会更新会话）\n";
      verboseOut_->flush();
    }
    return;
  }
  // A redirect may have led the request to another server, whose tokens are
  // not this profile's.
  if (!http::FromOrigin(resp, ProfileBaseURL())) {
    if (verboseOut_ != nullptr) {
      *verboseOut_ << "已忽略来自其他来源 " << originOf(resp.url) << " 的 token（环境地址为 "
                   << originOf(ProfileBaseURL()) << "）\n";
      verboseOut_->flush();
    }
    return;
  }
  std::unique_lock lock(auth_->mu);
  if (!requestUIDToken.empty() && requestUIDToken != profile_->Token) return;
  if (next == profile_->Token) return;
  profile_->UpdateToken(next);
  // The new token serves the rest of the run even when it cannot be kept.
  if (cfg_) (void)config::SaveProfileToken(*cfg_, *profile_);
}

// ---------------------------------------------------------------------------
// OIDC access token.

std::string Client::currentOIDCAccessToken() const {
  std::shared_lock lock(oidcTokenMu_);
  return oidcAccessToken_;
}

void Client::setOIDCAccessToken(const std::string& token) {
  std::unique_lock lock(oidcTokenMu_);
  oidcAccessToken_ = token;
}

Result<std::string> Client::OIDCAccessToken(const support::Context& ctx, bool forceRefresh,
                                            const std::string& staleToken) {
  if (!profile_ || profile_->AuthMethod != config::kAuthOIDC || !oidcManager_) {
    return support::NewError("当前 profile 不是 OIDC 认证");
  }
  auto cred = forceRefresh ? oidcManager_->RefreshAfterUnauthorized(ctx, staleToken) : oidcManager_->Credential(ctx);
  if (!cred.ok()) return cred.error();
  setOIDCAccessToken(cred->Token.AccessToken);
  return cred->Token.AccessToken;
}

// ---------------------------------------------------------------------------
// Self-check and sign-in.

Error Client::CheckUIDToken() {
  if (Error err = ensureUIDTokenContext(nullptr, false)) return err;
  bool pat = profile_->AuthMethod == config::kAuthPersonalToken;
  requestOptions opts = defaultOpts();
  auto req = buildRequest("GET", pat ? "/api/pat/introspect" : "/api/user/profile", "", opts, "", false);
  if (!req.ok()) return req.error();
  http::Client check = http_.WithTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(kCheckTimeout));
  auto resp = check.Do(*req);
  if (!resp.ok()) return wrapExchangeError(resp.error());
  if (resp->statusCode < 200 || resp->statusCode > 299) return formatAPIErrorForResponse(*resp, resp->body);
  if (!pat) return {};
  auto usable = personalTokenUsable(resp->body);
  if (!usable.ok()) {
    return support::WrapPrefix(usable.error(), "Personal Access Token 自检响应无效");
  }
  if (!*usable) {
    APIError e;
    e.StatusCode = 401;
    e.Status = "401 Unauthorized";
    e.Message = "Personal Access Token 自检结果为 unusable";
    return support::MakeError<APIError>(e);
  }
  return {};
}

Result<std::string> Client::SignIn(std::string_view domain, std::string_view loginID, std::string_view password) {
  return auth::SignIn(&http_, ProfileBaseURL(), domain, loginID, password, meta_);
}

}  // namespace tessvar::apiclient
