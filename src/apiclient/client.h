// The API client: the only road from the program to the BI server's HTTP
// API. It adds the authentication headers of the profile's method and the
// request-metadata headers, sends the request, turns non-2xx answers into
// APIError, signs in again (or refreshes the OIDC token) once after HTTP
// 401, and keeps tokens that the server renews.
//
// One Client may serve several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "apiclient/api_error.h"
#include "config/config.h"
#include "credentials/credentials.h"
#include "http/http.h"
#include "requestmeta/requestmeta.h"
#include "support/context.h"
#include "support/error.h"

namespace tessvar::tokenmanager {
class Manager;
}

namespace tessvar::apiclient {

// Extra request headers (name to value), multipart files (form field to
// local path) and multipart fields (name to value).
using HeaderMap = std::map<std::string, std::string>;
using FileMap = std::map<std::string, std::string>;
using FieldMap = std::map<std::string, std::string>;

// The default time-out of every client.
inline constexpr std::chrono::seconds kDefaultTimeout{120};
// The placeholder profile names of credentials handed in by the environment.
inline constexpr std::string_view kExternalOAuth2ProfileName = "external-oauth2";
inline constexpr std::string_view kExternalOIDCProfileName = "external-oidc";

// The message of a refreshed OIDC token whose request is not resent.
inline constexpr std::string_view kOIDCRefreshedNonIdempotent =
    "OIDC Token 已刷新；为避免重复执行非幂等请求，请重新运行该命令";
inline constexpr std::string_view kOIDCRefreshedMultipart =
    "OIDC Token 已刷新；为避免重复执行 multipart 写请求，请重新运行该命令";

// The profile a client works with: environment credentials first, then the
// named profile (or the default one when `name` is empty). `lookup` empty
// means the process environment.
support::Result<config::ProfilePtr> EffectiveProfile(const config::Config* cfg, std::string_view name,
                                                     const credentials::LookupEnvFunc& lookup = {});

// A time-out in whole seconds from an environment text; `def` when the text
// is blank, not a decimal number, zero or negative.
std::chrono::seconds parseTimeoutSeconds(std::string_view text, std::chrono::seconds def);
// TESSVAR_UPLOAD_TIMEOUT (default 120 s) and TESSVAR_DOWNLOAD_TIMEOUT
// (default 600 s), read at every call.
std::chrono::seconds uploadTimeout();
std::chrono::seconds downloadTimeout();

// The state shared by a client and its DoWithTimeout copies: the lock over
// the profile's token and the single flight of password re-logins.
struct clientAuthState {
  using Clock = std::chrono::steady_clock;

  struct Flight {
    std::string token;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    support::Error err;
  };
  struct Failure {
    std::string token;
    support::Error err;
    Clock::time_point expiresAt;
  };

  std::shared_mutex mu;  // guards the profile's Token
  std::mutex reloginMu;  // guards the two below
  std::shared_ptr<Flight> reloginInFlight;
  std::optional<Failure> reloginFailure;
  // The clock of the failure memory; empty means the steady clock.
  std::function<Clock::time_point()> now;

  Clock::time_point Now() const { return now ? now() : Clock::now(); }
};

// The not-found hint is said at most once per command run: the run hands
// one of these to every client it builds (a client handed none has its own).
// Safe to share between threads.
class NotFoundHintOnce {
 public:
  // True the first time only.
  bool First() { return !said_.exchange(true); }

 private:
  std::atomic<bool> said_{false};
};

// The options of one request.
struct requestOptions {
  const support::Context* ctx = nullptr;  // none unless DoOnceWithContext sets it
  std::string uidToken;
  std::string personalToken;
  std::string bearerToken;
  std::string oauth2UID;
  std::string oauth2LoginID;
  HeaderMap headers;
  bool replaySafe = false;
  bool replayUnsafe = false;

  bool isOAuth2Request() const { return !oauth2UID.empty() || !oauth2LoginID.empty(); }
};

// Opens the sink of a streamed body, given the head of the answer it is the
// body of.
using SinkOpener = std::function<http::BodySink(const http::Response& head)>;

// An answer of any status, as DoStatusWithHeaders gives it. `Err` may be set
// together with a status (a 401 whose re-login failed for an OIDC profile).
struct StatusResponse {
  int StatusCode = 0;
  std::string Body;
  HeaderMap Headers;  // canonical name to first value
  support::Error Err;
};

class Client {
 public:
  // A client for the profile `profileName` of `cfg` (empty: the default
  // profile), environment credentials first. `lookup` empty means the
  // process environment.
  static support::Result<std::shared_ptr<Client>> New(std::shared_ptr<config::Config> cfg, std::string_view profileName,
                                                      const credentials::LookupEnvFunc& lookup = {});
  // The same, but the client never signs in again, refreshes or stores a token.
  static support::Result<std::shared_ptr<Client>> NewReadOnly(std::shared_ptr<config::Config> cfg,
                                                              std::string_view profileName,
                                                              const credentials::LookupEnvFunc& lookup = {});
  // A client for signing in before any profile exists.
  static std::shared_ptr<Client> NewMinimal(std::string baseURL);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Accessors.
  std::string ProfileBaseURL() const;
  std::string ProfileName() const;
  bool UsesExternalOIDC() const;
  bool UsesExternalAuth() const;
  const config::ProfilePtr& Profile() const { return profile_; }
  const std::shared_ptr<config::Config>& Config() const { return cfg_; }
  bool ReadOnlyCredentials() const { return readOnlyCredentials_; }

