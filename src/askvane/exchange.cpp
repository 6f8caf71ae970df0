// The call loop over the base URLs, the authentication retry, one HTTP
// exchange with its envelope, and the pick-up of renewed uIdTokens.
#include <fmt/format.h>

#include "apiclient/client.h"
#include "askvane/client.h"
#include "auth/signin.h"
#include "requestmeta/requestmeta.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::askvane {

using support::Error;
using support::Json;
using support::Result;

Error Client::request(const support::Context& ctx, const Call& call, const DataReader& read) {
  std::vector<std::string> bases;
  bases.push_back(baseURL_);
  bases.insert(bases.end(), fallbackBaseURLs_.begin(), fallbackBaseURLs_.end());
  Error last;
  for (const std::string& base : bases) {
    Error err = requestToBaseURLWithAuthRetry(ctx, base, call, read);
    if (!err) {
      baseURL_ = base;
      fallbackBaseURLs_.clear();
      return {};
    }
    last = err;
    if (!shouldRetryWithNextBaseURL(ctx, call.fallover, err)) return err;
  }
  return last;
}

Error Client::requestToBaseURLWithAuthRetry(const support::Context& ctx, const std::string& base, const Call& call,
                                            const DataReader& read) {
  if (bearerTokenProvider_) {
    auto token = bearerTokenProvider_(ctx, false, "");
    if (!token.ok()) return token.error();
    Error err = requestToBaseURL(ctx, base, call, *token, read);
    if (!err || !isOIDCAuthExpiredError(err)) return err;
    auto fresh = bearerTokenProvider_(ctx, true, *token);
    if (!fresh.ok()) return fresh.error();
    // A question or an insight start may already have been taken on.
    if (!isSafeOIDCReplay(call.method, call.path)) return support::NewError(std::string(kMsgOIDCRefreshed));
    return requestToBaseURL(ctx, base, call, *fresh, read);
  }

  Error err = requestToBaseURL(ctx, base, call, "", read);
  if (!err || !isAuthExpiredError(err)) return err;
  auto token = auth::TryRelogin(cfg_.get(), profile_.get(), &http_, meta_);
  if (!token.ok()) return err;
  uidToken_ = *token;
  return requestToBaseURL(ctx, base, call, "", read);
}

namespace {

// The members of an envelope the client reads.
struct envelope {
  int64_t code = 0;
  std::string message;
  const Json* data = nullptr;  // into `doc`; nullptr when absent
  Json doc;
};

// The envelope of a non-empty body; nullopt when the body is none.
std::optional<envelope> decodeEnvelope(const std::string& body) {
  auto parsed = support::ParseJson(body);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  envelope env;
  env.doc = std::move(*parsed);
  if (const Json* code = support::JsonMember(env.doc, "code"); code != nullptr && !code->is_null()) {
    std::optional<double> n = support::JsonNumber(*code);
    if (!n) return std::nullopt;
    bool exact = code->is_number_integer() && !code->is_number_unsigned();
    env.code = exact ? code->get<int64_t>() : support::TruncToInt64(*n);
  }
  if (const std::string* m = support::JsonStringMember(env.doc, "message")) env.message = *m;
  env.data = support::JsonMember(env.doc, "data");
  return env;
}

Error invalidEnvelope(const http::Response& resp) {
  apiError e;
  e.Message = std::string(kMsgInvalidJSON);
  e.Status = resp.statusCode;
  e.Payload = resp.body;
  e.InvalidJSON = true;
  return support::MakeError<apiError>(std::move(e));
}

}  // namespace

Error Client::requestToBaseURL(const support::Context& ctx, const std::string& base, const Call& call,
                               const std::string& bearer, const DataReader& read) {
  http::Request req;
  req.method = call.method;
  req.url = base + call.path;
  req.ctx = ctx;
  if (bearerTokenProvider_) {
    req.headers.Set("Authorization", "Bearer " + bearer);
  } else {
    // A token with ";" or blanks would add cookies of its own.
    if (Error err = apiclient::CheckCookieToken(uidToken_)) return err;
    req.headers.Set("Cookie", "uIdToken=" + uidToken_);
  }
  if (call.deviceID) req.headers.Set("Device-ID", deviceID_);
  for (const auto& [name, value] : requestmeta::Headers(meta_)) req.headers.Set(name, value);
  if (call.body) {
    req.body = support::WriteJson(*call.body);
    req.headers.Set("Content-Type", "application/json");
  }

  auto resp = http_.Do(req);
  if (!resp.ok()) {
    if (support::Is(ctx.Err(), support::ErrDeadlineExceeded())) {
      return support::Wrap(resp.error(), std::string(kMsgRequestTimedOut));
    }
    return resp.error();
  }

  std::optional<envelope> env;
  if (!resp->body.empty()) {
    env = decodeEnvelope(resp->body);
    if (!env) return invalidEnvelope(*resp);
  }
  int64_t code = env ? env->code : 0;
  if (resp->statusCode >= 200 && resp->statusCode <= 299 && code < 400) {
    if (!bearerTokenProvider_) refreshTokenFromResponse(*resp, env ? &env->doc : nullptr, req.url);
    if (read) return read(env ? env->data : nullptr);
    return {};
  }

  apiError e;
  std::string message = env ? env->message : std::string();
  if (!support::IsBlank(message)) {
    e.Message = message;
  } else if (!support::IsBlank(resp->body)) {
    e.Message = resp->body;
  }
  e.Code = code;
  e.Status = resp->statusCode;
  e.Payload = resp->body;
  return support::MakeError<apiError>(std::move(e));
}

