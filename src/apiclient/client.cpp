/*
 * Sends requests to the server under one profile's credentials and decides what a 401 leads to. A
 * call normally runs a pre-flight token check, copies the profile's credentials into a
 * requestOptions, and goes through sendWithRelogin and doOnce to exchange, which builds and sends
 * the request. A first 401 goes to unauthorizedOutcome, which either refills those options for one
 * more attempt or names the error to return. The pre-flight check must come before the credentials
 * are copied, because it may renew them. Copies made for another time-out share the lock and
 * re-login state with their source.
 */
#include "apiclient/client.h"

#include <iostream>

#include <fmt/format.h>

#include "auth/signin.h"
#include "requestmeta/requestmeta.h"
#include "support/textfmt.h"
#include "support/unicode.h"
#include "tokenmanager/manager.h"

namespace tessvar::apiclient {

using support::Error;
using support::Result;

namespace {

std::chrono::milliseconds Millis(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(s);
}

// A value that would end the header line (or start another one) is never
// sent: a token taken from a flag or from a server answer must not be able to
// add headers or cookies of its own.
Error CheckHeaderValue(const std::string& name, const std::string& value) {
  // The bytes are read as unsigned char because UTF-8 bytes from 0x80 up would be negative in a
  // signed char and so count as below 0x20. A tab (0x09) is refused like CR and LF.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) {
      // The message names the header but not its value, which may be a token.
      return support::NewError(fmt::format("请求头 {} 的值包含控制字符，已拒绝发送", name));
    }
  }
  return {};
}

// Clears the credential headers before setting its own, so an OAuth2 request carries nothing left
// over from another method. requestHeaders runs it twice, the second time to undo what the
// caller's headers changed.
void applyOAuth2AuthHeaders(http::Headers& h, const requestOptions& opts) {
  for (const char* name : {"Authorization", "X-Orvelle-UId", "X-Orvelle-Login-Id", "Cookie", "X-AUTH-TOKEN",
                           "X-Personal-Token", "token"}) {
    h.Del(name);
  }
  if (!opts.bearerToken.empty()) h.Set("Authorization", "Bearer " + opts.bearerToken);
  // The UID wins: with both a UID and a login ID set, only X-Orvelle-UId is sent.
  if (!opts.oauth2UID.empty()) {
    h.Set("X-Orvelle-UId", opts.oauth2UID);
  } else if (!opts.oauth2LoginID.empty()) {
    h.Set("X-Orvelle-Login-Id", opts.oauth2LoginID);
  }
}

// Turns the filled credential slots into headers; an empty slot adds none. An OAuth2 token with
// neither UID nor login ID does not count as an OAuth2 request here, so it goes out through the
// plain bearer branch.
void applyAuthHeaders(http::Headers& h, const requestOptions& opts) {
  if (!opts.personalToken.empty()) h.Set("X-Personal-Token", opts.personalToken);
  if (opts.isOAuth2Request()) {
    applyOAuth2AuthHeaders(h, opts);
  } else if (!opts.bearerToken.empty()) {
    h.Set("Authorization", "Bearer " + opts.bearerToken);
  }
  if (!opts.uidToken.empty()) h.Set("Cookie", "uIdToken=" + opts.uidToken);
}

}  // namespace

// The sign-in refuses such tokens with the same rule and message.
Error CheckCookieToken(std::string_view token) { return auth::CheckCookieToken(token); }

// ---------------------------------------------------------------------------
// Choosing the profile.

