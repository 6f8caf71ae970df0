/*
 * Drives the HTTP client against servers running inside the test process and checks its header,
 * cookie, URL and multipart helpers directly. The fixture starts two servers on different ports,
 * so a redirect from one to the other crosses origins. Echo handlers write the received request
 * into the answer, which is how the tests learn what was really sent. A blocking route, released
 * by the test, shows whether a time-out or cancellation returned early. Raw servers are used where
 * the status line or the announced length must be written by hand, and the client ports seen by a
 * server tell connections apart.
 */
#include <httplib.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http.h"
#include "support/context.h"
#include "testutil/rawserver.h"

namespace tessvar::http {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A local httplib server on 127.0.0.1 with an ephemeral port.
class LocalServer {
 public:
  LocalServer() = default;
  // Destroying a std::thread that is still joinable ends the process, so the listener has to be
  // stopped here even when a test returns early.
  ~LocalServer() { Stop(); }

  httplib::Server& srv() { return srv_; }

  // Routes are registered before this call. Binding apart from listening makes the port known
  // before the thread starts, and the wait loop keeps callers from sending requests, or stopping
  // the server, before it runs.
  void Start() {
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // A fatal assertion leaves just this function, so a caller goes on after a failed bind.
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void Stop() {
    // After a join the thread is no longer joinable, so an explicit Stop followed by the
    // destructor's does the work once.
    if (thread_.joinable()) {
      // The listening call returns once the server is told to stop; joining first would block
      // forever.
      srv_.stop();
      thread_.join();
    }
  }
  // Meaningful after Start, since the port is 0 until then. It stays set after Stop, so the
  // address of a stopped server can still be formed.
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
};

// Echoes the request's method, path, body and a few headers as lines.
void Echo(const httplib::Request& req, httplib::Response& res) {
  std::string out = req.method + " " + req.path + "\n" + "body=" + req.body + "\n";
  // Lookup ignores case, and the line is written with this list's spelling: a header sent as
  // "token" shows up as "Token=". An absent header gives no line, which lets tests check for
  // absence by substring.
  for (const char* h : {"Cookie", "Authorization", "X-Personal-Token", "Token", "X-Orvelle-UId", "X-Orvelle-Login-Id",
                        "X-Auth-Token", "X-Keep", "Content-Type", "Accept", "Content-Length"}) {
    if (req.has_header(h)) out += std::string(h) + "=" + req.get_header_value(h) + "\n";
  }
  res.set_content(out, "text/plain");
}

// The method is left at its default, which the tests rely on being GET.
Request Get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST(HeadersTest, NamesIgnoreCaseAndSetReplacesEveryValue) {
  Headers h;
  h.Add("x-multi", "a");
  h.Add("Content-Type", "text/plain");
  h.Add("X-MULTI", "b");
  EXPECT_THAT(h.Values("X-Multi"), ElementsAre("a", "b"));
  // Replaces both "a" and "b" by one value, so the three entries become two and X-Multi stays at
  // index 0.
  h.Set("x-multi", "c");
  EXPECT_THAT(h.Values("x-multi"), ElementsAre("c"));
  // Set keeps the first position and stores the canonical name.
  ASSERT_EQ(h.entries().size(), 2u);
  EXPECT_EQ(h.entries()[0].first, "X-Multi");
  h.Del("CONTENT-type");
  EXPECT_FALSE(h.Has("Content-Type"));
  EXPECT_EQ(h.Value("missing"), "");
  EXPECT_EQ(CanonicalHeaderKey("raw-backend-response"), "Raw-Backend-Response");
  // Letters after the first of each dash-separated part are lowered, so the spelling UId does not
  // survive.
  EXPECT_EQ(CanonicalHeaderKey("x-orvelle-uid"), "X-Orvelle-Uid");
  // A name with a space is no valid header token and comes back unchanged instead of being partly
  // recased.
  EXPECT_EQ(CanonicalHeaderKey("bad name"), "bad name");
}

TEST(CookieTest, ParseSetCookie) {
  auto c = ParseSetCookie("uIdToken=abc123; Path=/; Domain=.example.com; Max-Age=60; Secure; HttpOnly");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "uIdToken");
  EXPECT_EQ(c->value, "abc123");
  EXPECT_EQ(c->path, "/");
  // The leading dot of the Domain attribute is dropped.
  EXPECT_EQ(c->domain, "example.com");
  EXPECT_EQ(c->maxAge, 60);
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->httpOnly);

