// One exchange over libcurl, with redirects followed here rather than by
// libcurl so that the headers of every hop are under our control.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http/http.h"
#include "support/encoding.h"
#include "support/textfmt.h"

namespace tessvar::http {
namespace {

using Clock = std::chrono::steady_clock;

// Call this before anything else touches libcurl. Both the ConnectionCache constructor and
// Client::Do do so, and the once flag makes the set-up run a single time even when threads arrive
// together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The reason phrases for answers that carry none (HTTP/2 has no reason
// phrase on the wire).
std::string_view StandardReason(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Lower-cases everything after the first character, so "POST" becomes "Post" and "GET" becomes
// "Get". Only Annotate uses this form; the request itself carries the method unchanged.
std::string MethodTitle(std::string_view method) {
  std::string out(method);
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
  return out;
}

support::Error Annotate(const std::string& method, const std::string& url, const support::Error& cause) {
  return support::Wrap(cause, fmt::format("{} \"{}\": {}", MethodTitle(method), url, cause.Message()));
}

bool IsLoopbackHost(const std::string& host) {
  // ParseURL has already taken the brackets off an IPv6 host, hence "::1" and not "[::1]".
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Accepts visible ASCII without the separators of HTTP, so a blank, a control byte or any byte
// from 0x7f up fails. ValidateHeaders applies the same test to field names, so a change here
// affects both.
bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '(' && c != ')' && c != '<' && c != '>' && c != '@' && c != ',' && c != ';' &&
           c != ':' && c != '\\' && c != '"' && c != '/' && c != '[' && c != ']' && c != '?' && c != '=' && c != '{' &&
           c != '}';
  });
}

support::Error ValidateHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers.entries()) {
    if (name.empty() || !ValidMethod(name)) {
      return support::NewError("net/http: invalid header field name " + support::Quote(name));
    }
    for (unsigned char c : value) {
      // A CR or LF would end the field early and let the rest of the value pass as another header
      // line. A NUL would cut the line short, because RunHop hands it to libcurl as a C string.
      if (c == '\r' || c == '\n' || c == '\0') {
        return support::NewError("net/http: invalid header field value for " + support::Quote(name));
      }
    }
  }
  return {};
}

// State of one hop, shared with the libcurl callbacks.
struct Hop {
  // Borrowed from the caller of Do, which outlives every hop.
  const Request* req = nullptr;
  bool follow = false;
  Response resp;
  // Set at the blank line that ends the final head. From then on OnHeader ignores what it gets,
  // and a failure counts as one in the body.
  bool headDone = false;
  bool isRedirect = false;
  // Empty unless the request's sinkFor supplied one for this answer; when empty, the body is
  // collected in resp.body.
  BodySink sink;
  // Kept here because libcurl can only report that the write callback failed, not why.
  support::Error sinkErr;
};

// Room for a body of the announced length, read into one buffer instead of
// one that grows and is copied as the pieces come. Only an unencoded body's
// length is its size here, and a length past a sane bound is not trusted
// with memory before its bytes arrive.
void ReserveBody(Response& resp) {
  constexpr uint64_t kMostReserved = uint64_t{64} << 20;
  if (!resp.headers.Value("Content-Encoding").empty()) return;
  const std::string length = resp.headers.Value("Content-Length");
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
  // A missing length, trailing characters as in "12, 12", an overflowing number and zero all end
  // here. That costs nothing but the reservation, since OnBody appends in any case.
  if (ec != std::errc() || end != length.data() + length.size() || n == 0) return;
  // A length of 1000 reserves 1000 bytes; one of 100 MiB reserves 64 MiB and the string grows from
  // there.
  resp.body.reserve(static_cast<size_t>(std::min(n, kMostReserved)));
}