Result<config::ProfilePtr> EffectiveProfile(const config::Config* cfg, std::string_view name,
                                            const credentials::LookupEnvFunc& lookup) {
  if (cfg == nullptr) return support::NewError("配置不能为空");
  std::string chosen = name.empty() ? cfg->DefaultProfileName() : std::string(name);
  // The lookup may find nothing. That matters only when the environment supplies no credentials,
  // so the null test waits until after both environment cases.
  config::ProfilePtr profile = cfg->GetProfile(chosen);

  // Both environment sources are resolved even when a profile is named, and an error in either one
  // ends the call instead of falling back to the configured profile.
  credentials::EnvironmentResolution oidcEnv = credentials::ResolveEnvironment(lookup);
  if (oidcEnv.Err) return oidcEnv.Err;
  credentials::OAuth2Resolution oauth2Env = credentials::ResolveOAuth2Environment(lookup);
  if (oauth2Env.Err) return oauth2Env.Err;
  bool hasOIDC = oidcEnv.Present && oidcEnv.Credential.has_value();
  bool hasOAuth2 = oauth2Env.Present;

  if (hasOIDC && hasOAuth2) return support::NewError("外部 OIDC 与 OAuth2 环境变量不能同时使用");
  // Environment credentials go into a new Profile that replaces the one found above, leaving the
  // configuration's own entry untouched. The placeholder name is also what UsesExternalAuth later
  // recognises.
  if (hasOAuth2) {
    auto p = std::make_shared<config::Profile>();
    p->Name = std::string(kExternalOAuth2ProfileName);
    p->BaseURL = oauth2Env.Env.BaseURL;
    p->AuthMethod = std::string(config::kAuthOAuth2);
    p->OAuth2AccessToken = oauth2Env.Env.AccessToken;
    p->OAuth2UID = oauth2Env.Env.UID;
    p->OAuth2LoginID = oauth2Env.Env.LoginID;
    profile = p;
  } else if (hasOIDC) {
    auto p = std::make_shared<config::Profile>();
    p->Name = std::string(kExternalOIDCProfileName);
    p->BaseURL = oidcEnv.BaseURL;
    p->AuthMethod = std::string(config::kAuthOIDC);
    // This owner is what makes UsesExternalOIDC true. No token is put into the profile, since OIDC
    // requests take theirs from the client's currentOIDCAccessToken.
    p->OIDCTokenOwner = std::string(credentials::kOwnerExternal);
    profile = p;
  }
  if (!profile) return support::NewError(fmt::format("未找到配置 '{}'，请先执行 auth login", name));
  // Reached for environment profiles too, so external credentials without a base URL fail here
  // under their placeholder name.
  if (profile->BaseURL.empty()) return support::NewError(fmt::format("配置 '{}' 缺少 base_url", profile->Name));
  return profile;
}

// ---------------------------------------------------------------------------
// Construction.

Client::Client() : http_(http::Client::Options{Millis(kDefaultTimeout)}), auth_(std::make_shared<clientAuthState>()) {}

Client::~Client() = default;

// The common part of New and NewReadOnly: picks the profile, checks its base URL, and only then
// builds the client, so a bad configuration fails before any request is made.
Result<std::shared_ptr<Client>> Client::make(std::shared_ptr<config::Config> cfg, std::string_view profileName,
                                             const credentials::LookupEnvFunc& lookup) {
  auto profile = EffectiveProfile(cfg.get(), profileName, lookup);
  if (!profile.ok()) return profile.error();
  if (Error err = config::ValidateBaseURL((*profile)->BaseURL)) {
    return support::Wrap(err, fmt::format("profile {} 的 base_url 配置无效: {}，请重新执行 tessvar auth login",
                                          support::Quote((*profile)->Name), err.Message()));
  }
  // The constructor is private, which std::make_shared cannot reach, hence the plain new.
  std::shared_ptr<Client> c(new Client());
  c->cfg_ = std::move(cfg);
  c->profile_ = *profile;
  // Only OIDC profiles get a token manager; for others the pointer stays null. It is given c->cfg_
  // because the cfg parameter was moved from above.
  if (c->profile_->AuthMethod == config::kAuthOIDC) {
    c->oidcManager_ = tokenmanager::NewOIDCTokenManager(c->cfg_, c->profile_, c->http_);
  }
  return c;
}

Result<std::shared_ptr<Client>> Client::New(std::shared_ptr<config::Config> cfg, std::string_view profileName,
                                            const credentials::LookupEnvFunc& lookup) {
  return make(std::move(cfg), profileName, lookup);
}