  auto quoted = ParseSetCookie("a=\"quoted\"");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->value, "quoted");
  auto empty = ParseSetCookie("a=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");

  // In turn: nothing at all, no equals sign, an empty name, a space in the name, and a backslash
  // in the value. An empty value, as in "a=" above, is fine.
  for (const char* bad : {"", "novalue", "=v", "bad name=v", "a=b\\c"}) {
    EXPECT_FALSE(ParseSetCookie(bad)) << bad;
  }
}

TEST(URLTest, ParseAndOrigin) {
  // The scheme is lowered, the host keeps its case and the fragment is dropped. %2F stays encoded,
  // because decoding it would turn one path segment into two.
  auto u = ParseURL("HTTPS://Example.com:8443/a/b%2Fc?x=1#frag");
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b%2Fc");
  EXPECT_EQ(u->query, "x=1");
  // Equal because the missing port counts as 443 for https and hosts compare without case.
  EXPECT_TRUE(ParseURL("https://example.com/")->SameOrigin(*ParseURL("https://EXAMPLE.com:443/x")));
  EXPECT_FALSE(ParseURL("http://example.com/")->SameOrigin(*ParseURL("https://example.com/")));
  EXPECT_FALSE(ParseURL("http://h:1/")->SameOrigin(*ParseURL("http://h:2/")));
  for (const char* bad : {"", "example.com/x", "ftp://h/x", "http:///x", "http://h:port/", "http://h/a b"}) {
    EXPECT_FALSE(ParseURL(bad).ok()) << bad;
  }
  // A reference starting with a slash replaces the whole path and drops the base query, a relative
  // one replaces the last segment, and a full address replaces everything.
  EXPECT_EQ(*ResolveReference("http://h:1/a/b?q", "/c"), "http://h:1/c");
  EXPECT_EQ(*ResolveReference("http://h:1/a/b", "c"), "http://h:1/a/c");
  EXPECT_EQ(*ResolveReference("http://h:1/a", "http://o:2/z"), "http://o:2/z");
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.srv();
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("{\"message\":\"missing\"}", "application/json");
    });
    s.Get("/multi", [](const httplib::Request&, httplib::Response& res) {
      // The library's set_header adds to a multimap, so repeated calls send several lines of the
      // same name.
      res.set_header("X-Multi", "one");
      res.set_header("X-Multi", "two");
      res.set_header("Set-Cookie", "first=1; Path=/");
      res.set_header("Set-Cookie", "uIdToken=tok-9; HttpOnly");
      // Has no equals sign, so it is no cookie; Cookies() must pass over it and still return the
      // other two.
      res.set_header("Set-Cookie", "broken");
      res.set_content("ok", "text/plain");
    });
    s.Get("/gzip", [](const httplib::Request& req, httplib::Response& res) {
      static const unsigned char gz[] = {31,  139, 8,  0,   0,   0,   0,   0,   2,   3,  203, 72, 205, 201,
                                         201, 87,  72, 175, 202, 44,  80,  40,  207, 47, 202, 73, 209, 81,
                                         200, 64,  19, 1,   0,   160, 125, 204, 48,  34, 0,   0,  0};
      // Reports the Accept-Encoding the client sent, which the test could not see otherwise. The
      // body is already compressed and labelled by hand, so the decoding has to happen in the
      // client.
      res.set_header("X-Asked", req.get_header_value("Accept-Encoding"));
      res.set_header("Content-Encoding", "gzip");
      res.set_content(std::string(reinterpret_cast<const char*>(gz), sizeof gz), "text/plain");
    });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      // Longer than the 150 ms of the impatient client and far below the 5 s of its copy, so an
      // answer proves that the copy's own limit applied.
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("late", "text/plain");
    });
    // Answers only once the test releases it: a request that fails while
    // the route still holds did not wait for the answer.
    s.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(holdMu_);
      // The predicate covers a release that came before the wait as well as spurious wake-ups. The
      // 30 s bound keeps the handler from blocking forever if nobody releases it.
      holdCv_.wait_for(lock, std::chrono::seconds(30), [this] { return holdReleased_; });
      heldAnswered_ = true;
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    s.Get(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The number is the count of redirects still to come: /redirect/10 leads through ten of them
      // to /redirect/0, which echoes the request.
      int n = std::stoi(req.matches[1]);
      ++redirectHits_;
      if (n == 0) return Echo(req, res);
      res.set_redirect("/redirect/" + std::to_string(n - 1), 302);
    });
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      ++redirectHits_;
      res.set_redirect("/loop", 302);
    });
    s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
    s.Post("/temporary", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
    // The address is built when a request arrives. At registration other_ has not started, and its
    // port would still be 0.
    s.Get("/to-other",
          [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(other_.URL("/echo"), 302); });
    // A redirect to the other server with the code of the last segment.
    auto toOther = [this](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(other_.URL("/echo"), std::stoi(req.matches[1]));
    };
    // The library keeps routes per method, so one handler has to be registered for each method
    // tested.
    s.Post(R"(/other-by/(\d+))", toOther);
    s.Put(R"(/other-by/(\d+))", toOther);
    s.Patch(R"(/other-by/(\d+))", toOther);
    s.Get(R"(/other-by/(\d+))", toOther);
    s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_content("stay", "text/plain");
    });
    for (auto* srv : {&server_.srv(), &other_.srv()}) {
      srv->Get("/echo", Echo);
      srv->Post("/echo", Echo);
      srv->Put("/echo", Echo);
      srv->Get(R"(/raw/.*)", Echo);
    }
    server_.Start();
    other_.Start();
  }
  // Runs before the members are destroyed. Without it, a test that returned early would leave a
  // handler in /held, and stopping the server would wait for it.
  void TearDown() override { releaseHeld(); }

  void releaseHeld() {
    {
      std::lock_guard<std::mutex> lock(holdMu_);
      // Set under the mutex so that a handler between checking the flag and going to sleep cannot
      // miss the notification.
      holdReleased_ = true;
    }
    holdCv_.notify_all();
  }

  // Members are destroyed in reverse order, so the mutex, condition variable and flags used by
  // /held, declared ahead of the servers, outlive their threads. Keep them above server_.
  std::mutex holdMu_;
  std::condition_variable holdCv_;
  bool holdReleased_ = false;
  std::atomic<bool> heldAnswered_{false};
  LocalServer server_;
  LocalServer other_;
  std::atomic<int> redirectHits_{0};
  Client client_;
};

