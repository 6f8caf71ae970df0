// HTTP 401 handling: one shared sign-in, the failure memory, the OIDC
// refresh with its replay rules, and token rotation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apiclient/client_internal.h"
#include "apiclient/fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "http/http.h"

namespace tessvar::apiclient::testing {
namespace {

using ::testing::HasSubstr;

std::string CookieToken(const fakebi::Request& r) {
  std::string c = r.Header("Cookie");
  // "uIdToken=" is nine characters long, so "uIdToken=stale" gives "stale". A cookie header of any
  // other form is returned whole, which makes a comparison with a token fail visibly.
  return c.rfind("uIdToken=", 0) == 0 ? c.substr(9) : c;
}

// Sends GET /api/user/profile from `workers` threads at once; how many
// succeeded.
int ParallelProfileReads(Client& client, int workers) {
  std::vector<std::thread> threads;
  // Several threads add to it, so it is atomic. All threads are joined before it is read and
  // before the references they captured go out of scope.
  std::atomic<int> ok{0};
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      if (client.Do("GET", "/api/user/profile", "").ok()) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  return ok.load();
}

class ReloginTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The account that a renewed sign-in uses. The first token it hands out is "token-1", which
    // the tests below expect.
    bi_.AddAccount("acme", "alice", "s3cret", user_);
  }

  // Domain, login id and password together allow the client to sign in again by itself. Passing a
  // wrong password gives a client that tries and fails.
  config::Profile PasswordProfile(const std::string& token, const std::string& password = "s3cret") {
    config::Profile p = Profile("prod", server_.BaseURL(), "password", token);
    p.Domain = "acme";
    p.LoginID = "alice";
    p.Password = password;
    return p;
  }

  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
  fakebi::User user_{"dom1", "alice", "alice@example.com"};
};

TEST_F(ReloginTest, TenParallelUnauthorizedRequestsShareOneSignIn) {
  auto client = MustNew(PasswordProfile("stale"));
  ASSERT_TRUE(client);
  constexpr int kWorkers = 10;
  // The 401 answers wait until every worker has sent its stale request, so
  // that none of them starts after the sign-in.
  std::mutex mu;
  std::condition_variable cv;
  int staleArrived = 0;
  server_.Route("GET", "/api/user/profile", [&](const fakebi::Request& r) {
    // Requests with any other token are answered at once. Just the stale ones wait below, so the
    // resent requests cannot block on the count.
    if (CookieToken(r) != "stale") return fakebi::JSON(R"({"response":{}})");
    std::unique_lock lock(mu);
    ++staleArrived;
    cv.notify_all();
    // Waiting releases the mutex, so the other handlers can get in and raise the count. The limit
    // of three seconds lets a client that sends one request at a time fail the checks below
    // instead of hanging.
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return staleArrived >= kWorkers; });
    return fakebi::ErrorBody(401, 401, "未登录");
  });
  EXPECT_EQ(ParallelProfileReads(*client, kWorkers), kWorkers);
  EXPECT_EQ(bi_.SignInCount(), 1);
  auto reqs = server_.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(reqs.size(), 2u * kWorkers) << "each request is sent once more, and only once";
  int stale = 0, fresh = 0;
  // The conditional picks one of the two counters and the increment applies to the one picked. Ten
  // of each means that every worker was refused once and then succeeded with the new token.
  for (const auto& r : reqs) (CookieToken(r) == "stale" ? stale : fresh)++;
  EXPECT_EQ(stale, kWorkers);
  EXPECT_EQ(fresh, kWorkers);
  EXPECT_EQ(client->Profile()->Token, "token-1");
  EXPECT_TRUE(ConfigFileExists()) << "the new token is saved";
}

TEST_F(ReloginTest, StatusVariantResendsAfterReloginOrLetsThe401Stand) {
  // The refused request is repeated after the sign-in, and the caller sees just the final 200 with
  // its body.
  StatusResponse resent = MustNew(PasswordProfile("stale"))->DoStatusWithHeaders("GET", "/api/user/profile", "", {});
  EXPECT_FALSE(resent.Err);
  EXPECT_EQ(resent.StatusCode, 200);
  EXPECT_THAT(resent.Body, HasSubstr("alice"));

  // A "token" profile cannot sign in, so the 401 comes back as an ordinary status and body with no
  // error set. Do, by contrast, reports the same reply as an error.
  StatusResponse stands = MustNew(Profile("t", server_.BaseURL(), "token", "unknown"))
                              ->DoStatusWithHeaders("GET", "/api/user/profile", "", {});
  EXPECT_FALSE(stands.Err) << stands.Err.Message();
  EXPECT_EQ(stands.StatusCode, 401);
  EXPECT_THAT(stands.Body, HasSubstr("未登录或登录已过期"));
}