Result<std::shared_ptr<Client>> Client::NewReadOnly(std::shared_ptr<config::Config> cfg, std::string_view profileName,
                                                    const credentials::LookupEnvFunc& lookup) {
  auto c = make(std::move(cfg), profileName, lookup);
  // The flag is set before the client is handed to anyone, and DoWithTimeout carries it over to
  // its copies.
  if (c.ok()) (*c)->readOnlyCredentials_ = true;
  return c;
}

// Gives the client an empty Config and Profile instead of null pointers, and does not look at the
// environment's credentials.
std::shared_ptr<Client> Client::NewMinimal(std::string baseURL) {
  std::shared_ptr<Client> c(new Client());
  c->cfg_ = std::make_shared<config::Config>();
  c->profile_ = std::make_shared<config::Profile>();
  c->profile_->BaseURL = std::move(baseURL);
  return c;
}

// auth_ is shared with DoWithTimeout copies, so the new clock holds for them as well.
void Client::SetClockForTesting(std::function<clientAuthState::Clock::time_point()> now) {
  std::lock_guard lock(auth_->reloginMu);
  auth_->now = std::move(now);
}

// ---------------------------------------------------------------------------
// Accessors.

std::string Client::ProfileBaseURL() const { return profile_ ? profile_->BaseURL : std::string(); }

std::string Client::ProfileName() const { return profile_ ? profile_->Name : std::string(); }

bool Client::UsesExternalOIDC() const {
  return profile_ && profile_->AuthMethod == config::kAuthOIDC &&
         profile_->OIDCTokenOwner == credentials::kOwnerExternal;
}

// An external OAuth2 profile is recognised by the placeholder name EffectiveProfile gives it, an
// external OIDC one by its token owner.
bool Client::UsesExternalAuth() const {
  if (UsesExternalOIDC()) return true;
  return profile_ && profile_->AuthMethod == config::kAuthOAuth2 && profile_->Name == kExternalOAuth2ProfileName;
}

// ---------------------------------------------------------------------------
// Options and headers.

requestOptions Client::defaultOpts() const {
  requestOptions opts;
  applyProfileToken(opts);
  return opts;
}

// Empties all slots before filling those of the profile's method. unauthorizedOutcome calls it
// again on options already used, and without the clearing the rejected credentials could remain
// beside the new ones.
void Client::applyProfileToken(requestOptions& opts) const {
  opts.uidToken.clear();
  opts.personalToken.clear();
  opts.bearerToken.clear();
  opts.oauth2UID.clear();
  opts.oauth2LoginID.clear();
  if (!profile_) return;
  const std::string& m = profile_->AuthMethod;
  if (m == config::kAuthOAuth2) {
    opts.bearerToken = profile_->OAuth2AccessToken;
    opts.oauth2UID = profile_->OAuth2UID;
    opts.oauth2LoginID = profile_->OAuth2LoginID;
  } else if (m == config::kAuthOIDC) {
    opts.bearerToken = currentOIDCAccessToken();
  } else {
    // The profile's Token can be replaced by another thread, so it is copied under the read lock.
    // The copy in opts then stays the same for the whole attempt.
    std::shared_lock lock(auth_->mu);
    if (m == config::kAuthPersonalToken) {
      opts.personalToken = profile_->Token;
    } else {
      // Every method other than OAuth2, OIDC and personal token ends here, an empty AuthMethod
      // included, and sends its token as the uIdToken cookie.
      opts.uidToken = profile_->Token;
    }
  }
}