TEST_F(ClientTest, ReasonTextAndBody) {
  auto r = client_.Do(Get(server_.URL("/status/404")));
  // A 404 is still a successful result: an error means that no usable answer came, not that the
  // status was bad.
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->statusCode, 404);
  EXPECT_EQ(r->reason, "Not Found");
  EXPECT_EQ(r->Status(), "404 Not Found");
  EXPECT_EQ(r->body, "{\"message\":\"missing\"}");
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->url, server_.URL("/status/404"));
}

TEST_F(ClientTest, MultiValueHeadersAndCookies) {
  auto r = client_.Do(Get(server_.URL("/multi")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->headers.Values("x-multi"), ElementsAre("one", "two"));
  auto cookies = r->Cookies();
  ASSERT_EQ(cookies.size(), 2u);  // the invalid one is skipped
  EXPECT_EQ(cookies[0].name, "first");
  EXPECT_EQ(cookies[1].name, "uIdToken");
  EXPECT_EQ(cookies[1].value, "tok-9");
  EXPECT_TRUE(cookies[1].httpOnly);
}

TEST_F(ClientTest, GzipBodyIsDecodedTransparently) {
  auto r = client_.Do(Get(server_.URL("/gzip")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->body, "hello gzip world, hello gzip world");
  EXPECT_THAT(r->headers.Value("X-Asked"), HasSubstr("gzip"));
}

TEST_F(ClientTest, ClientTimeoutIsItsOwnError) {
  // The limit of 150 ms is far below the 30 s that /held may block, so a client that waits for the
  // answer would be noticed.
  Client quick(Client::Options{.timeout = std::chrono::milliseconds(150)});
  auto r = quick.Do(Get(server_.URL("/held")));
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(heldAnswered_) << "the time-out waited for the answer";
  EXPECT_TRUE(support::Is(r.error(), ErrClientTimeout())) << r.error().Message();
  // The client's own limit and a context deadline are separate errors, so a caller can tell which
  // of the two ran out.
  EXPECT_FALSE(support::Is(r.error(), support::ErrDeadlineExceeded()));
  EXPECT_THAT(r.error().Message(), HasSubstr("Get \"" + server_.URL("/held") + "\""));

  // The per-request time-out overrides the client's.
  Request req = Get(server_.URL("/held"));
  req.timeout = std::chrono::milliseconds(100);
  auto r2 = client_.Do(req);
  ASSERT_FALSE(r2.ok());
  EXPECT_FALSE(heldAnswered_);
  EXPECT_TRUE(support::Is(r2.error(), ErrClientTimeout()));
  // Must come after the checks of heldAnswered_, since the released handlers set that flag to
  // true.
  releaseHeld();
  // A copy with a long time-out waits for the answer.
  auto r3 = quick.WithTimeout(std::chrono::seconds(5)).Do(Get(server_.URL("/slow")));
  ASSERT_TRUE(r3.ok()) << r3.error().Message();
  EXPECT_EQ(r3->body, "late");
}

TEST_F(ClientTest, ContextDeadlineAndCancellation) {
  auto [ctx, cancel] = support::WithTimeout(support::Context::Background(), std::chrono::milliseconds(100));
  Request req = Get(server_.URL("/held"));
  req.ctx = ctx;
  auto r = client_.Do(req);
  // Called once Do has returned, so the failure can only come from the deadline.
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(heldAnswered_) << "the deadline waited for the answer";
  EXPECT_TRUE(support::Is(r.error(), support::ErrDeadlineExceeded())) << r.error().Message();
  EXPECT_THAT(r.error().Message(), HasSubstr("context deadline exceeded"));

  auto [ctx2, cancel2] = support::WithCancel(support::Context::Background());
  // The thread sleeps first so that the request is normally under way when the cancellation
  // arrives. It holds its own copy of the cancel function.
  std::thread canceller([c = cancel2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  Request req2 = Get(server_.URL("/held"));
  req2.ctx = ctx2;
  auto r2 = client_.Do(req2);
  // Joined ahead of the assertions: a fatal one returns from the test, and destroying a joinable
  // thread would end the process.
  canceller.join();
  ASSERT_FALSE(r2.ok());
  EXPECT_FALSE(heldAnswered_) << "the cancellation waited for the answer";
  EXPECT_TRUE(support::Is(r2.error(), support::ErrCanceled())) << r2.error().Message();
  releaseHeld();

  // An already cancelled context sends nothing.
  Request req3 = Get(server_.URL("/echo"));
  // ctx2 was cancelled by the thread above and stays cancelled.
  req3.ctx = ctx2;
  EXPECT_TRUE(support::Is(client_.Do(req3).error(), support::ErrCanceled()));
}

TEST_F(ClientTest, RedirectsFollowedUpToTen) {
  // Exactly ten redirects, the most the default client follows.
  auto ten = client_.Do(Get(server_.URL("/redirect/10")));
  ASSERT_TRUE(ten.ok()) << ten.error().Message();
  EXPECT_EQ(ten->statusCode, 200);
  EXPECT_THAT(ten->body, HasSubstr("GET /redirect/0"));
  EXPECT_EQ(ten->url, server_.URL("/redirect/0"));

  // The chain above already counted its own hits, so the counter starts again for the loop.
  redirectHits_ = 0;
  auto loop = client_.Do(Get(server_.URL("/loop")));
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(support::Is(loop.error(), ErrTooManyRedirects()));
  EXPECT_THAT(loop.error().Message(), HasSubstr(": stopped after 10 redirects"));
  // The first request plus ten followed redirects make 11 hits; the redirect in the eleventh
  // answer is the one refused.
  EXPECT_EQ(redirectHits_.load(), 11);

  redirectHits_ = 0;
  Client two(Client::Options{.maxRedirects = 2});
  auto short_ = two.Do(Get(server_.URL("/loop")));
  ASSERT_FALSE(short_.ok());
  EXPECT_THAT(short_.error().Message(), HasSubstr("stopped after 2 redirects"));
  // The same rule with a limit of 2: one first request and two followed redirects.
  EXPECT_EQ(redirectHits_.load(), 3);

  // A redirect without Location is the answer itself.
  auto stay = client_.Do(Get(server_.URL("/no-location")));
  ASSERT_TRUE(stay.ok());
  EXPECT_EQ(stay->statusCode, 302);
  EXPECT_EQ(stay->body, "stay");

  // With following turned off a 302 is an ordinary result and not an error.
  Client noFollow(Client::Options{.followRedirects = false});
  auto first = noFollow.Do(Get(server_.URL("/redirect/3")));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->statusCode, 302);
}

TEST_F(ClientTest, RedirectMethodRules) {
  Request post;
  post.method = "POST";
  post.url = server_.URL("/see-other");
  post.body = "{\"a\":1}";
  post.headers.Set("Content-Type", "application/json");
  auto r = client_.Do(post);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // The line break right after "body=" shows that the body is empty. After a 303 the POST turns
  // into a GET, and the Content-Type that described the body goes with it.
  EXPECT_THAT(r->body, HasSubstr("GET /echo\nbody=\n"));
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("Content-Type=application/json")));

  // The same request object is sent again, this time to a 307, which keeps method, body and
  // Content-Type.
  post.url = server_.URL("/temporary");
  auto r2 = client_.Do(post);
  ASSERT_TRUE(r2.ok()) << r2.error().Message();
  EXPECT_THAT(r2->body, HasSubstr("POST /echo\nbody={\"a\":1}\n"));
  EXPECT_THAT(r2->body, HasSubstr("Content-Type=application/json"));
}

// The credential headers all hold the word "secret", so one substring check covers them together.
// X-Keep is the ordinary header for comparison.
Request WithCredentials(const std::string& url) {
  Request req = Get(url);
  req.headers.Set("Cookie", "uIdToken=secret");
  req.headers.Set("Authorization", "Bearer secret");
  req.headers.Set("X-Personal-Token", "secret");
  req.headers.Set("token", "secret");
  req.headers.Set("X-Orvelle-UId", "secret");
  req.headers.Set("X-Orvelle-Login-Id", "secret");
  req.headers.Set("X-Auth-Token", "secret");
  req.headers.Set("X-Keep", "kept");
  return req;
}

TEST_F(ClientTest, CrossOriginRedirectDropsCredentialHeaders) {
  auto r = client_.Do(WithCredentials(server_.URL("/to-other")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->url, other_.URL("/echo"));
  // Shows that other headers do cross over; without this the missing secrets might only mean that
  // no header was forwarded.
  EXPECT_THAT(r->body, HasSubstr("X-Keep=kept"));
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("secret")));

  // Within one origin every header travels on.
  auto same = client_.Do(WithCredentials(server_.URL("/redirect/1")));
  // /redirect/1 makes a single hop to /redirect/0 on the same server, whose echo lists the headers
  // that arrived.
  ASSERT_TRUE(same.ok());
  for (const char* h : {"Cookie=uIdToken=secret", "Authorization=Bearer secret", "X-Personal-Token=secret",
                        "Token=secret", "X-Orvelle-UId=secret", "X-Orvelle-Login-Id=secret", "X-Auth-Token=secret"}) {
    EXPECT_THAT(same->body, HasSubstr(h));
  }
}