// libcurl calls this once per header line, the status line and the closing blank line included.
// Every path returns the full length, because any other value would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (hop->headDone) return len;  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 1xx answers): start the head again.
    hop->resp.headers = Headers();
    size_t sp = line.find(' ');
    hop->resp.proto = std::string(line.substr(0, sp));
    // "HTTP/1.1 404 Not Found" gives the proto "HTTP/1.1", the code 404 and the reason "Not
    // Found". A line with no blank leaves the code at 0 and the reason empty.
    hop->resp.statusCode = 0;
    hop->resp.reason.clear();
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      size_t sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      int c = 0;
      for (char ch : code) {
        if (ch < '0' || ch > '9') break;
        c = c * 10 + (ch - '0');
        // Stops at the fourth digit, so a long run of digits cannot overflow the int.
        if (c > 999) break;
      }
      hop->resp.statusCode = c;
      if (sp2 != std::string_view::npos) {
        std::string_view reason = rest.substr(sp2 + 1);
        while (!reason.empty() && reason.back() == ' ') reason.remove_suffix(1);
        hop->resp.reason = std::string(reason);
      }
    }
    // An HTTP/1 answer without a phrase keeps its empty reason; for other versions "HTTP/2 204"
    // gets "No Content".
    if (hop->resp.reason.empty() && hop->resp.proto.rfind("HTTP/1", 0) != 0) {
      hop->resp.reason = std::string(StandardReason(hop->resp.statusCode));
    }
    return len;
  }
  if (line.empty()) {
    int code = hop->resp.statusCode;
    // The blank line after an interim answer such as 100 does not end the head, as another status
    // line follows. 101 is the exception among the 1xx codes, because no further head comes after
    // it.
    if (code >= 200 || code == 101) {
      hop->headDone = true;
      bool redirectCode = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
      // A redirect code without a Location, or with following turned off, is an ordinary final
      // answer and reaches the caller with its body.
      hop->isRedirect = hop->follow && redirectCode && !hop->resp.headers.Value("Location").empty();
      // The sink is chosen once the head is complete, so sinkFor can decide by status and headers.
      // It is not asked for a hop that will be followed, and it may return an empty sink to have
      // the body buffered.
      if (!hop->isRedirect && hop->req->sinkFor) {
        hop->sink = hop->req->sinkFor(hop->resp);
        hop->resp.streamed = static_cast<bool>(hop->sink);
      }
      if (!hop->isRedirect && !hop->sink) ReserveBody(hop->resp);
    }
    return len;
  }
  // Needs an earlier field to join; without one the line falls through to the colon search below.
  if ((line.front() == ' ' || line.front() == '\t') && !hop->resp.headers.empty()) {
    // Folded continuation of the previous field.
    auto& entries = hop->resp.headers.mutable_entries();
    size_t s = line.find_first_not_of(" \t");
    entries.back().second += " " + std::string(line.substr(s));
    return len;
  }
  size_t colon = line.find(':');
  // A line that is no field is skipped and the transfer goes on.
  if (colon == std::string_view::npos) return len;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  hop->resp.headers.Add(name, value);
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t len = size * n;
  // The body of a followed redirect is read and dropped. Claiming the full length lets the
  // transfer finish normally instead of failing with a write error.
  if (hop->isRedirect) return len;
  // Counts streamed and buffered bytes alike, as libcurl delivers them, so after decoding when
  // libcurl undoes the encoding. A piece the sink refuses is counted too.
  hop->resp.bodyBytes += static_cast<int64_t>(len);
  if (hop->sink) {
    support::Error err = hop->sink(std::string_view(data, len));
    if (err) {
      hop->sinkErr = err;
      return 0;  // aborts the transfer
    }
    return len;
  }
  hop->resp.body.append(data, len);
  return len;
}

// How one hop ended: no error, or the failure and whether it came while the
// body was being read.
struct HopOutcome {
  support::Error err;
  bool inBody = false;        // the failure came after the head was complete
  bool multiSpoiled = false;  // libcurl failed the multi handle itself
};

}  // namespace

const support::Error& ErrClientTimeout() {
  static const support::Error e = support::NewError("client timeout exceeded");
  return e;
}

const support::Error& ErrTooManyRedirects() {
  static const support::Error e = support::NewError("stopped after 10 redirects");
  return e;
}