  // Shares the run's "not-found hint already said" with the run's other
  // clients.
  void ShareNotFoundHint(std::shared_ptr<NotFoundHintOnce> once) { hintOnce_ = std::move(once); }
  // The request metadata of the run, sent with every request and sign-in of
  // this client; set before the client is handed on.
  void SetRequestMetadata(requestmeta::Metadata meta) { meta_ = std::move(meta); }
  const requestmeta::Metadata& RequestMetadata() const { return meta_; }

  // Requests. The path follows the base URL directly; a non-empty body is
  // JSON text.
  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body);
  support::Result<std::string> DoWithHeaders(std::string_view method, std::string_view path, std::string_view body,
                                             const HeaderMap& headers);
  support::Result<std::string> DoReplaySafeWithHeaders(std::string_view method, std::string_view path,
                                                       std::string_view body, const HeaderMap& headers);
  support::Result<std::string> DoWithTimeout(std::string_view method, std::string_view path, std::string_view body,
                                             std::chrono::milliseconds timeout);
  StatusResponse DoStatusWithHeaders(std::string_view method, std::string_view path, std::string_view body,
                                     const HeaderMap& headers);
  support::Result<std::string> DoOnceWithContext(const support::Context* ctx, std::string_view method,
                                                 std::string_view path, std::string_view body);
  // DoWithHeaders with the body of a success streamed: once the final
  // answer (redirects followed, sent again after a sign-in when one was
  // needed) has a 2xx status, `open` is called with its head, and the body
  // goes piece by piece into the sink it returns instead of into the result,
  // which then stays empty. Error answers are read whole for their message,
  // as DoWithHeaders reads them; a body that breaks off fails the call, also
  // after pieces of it went to the sink. The session renewed by the answer
  // is taken once its body is complete, as DoWithHeaders takes it.
  support::Result<std::string> DoStreamWithHeaders(std::string_view method, std::string_view path,
                                                   std::string_view body, const HeaderMap& headers,
                                                   const SinkOpener& open);

  // The pipeline under the calls above, for the endpoint wrappers.
  support::Result<std::string> DoAuthenticated(std::string_view method, std::string_view path, std::string_view body,
                                               const HeaderMap& headers, bool replaySafe, bool replayUnsafe);
  support::Result<std::string> DoReplaySafe(std::string_view method, std::string_view path, std::string_view body);
  support::Result<std::string> DoReplayUnsafe(std::string_view method, std::string_view path, std::string_view body);

  // Files.
  support::Result<int64_t> DoDownload(std::string_view method, std::string_view path, std::string_view body,
                                      const std::string& outputPath, const HeaderMap& headers);
  support::Result<std::string> DoMultipart(std::string_view method, std::string_view path, const FileMap& files,
                                           const FieldMap& fields);
  support::Result<std::string> DoMultipartWithHeaders(std::string_view method, std::string_view path,
                                                      const FileMap& files, const FieldMap& fields,
                                                      const HeaderMap& headers);

  // Credentials.
  // Whether the profile's credential works, asked of the server; never signs
  // in, refreshes or rotates.
  support::Error CheckUIDToken();
  // The password sign-in through this client's HTTP client and base URL.
  support::Result<std::string> SignIn(std::string_view domain, std::string_view loginID, std::string_view password);
  // The current OIDC access token (refreshed when `forceRefresh`, for the
  // rejected `staleToken`).
  support::Result<std::string> OIDCAccessToken(const support::Context& ctx, bool forceRefresh,
                                               const std::string& staleToken);

  // Test seams: the clock of the re-login failure memory, where hints go
  // (standard error by default) and the token manager of an OIDC profile.
  void SetClockForTesting(std::function<clientAuthState::Clock::time_point()> now);
  void SetHintWriter(std::ostream* out) { hintOut_ = out; }
  // Where the details of --verbose go (tokens ignored because a reply came
  // from another origin); nullptr, the default, says nothing.
  void SetVerboseWriter(std::ostream* out) { verboseOut_ = out; }
  void SetOIDCManagerForTesting(std::shared_ptr<tokenmanager::Manager> manager) { oidcManager_ = std::move(manager); }
  const http::Client& HTTPClient() const { return http_; }