// A body (a password, a query) never travels to an address the caller did
// not name: a request that carries one is not redirected to another origin,
// whatever the code, and the error names where the server pointed.
TEST_F(ClientTest, RequestsWithABodyAreNotRedirectedToAnotherOrigin) {
  struct Case {
    std::string method;
    std::string body;
    int code;
  };
  // On a POST, 302 and 303 are refused as well, although a 303 within one origin continues as a
  // GET without a body. The two rows with empty bodies show that the method alone is enough for a
  // refusal.
  const Case cases[] = {
      {"POST", "{\"password\":\"pw\"}", 307},
      {"POST", "{\"password\":\"pw\"}", 308},
      {"POST", "{\"password\":\"pw\"}", 302},
      {"POST", "{\"password\":\"pw\"}", 303},
      {"PUT", "payload", 308},
      {"PATCH", "", 307},
      {"POST", "", 301},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.code));
    Request req;
    req.method = c.method;
    req.url = server_.URL("/other-by/" + std::to_string(c.code));
    req.body = c.body;
    auto r = client_.Do(req);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(support::Is(r.error(), ErrCrossOriginBodyRedirect()));
    // The refused target appears in quotes, and the check after it looks for the address first
    // asked for, so the message names both ends.
    EXPECT_THAT(r.error().Message(), HasSubstr("\"" + other_.URL("/echo") + "\""));
    EXPECT_THAT(r.error().Message(), HasSubstr(req.url));
  }
  // A GET has no body to carry and follows as before (without credentials).
  auto get = client_.Do(Get(server_.URL("/other-by/307")));
  ASSERT_TRUE(get.ok()) << get.error().Message();
  EXPECT_EQ(get->url, other_.URL("/echo"));
}