const support::Error& ErrCrossOriginBodyRedirect() {
  static const support::Error e = support::NewError("带请求体的请求不会跟随重定向到其他来源");
  return e;
}

// POST, PUT and PATCH count even with an empty body, so they are sent with a length of zero. Do
// uses the same answer to decide whether a redirect to another origin is refused.
bool CarriesBody(std::string_view method, std::string_view body) {
  return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

// Compares the URL of the hop that produced the answer, which after redirects may differ from the
// one requested. If either URL does not parse the result is false.
bool FromOrigin(const Response& resp, std::string_view baseURL) {
  auto from = ParseURL(resp.url);
  auto base = ParseURL(baseURL);
  return from.ok() && base.ok() && from->SameOrigin(*base);
}

// Do removes these fields when a redirect leaves the current origin. A new header that carries a
// credential belongs here, or in the request's originOnlyHeaders if it concerns one request only.
const std::vector<std::string>& CredentialHeaderNames() {
  static const std::vector<std::string> names = {"Cookie",        "Authorization",      "X-Personal-Token", "Token",
                                                 "X-Orvelle-Uid", "X-Orvelle-Login-Id", "X-Auth-Token"};
  return names;
}

std::string Response::Status() const {
  std::string s = std::to_string(statusCode);
  if (!reason.empty()) s += " " + reason;
  return s;
}

std::vector<Cookie> Response::Cookies() const {
  std::vector<Cookie> out;
  // Each Set-Cookie field is parsed by itself, since cookies are not joined into one list. Fields
  // that ParseSetCookie rejects are left out without an error.
  for (const auto& line : headers.Values("Set-Cookie")) {
    if (auto c = ParseSetCookie(line)) out.push_back(std::move(*c));
  }
  return out;
}

// The connections, names and TLS sessions that every hop of a client and of
// its copies shares. libcurl calls the lock functions around each use of
// one kind of shared data; one mutex per kind keeps threads apart.
struct Client::ConnectionCache {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  // As many as the threads that send requests at once, usually.
  static constexpr size_t kIdleMultis = 8;
  // Guards only the idle list; the locks above belong to libcurl's shared data.
  std::mutex idleMu;
  std::vector<CURLM*> idle;

  ConnectionCache() {
    GlobalInit();
    share = curl_share_init();
    // Without a share handle the client still works: RunHop leaves CURLOPT_SHARE unset when it
    // gets null.
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    // libcurl keeps this raw pointer for the lock callbacks, so the object must stay at one
    // address. That is why copying is deleted and clients hold it through a shared_ptr.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~ConnectionCache() {
    // The multi handles go before the share, as transfers run in them may have used its data.
    // curl_share_cleanup refuses to free a share still in use.
    for (CURLM* m : idle) curl_multi_cleanup(m);
    if (share != nullptr) curl_share_cleanup(share);
  }

  // A multi handle for one hop: one kept from an earlier hop, else a new
  // one. Making one opens a pair of sockets and closing it closes them,
  // seven system calls a request for a run of paged reads.
  CURLM* TakeMulti() {
    {
      std::lock_guard lock(idleMu);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    // Reached with the mutex released, so other threads need not wait while a handle is made. The
    // result may be null, which RunHop reports as an error.
    return curl_multi_init();
  }
  // Back after its hop, with no transfer left in it.
  void KeepMulti(CURLM* m) {
    std::lock_guard lock(idleMu);
    // Eight handles at most stay idle; a ninth coming back is closed.
    if (idle.size() < kIdleMultis) {
      idle.push_back(m);
      return;
    }
    curl_multi_cleanup(m);
  }
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<ConnectionCache*>(user)->locks[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<ConnectionCache*>(user)->locks[Slot(data)].unlock();
  }
  static size_t Slot(curl_lock_data data) {
    auto i = static_cast<size_t>(data);
    // Keeps the index inside the array whatever value libcurl passes.
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }
};

// The cache is held by shared_ptr, so copies of a client reuse its connections and the last copy
// to go frees them.
Client::Client(Options opts) : opts_(opts), cache_(std::make_shared<ConnectionCache>()) {}

// Changes the copy alone. The copy still points to the same cache, so a different time-out does
// not cost new connections.
Client Client::WithTimeout(std::chrono::milliseconds timeout) const {
  Client copy = *this;
  copy.opts_.timeout = timeout;
  return copy;
}

namespace {

// Runs one hop. `deadline` is the client's time-out point, if any.
HopOutcome RunHop(Hop& hop, const Request& req, const std::string& method, const std::string& url, const URL& parsed,
                  const Headers& headers, const std::string& body, std::optional<Clock::time_point> deadline,
                  CURLSH* share, CURLM* multiHandle) {
  HopOutcome out;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  // A failed curl_multi_init in Do or TakeMulti shows up here as null.
  if (!easy || multiHandle == nullptr) {
    out.err = support::NewError("cannot initialise the HTTP transfer");
    return out;
  }
  CURL* e = easy.get();
  // libcurl writes its detailed message here during the transfer, so the buffer has to stay in
  // scope until the result has been read.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps "/../" and "/./" in the path as the caller wrote them; libcurl would otherwise fold them
  // away.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // Stops libcurl from using signals for its time-outs, which would not work with several threads
  // sending requests.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this, a proxy's "200" answer to CONNECT would reach OnHeader, which would take it for
  // the final head and ignore the real one.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
  if (IsLoopbackHost(parsed.host)) {
    // As the platform does: requests to the loopback interface never use a
    // proxy from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  bool callerEncoding = headers.Has("Accept-Encoding");
  // The empty string offers every encoding libcurl was built with and has it decode the body. A
  // caller who sets Accept-Encoding gets the body still encoded.
  if (!callerEncoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  if (method == "HEAD") {
    // Tells libcurl that no body follows; it would otherwise wait for the bytes a HEAD answer
    // merely announces.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    bool sendsBody = CarriesBody(method, body);
    if (sendsBody) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // libcurl keeps the pointer and makes no copy, so `body` must not change until the transfer
      // ends. The explicit size above lets it contain zero bytes.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    }
    // CURLOPT_POST arranges the sending of the body and this replaces the verb, so a PUT goes out
    // as "PUT" with its data. A DELETE without a body needs only the verb.
    if (method != "GET" || sendsBody) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* raw = nullptr;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next) raw = next;
  };
  for (const auto& [name, value] : headers.entries()) {
    // "Name;" is libcurl's way to send a field with an empty value; "Name:" would remove the field
    // instead.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl's own defaults that the caller did not ask for.
  if (!headers.Has("Accept")) append("Accept:");
  // "Name:" with nothing after it suppresses a field libcurl would add by itself, here the form
  // type it gives to every POST.
  if (!headers.Has("Content-Type")) append("Content-Type:");
  // Keeps libcurl from announcing a large body with "Expect: 100-continue" and pausing for the
  // answer.
  if (!headers.Has("Expect")) append("Expect:");
  // libcurl does not copy the list either, so it is owned here until the hop is over.
  std::unique_ptr<curl_slist, SlistDeleter> headerList(raw);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
  // Larger reads than libcurl's 16 KiB: a page of data comes in a few
  // pieces instead of dozens.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024);

  curl_multi_add_handle(multiHandle, e);
  support::Error aborted;
  int running = 1;
  while (true) {
    CURLMcode mc = curl_multi_perform(multiHandle, &running);
    if (mc != CURLM_OK) {
      aborted = support::NewError(curl_multi_strerror(mc));
      out.multiSpoiled = true;
      break;
    }
    // Checked before cancellation and time-out, so a transfer that has just finished is not thrown
    // away.
    if (running == 0) break;
    if (support::Error ce = req.ctx.Err()) {
      aborted = ce;
      break;
    }
    // The longest wait between two looks at the context, and so about the longest a cancellation
    // goes unnoticed while nothing arrives.
    int waitMs = 50;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Less than one millisecond left truncates to 0 and counts as expired. Past this point
      // waitMs is at least 1, which the clamp below relies on for its bounds.
      if (left <= 0) {
        aborted = ErrClientTimeout();
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, left));
    }
    if (auto cd = req.ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*cd - Clock::now()).count();
      // A context deadline only shortens the wait. Once it has passed, the wait is 1 ms and the
      // next round asks ctx.Err() again.
      waitMs = static_cast<int>(std::clamp<long long>(left, 1, waitMs));
    }
    curl_multi_poll(multiHandle, nullptr, 0, waitMs, nullptr);
  }
  CURLcode result = CURLE_OK;
  if (!aborted) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multiHandle, &left)) {
      // The multi handle holds this one transfer, so the message can only be about it.
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  // Must come before the easy handle is freed on return and before Do puts the multi handle back
  // for another hop.
  curl_multi_remove_handle(multiHandle, e);
  out.inBody = hop.headDone;
  if (aborted) {
    out.err = aborted;
    return out;
  }
  // Comes before the libcurl result, which in this case would only say that writing failed.
  if (hop.sinkErr) {
    out.err = hop.sinkErr;
    return out;
  }
  if (result != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (result == CURLE_COULDNT_CONNECT) {
      long osErr = 0;
      curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErr);
      std::string reason = osErr == ECONNREFUSED ? "connection refused" : text;
      if (osErr != 0 && osErr != ECONNREFUSED) {
        reason = std::strerror(static_cast<int>(osErr));
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
          reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
      }
      // Fills in the default port for the message, for example "dial tcp example.com:443: connect:
      // connection refused". The copy leaves the hop's own URL alone.
      URL target = parsed;
      target.port = parsed.EffectivePort();
      text = fmt::format("dial tcp {}: connect: {}", target.HostPort(), reason);
    } else if (result == CURLE_COULDNT_RESOLVE_HOST) {
      text = fmt::format("dial tcp: lookup {}: no such host", parsed.host);
    }
    out.err = support::NewError(text);
    return out;
  }
  return out;
}

}  // namespace

