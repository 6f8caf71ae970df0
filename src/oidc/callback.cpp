/*
 * Catches the browser's redirect at the end of an OIDC login on a small loopback HTTP server and
 * hands the authorization code, or an error, to a waiting caller. New settles the address and
 * path, opens the listener and starts serving. A request that passes the checks in handle fills a
 * one-place slot guarded by a mutex. Wait takes the outcome from that slot and stops the server.
 * RedirectURI carries the port really bound, so it is known only once New has succeeded.
 */
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "oidc/internal.h"
#include "oidc/listener.h"
#include "oidc/oidc.h"
#include "support/files.h"
#include "support/unicode.h"

namespace tessvar::oidc {

namespace {

// Port 0 lets the system pick a free port; New reads the real one back from the listener.
constexpr std::string_view kDefaultListen = "127.0.0.1:0";
constexpr std::string_view kDefaultCallbackPath = "/auth/oidc/callback";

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
  // Tested even when the redirect URI's host will replace this one, so a listen address outside
  // loopback is an error and is not silently overridden.
  if (!hp || !IsLoopbackHost(hp->first)) {
    return support::NewError("callback listener 必须绑定 loopback 地址");
  }
  if (support::TrimSpace(redirectURI).empty()) return addr;
  auto u = ParseCallbackRedirectURI(redirectURI);
  if (!u.ok()) return u.error();
  return internal::JoinHostPort(u->host, hp->second);
}

}  // namespace

// What the browser's redirect brought back.
struct CallbackOutcome {
  CallbackResult result;
  support::Error err;
};

// The mutex mu guards slot, delivered and stopped. The three strings are set before serving starts
// and only read afterwards, so they need no lock.
struct CallbackServer::Impl {
  std::string redirectURI;
  std::string path;
  std::string expectedState;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<CallbackOutcome> slot;
  // Stays true after Wait has emptied the slot, so a repeated redirect cannot fill it again.
  bool delivered = false;
  bool stopped = false;
  // Last, so that its thread has stopped before the state above goes.
  std::unique_ptr<internal::Listener> listener;

  // Only the first outcome is kept; later ones are dropped.
  void deliver(CallbackOutcome o) {
    std::lock_guard<std::mutex> lock(mu);
    if (delivered) return;
    delivered = true;
    slot = std::move(o);
    cv.notify_all();
  }

  // A path ending in a slash covers everything below it: "/cb/" takes "/cb/x", whereas "/cb" takes
  // only itself.
  bool routes(const std::string& p) const {
    if (p == path) return true;
    return !path.empty() && path.back() == '/' && support::HasPrefix(p, path);
  }

  internal::ListenerReply handle(const internal::ListenerRequest& req) {
    if (!routes(req.path)) return {404, "404 page not found\n", nullptr};
    if (req.method != "GET") return {405, "method not allowed\n", nullptr};
    // State is compared before error or code is looked at, so a request with the wrong state is
    // answered but never ends the wait.
    if (req.Param("state") != expectedState) return {400, "OIDC callback state mismatch.\n", nullptr};
    CallbackOutcome o;
    std::string error = req.Param("error");
    if (!error.empty()) {
      std::string description(support::TrimSpace(req.Param("error_description")));
      // This exact pair of texts is reported as ErrOIDCUnsupported; other errors keep the
      // provider's own words.
      if (error == "access_denied" && description == "OIDC login is disabled for your domain") {
        o.err = support::Wrap(
            ErrOIDCUnsupported(),
            ErrOIDCUnsupported().Message() + "：当前用户域或 OIDC 应用已禁用 OIDC 登录，请联系管理员开启 OIDC 功能");
      } else if (!description.empty()) {
        o.err = support::NewError(fmt::format("OIDC 授权失败: {}: {}", error, description));
      } else {
        o.err = support::NewError(fmt::format("OIDC 授权失败: {}", error));
      }
    } else if (std::string code = req.Param("code"); !code.empty()) {
      o.result.Code = code;
    } else {
      o.err = support::NewError("OIDC callback 缺少 authorization code");
    }
    internal::ListenerReply reply{
        o.err ? 400 : 200,
        o.err ? "OIDC login failed. You may close this page.\n" : "OIDC login succeeded. You may close this page.",
        nullptr};
    // The outcome is delivered once the answer has gone out (or could not),
    // so the page reaches the browser before the server shuts down.
    auto shared = std::make_shared<CallbackOutcome>(std::move(o));
    // Moves the outcome out of the shared holder, so it is meant to run once. The raw this pointer
    // requires Impl to outlive the sending of the reply.
    reply.sent = [this, shared] { deliver(std::move(*shared)); };
    return reply;
  }