TEST_F(ClientTest, RequestsCarryOnlyTheCallersHeadersAndTheirBody) {
  Request put;
  put.method = "PUT";
  put.url = server_.URL("/echo");
  put.body = "payload";
  auto r = client_.Do(put);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->body, HasSubstr("PUT /echo\nbody=payload\n"));
  // No default Content-Type or Accept from the library.
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("Content-Type=")));
  EXPECT_THAT(r->body, ::testing::Not(HasSubstr("Accept=")));

  Request emptyPost;
  emptyPost.method = "POST";
  emptyPost.url = server_.URL("/echo");
  emptyPost.headers.Set("Accept", "*/*");
  auto r2 = client_.Do(emptyPost);
  ASSERT_TRUE(r2.ok());
  // A POST without a body still announces a length of zero, which tells the server that nothing
  // follows.
  EXPECT_THAT(r2->body, HasSubstr("Content-Length=0"));
  // The counterpart to the check above: Accept is sent once the caller sets it.
  EXPECT_THAT(r2->body, HasSubstr("Accept=*/*"));
}

TEST_F(ClientTest, LoopbackRequestsBypassEnvironmentProxies) {
  // A proxy that does not exist: using it would fail the request.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  // The proxy variables are set for this one call and removed before the fatal assertion, so a
  // failure here cannot carry them into later tests.
  auto r = client_.Do(Get(server_.URL("/echo")));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->statusCode, 200);
}