// The order of the steps decides which value wins when a name is set more than once: defaults,
// credentials, the caller's headers, then credentials again where needed, request metadata, and
// last the JSON content type.
Result<http::Headers> Client::requestHeaders(const requestOptions& opts, std::string_view multipartType,
                                             bool jsonBody) const {
  if (!opts.uidToken.empty()) {
    if (Error err = CheckCookieToken(opts.uidToken)) return err;
  }
  http::Headers h;
  h.Set("raw-backend-response", "TRUE");
  h.Set("Accept", "*/*");
  if (!multipartType.empty()) h.Set("Content-Type", multipartType);
  applyAuthHeaders(h, opts);
  // The caller's headers may replace the defaults above. An entry with an empty name or value is
  // skipped, so it cannot blank a header already set.
  for (const auto& [name, value] : opts.headers) {
    if (!name.empty() && !value.empty()) h.Set(name, value);
  }
  // Runs again because the caller may just have set Authorization, Cookie or another credential
  // header; the profile's own identity has to be the one sent.
  if (opts.isOAuth2Request()) applyOAuth2AuthHeaders(h, opts);
  for (const auto& [name, value] : requestmeta::Headers(meta_)) h.Set(name, value);
  // Set a second time so that a caller's X-Personal-Token does not displace the profile's.
  if (!opts.personalToken.empty()) h.Set("X-Personal-Token", opts.personalToken);
  if (jsonBody) h.Set("Content-Type", "application/json");
  // The check runs over the finished set, so it covers tokens, caller headers and metadata alike.
  // One bad value fails the whole request rather than being dropped.
  for (const auto& [name, value] : h.entries()) {
    if (Error err = CheckHeaderValue(name, value)) return err;
  }
  return h;
}

// ---------------------------------------------------------------------------
// One exchange.

const Error& ErrUnsafeRequestPath() {
  // A single static instance, so that each refusal wraps the same error and callers can look for
  // it in the chain.
  static const Error e = support::NewError("API 路径必须以单个 \"/\" 开头且不能改变服务器地址");
  return e;
}

Error CheckRequestPath(std::string_view baseURL, std::string_view path) {
  // The path is appended to the base URL as plain text, so without a leading slash it could
  // lengthen the host: a base ending in "bi" followed by ".other/x" would name the host
  // "bi.other". "/api/x" passes this test, "//other/x" does not.
  bool single = support::HasPrefix(path, "/") && !support::HasPrefix(path, "//") && !support::HasPrefix(path, "/\\");
  if (single) {
    auto base = http::ParseURL(baseURL);
    auto joined = http::ParseURL(std::string(baseURL) + std::string(path));
    // A URL that does not parse is refused later, when the request is checked.
    if (!base.ok() || !joined.ok()) return {};
    // User info is compared separately, so the joined URL must also keep the base's login part and
    // not just its scheme, host and port.
    if (joined->SameOrigin(*base) && joined->userinfo == base->userinfo) return {};
  }
  return support::Wrap(ErrUnsafeRequestPath(), ErrUnsafeRequestPath().Message() + ": " + support::Quote(path));
}

Result<http::Request> Client::buildRequest(std::string_view method, std::string_view path, std::string body,
                                           const requestOptions& opts, std::string_view multipartType,
                                           bool jsonBody) const {
  // The path is checked before the headers are built, so a refused path never gets as far as
  // having credentials attached.
  if (Error err = CheckRequestPath(ProfileBaseURL(), path)) {
    return support::Wrap(err, "创建请求失败: " + err.Message());
  }
  http::Request req;
  req.method = std::string(method);
  req.url = ProfileBaseURL() + std::string(path);
  req.body = std::move(body);
  if (opts.ctx != nullptr) req.ctx = *opts.ctx;
  auto headers = requestHeaders(opts, multipartType, jsonBody);
  if (!headers.ok()) return support::WrapPrefix(headers.error(), "创建请求失败");
  req.headers = std::move(*headers);
  // What the caller added is meant for the profile's server alone.
  for (const auto& entry : opts.headers) req.originOnlyHeaders.push_back(entry.first);
  if (Error err = http::ValidateRequest(req)) return support::WrapPrefix(err, "创建请求失败");
  return req;
}

