// The client of the platform's conversational-BI service (the Askvane
// public API): theme list, synchronous question, and the insight analysis
// whose answer is polled until it is ready.
//
// The service lives under a path that differs between deployments, so the
// client tries candidate base URLs derived from the profile's BI base URL
// and keeps the first that answers. It authenticates with the profile's
// uIdToken as a cookie or, for OIDC, with a bearer token from a provider;
// after a rejection it logs in again (or refreshes) once per base URL, and
// it keeps uIdTokens that the service renews.
//
// It builds its own requests and headers; it does not send through the API
// client. One client serves one command run and is not safe to share: it
// changes its base URL and its token while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/api_error.h"
#include "askvane/records.h"
#include "config/config.h"
#include "http/http.h"
#include "requestmeta/requestmeta.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::askvane {

// The "Device-ID" of the question and insight-start calls.
inline constexpr std::string_view kDeviceID = "tessvar_askvane";
// The time-out of each request of the client's own HTTP client.
inline constexpr std::chrono::seconds kRequestTimeout{120};
// What an insight waits without a time-out of its own, and between polls
// without an interval of its own.
inline constexpr std::chrono::milliseconds kDefaultInsightTimeout{120000};
inline constexpr std::chrono::milliseconds kDefaultPollInterval{2000};

inline constexpr std::string_view kMsgInvalidJSON = "Askvane response is not valid JSON";
inline constexpr std::string_view kMsgRequestTimedOut = "Askvane request timed out";
inline constexpr std::string_view kMsgOIDCRefreshed =
    "OIDC Token 已刷新；为避免重复执行 Askvane 请求，请重新运行该命令";
inline constexpr std::string_view kMsgMissingTheme = "缺少主题选择，请传 --theme-id 或 --theme-name";

// Takes a context, a force-refresh flag and the rejected token; returns an
// access token.
using BearerTokenProvider = std::function<support::Result<std::string>(const support::Context& ctx, bool forceRefresh,
                                                                       const std::string& staleToken)>;

// A rejected or unreadable answer of the service. Its text is Message, or
// "Askvane request failed with status %d" when Message is empty.
class apiError : public apiclient::FieldMessageError {
 public:
  std::string Message;  // text for the user; may be empty
  int64_t Code = 0;     // the envelope's "code"
  std::string Payload;  // the raw response body
  int Status = 0;       // the HTTP status
  // The body was no envelope at all (not JSON, not an object, or a "code"
  // that is no number).
  bool InvalidJSON = false;

 protected:
  std::string Text() const override;
};

// "retryable askvane probe response": the cause of a theme list that held
// no "themes".
const support::Error& errRetryableProbeResponse();

// The ordered candidate base URLs of a BI base URL (two or four, no
// duplicates, never its query or fragment).
support::Result<std::vector<std::string>> CandidateBaseURLs(std::string_view biBaseURL);

// Whether a text says that a token expired or is invalid.
bool isTokenExpiredMessage(std::string_view message);
// A bearer rejection: status 401, code 401, or code 5001 with a
// token-expired message.
bool isOIDCAuthExpiredError(const support::Error& err);
// A uIdToken rejection: status 401 or 403, or code 401, 403 or 5001.
bool isAuthExpiredError(const support::Error& err);
// Whether a call may be sent again after a bearer refresh.
bool isSafeOIDCReplay(std::string_view method, std::string_view path);
// Whether a failed call goes on to the next base URL.
bool shouldRetryWithNextBaseURL(const support::Context& ctx, bool fallover, const support::Error& err);

// The theme id of the wanted name among `themes` (see ResolveThemeID).
support::Result<std::string> findThemeID(const std::vector<Theme>& themes, std::string_view wanted);

// The first poll's request and what an insight asks for.
struct InsightRequest {
  std::string ThemeID;
  std::string Message;
  std::string SessionID;
  std::string ExternalContext;
  std::string AnalysisExpertID;
  std::string AgentMode;
};

class Client {
 public:
  // A client for one base URL (trimmed of blanks and trailing "/") with a
  // uIdToken (trimmed). Sends nothing.
  static Client New(std::string_view baseURL, std::string_view uidToken);
  // A client whose base URL is the first candidate of the BI base URL and
  // whose fall-back base URLs are the others. Sends nothing.
  static support::Result<Client> NewFromBIBaseURLWithoutProbe(std::string_view biBaseURL, std::string_view uidToken);