 private:
  Client();
  // The steps under the calls above. The package's tests reach the re-login
  // and the token refresh through ClientInternal (client_internal.h).
  friend struct ClientInternal;
  // The pre-flight check. A token that ran out locally is renewed first
  // (when `renewExpired` and the profile can sign in again); otherwise it
  // refuses the request before anything is sent.
  support::Error ensureUIDToken();
  support::Error ensureUIDTokenContext(const support::Context* ctx, bool renewExpired = true);
  // Why the profile's own token cannot be sent as it is (none, or expired
  // here), or none; under at least the read lock of the auth state.
  support::Error localTokenRefusal() const;
  requestOptions defaultOpts() const;
  void applyProfileToken(requestOptions& opts) const;
  bool canRetryUnauthorized(std::string_view method, const requestOptions& opts) const;
  support::Error tryRelogin(const std::string& staleToken);
  // `requestURL`: the address the request was sent to, before redirects.
  void refreshTokenFromResponse(const http::Response& resp, const std::string& requestUIDToken,
                                const std::string& requestURL);
  std::string currentOIDCAccessToken() const;
  void setOIDCAccessToken(const std::string& token);
  // The headers of one request in their fixed order. `multipartType` puts a
  // multipart Content-Type right after "Accept"; `jsonBody` ends with the
  // JSON Content-Type. Refuses values that cannot travel in a header.
  support::Result<http::Headers> requestHeaders(const requestOptions& opts, std::string_view multipartType,
                                                bool jsonBody) const;

  static support::Result<std::shared_ptr<Client>> make(std::shared_ptr<config::Config> cfg,
                                                       std::string_view profileName,
                                                       const credentials::LookupEnvFunc& lookup);

  // The request with its headers, checked as the HTTP layer would.
  support::Result<http::Request> buildRequest(std::string_view method, std::string_view path, std::string body,
                                              const requestOptions& opts, std::string_view multipartType,
                                              bool jsonBody) const;
  // One exchange; a 2xx answer's body goes into the sink `successSink` opens,
  // when given one.
  support::Result<http::Response> exchange(std::string_view method, std::string_view path, std::string_view body,
                                           const requestOptions& opts, const http::Client& client,
                                           const SinkOpener& successSink = {});
  support::Result<std::string> doOnce(std::string_view method, std::string_view path, std::string_view body,
                                      const requestOptions& opts, const SinkOpener& successSink = {});
  StatusResponse doStatus(std::string_view method, std::string_view path, std::string_view body,
                          const requestOptions& opts);
  support::Result<int64_t> doDownload(std::string_view method, std::string_view path, std::string_view body,
                                      const std::string& outputPath, const requestOptions& opts);
  support::Result<std::string> doMultipart(std::string_view method, std::string_view path, const FileMap& files,
                                           const FieldMap& fields, const requestOptions& opts);
  support::Result<std::string> doWithRetry(std::string_view method, std::string_view path, std::string_view body,
                                           requestOptions opts, const SinkOpener& successSink = {});
  // The request sent by `attempt`, and once more when its 401 answer lets
  // the profile sign in again (unauthorizedOutcome). With `hint`, the
  // not-found hint is said when the first answer's error stands.
  template <class T>
  support::Result<T> sendWithRelogin(std::string_view method, requestOptions opts, bool hint,
                                     const std::function<support::Result<T>(const requestOptions&)>& attempt);
  std::string staleToken(const requestOptions& opts) const;
  // The 401 rules after a first attempt that failed with `first`: nullopt
  // when the request is to be sent once more (its credential slots filled
  // again), else the error to return.
  std::optional<support::Error> unauthorizedOutcome(std::string_view method, requestOptions& opts,
                                                    const support::Error& first);
  void maybeHint(const support::Error& err) const;

  std::shared_ptr<config::Config> cfg_;
  config::ProfilePtr profile_;
  http::Client http_;
  std::shared_ptr<clientAuthState> auth_;
  std::shared_ptr<tokenmanager::Manager> oidcManager_;
  mutable std::shared_mutex oidcTokenMu_;
  std::string oidcAccessToken_;
  bool readOnlyCredentials_ = false;
  std::ostream* hintOut_ = nullptr;
  std::shared_ptr<NotFoundHintOnce> hintOnce_ = std::make_shared<NotFoundHintOnce>();
  std::ostream* verboseOut_ = nullptr;
  requestmeta::Metadata meta_;
};

// Refuses a request path that could send the request (and the profile's
// credentials) anywhere but the profile's server: it must begin with exactly
// one "/" (a leading "//" or "/\\" names another host), and the base URL
// followed by it must keep the base URL's scheme, host and port. The error
// is `API 路径必须以单个 "/" 开头且不能改变服务器地址: %q` (the path) and
// wraps ErrUnsafeRequestPath(). Every request the client builds is checked.
support::Error CheckRequestPath(std::string_view baseURL, std::string_view path);
const support::Error& ErrUnsafeRequestPath();

// Refuses a uIdToken that cannot travel as one cookie of the Cookie header:
// ";", blanks or control characters.
support::Error CheckCookieToken(std::string_view token);
// A failed exchange: "读取响应失败: %w" once the answer had begun, else
// "请求失败: %w".
support::Error wrapExchangeError(const support::Error& err);
// Whether an error is an APIError with status 401.
bool isUnauthorized(const support::Error& err);
// Whether an error says that the resource does not exist: status 404, or a
// message naming it in one of the usual words.
bool isResourceNotFound(const support::Error& err);
// The host (with port) of a base URL; the whole text when it does not parse.
std::string profileHost(const config::Profile* profile);

}  // namespace tessvar::apiclient