// Reports failure only when the request could not be built or the exchange broke down. An answer
// of any status counts as success here, and doOnce and doStatus judge the status themselves. A
// non-empty body is what selects the JSON content type.
Result<http::Response> Client::exchange(std::string_view method, std::string_view path, std::string_view body,
                                        const requestOptions& opts, const http::Client& client,
                                        const SinkOpener& successSink) {
  auto req = buildRequest(method, path, std::string(body), opts, "", !body.empty());
  if (!req.ok()) return req.error();
  if (successSink) {
    // An error answer stays in memory: its body becomes the error message.
    req->sinkFor = [&successSink](const http::Response& head) -> http::BodySink {
      if (head.statusCode < 200 || head.statusCode > 299) return nullptr;
      return successSink(head);
    };
  }
  auto resp = client.Do(*req);
  if (!resp.ok()) return wrapExchangeError(resp.error());
  return resp;
}

Result<std::string> Client::doOnce(std::string_view method, std::string_view path, std::string_view body,
                                   const requestOptions& opts, const SinkOpener& successSink) {
  auto resp = exchange(method, path, body, opts, http_, successSink);
  if (!resp.ok()) return resp.error();
  if (resp->statusCode < 200 || resp->statusCode > 299) return formatAPIErrorForResponse(*resp, resp->body);
  // Only 2xx answers may renew the token. The token this request carried and its address before
  // redirects go along, since the profile's token may have changed meanwhile and resp may come
  // from a redirect target.
  refreshTokenFromResponse(*resp, opts.uidToken, ProfileBaseURL() + std::string(path));
  // Empty when a sink took the body.
  return std::move(resp->body);
}

