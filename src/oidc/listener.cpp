/*
 * Accepts HTTP connections on one socket and answers each with a single reply, all from one thread
 * around poll. Open binds the socket, Serve starts the thread, and Stop wakes it through an
 * eventfd, joins it and closes the descriptors. Within run a connection collects bytes until a
 * blank line, ParseListenerRequest turns the head into a request, the handler makes the reply, and
 * Answer writes it before the socket is closed. The mutex in State guards only the thread handle
 * and the stopped flag; the connections belong to run alone.
 */
#include "oidc/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "support/files.h"

namespace tessvar::oidc::internal {

namespace {

using Clock = std::chrono::steady_clock;

// A browser may open spare connections it never uses; each gets this long
// to send its request, and a few of them may wait at once.
constexpr auto kReadTimeout = std::chrono::seconds(1);
// At this count the listening socket is polled for no events, so further clients wait in the
// kernel's queue until a connection closes.
constexpr size_t kMaxConnections = 16;
constexpr size_t kMaxHead = 16 * 1024;

// The deadline is set at accept and is not moved by arriving bytes, so a slow sender gains no
// extra time.
struct Connection {
  int fd;
  std::string head;
  Clock::time_point deadline;
};

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Status";
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding that keeps a malformed escape as it was written, as
// browsers and the usual servers do; in a query "+" is a space.
std::string Decode(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist, so a trailing "%4" stays as it is. "%2B" gives 2*16+11 = 43, a real
    // "+" that the space rule below never sees: in a query "a%2Bb+c" becomes "a+b c".
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(query && s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

// Writes all of `data` before the deadline; false when it could not.
bool SendAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; the default SIGPIPE would end the
    // whole process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The deadline matters only once the socket buffer is full. Less than a millisecond left
      // truncates to 0 and counts as expired.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

// A failed write is ignored, and the wait for it has its own limit, apart from the connection's
// read deadline. The caller still has to close the socket.
void Answer(int fd, const ListenerReply& reply) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      reply.status, ReasonPhrase(reply.status), reply.body.size());
  out += reply.body;
  SendAll(fd, out, Clock::now() + kReadTimeout);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

std::string ListenerRequest::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

std::optional<ListenerRequest> ParseListenerRequest(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed, which leaves method, target and version without blanks.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return std::nullopt;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || target.empty() || target.front() != '/' || version.substr(0, 7) != "HTTP/1.") {
    return std::nullopt;
  }
  target = target.substr(0, target.find('#'));
  ListenerRequest req;
  req.method = std::string(method);
  size_t q = target.find('?');
  // Splitting comes before decoding, so an escaped "%3F" stays in the path and an escaped "%26"
  // stays inside its value.
  req.path = Decode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view item = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      if (item.empty()) continue;
      // Only the first "=" separates: "code=ab==" keeps the value "ab==", and a bare "b" becomes a
      // parameter with an empty value.
      size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      req.params.emplace_back(Decode(key, true), Decode(value, true));
    }
  }
  return req;
}

struct Listener::State {
  std::mutex mu;
  std::thread thread;
  bool stopped = false;
};

support::Result<std::unique_ptr<Listener>> Listener::Open(const std::string& host, int port) {
  addrinfo hints{};
  // The colon picks the family, so an IPv6 host comes without brackets and a name such as
  // "localhost" resolves to IPv4 only.
  hints.ai_family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return support::NewError(rc == EAI_SYSTEM ? support::ErrnoText(errno) : std::string(::gai_strerror(rc)));
  }
  int err = EADDRNOTAVAIL;
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    // Non-blocking, because run accepts until nothing is pending and would otherwise hang in the
    // last accept, deaf to Stop.
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    // SO_REUSEADDR only: SO_REUSEPORT would let a second listener share
    // the callback port.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return support::NewError(support::ErrnoText(err));

  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  int boundPort = 0;
  // Port 0 leaves the choice to the system, so the real number has to be read back from the
  // socket.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
    boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (boundPort <= 0 || wake < 0) {
    err = errno;
    ::close(fd);
    if (wake >= 0) ::close(wake);
    return support::NewError(support::ErrnoText(err));
  }
  return std::unique_ptr<Listener>(new Listener(fd, wake, boundPort));
}