// ---------------------------------------------------------------------------
// Renewed tokens.

namespace {

// A candidate trimmed, or empty when it cannot stand as the cookie: empty,
// holding a blank of any kind, ";" or a control character.
std::string acceptableToken(std::string_view raw) {
  std::string t = support::TrimmedCopy(raw);
  if (t.empty() || apiclient::CheckCookieToken(t)) return "";
  for (char32_t r : support::DecodeRunes(t)) {
    if (support::IsSpace(r)) return "";
  }
  return t;
}

}  // namespace

std::string extractTokenFromAskvaneResponse(const http::Response& resp, const Json* body) {
  for (const http::Cookie& cookie : resp.Cookies()) {
    if (cookie.name != "uIdToken") continue;
    if (std::string t = acceptableToken(cookie.value); !t.empty()) return t;
  }
  if (std::string t = acceptableToken(resp.headers.Value("X-Auth-Token")); !t.empty()) return t;
  if (body == nullptr || !body->is_object()) return "";
  // Only the answer's own credential members: deeper objects hold the
  // query's data, which must never replace the stored token.
  std::vector<const Json*> holders = {body};
  for (const char* member : {"data", "response"}) {
    const Json* inner = support::JsonMember(*body, member);
    if (inner != nullptr && inner->is_object()) holders.push_back(inner);
  }
  for (const Json* holder : holders) {
    for (const char* key : {"uIdToken", "authToken"}) {
      const std::string* v = support::JsonStringMember(*holder, key);
      if (v == nullptr) continue;
      if (std::string t = acceptableToken(*v); !t.empty()) return t;
    }
  }
  return "";
}

void Client::refreshTokenFromResponse(const http::Response& resp, const Json* body, const std::string& requestURL) {
  // Tokens come only from the profile's own origin, never from where a
  // redirect led.
  std::string ownURL = profile_ && !profile_->BaseURL.empty() ? profile_->BaseURL : requestURL;
  auto own = http::ParseURL(support::TrimSpace(ownURL));
  auto answered = http::ParseURL(resp.url.empty() ? requestURL : resp.url);
  if (!own.ok() || !answered.ok() || !own->SameOrigin(*answered)) return;

  std::string token = extractTokenFromAskvaneResponse(resp, body);
  if (token.empty() || token == uidToken_) return;
  uidToken_ = token;
  if (!profile_) return;
  profile_->UpdateToken(token);
  if (cfg_) saveProfileToken();
}

void Client::saveProfileToken() {
  const std::string name = profile_->Name;
  const std::string token = profile_->Token;
  if (name.empty()) return;
  // The profile's entry: under its own name, else the one that carries it.
  auto entryOf = [&name](const config::Config& c) -> std::string {
    if (auto it = c.Profiles.find(name); it != c.Profiles.end() && it->second) return name;
    for (const auto& [key, p] : c.Profiles) {
      if (p && p->Name == name) return key;
    }
    return "";
  };
  std::string key;
  // Locked read-modify-write: other processes may have saved other profiles
  // since this run loaded the file. Afterwards the run's configuration is
  // the saved one.
  Error err = config::SaveChange(*cfg_, [&](config::Config& fresh) -> Error {
    key = entryOf(fresh);
    if (key.empty()) return support::NewError("profile " + support::Quote(name) + " 不存在");
    fresh.Profiles[key]->UpdateToken(token);
    return {};
  });
  // The new token serves the rest of the run even when it cannot be kept.
  if (err) return;
  // This profile's record stays the one the run shares, so that a later
  // save (a re-login) starts from it.
  *profile_ = *cfg_->Profiles[key];
  cfg_->Profiles[key] = profile_;
}

}  // namespace tessvar::askvane