TEST_F(ClientTest, PathIsSentAsWritten) {
  // The segments ".." and "." reach the server untouched; normalising would have turned the path
  // into /raw/b/c.
  auto r = client_.Do(Get(server_.URL("/raw/a/../b/./c")));
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_THAT(r->body, HasSubstr("GET /raw/a/../b/./c\n"));
}

TEST_F(ClientTest, InvalidRequestsAreRefusedBeforeSending) {
  Request injected = Get(server_.URL("/echo"));
  // The line break would end this header and make the rest a second one, X-Injected.
  injected.headers.Set("X-Bad", "a\r\nX-Injected: 1");
  auto r = client_.Do(injected);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Message(), HasSubstr("invalid header field value"));
  // The same check can be called directly, without sending anything.
  EXPECT_FALSE(ValidateRequest(injected).ok());

  Request badMethod = Get(server_.URL("/echo"));
  // A space in the method would shift the parts of the request line.
  badMethod.method = "GE T";
  EXPECT_FALSE(client_.Do(badMethod).ok());
  EXPECT_FALSE(client_.Do(Get("not a url")).ok());
}

TEST_F(ClientTest, ConnectionRefused) {
  // Starting and stopping a server yields a port on which nothing listens any more.
  LocalServer closed;
  closed.Start();
  std::string url = closed.URL("/x");
  closed.Stop();
  auto r = client_.Do(Get(url));
  ASSERT_FALSE(r.ok());
  // BodyError is for failures while the body is being transferred; here no answer ever began.
  EXPECT_EQ(support::As<BodyError>(r.error()), nullptr);
  EXPECT_THAT(r.error().Message(), HasSubstr("Get \"" + url + "\": "));
  EXPECT_THAT(r.error().Message(), HasSubstr("connection refused"));
}