TEST_F(ReloginTest, TokenReplacedByAnotherCallerIsResentWithoutSignIn) {
  bi_.AddUIDToken("fresh", user_);
  // The profile holds "fresh", while the refused request is said to have carried "older".
  // tryRelogin sees the difference and returns no error, which tells the caller to send again with
  // the token already there.
  auto client = MustNew(PasswordProfile("fresh"));
  ASSERT_TRUE(client);
  // The request carried a token that is no longer the profile's.
  EXPECT_FALSE(ClientInternal::tryRelogin(*client, "older"));
  EXPECT_EQ(bi_.SignInCount(), 0);
}

TEST_F(ReloginTest, FailedSignInIsRememberedForFiveSeconds) {
  auto client = MustNew(PasswordProfile("stale", "wrong"));
  ASSERT_TRUE(client);
  auto now = clientAuthState::Clock::now();
  // The clock reads now by reference, so adding seconds to it below moves the client's time
  // without any sleeping.
  client->SetClockForTesting([&now] { return now; });

  auto first = client->Do("GET", "/api/user/profile", "");
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(IsStatusCode(first.error(), 401)) << "the 401 reaches the caller, not the sign-in error";
  EXPECT_EQ(bi_.SignInCount(), 1);

  // Four seconds after the failure the memory still holds, so the 401 is returned without
  // bothering the sign-in service.
  now += std::chrono::seconds(4);
  auto second = client->Do("GET", "/api/user/profile", "");
  EXPECT_TRUE(IsStatusCode(second.error(), 401));
  EXPECT_EQ(bi_.SignInCount(), 1) << "answered from memory";

  // Six seconds have now passed since the failed sign-in but just two since the last refusal. A
  // second attempt is made, so the five seconds run from the sign-in and are not extended by
  // requests answered from memory.
  now += std::chrono::seconds(2);
  auto third = client->Do("GET", "/api/user/profile", "");
  EXPECT_TRUE(IsStatusCode(third.error(), 401));
  EXPECT_EQ(bi_.SignInCount(), 2) << "after 5 s a new sign-in is tried";
}

TEST_F(ReloginTest, ProfilesThatCannotSignInKeepTheUnauthorizedError) {
  for (const char* method : {"token", "personal_token"}) {
    SCOPED_TRACE(method);
    auto client = MustNew(Profile("t", server_.BaseURL(), method, "unknown"));
    ASSERT_TRUE(client);
    auto r = client->Do("GET", "/api/user/profile", "");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsStatusCode(r.error(), 401));
  }
  EXPECT_EQ(bi_.SignInCount(), 0);
  // Two requests in total, one for each method, as the list is not cleared between the rounds.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 2u) << "never resent";
}

TEST_F(ReloginTest, ReadOnlyClientNeverSignsIn) {
  auto cfg = ConfigWith(PasswordProfile("stale"));
  // The profile has a working password, so the client's read-only nature is the one thing that
  // prevents a sign-in here.
  auto client = Client::NewReadOnly(cfg, "prod", NoEnv());
  ASSERT_TRUE(client.ok());
  auto r = (*client)->Do("GET", "/api/user/profile", "");
  EXPECT_TRUE(IsStatusCode(r.error(), 401));
  EXPECT_EQ(bi_.SignInCount(), 0);
  // Calling the step directly shows its own reason, which Do hides from its caller behind the 401.
  EXPECT_THAT(ClientInternal::tryRelogin(**client, "stale").Message(), HasSubstr("只读凭据客户端不会重新登录"));
}