// Checks method, URL and headers without sending anything, and an empty method counts as GET. Do
// runs the same checks first.
support::Error ValidateRequest(const Request& req) {
  std::string method = req.method.empty() ? "GET" : req.method;
  if (!ValidMethod(method)) {
    return support::NewError("net/http: invalid method " + support::Quote(method));
  }
  auto parsed = ParseURL(req.url);
  if (!parsed.ok()) return parsed.error();
  return ValidateHeaders(req.headers);
}

support::Result<Response> Client::Do(const Request& req) const {
  GlobalInit();
  if (support::Error err = ValidateRequest(req)) return err;
  std::string method = req.method.empty() ? "GET" : req.method;
  // Cannot fail, since ValidateRequest has just parsed the same text; the result is therefore
  // dereferenced below without a test.
  auto parsed = ParseURL(req.url);

  std::optional<Clock::time_point> deadline;
  auto timeout = req.timeout.value_or(opts_.timeout);
  // One point in time for the whole exchange, so all redirects share the time-out. Zero or a
  // negative value means no limit.
  if (timeout.count() > 0) deadline = Clock::now() + timeout;

  std::string url = req.url;
  URL current = *parsed;
  // Working copies, as redirects may change the method, headers and body while the caller's
  // request stays as it was.
  Headers headers = req.headers;
  std::string body = req.body;
  int redirects = 0;
  while (true) {
    if (support::Error ce = req.ctx.Err()) return Annotate(method, url, ce);
    Hop hop;
    hop.req = &req;
    hop.follow = opts_.followRedirects;
    hop.resp.method = method;
    hop.resp.url = url;
    CURLM* multi = cache_ ? cache_->TakeMulti() : curl_multi_init();
    HopOutcome outcome =
        RunHop(hop, req, method, url, current, headers, body, deadline, cache_ ? cache_->share : nullptr, multi);
    if (multi != nullptr) {
      // A multi handle that failed is closed instead of being offered to the next hop.
      if (cache_ && !outcome.multiSpoiled) {
        cache_->KeepMulti(multi);
      } else {
        curl_multi_cleanup(multi);
      }
    }
    if (outcome.err) {
      support::Error err = outcome.err;
      // The sink's own error goes back without the method and URL in front.
      bool fromSink = hop.sinkErr && err == hop.sinkErr;
      if (!fromSink) err = Annotate(method, url, err);
      // BodyError tells the caller that an answer had already begun, so part of the body may have
      // been delivered.
      if (outcome.inBody) return support::MakeError<BodyError>(err);
      return err;
    }
    if (!hop.isRedirect) {
      return std::move(hop.resp);
    }
    std::string location = hop.resp.headers.Value("Location");
    auto next = ResolveReference(url, location);
    if (!next.ok()) return Annotate(method, url, next.error());
    auto nextParsed = ParseURL(*next);
    if (!nextParsed.ok()) return Annotate(method, url, nextParsed.error());
    // With a limit of 10, ten redirects are followed and the eleventh fails. The message names the
    // URL that was not visited.
    if (redirects >= opts_.maxRedirects) {
      return Annotate(
          method, *next,
          support::Wrap(ErrTooManyRedirects(), fmt::format("stopped after {} redirects", opts_.maxRedirects)));
    }
    // Uses the method and body as just sent, before the change to GET below. A POST answered with
    // 303 to another origin is thus refused too.
    if (!current.SameOrigin(*nextParsed) && CarriesBody(method, body)) {
      const support::Error& refused = ErrCrossOriginBodyRedirect();
      return Annotate(method, url,
                      support::Wrap(refused, fmt::format("{}: {}", refused.Message(), support::Quote(*next))));
    }
    ++redirects;
    int code = hop.resp.statusCode;
    // For 301, 302 and 303 a POST goes on as a GET without its body, and the fields describing
    // that body go with it. 307 and 308 repeat method and body unchanged.
    if ((code == 301 || code == 302 || code == 303) && method != "GET" && method != "HEAD") {
      method = "GET";
      body.clear();
      headers.Del("Content-Type");
      headers.Del("Content-Length");
    }
    if (!current.SameOrigin(*nextParsed)) {
      // The fields leave the working copy, so they stay off for all later hops, even if one leads
      // back to the first origin.
      for (const auto& name : CredentialHeaderNames()) headers.Del(name);
      for (const auto& name : req.originOnlyHeaders) headers.Del(name);
    }
    url = *next;
    current = *nextParsed;
  }
}