TEST_F(ClientTest, StreamingIntoASink) {
  std::string got;
  int heads = 0;
  Request req = Get(server_.URL("/big"));
  // Called with the head of the answer to choose where its body goes. Returning null declines, and
  // the body is then collected in memory; otherwise each chunk is passed to the returned function.
  req.sinkFor = [&](const Response& head) -> BodySink {
    ++heads;
    if (head.statusCode != 200) return nullptr;
    return [&](std::string_view chunk) {
      got.append(chunk);
      // A default Error means success and lets the transfer go on.
      return support::Error();
    };
  };
  auto r = client_.Do(req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(heads, 1);
  EXPECT_TRUE(r->streamed);
  // A streamed body is not kept a second time: only the sink holds the bytes, while bodyBytes
  // gives their number.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(r->bodyBytes, 100000);
  EXPECT_EQ(got, std::string(100000, 'x'));

  // Error answers stay in memory when the sink declines them.
  Request missing = Get(server_.URL("/status/404"));
  missing.sinkFor = req.sinkFor;
  auto r2 = client_.Do(missing);
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(r2->streamed);
  EXPECT_EQ(r2->body, "{\"message\":\"missing\"}");

  // A sink's error ends the transfer and stays reachable.
  const support::Error diskFull = support::NewError("disk full");
  Request failing = Get(server_.URL("/big"));
  // Accepts the answer but fails on the first chunk, so the transfer breaks off inside the body.
  failing.sinkFor = [&](const Response&) -> BodySink { return [&](std::string_view) { return diskFull; }; };
  auto r3 = client_.Do(failing);
  ASSERT_FALSE(r3.ok());
  EXPECT_NE(support::As<BodyError>(r3.error()), nullptr);
  // BodyError wraps the sink's own error, so a caller can still tell a full disk from a broken
  // connection.
  EXPECT_TRUE(support::Is(r3.error(), diskFull));
}

TEST(MultipartTest, BodyLayout) {
  // A fixed boundary makes the output predictable enough to compare byte by byte.
  MultipartBody mp("BOUNDARY");
  mp.AddFile("file", "a \"b\".zip", "DATA");
  mp.AddField("name", "value");
  EXPECT_EQ(mp.ContentType(), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(mp.Finish(),
            "--BOUNDARY\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".zip\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "DATA\r\n"
            "--BOUNDARY\r\n"
            "Content-Disposition: form-data; name=\"name\"\r\n\r\n"
            "value\r\n"
            "--BOUNDARY--\r\n");
  MultipartBody empty("B");
  // Without parts only the closing delimiter is written.
  EXPECT_EQ(empty.Finish(), "--B--\r\n");
  MultipartBody evil("B");
  evil.AddField("a\r\nX-Evil: 1", "v");
  // The line break is percent-encoded and so cannot start a header of its own; the colon and space
  // stay as they are.
  EXPECT_THAT(evil.Finish(), HasSubstr("name=\"a%0D%0AX-Evil: 1\""));
}

TEST_F(ClientTest, MultipartUploadReachesTheServer) {
  // Filled by the handler through references and declared before the server, so they are still
  // alive when its thread is joined.
  std::string fileContent, fieldValue, fileName;
  server_.Stop();
  LocalServer up;
  up.srv().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.has_file("file")) {
      fileContent = req.get_file_value("file").content;
      fileName = req.get_file_value("file").filename;
    }
    // The library files plain form fields under the same lookup as uploads, so the note is read
    // with has_file too.
    if (req.has_file("note")) fieldValue = req.get_file_value("note").content;
    res.set_content("ok", "text/plain");
  });
  up.Start();
  auto mp = MultipartBody::New();
  ASSERT_TRUE(mp.ok());
  // Generated boundaries have 60 characters, within the 70 that MIME allows.
  EXPECT_EQ(mp->boundary().size(), 60u);
  // The explicit length is needed because the content has a zero byte: P, K, 3, 4, 0, b, i, n make
  // 8 bytes, while a plain C string would end after 4.
  mp->AddFile("file", "app.zip", std::string("PK\x03\x04\0bin", 8));
  mp->AddField("note", "说明");
  Request req;
  req.method = "POST";
  req.url = up.URL("/upload");
  // Has to come from the same object as the body, because the server splits the parts at the
  // boundary named here.
  req.headers.Set("Content-Type", mp->ContentType());
  req.body = mp->Finish();
  auto r = client_.Do(req);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(fileName, "app.zip");
  EXPECT_EQ(fileContent, std::string("PK\x03\x04\0bin", 8));
  EXPECT_EQ(fieldValue, "说明");
}

}  // namespace
}  // namespace tessvar::http

namespace tessvar::http {
namespace {

// Requests of one client, and of its copies, travel over one kept-alive
// connection; the server sees one client port for all of them.
TEST(ConnectionCacheTest, ClientAndCopiesReuseOneConnection) {
  LocalServer server;
  std::mutex mu;
  std::vector<int> ports;
  // The server closes a connection after a set number of requests; 1000 is well above the ten sent
  // here, so a new port would be the client's doing.
  server.srv().set_keep_alive_max_count(1000);
  server.srv().Get("/n", [&](const httplib::Request& req, httplib::Response& res) {
    // Handlers run on the server's own threads, so the list of ports needs a lock.
    std::lock_guard lock(mu);
    ports.push_back(req.remote_port);
    res.set_content("x", "text/plain");
  });
  server.Start();
  Client client;
  Client copy = client.WithTimeout(std::chrono::seconds(30));
  for (int i = 0; i < 10; ++i) {
    // Even rounds use the client and odd ones its copy, five each, so both have to share the
    // connection.
    auto r = (i % 2 == 0 ? client : copy).Do(Get(server.URL("/n")));
    ASSERT_TRUE(r.ok()) << r.error().Message();
  }
  ASSERT_EQ(ports.size(), 10u);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), 10) << "one connection for every request";

  // Another client keeps connections of its own.
  Client other;
  // The first client is still alive and keeps its connection, so a new one must show a different
  // port.
  ASSERT_TRUE(other.Do(Get(server.URL("/n"))).ok());
  EXPECT_NE(ports.back(), ports[0]);
}