TEST_F(ReloginTest, ExpiredTokenFailsBeforeSending) {
  struct Case {
    std::string method;
    std::string want;
  };
  // Each message names the command and the option that fit the method, so the user can act on it.
  // The profile name in it is the one the client was built with.
  std::vector<Case> cases = {
      {"password", "uIdToken 已过期，请重新执行 auth login --profile p 并重新提供用户名密码"},
      {"token", "uIdToken 已过期，请重新执行 auth login --profile p --token <token> 并提供新的 Token"},
      {"personal_token", "Personal Access Token 已过期，请重新执行 auth login --profile p --personal-token <token>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Profile leaves login id and password empty, so even the "password" method has nothing to
    // renew with and has to refuse.
    config::Profile p = Profile("p", server_.BaseURL(), c.method, "tok");
    p.ExpiresAt = 1000;  // long past
    auto client = MustNew(p);
    auto r = client->Do("GET", "/api/user/profile", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }
  config::Profile issuedLongAgo = Profile("p", server_.BaseURL(), "password", "tok");
  // No ExpiresAt is set here. A token issued 601 seconds ago counts as expired by its age alone.
  issuedLongAgo.IssuedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      601;
  auto r = MustNew(issuedLongAgo)->Do("GET", "/api/user/profile", "");
  EXPECT_EQ(r.error().Message(), "uIdToken 已过期，请重新执行 auth login --profile p 并重新提供用户名密码");
  // An empty token is told apart from an expired one and gets its own message, again before
  // anything is sent.
  auto missing = MustNew(Profile("p", server_.BaseURL(), "personal_token", ""))->Do("GET", "/x", "");
  EXPECT_EQ(missing.error().Message(),
            "Personal Access Token 不存在，请先执行 auth login --profile p --personal-token <token>");
  // Covers all the cases above: each was refused locally, so the server has seen nothing.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ReloginTest, LocallyExpiredTokenWithKeptPasswordIsRenewedOnceBeforeSending) {
  // The same age as in the test before, but this profile keeps login id and password, so an
  // ordinary client can renew the token instead of refusing.
  config::Profile aged = PasswordProfile("aged");
  aged.IssuedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      601;

  // Neither a read-only client nor the token self-check signs in: both
  // still refuse before sending.
  auto readOnly = Client::NewReadOnly(ConfigWith(aged), "prod", NoEnv());
  ASSERT_TRUE(readOnly.ok());
  EXPECT_EQ((*readOnly)->Do("GET", "/api/user/profile", "").error().Message(),
            "uIdToken 已过期，请重新执行 auth login --profile prod 并重新提供用户名密码");
  // This client would be able to sign in. The self-check holds back because its purpose is to
  // report on the stored token, not to replace it.
  EXPECT_EQ(MustNew(aged)->CheckUIDToken().Message(),
            "uIdToken 已过期，请重新执行 auth login --profile prod 并重新提供用户名密码");
  EXPECT_EQ(bi_.SignInCount(), 0);
  // Also sets the starting point for the second half, whose counts assume that no request or
  // sign-in has happened yet.
  EXPECT_EQ(server_.RequestCount(), 0u);

  auto client = MustNew(aged);
  ASSERT_TRUE(client);
  constexpr int kWorkers = 10;
  EXPECT_EQ(ParallelProfileReads(*client, kWorkers), kWorkers);
  EXPECT_EQ(bi_.SignInCount(), 1) << "the parallel requests share one sign-in";
  auto reqs = server_.RequestsTo("GET", "/api/user/profile");
  // Ten requests, not twenty as after a 401: the expiry is noticed locally, so the sign-in comes
  // first and no request is wasted on the old token.
  ASSERT_EQ(reqs.size(), static_cast<size_t>(kWorkers)) << "each request is sent once, with the new token";
  for (const auto& r : reqs) EXPECT_EQ(CookieToken(r), "token-1");
  EXPECT_EQ(client->Profile()->Token, "token-1");
  EXPECT_TRUE(ConfigFileExists()) << "the new token is saved";
}

// ---------------------------------------------------------------------------
// Rotation.

TEST_F(ReloginTest, RotationTakesTheHeaderBeforeTheCookie) {
  struct Case {
    fakebi::RenewalPlacement placement;
    std::string want;
  };
  // In the third row the reply carries two different tokens, and the header's one is expected. The
  // second row shows that the cookie is used when it stands alone.
  std::vector<Case> cases = {
      {fakebi::RenewalPlacement::Header, "renewed"},
      {fakebi::RenewalPlacement::Cookie, "renewed"},
      {fakebi::RenewalPlacement::Both, "renewed"},  // the cookie would say "renewed-cookie"
  };
  for (const Case& c : cases) {
    bi_.AddUIDToken("current", user_);
    // Each round starts with a new client that holds "current", so the token of the round before
    // cannot make the check pass.
    auto client = MustNew(PasswordProfile("current"));
    // Concerns the next reply, so it comes directly before the request that is to be renewed.
    bi_.RenewNext("renewed", c.placement);
    ASSERT_TRUE(client->Do("GET", "/api/user/profile", "").ok());
    EXPECT_EQ(client->Profile()->Token, c.want);
    // The next request travels with the renewed token.
    ASSERT_TRUE(client->Do("GET", "/api/user/profile", "").ok());
    EXPECT_EQ(CookieToken(server_.Requests().back()), c.want);
  }
}

TEST_F(ReloginTest, RotationKeepsNewerTokensAndSkipsEqualOnes) {
  auto client = MustNew(PasswordProfile("newer"));
  // The address lies on the profile's own origin. Otherwise the origin check would reject these
  // replies and the token comparison would not be tested.
  const std::string from = server_.BaseURL() + "/api/user/profile";
  http::Response resp;
  resp.statusCode = 200;
  resp.url = from;
  resp.headers.Set("X-Auth-Token", "rotated");
  // The last argument is the token that the request carried. It is "older" while the profile holds
  // "newer", so another request has renewed the token in the meantime and this reply is out of
  // date.
  ClientInternal::refreshTokenFromResponse(*client, resp, "older");
  EXPECT_EQ(client->Profile()->Token, "newer") << "a stale request never overwrites a newer token";

  http::Response same;
  same.statusCode = 200;
  same.url = from;
  same.headers.Set("X-Auth-Token", "newer");
  ClientInternal::refreshTokenFromResponse(*client, same, "newer");
  // The configuration was built in memory, so a file would be the trace of a save. Its absence
  // covers the stale reply above as well.
  EXPECT_FALSE(ConfigFileExists()) << "an unchanged token causes no save";

  http::Response unsafe;
  unsafe.statusCode = 200;
  unsafe.url = from;
  // Add keeps both Set-Cookie lines side by side. The first has an empty value and is passed over,
  // so a reply that clears the cookie does not erase the stored token.
  unsafe.headers.Add("Set-Cookie", "uIdToken=; Path=/");
  unsafe.headers.Add("Set-Cookie", "uIdToken=good; Path=/");
  ClientInternal::refreshTokenFromResponse(*client, unsafe, "newer");
  EXPECT_EQ(client->Profile()->Token, "good") << "the first non-empty uIdToken cookie";
  EXPECT_TRUE(ConfigFileExists());
}

// The client's configuration was loaded before another command saved a
// profile of its own: the renewed token still lands, beside that profile.
TEST_F(ReloginTest, RotationLandsBesideProfilesSavedMeanwhile) {
  config::Config first;
  first.SetProfile(PasswordProfile("current"));
  // An Error converts to true when something went wrong, so ASSERT_FALSE means that the save
  // succeeded.
  ASSERT_FALSE(first.Save());
  auto loaded = config::Load();
  ASSERT_TRUE(loaded.ok());
  // This copy knows just "prod". It stands for the configuration that a long-running command holds
  // while others write the file.
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));
  // Writes "staging" to the file behind the back of the copy above, as a second command would.
  auto other = config::Update([](config::Config& c) {
    c.SetProfile(Profile("staging", "https://staging.example", "token", "tok-s"));
    return support::Error();
  });
  ASSERT_TRUE(other.ok());

  auto client = Client::New(cfg, "prod", NoEnv());
  ASSERT_TRUE(client.ok());
  http::Response resp;
  resp.statusCode = 200;
  resp.url = server_.BaseURL() + "/api/user/profile";
  resp.headers.Set("X-Auth-Token", "rotated");
  ClientInternal::refreshTokenFromResponse(**client, resp, "current");

  // Reads the file again instead of looking at cfg, because the question is what ended up on disk.
  auto back = config::Load();
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->GetProfile("prod")->Token, "rotated");
  // Writing the client's old copy as a whole would have lost this profile, so the token has to be
  // merged into the file's current content.
  EXPECT_EQ(back->GetProfile("staging")->Token, "tok-s");
}