// ---------------------------------------------------------------------------

support::Result<MultipartBody> MultipartBody::New() {
  // 30 bytes become 60 hex digits, within the 70 characters a boundary may have. Random bytes make
  // it very unlikely that the boundary occurs in the content.
  auto bytes = support::RandomBytes(30);
  if (!bytes.ok()) return bytes.error();
  return MultipartBody(support::HexEncode(*bytes));
}

namespace {
// Quotes and backslashes escaped as the form encoders of the platform do;
// line breaks percent-encoded so a name can never start a header of its own.
std::string EscapeDispositionValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

void MultipartBody::AddFile(std::string_view field, std::string_view fileName, std::string_view content,
                            std::string_view contentType) {
  // The line break in front of a later boundary belongs to the delimiter, not to the content
  // before it. The first part has nothing to end and starts with "--".
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"" + EscapeDispositionValue(field) + "\"; filename=\"" +
           EscapeDispositionValue(fileName) + "\"\r\nContent-Type: ";
  body_ += contentType;
  body_ += "\r\n\r\n";
  body_ += content;
}

void MultipartBody::AddField(std::string_view name, std::string_view value) {
  body_ += body_.empty() ? "--" : "\r\n--";
  body_ += boundary_;
  body_ += "\r\nContent-Disposition: form-data; name=\"" + EscapeDispositionValue(name) + "\"\r\n\r\n";
  body_ += value;
}

// Call it once, after the last part: the closing delimiter is appended to body_ itself, and a part
// added later would land behind it.
std::string MultipartBody::Finish() {
  if (!body_.empty()) body_ += "\r\n";
  body_ += "--" + boundary_ + "--\r\n";
  return body_;
}

std::string MultipartBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

}  // namespace tessvar::http
