/*
 * Runs an HTTP server on a loopback port in a background thread and answers from a table of routes
 * that can change while it runs. The constructor binds the port, starts the accept loop and waits
 * for it; each request handed over by the library then goes through serve, which copies it, finds
 * a route, logs it and sends the handler's answer whole, compressed, in delayed pieces or from a
 * source. Routes, log, settings and counters are shared between threads under mu_. That lock is
 * not held while a handler runs, so handlers can overlap and can call the server's own methods.
 */
#include "fakebi/server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <brotli/encode.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

namespace {

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter because std::tolower is undefined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The HTTP library compresses an answer of these types for a client that
// takes it, brotli first, and brotli at its slowest, densest level: that was
// a twentieth of the whole test suite's time. A client that takes brotli gets
// those answers compressed here at a fast level instead; the encoding, the
// headers and the decoded bodies stay what they were.
bool libraryCompresses(const std::string& type) {
  // These types must match exactly, so one with a charset suffix does not count; "text/" is a
  // prefix test, so "text/plain; charset=utf-8" does.
  for (const char* t : {"image/svg+xml", "application/javascript", "application/json", "application/xml",
                        "application/protobuf", "application/xhtml+xml"})
    if (type == t) return true;
  return type.rfind("text/", 0) == 0 && type != "text/event-stream";
}

// Range requests are left out because their offsets would count compressed bytes, and an answer
// that already has a Content-Encoding must not be encoded twice.
bool takesBrotli(const httplib::Request& req, const httplib::Response& res, const std::string& type) {
  return req.get_header_value("Accept-Encoding").find("br") != std::string::npos && !req.has_header("Range") &&
         !res.has_header("Content-Encoding") && libraryCompresses(type);
}

// `size` goes in as the buffer's capacity and comes back as the length written, hence the final
// resize. On nullopt the caller sends the body uncompressed.
std::optional<std::string> brotli(const std::string& body) {
  std::string packed(BrotliEncoderMaxCompressedSize(body.size()), '\0');
  size_t size = packed.size();
  if (packed.empty() || !BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                               reinterpret_cast<const uint8_t*>(body.data()), &size,
                                               reinterpret_cast<uint8_t*>(packed.data())))
    return std::nullopt;
  packed.resize(size);
  return packed;
}

}  // namespace

// Returns the first match. A missing header and an empty one both give "", so use HasHeader to
// tell them apart.
std::string Request::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameName(k, name)) return v;
  return {};
}

bool Request::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

Response JSON(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

// Drops one leading slash and keeps empty segments: "/a/b/" gives "a", "b", "", while "/" and ""
// each give a single empty segment. A trailing slash therefore makes a different path.
std::vector<std::string> PathSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    size_t slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool MatchTemplate(const std::vector<std::string>& tmpl, const std::string& path,
                   std::map<std::string, std::string>* params) {
  std::vector<std::string> segs = PathSegments(path);
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    const std::string& t = tmpl[i];
    if (t == "**" && i + 1 == tmpl.size()) {
      if (params) *params = std::move(found);
      return true;
    }
    if (i >= segs.size()) return false;
    if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
      // A parameter never matches an empty segment, so "/api/card/" does not reach
      // "/api/card/{cdId}".
      if (segs[i].empty()) return false;
      found[t.substr(1, t.size() - 2)] = segs[i];
    } else if (t != segs[i]) {
      return false;
    }
  }
  if (segs.size() != tmpl.size()) return false;
  // `params` is written only on a match; after a failure the caller's map is unchanged.
  if (params) *params = std::move(found);
  return true;
}

