// A loopback HTTP listener that keeps each request exactly as it arrived
// (header lines in wire order) and answers with bytes the test chooses, so
// that header order and broken transfers can be observed.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessvar::testutil {

struct RawRequest {
  std::string requestLine;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
};

class RawServer {
 public:
  // `respond` gives the whole raw answer for a request (status line,
  // headers, body); the connection is closed after it.
  using Responder = std::function<std::string(const RawRequest&)>;

  explicit RawServer(Responder respond);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string BaseURL() const;
  std::vector<RawRequest> Requests() const;

  // A plain 200 answer with a JSON body.
  static std::string OK(const std::string& body = "{}");

 private:
  void loop();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RawRequest> log_;
  Responder respond_;
};

}  // namespace tessvar::testutil
