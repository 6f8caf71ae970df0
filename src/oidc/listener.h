#pragma once

// A minimal HTTP/1.1 listener for the browser's redirect back to this
// program. It serves one kind of request (a GET with a query string) on a
// loopback address, one request per connection, and is small enough that no
// HTTP server library has to be loaded at every start of the program.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tessvar::oidc::internal {

struct ListenerRequest {
  std::string method;
  std::string path;                                         // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order

  // The first value of a query parameter ("" when absent).
  std::string Param(std::string_view name) const;
};

struct ListenerReply {
  int status = 200;
  std::string body;  // sent as text/plain; charset=utf-8
  // Called once the answer has been written, or could not be.
  std::function<void()> sent;
};

class Listener {
 public:
  using Handler = std::function<ListenerReply(const ListenerRequest&)>;
  // Called when the listener cannot go on (it then stops).
  using FailureHandler = std::function<void()>;

  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens on host:port (port 0 picks a free one); connections
  // are queued from here on. The error is the system's reason.
  static support::Result<std::unique_ptr<Listener>> Open(const std::string& host, int port);

  int Port() const { return port_; }

  // Serves on a thread of its own until Stop.
  void Serve(Handler handler, FailureHandler failed);

  // Stops serving and closes every socket; safe to call more than once.
  void Stop();

 private:
  Listener(int fd, int wake, int port);
  void run();

  struct State;
  int fd_;
  int wake_;
  int port_;
  Handler handler_;
  FailureHandler failed_;
  std::unique_ptr<State> state_;
};

// Parses one request head ("GET /p?q HTTP/1.1\r\n..."); nullopt when it is
// not a request line this listener understands.
std::optional<ListenerRequest> ParseListenerRequest(std::string_view head);

}  // namespace tessvar::oidc::internal
