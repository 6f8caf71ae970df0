/*
 * Turns one usage event into an analytics request and posts it without letting the command fail or
 * wait long. The settings and the event are copied into a detached thread, and the caller waits
 * for its signal for at most kSendWait. A counter of running sends outlives that wait, so exit
 * code can ask whether a thread is still busy and give it a little more time. A replacement send
 * function, when set, takes the place of the HTTP one.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/http.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/unicode.h"
#include "usagestats/replaceable.h"
#include "usagestats/usagestats.h"

namespace tessvar::usagestats {

namespace {

// Built on first use, so it is ready even for a caller that runs during static initialisation.
Replaceable<SendFunc>& sendFunc() {
  static Replaceable<SendFunc> fn;
  return fn;
}

// Send tasks still running; checked at exit so that the process does not
// tear down what a running task still uses.
std::atomic<int>& inFlight() {
  static std::atomic<int> n{0};
  return n;
}

// The answer's body is read up to this many bytes and thrown away.
constexpr int64_t kMaxDrainBytes = 1024;

// The existing query pairs of an endpoint; pairs that do not decode are
// dropped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // After the last pair `start` is one past the end, which stops the loop. "a=1&&b" gives (a, 1)
  // and (b, ""): the empty middle part is skipped, and a part without '=' is a key with an empty
  // value.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = support::QueryUnescape(part.substr(0, eq));
    auto value = support::QueryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key || !value) continue;
    out.emplace_back(*key, *value);
  }
  return out;
}

std::string redact(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // The escaped form goes first because it can contain the plain one: for the secret "50%",
  // escaped as "50%25", the other order would leave "REDACTED25" behind.
  text = support::ReplaceAll(text, support::QueryEscape(secret), "REDACTED");
  return support::ReplaceAll(text, secret, "REDACTED");
}

}  // namespace

void SetSendFunc(SendFunc send) { sendFunc().Set(std::move(send)); }

std::optional<GARequest> buildGARequest(const std::string& endpoint, const std::string& measurementID,
                                        const std::string& apiSecret, const Event& event) {
  // An incomplete configuration or an event without a command gives no request, which sendToGA
  // treats as nothing to do and not as an error.
  if (endpoint.empty() || measurementID.empty() || apiSecret.empty() || event.Command.empty()) return std::nullopt;
  auto parsed = http::ParseURL(endpoint);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) return std::nullopt;

  // The endpoint keeps everything up to its query; the query is re-encoded
  // with the two parameters added, in name order.
  std::string_view base = endpoint;
  base = base.substr(0, base.find('#'));
  size_t q = base.find('?');
  std::string_view query = q == std::string_view::npos ? std::string_view() : base.substr(q + 1);
  base = base.substr(0, q);
  std::vector<std::pair<std::string, std::string>> pairs = parseQuery(query);
  pairs.emplace_back("measurement_id", measurementID);
  pairs.emplace_back("api_secret", apiSecret);

  support::Json params = support::Json::object();
  params["service_domain"] = event.ServiceDomain;
  params["app_version"] = event.AppVersion;
  params["command"] = event.Command;
  params["session_id"] = sessionID(event);
  params["engagement_time_msec"] = 1;
  // The trial account and the user name are left out when empty after trimming, so the receiver
  // does not get blank values.
  std::string trial(support::TrimSpace(event.TrialAccount));
  if (!trial.empty()) params["trial_account_masked"] = trial;
  std::string user = NormalizeUserName(event.UserName);
  if (!user.empty()) params["user_name"] = user;

  support::Json gaEvent = support::Json::object();
  gaEvent["name"] = kEventName;
  gaEvent["params"] = std::move(params);
  support::Json payload = support::Json::object();
  payload["client_id"] = clientID(event.ServiceDomain, event.AnonymousID);
  payload["events"] = support::Json::array({std::move(gaEvent)});

  return GARequest{std::string(base) + "?" + support::EncodeQuery(pairs), support::WriteJson(payload)};
}

support::Error sendToGA(const std::string& endpoint, const std::string& measurementID, const std::string& apiSecret,
                        const Event& event) {
  std::optional<GARequest> built = buildGARequest(endpoint, measurementID, apiSecret, event);
  if (!built) return {};
  http::Request req;
  req.method = "POST";
  req.url = built->url;
  req.body = built->body;
  req.headers.Set("Content-Type", "application/json");
  req.timeout = kSendTimeout;
  // Shared with the sink, so that the byte count can still be read here after the request has
  // ended.
  auto drained = std::make_shared<int64_t>(0);
  req.sinkFor = [drained](const http::Response&) -> http::BodySink {
    return [drained](std::string_view chunk) -> support::Error {
      *drained += static_cast<int64_t>(chunk.size());
      // The error stops the transfer of a body nobody needs. The count stays above the limit,
      // which is how the code after the request tells this stop from a real failure: 1024 bytes
      // pass, 1025 do not.
      if (*drained > kMaxDrainBytes) return support::NewError("body limit reached");
      return {};
    };
  };
  http::Client client(http::Client::Options{.timeout = kSendTimeout});
  auto resp = client.Do(req);
  if (!resp) {
    // The transport's message names the URL, and with it the secret.
    if (*drained > kMaxDrainBytes) return {};
    return support::NewError("usage statistics send failed: " + redact(resp.error().Message(), apiSecret));
  }
  return {};
}

void sendBestEffort(const Event& event) {
  Settings settings = CurrentSettings();
  if (settings.collectEndpoint.empty() || settings.measurementID.empty() || settings.apiSecret.empty()) return;
  SendFunc send = sendFunc().Get();
  // Chosen after the settings check, so a replacement is not called either when a setting is
  // missing.
  if (!send) send = sendToGA;

  struct Signal {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Held by both sides through a shared pointer, because the caller may give up waiting and return
  // while the thread has yet to set the flag.
  auto signal = std::make_shared<Signal>();
  // Counted before the thread starts; counting inside it would leave a moment in which a send is
  // under way but SendInFlight() says no.
  inFlight().fetch_add(1);
  try {
    std::thread([signal, send = std::move(send), settings, event]() {
      // Whatever the outcome, the error is dropped.
      (void)send(settings.collectEndpoint, settings.measurementID, settings.apiSecret, event);
      {
        std::lock_guard<std::mutex> lock(signal->mu);
        signal->done = true;
      }
      signal->cv.notify_all();
      inFlight().fetch_sub(1);
    }).detach();
  } catch (const std::exception&) {
    // No thread was started, so nothing else would take this count back and WaitForSends would run
    // to its timeout.
    inFlight().fetch_sub(1);
    return;
  }
  std::unique_lock<std::mutex> lock(signal->mu);
  // The predicate covers a send that finished before the wait began, as well as spurious wakeups.
  // On timeout the thread simply carries on.
  signal->cv.wait_for(lock, kSendWait, [&] { return signal->done; });
}

bool SendInFlight() { return inFlight().load() > 0; }

// Polls every 5 ms and returns true once no send is running, false at the deadline. A zero timeout
// amounts to a single check. The steady clock keeps the deadline unaffected by changes to the
// system time.
bool WaitForSends(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (SendInFlight()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessvar::usagestats
