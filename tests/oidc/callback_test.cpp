/*
 * Drives the loopback HTTP listener that receives the OIDC redirect, over real sockets. A test
 * starts a server, reads the bound port out of RedirectURI, sends requests with Get or
 * RawConnection, and compares the HTTP answer with what Wait returns. Requests may come before
 * Wait, because the server keeps the outcome until it is collected. Error texts are compared
 * literally, so rewording one in the server breaks these tests.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http/http.h"
#include "oidc/oidc.h"
#include "support/encoding.h"
#include "testutil/testutil.h"

namespace tessvar::oidc {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// An HTTP error status such as 400 still counts as a result here, and the tests read it from the
// response. A transport failure is recorded without stopping the test and gives a default
// Response, so the caller always has an object to inspect.
http::Response Get(const std::string& url, const std::string& method = "GET") {
  http::Client client(http::Client::Options{std::chrono::seconds(5), 0, false});
  http::Request req;
  req.method = method;
  req.url = url;
  auto r = client.Do(req);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : http::Response{};
}

// Meant for settings that must work: a failure is recorded and null returned, which the caller can
// stop on with ASSERT_NE. Tests that expect a refusal call CallbackServer::New directly. The
// caller owns the server.
std::unique_ptr<CallbackServer> Start(const std::string& listen, const std::string& redirect,
                                      const std::string& state = "the-state") {
  auto s = CallbackServer::New(listen, redirect, state);
  EXPECT_TRUE(s.ok()) << s.error().Message();
  return s.ok() ? std::move(*s) : nullptr;
}

TEST(CallbackServerTest, AddressesAndRedirectURIs) {
  auto def = Start("", "");
  ASSERT_NE(def, nullptr);
  EXPECT_THAT(def->RedirectURI(), MatchesRegex(R"(http://127\.0\.0\.1:[0-9]+/auth/oidc/callback)"));
  // Port 0 is just the request for a free port; a browser could not reach it, so the URI must show
  // the bound one.
  EXPECT_THAT(def->RedirectURI(), ::testing::Not(HasSubstr(":0/")));

  // The port written in the redirect URI plays no part.
  auto picked = Start("", "http://localhost:8765/auth/oidc/callback");
  ASSERT_NE(picked, nullptr);
  EXPECT_THAT(picked->RedirectURI(), MatchesRegex(R"(http://localhost:[0-9]+/auth/oidc/callback)"));
  EXPECT_THAT(picked->RedirectURI(), ::testing::Not(HasSubstr(":8765")));

  // The listen address's port is used with the redirect URI's host.
  auto probe = Start("127.0.0.1:0", "");
  // Finds a free port by binding port 0 and reading the result, so that the next server can be
  // given a known number.
  std::string uri = probe->RedirectURI();
  const std::string port = testutil::PortOf(uri);
  ASSERT_FALSE(port.empty()) << uri;
  // Close returns an error value that is false on success. The port has to be released before the
  // next Start binds it.
  ASSERT_FALSE(probe->Close());
  auto fixed = Start("127.0.0.1:" + port, "http://localhost:1/cb/");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->RedirectURI(), "http://localhost:" + port + "/cb/");

  // A machine without IPv6 loopback cannot bind this address, so a failure to start is accepted
  // and the URI is checked just when it works. The brackets around the address must survive into
  // the URI.
  auto v6 = CallbackServer::New("[::1]:0", "", "s");
  if (v6.ok()) {
    EXPECT_THAT((*v6)->RedirectURI(), MatchesRegex(R"(http://\[::1\]:[0-9]+/auth/oidc/callback)"));
  }
}

TEST(CallbackServerTest, StartFailures) {
  struct Case {
    std::string listen, redirect, state, err;
  } cases[] = {
      {"", "", "", "OIDC callback state 不能为空"},
      {"0.0.0.0:0", "", "s", "callback listener 必须绑定 loopback 地址"},
      {"127.0.0.1", "", "s", "callback listener 必须绑定 loopback 地址"},
      {"127.0.0.2:0", "", "s", "callback listener 必须绑定 loopback 地址"},
      {"", "https://127.0.0.1/cb", "s", "redirect_uri 必须使用 HTTP loopback 地址"},
      {"", "http://example.com/cb", "s", "redirect_uri 必须使用 HTTP loopback 地址"},
      {"", "http://127.0.0.1", "s", "redirect_uri 必须是包含 callback path 的绝对 URL"},
      {"", "http://127.0.0.1/cb?x=1", "s", "redirect_uri 不能包含 query 或 fragment"},
      {"", "http://127.0.0.1/cb#f", "s", "redirect_uri 不能包含 query 或 fragment"},
  };
  for (const auto& c : cases) {
    auto r = CallbackServer::New(c.listen, c.redirect, c.state);
    EXPECT_EQ(r.error().Message(), c.err) << c.listen << " " << c.redirect;
  }
  // Stays in scope, and so keeps its port bound, while the second server tries to take the same
  // one.
  auto busy = Start("", "");
  std::string uri = busy->RedirectURI();
  const std::string port_ = testutil::PortOf(uri);
  ASSERT_FALSE(port_.empty()) << uri;
  auto again = CallbackServer::New("127.0.0.1:" + port_, "", "s");
  EXPECT_THAT(again.error().Message(), ::testing::StartsWith("启动 OIDC callback listener 失败: "));
}

TEST(CallbackServerTest, WrongStateKeepsWaitingThenCodeCompletes) {
  auto server = Start("", "");
  ASSERT_NE(server, nullptr);
  const std::string uri = server->RedirectURI();
  // Wait blocks until there is an outcome, so it runs on its own thread while the requests are
  // sent from this one. The lambda holds server by reference; waiter is declared later and thus
  // destroyed first, and its destructor joins the task.
  auto waiter = std::async(std::launch::async, [&] { return server->Wait(support::Context::Background()); });

  auto wrong = Get(uri + "?state=other&code=c1");
  EXPECT_EQ(wrong.statusCode, 400);
  EXPECT_EQ(wrong.body, "OIDC callback state mismatch.\n");
  // State and code are right here, so the method alone causes the refusal.
  auto post = Get(uri + "?state=the-state&code=c1", "POST");
  EXPECT_EQ(post.statusCode, 405);
  // Without a trailing slash the callback path matches exactly, so a path below it is a 404.
  auto other = Get(uri + "/below?state=the-state&code=c1");
  EXPECT_EQ(other.statusCode, 404);
  // Still waiting after 100 ms: none of the three refused requests settled the login.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  auto ok = Get(uri + "?state=the-state&code=the-code");
  EXPECT_EQ(ok.statusCode, 200);
  EXPECT_EQ(ok.headers.Value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(ok.body, "OIDC login succeeded. You may close this page.");
  auto result = waiter.get();
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(result->Code, "the-code");
}

TEST(CallbackServerTest, PathWithTrailingSlashTakesEverythingBelow) {
  auto server = Start("", "http://127.0.0.1:1/cb/");
  const std::string uri = server->RedirectURI();
  auto ok = Get(uri + "deeper?state=the-state&code=x");
  EXPECT_EQ(ok.statusCode, 200);
  // The redirect was answered before this call, so Wait returns the stored outcome.
  auto r = server->Wait(support::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Code, "x");
}

TEST(CallbackServerTest, ErrorOutcomes) {
  // Provider errors arrive with the correct state. An access_denied whose description says OIDC is
  // disabled for the domain becomes ErrOIDCUnsupported, while other descriptions stay a plain
  // failure. "+user+said+no+" decodes to " user said no " and is trimmed. An empty code counts as
  // a missing one.
  struct Case {
    std::string query;
    std::string err;
    bool unsupported;
  } cases[] = {
      {"error=access_denied&error_description=" + support::QueryEscape("OIDC login is disabled for your domain"),
       "目标 BI 环境不支持 OIDC：当前用户域或 OIDC 应用已禁用 OIDC 登录，请联系管理员开启 OIDC 功能", true},
      {"error=access_denied&error_description=+user+said+no+", "OIDC 授权失败: access_denied: user said no", false},
      {"error=server_error", "OIDC 授权失败: server_error", false},
      {"code=", "OIDC callback 缺少 authorization code", false},
  };
  for (const auto& c : cases) {
    // A server yields one outcome, so each row needs a new one.
    auto server = Start("", "");
    auto page = Get(server->RedirectURI() + "?state=the-state&" + c.query);
    EXPECT_EQ(page.statusCode, 400);
    // The browser sees the same page for each failure; the reason reaches the program through
    // Wait.
    EXPECT_EQ(page.body, "OIDC login failed. You may close this page.\n");
    auto r = server->Wait(support::Context::Background());
    EXPECT_EQ(r.error().Message(), c.err);
    EXPECT_EQ(support::Is(r.error(), ErrOIDCUnsupported()), c.unsupported);
  }
}

// A raw connection to the listener: sends `data` (if any) and, when asked,
// reads until the listener closes.
struct RawConnection {
  // Owned by the object and closed in the destructor, so instances are used in place and not
  // copied.
  int fd = -1;
  explicit RawConnection(const std::string& uri) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Just the port is taken from the URI; the address is always IPv4 loopback. Both go into the
    // structure in network byte order.
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(testutil::PortOf(uri))));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  }
  ~RawConnection() { ::close(fd); }
  void Send(const std::string& data) const { EXPECT_EQ(::send(fd, data.data(), data.size(), 0), ssize_t(data.size())); }
  std::string ReadAll() const {
    std::string out;
    char buf[512];
    // Ends when the peer closes (0) or on an error (negative), so it returns only because the
    // server closes the connection after answering.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) out.append(buf, size_t(n));
    return out;
  }
};

TEST(CallbackServerTest, SpareAndBrokenConnectionsDoNotHoldUpTheCallback) {
  auto server = Start("", "");
  ASSERT_NE(server, nullptr);
  const std::string uri = server->RedirectURI();
  // Browsers open connections they never use; they must not keep the real
  // redirect waiting.
  RawConnection idle(uri);
  RawConnection partial(uri);
  // The blank line that ends the headers is left out, so this request never completes. Its state
  // is valid, and the code "never" would show up in the result if it were handled early.
  partial.Send("GET /auth/oidc/callback?state=the-state&code=never HTTP/1.1\r\nHost: x\r\n");

  // Two of the refused rows carry the right state and code "c", so a result of "c" would mean a
  // refused request had counted. The last row is valid: "%63allback" decodes to "callback",
  // "the%2Dstate" to "the-state", the empty parameter in "&&" is skipped, and bare line feeds end
  // an HTTP/1.0 request.
  struct Case {
    std::string request, statusLine;
  } cases[] = {
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET http://elsewhere/auth/oidc/callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /auth/oidc/callback?state=the-state&code=c HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
      {"HEAD /auth/oidc/callback?state=the-state&code=c HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GET /auth/oidc/%63allback?state=the%2Dstate&&code=%E4%BD%A0+%zz HTTP/1.0\n\n", "HTTP/1.1 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    RawConnection conn(uri);
    conn.Send(c.request);
    std::string answer = conn.ReadAll();
    EXPECT_THAT(answer, ::testing::StartsWith(c.statusLine)) << c.request.substr(0, 60);
    EXPECT_THAT(answer, HasSubstr("\r\nConnection: close\r\n"));
  }
  auto r = server->Wait(support::Context::Background());
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Decoded like a form: "%E4%BD%A0" is one character, "+" a space, and a
  // malformed escape is kept as written.
  EXPECT_EQ(r->Code, "\xE4\xBD\xA0 %zz");
}

TEST(CallbackServerTest, OnlyTheFirstOutcomeCounts) {
  auto server = Start("", "");
  Get(server->RedirectURI() + "?state=the-state&code=first");
  // Get still expects an HTTP answer to this late request, but its code is dropped.
  Get(server->RedirectURI() + "?state=the-state&code=second");
  auto r = server->Wait(support::Context::Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Code, "first");
  // The server is gone after its outcome: a second wait does not hang.
  EXPECT_FALSE(server->Wait(support::Context::Background()).ok());
}

TEST(CallbackServerTest, ExpiredContextClosesTheServerAndFreesThePort) {
  auto server = Start("", "");
  const std::string uri = server->RedirectURI();
  // A zero timeout has already expired when Wait is entered, so the test needs no sleep.
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), std::chrono::milliseconds(0));
  auto r = server->Wait(ctx);
  cancel();
  EXPECT_TRUE(support::Is(r.error(), support::ErrDeadlineExceeded()));
  EXPECT_EQ(r.error().Message(), "等待 OIDC callback 失败: context deadline exceeded");
  const std::string port_ = testutil::PortOf(uri);
  ASSERT_FALSE(port_.empty()) << uri;
  // Binding the same port works although nobody called Close: Wait released the listener itself.
  auto again = CallbackServer::New("127.0.0.1:" + port_, "", "s");
  EXPECT_TRUE(again.ok()) << again.error().Message();
  // Closing again after Wait has done so reports no error.
  EXPECT_FALSE(server->Close());
}

}  // namespace
}  // namespace tessvar::oidc