// Only a reply from the profile's own origin can renew its token.
TEST_F(ReloginTest, RotationIgnoresRepliesOfOtherOrigins) {
  auto client = MustNew(PasswordProfile("current"));
  std::ostringstream verbose;
  client->SetVerboseWriter(&verbose);
  for (const std::string& url : {std::string("http://127.0.0.1:1/api/x"), "https://" + server_.BaseURL().substr(7),
                                 std::string("http://localhost") + server_.BaseURL().substr(16) + "/x"}) {
    SCOPED_TRACE(url);
    http::Response resp;
    resp.statusCode = 200;
    resp.url = url;
    resp.headers.Set("X-Auth-Token", "foreign");
    // The request token matches the profile's, so the origin is the one reason left to reject the
    // reply.
    ClientInternal::refreshTokenFromResponse(*client, resp, "current");
    EXPECT_EQ(client->Profile()->Token, "current");
  }
  EXPECT_FALSE(ConfigFileExists());
  EXPECT_THAT(verbose.str(),
              HasSubstr("已忽略来自其他来源 http://127.0.0.1:1 的 token（环境地址为 " + server_.BaseURL() + "）\n"));
}

TEST_F(ReloginTest, NoRotationForOtherMethodsOrReadOnlyClients) {
  http::Response resp;
  resp.statusCode = 200;
  resp.url = server_.BaseURL() + "/api/user/profile";
  resp.headers.Set("X-Auth-Token", "rotated");
  auto pat = MustNew(Profile("p", server_.BaseURL(), "personal_token", "pat"));
  ClientInternal::refreshTokenFromResponse(*pat, resp, "");
  EXPECT_EQ(pat->Profile()->Token, "pat");
  auto ro = Client::NewReadOnly(ConfigWith(PasswordProfile("tok")), "prod", NoEnv());
  ASSERT_TRUE(ro.ok());
  // The carried token equals the stored one and the reply comes from the right origin, so a client
  // that is not read-only would take over "rotated".
  ClientInternal::refreshTokenFromResponse(**ro, resp, "tok");
  EXPECT_EQ((*ro)->Profile()->Token, "tok");
}