Server::Server() : http_(std::make_unique<httplib::Server>()) {
  // Enough handler threads for a client running ten requests at once
  // beside its keep-alive connections (the library's default can be 8).
  http_->new_task_queue = [] { return new httplib::ThreadPool(std::max<size_t>(32, CPPHTTPLIB_THREAD_POOL_COUNT)); };
  // The library's own routing is bypassed: each method gets one catch-all pattern, and serve does
  // the matching.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(&req, &res); };
  http_->Get(".*", h);
  http_->Post(".*", h);
  http_->Put(".*", h);
  http_->Patch(".*", h);
  http_->Delete(".*", h);
  http_->Options(".*", h);
  // Clients keep connections open across many requests (a batch of
  // thousands); cpp-httplib would close one after 5.
  http_->set_keep_alive_max_count(1000000);
  // Small answers on a kept-alive connection would otherwise wait for the
  // client's delayed acknowledgement (Nagle), about 40 ms each.
  http_->set_tcp_nodelay(true);
  // Binding happens before the thread starts, so the port is known and BaseURL is valid once the
  // constructor returns.
  port_ = http_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fakebi: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() only works once the accept loop runs.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!http_->is_running() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() is repeated until the accept loop reports that it has ended, and only then is the thread
// joined, so http_ outlives the loop that uses it.
Server::~Server() {
  while (thread_.joinable()) {
    http_->stop();
    if (!http_->is_running()) {
      thread_.join();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Server::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Server::Route(const std::string& method, const std::string& pathTemplate, Response response) {
  // The lambda owns a copy of the response and returns a fresh copy for each request.
  Route(method, pathTemplate, Handler([response](const Request&) { return response; }));
}

namespace {

bool isParam(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Whether two templates match the same paths.
bool sameTemplate(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Parameter names do not matter: "/a/{id}" and "/a/{cdId}" are the same template, but
    // "/a/{id}" and "/a/b" are not, so a literal path can still override a parameter.
    if (a[i] != b[i] && !(isParam(a[i]) && isParam(b[i]))) return false;
  }
  return true;
}

}  // namespace

void Server::Route(const std::string& method, const std::string& pathTemplate, Handler handler) {
  std::lock_guard lock(mu_);
  std::vector<std::string> segments = PathSegments(pathTemplate);
  if (refuseDuplicates_) {
    // Compares with all routes present, including those added before duplicates were refused.
    // Throwing comes before the push, so the table stays as it was.
    for (const RouteEntry& e : routes_) {
      if (e.method == method && sameTemplate(e.segments, segments)) {
        throw std::logic_error("route " + method + " " + pathTemplate +
                               " is registered twice: two fixture sets answer it, and only the later one would be "
                               "served");
      }
    }
  }
  routes_.push_back(RouteEntry{method, std::move(segments), std::move(handler)});
}

void Server::ClearRoutes() {
  std::lock_guard lock(mu_);
  routes_.clear();
}

// Affects later registrations only; duplicates already in the table stay.
void Server::RefuseDuplicateRoutes() {
  std::lock_guard lock(mu_);
  refuseDuplicates_ = true;
}

// Changes only how routes are matched; the logged path and target keep their path parameters.
void Server::DropPathParameters() {
  std::lock_guard lock(mu_);
  dropPathParameters_ = true;
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can walk it while requests keep arriving.
  return log_;
}

// `path` is compared literally with the request's path, without the query; templates are not
// understood here.
std::vector<Request> Server::RequestsTo(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Request> out;
  for (const Request& r : log_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

size_t Server::RequestCount() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

void Server::ClearRequests() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Read once when a request starts, so requests already waiting keep their old delay.
void Server::SetLatencyMs(int ms) {
  std::lock_guard lock(mu_);
  latencyMs_ = ms;
}

// The highest count since construction; ClearRequests does not reset it.
int Server::MaxInFlight() const {
  std::lock_guard lock(mu_);
  return maxInFlight_;
}

namespace {

// The decoded path of a request target without the path parameters of its
// segments (";" up to the next "/" of the path as sent).
std::string withoutPathParameters(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  std::string kept;
  // Parameters are cut before decoding, so an encoded "%3B" stays part of its segment.
  // "/a;v=1/b?q=2" becomes "/a/b".
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(start, slash - start);
    kept += segment.substr(0, segment.find(';'));
    if (slash < path.size()) kept += '/';
    start = slash + 1;
  }
  return httplib::detail::decode_url(kept, false);
}

}  // namespace

// The untyped pointers are the httplib request and response that the constructor's lambda passes
// on; the casts below depend on that.
void Server::serve(const void* rawReq, void* rawRes) {
  int latency = 0;
  {
    std::lock_guard lock(mu_);
    latency = latencyMs_;
    // Counted before the delay, so sleeping requests count as overlapping.
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
  }
  // Lowers the count on every way out, including an exception from a handler. Bodies sent through
  // a content provider are written after this, so that time is not counted.
  struct leaving {
    Server* s;
    ~leaving() {
      std::lock_guard lock(s->mu_);
      --s->inFlight_;
    }
  } leave{this};
  // Sleeps without the lock; holding it would make delayed requests wait for each other.
  if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  const auto& req = *static_cast<const httplib::Request*>(rawReq);
  auto& res = *static_cast<httplib::Response*>(rawRes);
  Request r;
  r.method = req.method;
  r.path = req.path;
  r.target = req.target;
  size_t q = req.target.find('?');
  if (q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
  r.remotePort = req.remote_port;
  r.body = req.body;
  for (const auto& [name, part] : req.files)
    r.parts.push_back(FormPart{name, part.filename, part.content_type, part.content});

  Handler handler;
  {
    std::lock_guard lock(mu_);
    const std::string routed = dropPathParameters_ ? withoutPathParameters(req.target) : r.path;
    // Searched from the back, so the route installed last wins. The handler is copied out because
    // the table may change once the lock is released.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      std::map<std::string, std::string> params;
      if (it->method == r.method && MatchTemplate(it->segments, routed, &params)) {
        r.params = std::move(params);
        handler = it->handler;
        break;
      }
    }
    // Logged before the handler runs and also when no route matched, so requests answered with 404
    // can be inspected too.
    log_.push_back(r);
  }
  Response out =
      handler ? handler(r)
              : JSON(nlohmann::json{{"error", {{"message", "no route for " + r.method + " " + r.path}}}}.dump(), 404);
  res.status = out.status;
  for (const auto& [k, v] : out.headers) res.set_header(k.c_str(), v);
  if (out.source) {
    res.set_content_provider(out.source->length, out.contentType.c_str(),
                             [source = out.source](size_t offset, size_t length, httplib::DataSink& sink) {
                               std::string piece;
                               // Returning false aborts the transfer, so a source that ends early
                               // gives the client fewer bytes than the announced length.
                               if (!source->next(offset, piece) || piece.empty()) return false;
                               return sink.write(piece.data(), std::min(length, piece.size()));
                             });
    return;
  }
  if (out.chunkDelayMs <= 0 || out.body.empty()) {
    std::optional<std::string> packed;
    if (!out.body.empty() && takesBrotli(req, res, out.contentType)) packed = brotli(out.body);
    if (!packed) {
      res.set_content(out.body, out.contentType.c_str());
      return;
    }
    // Sent with its length known, which the library sends as it is.
    res.set_header("Content-Encoding", "br");
    // The provider runs after serve has returned, so it shares ownership of the bytes.
    auto body = std::make_shared<const std::string>(std::move(*packed));
    res.set_content_provider(body->size(), out.contentType.c_str(),
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body->data() + offset, std::min(length, body->size() - offset));
                             });
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(out.body));
  const auto delay = std::chrono::milliseconds(out.chunkDelayMs);
  // At least one byte per piece, so a chunkBytes of 0 still makes progress.
  const size_t piece = std::max<size_t>(1, out.chunkBytes);
  res.set_content_provider(body->size(), out.contentType.c_str(),
                           [body, delay, piece](size_t offset, size_t length, httplib::DataSink& sink) {
                             // The first piece goes out at once. With 10 bytes in pieces of 4, the
                             // writes are 4, 4 and 2, with a delay before the second and the
                             // third.
                             if (offset > 0) {
                               // Short naps, so a client that gave up frees the thread soon.
                               auto until = std::chrono::steady_clock::now() + delay;
                               while (std::chrono::steady_clock::now() < until) {
                                 if (sink.is_writable && !sink.is_writable()) return false;
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                             }
                             return sink.write(body->data() + offset, std::min(length, piece));
                           });
}

}  // namespace tessvar::fakebi
