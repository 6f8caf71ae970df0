// The program's HTTP client, over libcurl.
//
// Every request of the program goes through Client::Do: it sends one request,
// follows redirects itself (so the credentials of a request never travel to
// another origin), honours a per-client or per-request time-out and the
// caller's Context, and returns the answer with its status line, its
// headers (several values per name kept) and its body, read whole or streamed
// into a sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/context.h"
#include "support/error.h"

namespace tessvar::http {

// The canonical form of a header name: the first letter and every letter
// after a "-" upper case, the rest lower case ("x-dom-id" -> "X-Dom-Id").
// A name holding a blank or a byte that cannot be in a token is returned
// unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// True when two header names are the same name (ASCII case ignored).
bool HeaderNameEqual(std::string_view a, std::string_view b);

// An ordered list of header fields. Names are compared without regard to case
// and stored in canonical form; a name may hold several values.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Entry> entries);

  // Replaces every value of the name by this one (kept at the position of the
  // first old value, or appended).
  void Set(std::string_view name, std::string_view value);
  // Appends one more value.
  void Add(std::string_view name, std::string_view value);
  // Removes every value of the name.
  void Del(std::string_view name);

  bool Has(std::string_view name) const;
  // The first value; nullopt when absent.
  std::optional<std::string> Get(std::string_view name) const;
  // The first value, or "" when absent.
  std::string Value(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& mutable_entries() { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

// One cookie of a "Set-Cookie" header.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::string expires;  // the attribute as sent
  std::optional<int64_t> maxAge;
  bool secure = false;
  bool httpOnly = false;
  std::string sameSite;
};

// Parses one "Set-Cookie" value; nullopt when it holds no valid name=value.
std::optional<Cookie> ParseSetCookie(std::string_view line);

// A parsed absolute URL.
struct URL {
  std::string scheme;    // lower case
  std::string host;      // without brackets for IPv6
  std::string port;      // as written; empty when absent
  std::string path;      // as written (escapes kept), may be empty
  std::string query;     // without "?"; empty when absent
  std::string fragment;  // without "#"
  std::string userinfo;

  // The port, or the scheme's default (80/443) when absent.
  std::string EffectivePort() const;
  // host[:port] as written.
  std::string HostPort() const;
  // Scheme, host (case ignored) and effective port equal.
  bool SameOrigin(const URL& other) const;
};

// Parses an absolute http or https URL; anything else is an error.
support::Result<URL> ParseURL(std::string_view text);

// Resolves `ref` (absolute or relative, as in a Location header) against
// `base`.
support::Result<std::string> ResolveReference(std::string_view base, std::string_view ref);

// The sink of a streamed body: gets the decoded body piece by piece; an error
// ends the transfer and becomes the error of Do.
using BodySink = std::function<support::Error(std::string_view chunk)>;

struct Response;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent when non-empty. POST, PUT and PATCH without a body send an empty one.
  std::string body;
  // Names of further headers that, like the credential headers, go to the
  // request's own origin only: a redirect to another origin drops them
  // (the headers a caller added to the request).
  std::vector<std::string> originOnlyHeaders;
  support::Context ctx = support::Context::Background();
  // Overrides the client's time-out for this request when set (zero or less
  // means none).
  std::optional<std::chrono::milliseconds> timeout;
  // Called once the final answer's header is complete (redirects followed).
  // Returning a sink streams the body into it instead of into
  // Response::body; returning nullptr keeps the body in memory.
  std::function<BodySink(const Response& head)> sinkFor;
};

struct Response {
  int statusCode = 0;
  std::string reason;  // the status line's reason phrase, e.g. "Not Found"
  std::string proto;   // e.g. "HTTP/1.1"
  Headers headers;
  std::string body;       // empty when streamed to a sink
  int64_t bodyBytes = 0;  // bytes of the body (also when streamed)
  bool streamed = false;
  // The request that produced this answer (after redirects).
  std::string method;
  std::string url;

  // "404 Not Found"; just "503" when the server sent no reason.
  std::string Status() const;
  // The cookies of every "Set-Cookie" header, in order; invalid ones skipped.
  std::vector<Cookie> Cookies() const;
};

// Checks what Do would refuse before sending: the method, the URL and the
// header fields (no line breaks or NUL bytes in values).
support::Error ValidateRequest(const Request& req);

// The time-out of a client (or of the request) ran out.
const support::Error& ErrClientTimeout();
// More than the allowed number of redirects ("stopped after N redirects").
const support::Error& ErrTooManyRedirects();
// A request that carries a body was redirected to another origin. It is not
// followed: the body (a password, say) must never reach an address the
// caller did not name. The error names the redirect target.
const support::Error& ErrCrossOriginBodyRedirect();

// Whether a request of this method and body carries a body on the wire
// (POST, PUT and PATCH always send one, possibly empty).
bool CarriesBody(std::string_view method, std::string_view body);

// Whether the answer came from the origin (scheme, host, port) of `baseURL`:
// after redirects the final address may lie elsewhere. False when either
// does not parse.
bool FromOrigin(const Response& resp, std::string_view baseURL);

// A failure after the answer's header had arrived, while the body was read
// or handed to a sink. Its cause is the transfer's error or the sink's own.
class BodyError : public support::ErrorValue {
 public:
  explicit BodyError(support::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<std::shared_ptr<const support::ErrorValue>> Causes() const override { return {cause_.ptr()}; }
  const support::Error& cause() const { return cause_; }

 private:
  support::Error cause_;
};

// Header names that carry credentials and are dropped when a redirect leads
// to another origin.
const std::vector<std::string>& CredentialHeaderNames();

class Client {
 public:
  struct Options {
    // The whole exchange, redirects and body included; zero means none.
    std::chrono::milliseconds timeout{0};
    // At most this many redirects are followed.
    int maxRedirects = 10;
    bool followRedirects = true;
  };

  Client() : Client(Options{}) {}
  explicit Client(Options opts);

  // A copy with another time-out. Copies share the connection cache.
  Client WithTimeout(std::chrono::milliseconds timeout) const;
  std::chrono::milliseconds timeout() const { return opts_.timeout; }
  const Options& options() const { return opts_; }

  // Sends the request. Errors: an invalid request; a failed connection or
  // transfer; ErrClientTimeout(); the context's own error (canceled or
  // deadline exceeded); ErrTooManyRedirects(); ErrCrossOriginBodyRedirect();
  // a sink's error. Each is wrapped as `Method "url": cause`.
  //
  // Requests are sent over kept-alive connections: a client and all its
  // copies share one cache of open connections (and of resolved names and
  // TLS sessions), safe to use from several threads at once.
  support::Result<Response> Do(const Request& req) const;

 private:
  struct ConnectionCache;
  Options opts_;
  std::shared_ptr<ConnectionCache> cache_;
};

// A multipart/form-data body (RFC 7578) built in memory with a random
// boundary.
class MultipartBody {
 public:
  // A random boundary; fails only when no random bytes are to be had.
  static support::Result<MultipartBody> New();
  explicit MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

  void AddFile(std::string_view field, std::string_view fileName, std::string_view content,
               std::string_view contentType = "application/octet-stream");
  void AddField(std::string_view name, std::string_view value);
  // Writes the closing boundary; returns the whole body.
  std::string Finish();

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string ContentType() const;

 private:
  std::string boundary_;
  std::string body_;
};

}  // namespace tessvar::http