  // Stops the server; a connection being answered finishes first.
  void stop() {
    {
      // The lock covers only the flag. Stop lets a running reply finish, and that reply calls
      // deliver, which needs mu; holding it across Stop could deadlock.
      std::lock_guard<std::mutex> lock(mu);
      if (stopped) return;
      stopped = true;
    }
    if (listener) listener->Stop();
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackServer::~CallbackServer() { (void)Close(); }

support::Result<std::unique_ptr<CallbackServer>> CallbackServer::New(const std::string& listenAddress,
                                                                     const std::string& redirectURI,
                                                                     const std::string& expectedState) {
  // An empty expected state would equal an empty state parameter and make the check in handle
  // meaningless.
  if (expectedState.empty()) return support::NewError("OIDC callback state 不能为空");
  auto addr = CallbackListenAddress(listenAddress, redirectURI);
  if (!addr.ok()) return addr.error();
  auto hp = internal::SplitHostPort(*addr);
  auto listenFailed = [&](const std::string& why) {
    return support::WrapPrefix(support::NewError(fmt::format("listen tcp {}: {}", *addr, why)),
                               "启动 OIDC callback listener 失败");
  };
  int port = 0;
  // An empty port stays 0, like the default. The length test comes first so that stoi sees at most
  // five digits and cannot overflow: "123456" fails on length, "99999" on range.
  if (!hp->second.empty()) {
    if (hp->second.size() > 5 || hp->second.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(hp->second) > 65535) {
      return listenFailed("invalid port");
    }
    port = std::stoi(hp->second);
  }

  auto impl = std::make_unique<Impl>();
  impl->expectedState = expectedState;
  // "localhost" binds its IPv4 address so that the reported address is
  // predictable.
  const std::string host = hp->first;
  auto listener = internal::Listener::Open(host, port);
  if (!listener.ok()) return listenFailed(listener.error().Message());
  impl->listener = std::move(*listener);

  // The callback URL: the redirect URI with the real port, or the
  // listener's own address.
  const std::string portText = std::to_string(impl->listener->Port());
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

  // Moving the unique_ptr below does not move the Impl itself, so this raw pointer stays valid in
  // both handlers. Serve comes after path and redirectURI are set, because handle may run at once.
  Impl* self = impl.get();
  self->listener->Serve(
      [self](const internal::ListenerRequest& req) { return self->handle(req); },
      [self] {
        // A failed accept travels the same way as a redirect, so Wait returns an error and does
        // not sit until its context ends.
        self->deliver(CallbackOutcome{
            {}, support::WrapPrefix(support::NewError("accept failed"), "OIDC callback listener 失败")});
      });
  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl)));
}

const std::string& CallbackServer::RedirectURI() const { return impl_->redirectURI; }

// Yields an outcome once. A later call finds the slot empty and the server stopped, and gets the
// closed error; an outcome delivered before Close can still be collected.
support::Result<CallbackResult> CallbackServer::Wait(const support::Context& ctx) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  if (impl_->stopped && !impl_->slot) {
    return support::NewError("OIDC callback server 已关闭");
  }
  while (!impl_->slot) {
    if (auto err = ctx.Err()) {
      // stop takes mu itself, and the mutex is not recursive, so it must be released first.
      lock.unlock();
      impl_->stop();
      return support::WrapPrefix(err, "等待 OIDC callback 失败");
    }
    // Ending the context does not signal cv, so the wait is cut into 10 ms slices to look at ctx
    // again.
    impl_->cv.wait_for(lock, std::chrono::milliseconds(10));
  }
  CallbackOutcome o = std::move(*impl_->slot);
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