  // The configuration saved and the profile updated when the uIdToken
  // changes; the profile is also the one a re-login signs in with.
  void SetConfig(std::shared_ptr<config::Config> cfg) { cfg_ = std::move(cfg); }
  void SetProfile(config::ProfilePtr profile) { profile_ = std::move(profile); }
  // Switches to bearer mode: no cookie is sent from then on.
  void SetBearerTokenProvider(BearerTokenProvider provider) { bearerTokenProvider_ = std::move(provider); }
  // The request metadata of the run, sent with every request and re-login.
  void SetRequestMetadata(requestmeta::Metadata meta) { meta_ = std::move(meta); }
  // Replaces the HTTP client (tests use shorter time-outs).
  void SetHTTPClient(http::Client client) { http_ = std::move(client); }

  const std::string& BaseURL() const { return baseURL_; }
  const std::vector<std::string>& FallbackBaseURLs() const { return fallbackBaseURLs_; }
  const std::string& UIDToken() const { return uidToken_; }
  const std::string& DeviceID() const { return deviceID_; }
  const http::Client& HTTPClient() const { return http_; }

  // The themes; "is_insight" is sent only when `insight` holds a value.
  support::Result<std::vector<Theme>> ListThemes(const support::Context& ctx, std::optional<bool> insight);
  // Lists the themes (with "is_insight" true when `insight`, without it
  // otherwise) to pin a base URL that answers; keeps only the error.
  support::Error ResolveBaseURL(const support::Context& ctx, bool insight);
  // A non-blank theme id trimmed, else the id of the theme named `themeName`.
  support::Result<std::string> ResolveThemeID(const support::Context& ctx, std::string_view themeID,
                                              std::string_view themeName, bool insight);
  // The synchronous question, its answer checked.
  support::Result<QueryMessage> Query(const support::Context& ctx, std::string_view themeID, std::string_view message,
                                      std::string_view sessionID, std::string_view externalContext);
  // Starts an insight and polls it until it is done, all within `timeout`
  // (0 or less: 120 s), `pollInterval` apart (0 or less: 2 s).
  support::Result<InsightPoll> Insight(const support::Context& ctx, const InsightRequest& req,
                                       std::chrono::milliseconds timeout, std::chrono::milliseconds pollInterval);
  // One poll; "Message not found." with code 404 in an HTTP 200 answer
  // reads as "waiting".
  support::Result<InsightPoll> GetAgentAnswer(const support::Context& ctx, std::string_view themeID,
                                              std::string_view messageID);

  // One call as the loop over the base URLs sends it.
  struct Call {
    std::string method;
    std::string path;
    std::optional<support::Json> body;
    bool deviceID = false;
    bool fallover = false;
  };
  // Fills the caller's record from "data" (nullptr when the envelope has
  // none); its error is the call's.
  using DataReader = std::function<support::Error(const support::Json* data)>;

  // The call loop over the base URLs, pinning the first that answers.
  support::Error request(const support::Context& ctx, const Call& call, const DataReader& read);
  // One base URL with the authentication retry.
  support::Error requestToBaseURLWithAuthRetry(const support::Context& ctx, const std::string& base, const Call& call,
                                               const DataReader& read);
  // One HTTP exchange; `bearer` empty in cookie mode.
  support::Error requestToBaseURL(const support::Context& ctx, const std::string& base, const Call& call,
                                  const std::string& bearer, const DataReader& read);

 private:
  Client() = default;
  // Takes over a renewed uIdToken of a successful answer (cookie mode).
  void refreshTokenFromResponse(const http::Response& resp, const support::Json* body, const std::string& requestURL);
  // Writes the profile's new token to the configuration file.
  void saveProfileToken();

  std::string baseURL_;
  std::vector<std::string> fallbackBaseURLs_;
  std::string uidToken_;
  std::string deviceID_;
  http::Client http_;
  std::shared_ptr<config::Config> cfg_;
  config::ProfilePtr profile_;
  BearerTokenProvider bearerTokenProvider_;
  requestmeta::Metadata meta_;
};

// The renewed uIdToken an answer carries, or empty: the "uIdToken" cookie,
// the "X-Auth-Token" header, then "uIdToken" or "authToken" at the top of
// the body or directly inside its top-level "data" or "response" object.
// Candidates are trimmed; one that could not travel as the cookie is passed
// over.
std::string extractTokenFromAskvaneResponse(const http::Response& resp, const support::Json* body);

// Waits `d`, or less when the context ends first (its error is returned
// then); 0 or less returns at once.
support::Error sleepContext(const support::Context& ctx, std::chrono::milliseconds d);

}  // namespace tessvar::askvane