// Unlike doOnce, it leaves a non-2xx answer as plain data: Err is set only when there was no
// complete answer, and StatusCode is then 0.
StatusResponse Client::doStatus(std::string_view method, std::string_view path, std::string_view body,
                                const requestOptions& opts) {
  StatusResponse out;
  auto resp = exchange(method, path, body, opts, http_);
  if (!resp.ok()) {
    out.Err = resp.error();
    return out;
  }
  out.StatusCode = resp->statusCode;
  out.Body = resp->body;
  for (const auto& [name, value] : resp->headers.entries()) {
    if (value.empty()) continue;
    // emplace does not overwrite, so of several headers with one name the first non-empty value is
    // kept: two Set-Cookie lines leave only the first.
    out.Headers.emplace(http::CanonicalHeaderKey(name), value);
  }
  if (resp->statusCode >= 200 && resp->statusCode <= 299) {
    refreshTokenFromResponse(*resp, opts.uidToken, ProfileBaseURL() + std::string(path));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The calls.

std::string Client::staleToken(const requestOptions& opts) const {
  // Taken from the options and not from the profile, because it must be the token the server
  // rejected even if another thread has renewed the profile's since. It is empty for
  // personal-token and OAuth2 profiles.
  if (profile_ && profile_->AuthMethod == config::kAuthOIDC) return opts.bearerToken;
  return opts.uidToken;
}

void Client::maybeHint(const Error& err) const {
  // The error is tested first because First() uses up the single hint; in the other order an
  // unrelated failure would silence a later not-found.
  if (!isResourceNotFound(err) || !hintOnce_->First()) return;
  std::ostream& out = hintOut_ ? *hintOut_ : std::cerr;
  out << fmt::format(
      "💡 提示: 当前 profile={} (host={})，如果浏览器能访问但 CLI 报错，请用 tessvar auth status 确认环境是否正确\n",
      ProfileName(), profileHost(profile_.get()));
  out.flush();
}

// When the request may be repeated, a successful re-login refills opts and returns nullopt; a
// failed one returns its own error for OIDC and the first error for other methods. When it may not
// be repeated, OIDC still refreshes and other methods return the first error.
std::optional<Error> Client::unauthorizedOutcome(std::string_view method, requestOptions& opts, const Error& first) {
  bool oidc = profile_ && profile_->AuthMethod == config::kAuthOIDC;
  // Read before applyProfileToken below overwrites the slots.
  std::string stale = staleToken(opts);
  if (canRetryUnauthorized(method, opts)) {
    Error reloginErr = tryRelogin(stale);
    if (!reloginErr) {
      applyProfileToken(opts);
      return std::nullopt;
    }
    return oidc ? reloginErr : first;
  }
  if (oidc) {
    // The token is refreshed although this request is not resent, so that running the command
    // again can succeed. The error returned afterwards asks the user to do just that.
    if (Error reloginErr = tryRelogin(stale)) return reloginErr;
    return support::NewError(std::string(kOIDCRefreshedNonIdempotent));
  }
  return first;
}

// Makes at most two attempts. opts is taken by value because unauthorizedOutcome rewrites its
// credentials between them.
template <class T>
Result<T> Client::sendWithRelogin(std::string_view method, requestOptions opts, bool hint,
                                  const std::function<Result<T>(const requestOptions&)>& attempt) {
  auto first = attempt(opts);
  if (first.ok()) return first;
  Error err = first.error();
  if (isUnauthorized(err)) {
    std::optional<Error> outcome = unauthorizedOutcome(method, opts, err);
    // The second result is final, even if it is another 401, and it gives no hint.
    if (!outcome) return attempt(opts);
    // A different error, such as a failed OIDC refresh, replaces the 401 and skips the hint. If
    // the first error stands, control falls through to the hint test.
    if (!(*outcome == err)) return *outcome;
  }
  if (hint) maybeHint(err);
  return err;
}

// Downloads (transfer.cpp) take the same road.
template Result<int64_t> Client::sendWithRelogin<int64_t>(
    std::string_view method, requestOptions opts, bool hint,
    const std::function<Result<int64_t>(const requestOptions&)>& attempt);

Result<std::string> Client::doWithRetry(std::string_view method, std::string_view path, std::string_view body,
                                        requestOptions opts, const SinkOpener& successSink) {
  // The lambda can capture by reference because both attempts finish before this call returns.
  // Each attempt copies body afresh, so a repeat sends the same text.
  return sendWithRelogin<std::string>(method, std::move(opts), true, [&](const requestOptions& o) {
    return doOnce(method, path, body, o, successSink);
  });
}

Result<std::string> Client::DoAuthenticated(std::string_view method, std::string_view path, std::string_view body,
                                            const HeaderMap& headers, bool replaySafe, bool replayUnsafe) {
  // Must run before defaultOpts, which copies the token: a renewal here would otherwise miss this
  // request.
  if (Error err = ensureUIDToken()) return err;
  requestOptions opts = defaultOpts();
  opts.headers = headers;
  opts.replaySafe = replaySafe;
  opts.replayUnsafe = replayUnsafe;
  return doWithRetry(method, path, body, std::move(opts));
}

Result<std::string> Client::Do(std::string_view method, std::string_view path, std::string_view body) {
  return DoAuthenticated(method, path, body, {}, false, false);
}

Result<std::string> Client::DoWithHeaders(std::string_view method, std::string_view path, std::string_view body,
                                          const HeaderMap& headers) {
  return DoAuthenticated(method, path, body, headers, false, false);
}

Result<std::string> Client::DoReplaySafeWithHeaders(std::string_view method, std::string_view path,
                                                    std::string_view body, const HeaderMap& headers) {
  return DoAuthenticated(method, path, body, headers, true, false);
}

Result<std::string> Client::DoReplaySafe(std::string_view method, std::string_view path, std::string_view body) {
  return DoAuthenticated(method, path, body, {}, true, false);
}

Result<std::string> Client::DoReplayUnsafe(std::string_view method, std::string_view path, std::string_view body) {
  return DoAuthenticated(method, path, body, {}, false, true);
}

Result<std::string> Client::DoStreamWithHeaders(std::string_view method, std::string_view path, std::string_view body,
                                                const HeaderMap& headers, const SinkOpener& open) {
  if (Error err = ensureUIDToken()) return err;
  requestOptions opts = defaultOpts();
  opts.headers = headers;
  // The opener is called only for a 2xx answer, so a 401 that leads to a repeat has written
  // nothing to the caller's sink.
  return doWithRetry(method, path, body, std::move(opts), open);
}

// Sends through a temporary client that differs in its time-out, so http_ of this client, which
// other threads may be using, is never changed.
Result<std::string> Client::DoWithTimeout(std::string_view method, std::string_view path, std::string_view body,
                                          std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return support::NewError("timeout 必须大于 0");
  std::shared_ptr<Client> copy(new Client());
  copy->cfg_ = cfg_;
  copy->profile_ = profile_;
  copy->http_ = http_.WithTimeout(timeout);
  // Shared, not copied: both clients use the same profile object, so they need the same lock over
  // its Token and the same record of re-logins.
  copy->auth_ = auth_;
  copy->oidcManager_ = oidcManager_;
  copy->readOnlyCredentials_ = readOnlyCredentials_;
  copy->hintOut_ = hintOut_;
  // Shared as well, so the copy does not repeat a hint already given.
  copy->hintOnce_ = hintOnce_;
  copy->verboseOut_ = verboseOut_;
  copy->meta_ = meta_;
  // Read through the accessor because the field has its own mutex and may be changing in another
  // thread. The copy holds its own string from here on.
  copy->oidcAccessToken_ = currentOIDCAccessToken();
  return copy->Do(method, path, body);
}

StatusResponse Client::DoStatusWithHeaders(std::string_view method, std::string_view path, std::string_view body,
                                           const HeaderMap& headers) {
  StatusResponse failed;
  // A pre-flight refusal gives Err with StatusCode 0, since nothing was sent.
  if (Error err = ensureUIDToken()) {
    failed.Err = err;
    return failed;
  }
  requestOptions opts = defaultOpts();
  opts.headers = headers;
  StatusResponse first = doStatus(method, path, body, opts);
  if (first.Err || first.StatusCode != 401) return first;

  // Rules 1 and 3 let a failed re-login stand as the 401 answer itself.
  static const Error kAnswerStands = support::NewError("401 stands");
  // doStatus yields no error for a 401, so this marker stands in as the first error. Getting it
  // back means the 401 answer is returned as it came, with Err empty.
  std::optional<Error> outcome = unauthorizedOutcome(method, opts, kAnswerStands);
  if (!outcome) return doStatus(method, path, body, opts);
  // For an OIDC profile the result can thus hold status 401, the server's body and an error all at
  // once.
  if (!(*outcome == kAnswerStands)) first.Err = *outcome;
  return first;
}

Result<std::string> Client::DoOnceWithContext(const support::Context* ctx, std::string_view method,
                                              std::string_view path, std::string_view body) {
  if (ctx == nullptr) return support::NewError("context 不能为空");
  if (Error err = ensureUIDTokenContext(ctx)) return err;
  // Asked again after the pre-flight, which may have taken time: a context that ended meanwhile
  // stops the call before the request is built.
  if (Error err = ctx->Err()) return err;
  requestOptions opts = defaultOpts();
  opts.ctx = ctx;
  // Calls doOnce directly, so a 401 comes back as an APIError with no re-login, no second attempt
  // and no hint.
  return doOnce(method, path, body, opts);
}

// ---------------------------------------------------------------------------
// Error tests.

Error wrapExchangeError(const Error& err) {
  if (support::As<http::BodyError>(err)) return support::WrapPrefix(err, "读取响应失败");
  return support::WrapPrefix(err, "请求失败");
}

bool isUnauthorized(const Error& err) { return IsStatusCode(err, 401); }

bool isResourceNotFound(const Error& err) {
  // Errors without an APIError in their chain, such as a failed connection, never count as not
  // found, whatever their text says.
  const APIError* api = support::As<APIError>(err);
  if (api == nullptr) return false;
  if (api->StatusCode == 404) return true;
  // Lower-casing lets the English words match in any case: status 400 with "Dataset Not Found"
  // counts. "notfound" is listed separately because "not found" does not match a name like
  // "NotFoundException".
  std::string msg = support::ToLower(api->Message);
  for (const char* word : {"找不到", "不存在", "not_found", "not found", "no such", "已删除", "notfound"}) {
    if (msg.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string profileHost(const config::Profile* profile) {
  if (profile == nullptr) return "";
  auto u = http::ParseURL(profile->BaseURL);
  if (!u.ok()) return profile->BaseURL;
  return u->HostPort();
}

}  // namespace tessvar::apiclient