Listener::Listener(int fd, int wake, int port) : fd_(fd), wake_(wake), port_(port), state_(std::make_unique<State>()) {}

Listener::~Listener() { Stop(); }

// Does nothing after Stop or when already serving. The handlers are stored before the thread
// starts, so run reads them without the lock.
void Listener::Serve(Handler handler, FailureHandler failed) {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (state_->stopped || state_->thread.joinable()) return;
  handler_ = std::move(handler);
  failed_ = std::move(failed);
  state_->thread = std::thread([this] { run(); });
}

// Must not be called from a handler or callback on the listener's thread, which cannot join
// itself. The descriptors are closed after the join because run still polls them until then.
void Listener::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopped) return;
    state_->stopped = true;
    t = std::move(state_->thread);
  }
  // An eventfd takes a write of exactly eight bytes; the count makes it readable and ends even an
  // endless poll.
  uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof(one));
  if (t.joinable()) t.join();
  ::close(fd_);
  ::close(wake_);
}

void Listener::run() {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  auto closeAt = [&](size_t i) {
    ::close(conns[i].fd);
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
  };
  bool failed = false;
  for (;;) {
    // Rebuilt on every pass with a fixed layout: 0 is the wake descriptor, 1 the listening socket,
    // and i + 2 belongs to conns[i].
    fds.clear();
    fds.push_back({wake_, POLLIN, 0});
    fds.push_back({fd_, static_cast<short>(conns.size() < kMaxConnections ? POLLIN : 0), 0});
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      // The added millisecond makes up for truncation: with 0.4 ms left, poll waits 1 ms instead
      // of returning at once again and again. Without connections the timeout stays -1, which
      // waits forever.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
      const int ms = static_cast<int>(std::max<long long>(left, 0));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    if (fds[0].revents != 0) break;

    // Connections first (from the back, so erasing keeps the indexes of
    // those not yet looked at), then new ones.
    const auto later = Clock::now();
    for (size_t i = conns.size(); i-- > 0;) {
      Connection& c = conns[i];
      short ev = fds[i + 2].revents;
      if (ev == 0) {
        if (later >= c.deadline) closeAt(i);
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        closeAt(i);
        continue;
      }
      c.head.append(buf, static_cast<size_t>(n));
      // The whole buffer is searched each time, since the blank line may be split between two
      // reads.
      size_t end = c.head.find("\r\n\r\n");
      if (end == std::string::npos) end = c.head.find("\n\n");
      if (end == std::string::npos && c.head.size() <= kMaxHead) continue;

      std::optional<ListenerRequest> req;
      if (end != std::string::npos && end <= kMaxHead) {
        req = ParseListenerRequest(std::string_view(c.head).substr(0, end));
      }
      // The handler runs on this thread, so no other connection moves on until it returns.
      ListenerReply reply = req ? handler_(*req) : ListenerReply{400, "bad request\n", nullptr};
      Answer(c.fd, reply);
      closeAt(i);
      // Called after the close; c no longer refers to this connection by then, but reply is a
      // local value.
      if (reply.sent) reply.sent();
    }
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int cfd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd >= 0) {
          conns.push_back({cfd, {}, Clock::now() + kReadTimeout});
          if (conns.size() >= kMaxConnections) break;
          continue;
        }
        // These concern one pending connection or an interrupted call, so accepting goes on; other
        // errors, such as running out of descriptors, end the loop.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) failed = true;
        break;
      }
      if (failed) break;
    } else if (fds[1].revents & (POLLERR | POLLNVAL)) {
      failed = true;
      break;
    }
  }
  for (const auto& c : conns) ::close(c.fd);
  // Runs on the listener's thread, and not when Stop ended the loop. The listening socket stays
  // open until Stop.
  if (failed && failed_) failed_();
}

}  // namespace tessvar::oidc::internal
