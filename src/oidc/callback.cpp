#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "oidc/internal.h"
#include "oidc/oidc.h"
#include "support/files.h"
#include "support/unicode.h"

namespace tessvar::oidc {

namespace {

constexpr std::string_view kDefaultListen = "127.0.0.1:0";
constexpr std::string_view kDefaultCallbackPath = "/auth/oidc/callback";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

struct Outcome {
  CallbackResult result;
  support::Error err;
};

support::Result<internal::URLParts> ParseCallbackRedirectURI(std::string_view text) {
  auto u = internal::ParseURLParts(text);
  if (!u || u->scheme.empty() || u->host.empty() || u->path.empty()) {
    return support::NewError("redirect_uri 必须是包含 callback path 的绝对 URL");
  }
  if (u->hasUserinfo || u->hasQuery || u->hasFragment) {
    return support::NewError("redirect_uri 不能包含 query 或 fragment");
  }
  if (!support::EqualFold(u->scheme, "http") || !IsLoopbackHost(u->host)) {
    return support::NewError("redirect_uri 必须使用 HTTP loopback 地址");
  }
  return *u;
}

support::Result<std::string> CallbackListenAddress(const std::string& listen, const std::string& redirectURI) {
  std::string addr = support::TrimSpace(listen).empty() ? std::string(kDefaultListen) : listen;
  auto hp = internal::SplitHostPort(addr);
  if (!hp || !IsLoopbackHost(hp->first)) {
    return support::NewError("callback listener 必须绑定 loopback 地址");
  }
  if (support::TrimSpace(redirectURI).empty()) return addr;
  auto u = ParseCallbackRedirectURI(redirectURI);
  if (!u.ok()) return u.error();
  return internal::JoinHostPort(u->host, hp->second);
}

}  // namespace

struct CallbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string redirectURI;
  std::string path;
  std::string expectedState;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Outcome> slot;
  bool delivered = false;
  bool stopped = false;

  // Only the first outcome is kept; later ones are dropped.
  void deliver(Outcome o) {
    std::lock_guard<std::mutex> lock(mu);
    if (delivered) return;
    delivered = true;
    slot = std::move(o);
    cv.notify_all();
  }

  bool routes(const std::string& p) const {
    if (p == path) return true;
    return !path.empty() && path.back() == '/' && support::HasPrefix(p, path);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.status = 405;
      res.set_content("method not allowed\n", std::string(kPlainText));
      return;
    }
    if (req.get_param_value("state") != expectedState) {
      res.status = 400;
      res.set_content("OIDC callback state mismatch.\n", std::string(kPlainText));
      return;
    }
    Outcome o;
    std::string error = req.get_param_value("error");
    if (!error.empty()) {
      std::string description(support::TrimSpace(req.get_param_value("error_description")));
      if (error == "access_denied" && description == "OIDC login is disabled for your domain") {
        o.err = support::Wrap(
            ErrOIDCUnsupported(),
            ErrOIDCUnsupported().Message() + "：当前用户域或 OIDC 应用已禁用 OIDC 登录，请联系管理员开启 OIDC 功能");
      } else if (!description.empty()) {
        o.err = support::NewError(fmt::format("OIDC 授权失败: {}: {}", error, description));
      } else {
        o.err = support::NewError(fmt::format("OIDC 授权失败: {}", error));
      }
    } else if (std::string code = req.get_param_value("code"); !code.empty()) {
      o.result.Code = code;
    } else {
      o.err = support::NewError("OIDC callback 缺少 authorization code");
    }

    auto body = std::make_shared<std::string>(o.err ? std::string("OIDC login failed. You may close this page.\n")
                                                    : std::string("OIDC login succeeded. You may close this page."));
    res.status = o.err ? 400 : 200;
    // The outcome is delivered once the answer has gone out (or could not),
    // so the page reaches the browser before the server shuts down.
    auto shared = std::make_shared<Outcome>(std::move(o));
    res.set_content_provider(
        body->size(), std::string(kPlainText),
        [body](size_t offset, size_t length, httplib::DataSink& sink) {
          sink.write(body->data() + offset, length);
          return true;
        },
        [this, shared](bool) { deliver(*shared); });
  }

  // Stops the server; open requests finish within the read time-out.
  void stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) return;
      stopped = true;
      t = std::move(thread);
    }
    if (server) server->stop();
    if (t.joinable()) t.join();
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() { (void)Close(); }