// ---------------------------------------------------------------------------
// The token self-check.

TEST_F(ReloginTest, CheckUIDTokenReadsThePersonalTokenIntrospection) {
  // The last argument says whether the introspection reports the token as usable. Both tokens are
  // known to the server, so an unknown token is not what is tested here.
  bi_.AddPersonalToken("pat-ok", user_, true);
  bi_.AddPersonalToken("pat-off", user_, false);
  EXPECT_FALSE(MustNew(Profile("p", server_.BaseURL(), "personal_token", "pat-ok"))->CheckUIDToken());

  support::Error off = MustNew(Profile("p", server_.BaseURL(), "personal_token", "pat-off"))->CheckUIDToken();
  ASSERT_TRUE(off);
  const APIError* api = support::As<APIError>(off);
  // As gives a null pointer when the error is of another type, so this has to be fatal before the
  // fields are read.
  ASSERT_NE(api, nullptr);
  // An unusable token is reported with status 401, so callers can handle it like a refused
  // request.
  EXPECT_EQ(api->StatusCode, 401);
  EXPECT_EQ(api->Status, "401 Unauthorized");
  EXPECT_EQ(api->Message, "Personal Access Token 自检结果为 unusable");

  struct Case {
    std::string body;
    std::string want;  // empty: usable
  };
  // The verdict may be called usable or active and may stand at the top level or inside "response"
  // or "data". It has to be a real boolean: the text "yes" is an error and is not read as true. A
  // missing verdict is an error too, so silence does not count as usable.
  std::vector<Case> cases = {
      {R"({"response":{"active":false}})", "Personal Access Token 自检结果为 unusable"},
      {R"({"data":{"usable":true}})", ""},
      {R"({"usable":"yes"})", "Personal Access Token 自检响应无效: usable 字段必须是布尔值"},
      {R"({"response":{}})", "Personal Access Token 自检响应无效: 缺少 usable 或 active 布尔字段"},
      {R"([1])", "Personal Access Token 自检响应无效: 不是合法 JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Replaces the fake server's own introspection, so the outcome depends on the row's body and
    // no longer on the registered token.
    server_.Route("GET", "/api/pat/introspect", fakebi::JSON(c.body));
    support::Error err = MustNew(Profile("p", server_.BaseURL(), "personal_token", "pat-ok"))->CheckUIDToken();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.want));
    }
  }
}