TEST(ConnectionCacheTest, OneClientServesSeveralThreads) {
  LocalServer server;
  server.srv().Get("/n", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Start();
  Client client;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // Four threads with 15 requests each give the 60 expected below. The threads only count
  // successes in an atomic; the check itself waits until they have been joined.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        auto r = client.Do(Get(server.URL("/n")));
        if (r.ok() && r->body == "ok") ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 60);
}

// The status text is the status line's own reason phrase; a server that
// sends none over HTTP/1.x gets none made up.
TEST(ReasonPhraseTest, KeptAsTheStatusLineSentIt) {
  struct Case {
    std::string statusLine;
    int code;
    std::string reason, status;
  };
  // The phrase "Gone Fishing" for 404 could not come from a built-in table. A line without a
  // phrase gives an empty reason, and Status() is then "503" with no trailing space.
  const std::vector<Case> cases = {
      {"HTTP/1.1 404 Gone Fishing", 404, "Gone Fishing", "404 Gone Fishing"},
      {"HTTP/1.1 503", 503, "", "503"},
      {"HTTP/1.0 200 Fine Indeed", 200, "Fine Indeed", "200 Fine Indeed"},
      {"HTTP/1.1 418 I'm a teapot", 418, "I'm a teapot", "418 I'm a teapot"},
  };
  for (const Case& c : cases) {
    testutil::RawServer raw([&](const testutil::RawRequest&) {
      // The status line is sent exactly as the case has it; the length of 2 matches the body {}.
      return c.statusLine + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    });
    Client client;
    auto r = client.Do(Get(raw.BaseURL() + "/x"));
    ASSERT_TRUE(r.ok()) << c.statusLine << ": " << r.error().Message();
    EXPECT_EQ(r->statusCode, c.code) << c.statusLine;
    EXPECT_EQ(r->reason, c.reason) << c.statusLine;
    EXPECT_EQ(r->Status(), c.status) << c.statusLine;
  }
}

// A file name travels in the part header with quotes and backslashes as
// quoted pairs and line breaks percent-encoded.
TEST(MultipartTest, FileNameOnTheWire) {
  testutil::RawServer raw([](const testutil::RawRequest&) { return testutil::RawServer::OK(); });
  MultipartBody mp("XB");
  mp.AddFile("file0", "a\"b\\c.csv", "1,2\n");
  mp.AddFile("file1", "x\r\ny.csv", "");
  Request req;
  req.method = "POST";
  req.url = raw.BaseURL() + "/upload";
  req.headers.Set("Content-Type", mp.ContentType());
  req.body = mp.Finish();
  // The server stores what it received, so the multipart text can be compared as it was on the
  // wire.
  ASSERT_TRUE(Client().Do(req).ok());
  ASSERT_EQ(raw.Requests().size(), 1u);
  const std::string body = raw.Requests()[0].body;
  // Without the C++ escapes the name reads a\"b\\c.csv: one backslash is added before the quote
  // and one before the backslash.
  EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"file0\"; filename=\"a\\\"b\\\\c.csv\"\r\n"));
  EXPECT_THAT(body, HasSubstr("Content-Disposition: form-data; name=\"file1\"; filename=\"x%0D%0Ay.csv\"\r\n"));
}

// A body is read into room for its announced length, but a length far past
// what arrives is not taken at its word: the transfer fails as a short
// body, and a true length gives the body exactly.
TEST(BodyLengthTest, AnnouncedLengthsAreNotTrustedWithMemory) {
  struct Case {
    std::string length;
    bool ok;
  };
  // The body is two bytes long in each case. Only the first length is true; the last is the
  // largest signed 64-bit value, so adding anything to it would overflow.
  const std::vector<Case> cases = {{"2", true}, {"1000000000000000", false}, {"9223372036854775807", false}};
  for (const Case& c : cases) {
    testutil::RawServer raw([&](const testutil::RawRequest&) {
      // The server closes after two bytes, so the client sees the end of the data early and need
      // not run into its time-out.
      return "HTTP/1.1 200 OK\r\nContent-Length: " + c.length + "\r\nConnection: close\r\n\r\n{}";
    });
    Client client;
    auto r = client.Do(Get(raw.BaseURL() + "/x"));
    EXPECT_EQ(r.ok(), c.ok) << c.length << ": " << (r.ok() ? r->body : r.error().Message());
    if (r.ok()) {
      EXPECT_EQ(r->body, "{}");
    }
  }
}

}  // namespace
}  // namespace tessvar::http
