/*
 * Runs a small HTTP server on the loopback address that records what arrives and sends back
 * whatever bytes the responder returns, so tests control the whole response. One thread accepts
 * connections and serves them one after another, with a single request on each. The log of
 * requests is shared with the test's thread and guarded by a mutex. Constructing the object starts
 * the thread, and destroying it stops and joins it.
 */
#include "testutil/rawserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tessvar::testutil {

namespace {

std::string Lower(std::string s) {
  // tolower is undefined for negative values other than EOF, so the byte is made unsigned first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error instead of a SIGPIPE, and the rest is then dropped.
void SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

RawServer::RawServer(Responder respond) : respond_(std::move(respond)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  ::listen(fd_, 64);
  // The thread starts last, because the loop needs the listening socket.
  thread_ = std::thread([this] { loop(); });
}

RawServer::~RawServer() {
  // The loop looks at the flag between connections, and its 20 ms poll keeps that wait short when
  // idle. Closing the socket before the join would pull it away from a poll or accept still in
  // use.
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string RawServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, since the loop may append while the caller reads.
  return log_;
}

std::string RawServer::OK(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

void RawServer::loop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    std::string data;
    char buf[4096];
    size_t headEnd = std::string::npos;
    size_t want = 0;
    while (true) {
      pollfd cp{c, POLLIN, 0};
      if (::poll(&cp, 1, 2000) <= 0) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          std::string head = Lower(data.substr(0, headEnd));
          size_t cl = head.find("\r\ncontent-length:");
          // 17 is the length of the line break plus "content-length:", and stoul skips the space
          // after it. Matching from the line break avoids a hit inside a longer header name.
          if (cl != std::string::npos) want = std::stoul(head.substr(cl + 17));
        }
      }
      // The 4 is the blank line that ends the head: with headEnd 100 and a length of 20, reading
      // stops at 124 bytes.
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + want) break;
    }
    RawRequest req;
    // Without a complete head the request stays empty, but it is still logged and answered.
    if (headEnd != std::string::npos) {
      std::string head = data.substr(0, headEnd);
      size_t pos = head.find("\r\n");
      req.requestLine = head.substr(0, pos);
      // pos stands at the line break before the next header; the last line has none after it, so
      // next becomes npos and ends the loop.
      while (pos != std::string::npos) {
        size_t start = pos + 2;
        size_t next = head.find("\r\n", start);
        std::string line = head.substr(start, next == std::string::npos ? std::string::npos : next - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          if (!value.empty() && value[0] == ' ') value.erase(0, 1);
          req.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next;
      }
      req.body = data.substr(headEnd + 4);
    }
    {
      // The lock is released before the responder runs, so the responder may call Requests().
      // Logging comes before sending, so a client that has its answer finds its request in the
      // log.
      std::lock_guard lock(mu_);
      log_.push_back(req);
    }
    SendAll(c, respond_(req));
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }
}

}  // namespace tessvar::testutil