support::Result<std::unique_ptr<CallbackServer>> CallbackServer::New(const std::string& listenAddress,
                                                                     const std::string& redirectURI,
                                                                     const std::string& expectedState) {
  if (expectedState.empty()) return support::NewError("OIDC callback state 不能为空");
  auto addr = CallbackListenAddress(listenAddress, redirectURI);
  if (!addr.ok()) return addr.error();
  auto hp = internal::SplitHostPort(*addr);
  auto listenFailed = [&](const std::string& why) {
    return support::WrapPrefix(support::NewError(fmt::format("listen tcp {}: {}", *addr, why)),
                               "启动 OIDC callback listener 失败");
  };
  int port = 0;
  if (!hp->second.empty()) {
    if (hp->second.size() > 5 || hp->second.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(hp->second) > 65535) {
      return listenFailed("invalid port");
    }
    port = std::stoi(hp->second);
  }

  auto impl = std::make_unique<Impl>();
  impl->expectedState = expectedState;
  impl->server = std::make_unique<httplib::Server>();
  httplib::Server& svr = *impl->server;
  const std::string host = hp->first;
  // "localhost" binds its IPv4 address so that the reported address is
  // predictable.
  svr.set_address_family(host.find(':') != std::string::npos ? AF_INET6 : AF_INET);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which
  // would let a second listener share the callback port.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  svr.set_keep_alive_max_count(1);
  svr.set_read_timeout(std::chrono::seconds(1));
  int bound = -1;
  if (port == 0) {
    bound = svr.bind_to_any_port(host);
  } else if (svr.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) return listenFailed(support::ErrnoText(errno ? errno : EADDRINUSE));

  // The callback URL: the redirect URI with the real port, or the
  // listener's own address.
  const std::string portText = std::to_string(bound);
  if (support::TrimSpace(redirectURI).empty()) {
    std::string reported = host == "localhost" ? "127.0.0.1" : host;
    impl->path = std::string(kDefaultCallbackPath);
    impl->redirectURI = "http://" + internal::JoinHostPort(reported, portText) + impl->path;
  } else {
    auto u = ParseCallbackRedirectURI(redirectURI);
    if (!u.ok()) return u.error();
    impl->path = u->path;
    u->port = portText;
    impl->redirectURI = u->scheme + "://" + u->HostPort() + u->path;
  }

  Impl* self = impl.get();
  svr.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    if (!self->routes(req.path)) {
      res.status = 404;
      res.set_content("404 page not found\n", std::string(kPlainText));
    } else {
      self->handle(req, res);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  impl->thread = std::thread([self]() {
    if (!self->server->listen_after_bind()) {
      bool stopped;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        stopped = self->stopped;
      }
      if (!stopped) {
        self->deliver(
            Outcome{{}, support::WrapPrefix(support::NewError("accept failed"), "OIDC callback listener 失败")});
      }
    }
  });
  // Wait until the server accepts, so that a request sent right away is
  // served.
  for (int i = 0; i < 500 && !svr.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

const std::string& CallbackServer::RedirectURI() const { return impl_->redirectURI; }

support::Result<CallbackResult> CallbackServer::Wait(const support::Context& ctx) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (impl_->stopped && !impl_->slot) {
    return support::NewError("OIDC callback server 已关闭");
  }
  while (!impl_->slot) {
    if (auto err = ctx.Err()) {
      lock.unlock();
      impl_->stop();
      return support::WrapPrefix(err, "等待 OIDC callback 失败");
    }
    impl_->cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  Outcome o = std::move(*impl_->slot);
  impl_->slot.reset();
  lock.unlock();
  impl_->stop();
  if (o.err) return o.err;
  return o.result;
}

support::Error CallbackServer::Close() {
  if (impl_) impl_->stop();
  return {};
}

}  // namespace tessvar::oidc