TEST_F(ReloginTest, CheckUIDTokenNeverSignsIn) {
  // The profile keeps a valid password, so Do would recover from the same 401 by signing in.
  auto client = MustNew(PasswordProfile("stale"));
  support::Error err = client->CheckUIDToken();
  EXPECT_TRUE(IsStatusCode(err, 401));
  EXPECT_EQ(bi_.SignInCount(), 0);
  // One request shows that the check does not repeat itself after the 401 either.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 1u);
}

// ---------------------------------------------------------------------------
// OIDC.

class OIDCTest : public ReloginTest {
 protected:
  std::shared_ptr<Client> OIDCClient() {
    auto c = MustNewOIDC(server_.BaseURL(), "bearer-old", [this] {
      // The callback counts on the fixture through this, so the clients it is given to must not
      // outlive the test.
      ++refreshes_;
      return std::string("bearer-new");
    });
    return c;
  }

  void SetUp() override {
    ReloginTest::SetUp();
    // "bearer-old" is left unregistered on purpose: every new client is refused once and has to
    // refresh.
    bi_.AddBearerToken("bearer-new", user_);
    // The fake service is given a write path of its own here, with the same rule as for reads: the
    // old token gets a 401, the new one succeeds.
    server_.Route("POST", "/api/write", [](const fakebi::Request& r) {
      if (r.Header("Authorization") != "Bearer bearer-new") return fakebi::ErrorBody(401, 401, "未登录");
      return fakebi::JSON(R"({"ok":true})");
    });
  }

  std::atomic<int> refreshes_{0};
};

TEST_F(OIDCTest, PostThroughDoRefreshesButIsNotResent) {
  auto client = OIDCClient();
  auto r = client->Do("POST", "/api/write", R"({"x":1})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "OIDC Token 已刷新；为避免重复执行非幂等请求，请重新运行该命令");
  // The refresh is done even though the call fails, so running the command again starts with a
  // valid token.
  EXPECT_EQ(refreshes_.load(), 1);
  EXPECT_EQ(server_.RequestsTo("POST", "/api/write").size(), 1u);
}

TEST_F(OIDCTest, ReplaySafePostAndGetAreResentOnce) {
  auto client = OIDCClient();
  // The same POST as in the test before, but here the caller declares that repeating it does no
  // harm, so the client resends it after the refresh.
  auto r = client->DoReplaySafeWithHeaders("POST", "/api/write", R"({"x":1})", {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  auto writes = server_.RequestsTo("POST", "/api/write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Header("Authorization"), "Bearer bearer-old");
  EXPECT_EQ(writes[1].Header("Authorization"), "Bearer bearer-new");

  // The first client already holds the new token and would need a single request. A second client,
  // with a store of its own, starts again from the old one.
  auto fresh = OIDCClient();
  ASSERT_TRUE(fresh->Do("GET", "/api/user/profile", "").ok());
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 2u);
}

TEST_F(OIDCTest, ReplayUnsafeGetIsNeverResent) {
  auto client = OIDCClient();
  // A plain GET is resent, as the test above shows. This call overrides that for a GET that
  // changes something, as the form service's single-row delete does.
  auto r = client->DoReplayUnsafe("GET", "/api/user/profile", "");
  EXPECT_EQ(r.error().Message(), "OIDC Token 已刷新；为避免重复执行非幂等请求，请重新运行该命令");
  EXPECT_EQ(server_.RequestsTo("GET", "/api/user/profile").size(), 1u);
}

TEST_F(OIDCTest, MultipartIsRefreshedButNeverResent) {
  auto client = OIDCClient();
  // The upload needs a real file on disk, and the fixture's private directory is a handy place for
  // it.
  std::string f = dir_.WriteFile("app.zip", "ZIP");
  auto r = client->DoMultipart("POST", "/api/write", {{"file", f}}, {});
  // Multipart has its own wording in the error. The single request below shows that the upload was
  // not repeated although the refresh succeeded.
  EXPECT_EQ(r.error().Message(), "OIDC Token 已刷新；为避免重复执行 multipart 写请求，请重新运行该命令");
  EXPECT_EQ(refreshes_.load(), 1);
  EXPECT_EQ(server_.RequestsTo("POST", "/api/write").size(), 1u);
}

}  // namespace
}  // namespace tessvar::apiclient::testing
