// A fake Orvelle BI server: an HTTP server on 127.0.0.1 with an ephemeral
// port, answering per-test routes and logging every request it receives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tessvar::fakebi {

// One part of a multipart/form-data request.
struct FormPart {
  std::string name;      // the form field
  std::string filename;  // empty for a plain field
  std::string contentType;
  std::string content;
};

struct Request {
  std::string method;
  std::string path;    // decoded path, without the query string
  std::string target;  // the request target as sent (raw path and query)
  std::string query;   // the raw query string, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  // The client's port: requests sent over one kept-alive connection share it.
  int remotePort = 0;
  std::string body;  // empty for a multipart/form-data request, see parts
  // The parts of a multipart/form-data request, by field name (parts of one
  // name in the order sent).
  std::vector<FormPart> parts;
  // Values of the {param} segments of the matched route.
  std::map<std::string, std::string> params;

  // The first value of a header (name compared without regard to case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// A body made while it is sent, never held whole: `length` bytes are
// announced (Content-Length), and `next(offset, piece)` appends at least one
// of the bytes from `offset` on to `piece` (more than are left is cut), or
// returns false to break the connection there: a body cut short. It may
// block, as a server that stalls would.
struct BodySource {
  size_t length = 0;
  std::function<bool(size_t offset, std::string& piece)> next;
};

struct Response {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When above zero, the body goes out in pieces of `chunkBytes` with this
  // pause before each one after the first (a slow answer).
  int chunkDelayMs = 0;
  size_t chunkBytes = 1024;
  // When set, the body is the source's instead of `body`. Such answers are
  // sent as they are made, uncompressed.
  std::shared_ptr<const BodySource> source{};
};

using Handler = std::function<Response(const Request&)>;

// Convenience responses.
Response JSON(std::string body, int status = 200);
Response Text(std::string body, int status = 200);

class Server {
 public:
  // Starts listening at once; the constructor returns when requests are served.
  Server();
  // Stops the server and joins its thread.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string BaseURL() const;

  // Adds a route. `pathTemplate` is matched segment by segment against the
  // decoded path; "{name}" matches one segment and a trailing "**" the rest.
  // Routes added later win over earlier ones for the same request.
  void Route(const std::string& method, const std::string& pathTemplate, Response response);
  void Route(const std::string& method, const std::string& pathTemplate, Handler handler);
  void ClearRoutes();
  // From now on a second route for the same method and template (names of
  // "{param}" segments aside) is refused: Route throws std::logic_error
  // naming it. A server that serves several fixture sets at once turns this
  // on, so that one set cannot silently answer for another.
  void RefuseDuplicateRoutes();
  // From now on a request is routed as a servlet container routes it: the
  // path parameters of each segment of the path as sent (from ";" on) are
  // dropped before the path is decoded, so "/a;v=1/b" reaches the route
  // "/a/b". `Request::path` stays the decoded path as sent.
  void DropPathParameters();

  // Every request received so far, in arrival order.
  std::vector<Request> Requests() const;
  // Those with this method and decoded path.
  std::vector<Request> RequestsTo(const std::string& method, const std::string& path) const;
  size_t RequestCount() const;
  void ClearRequests();

  // Every answer waits this long before its handler runs (0, the default:
  // no wait), as a server far away would.
  void SetLatencyMs(int ms);
  // The most requests that were being handled at the same time so far.
  int MaxInFlight() const;

 private:
  struct RouteEntry {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  void serve(const void* req, void* res);

  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RouteEntry> routes_;
  bool refuseDuplicates_ = false;
  bool dropPathParameters_ = false;
  std::vector<Request> log_;
  int latencyMs_ = 0;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

// Splits a path into its segments ("/a/b/" gives "a", "b", "").
std::vector<std::string> PathSegments(const std::string& path);
// Matches a route template against a path; fills `params` on success.
bool MatchTemplate(const std::vector<std::string>& tmpl, const std::string& path,
                   std::map<std::string, std::string>* params);

}  // namespace tessvar::fakebi
