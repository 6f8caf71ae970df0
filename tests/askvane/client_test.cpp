// The chat client over real HTTP against the fake server on 127.0.0.1:
// envelopes, the bearer retry, token pick-up and the saves it causes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "askvane/client.h"
#include "config/config.h"
#include "fakebi/askvane.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::askvane {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Gives each test its own temporary config directory, in-memory keyring and fake server, so the
// saves a client causes stay inside the test. SetUp must run before any config::Load or Save,
// because it sets the directory and the keyring those calls work with.
class AskvaneClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TESSVAR_CONFIG_DIR", dir_.path());
    // The swap returns the backend that was in force. TearDown hands it back, since the default is
    // shared by the whole process and the next test would otherwise still use this test's keyring.
    previous_ = config::SetDefaultKeyring(keyring_);
  }
  void TearDown() override { config::SetDefaultKeyring(previous_); }

  // A client pinned to the fake's "/public-api".
  Client pinned(const std::string& token = "tok-1") {
    // The base URL already ends in the public prefix that path() puts before its endpoints, so a
    // route registered with path() is the one this client's requests reach.
    return Client::New(server_.BaseURL() + fakebi::kAskvanePublicPrefix, token);
  }
  std::string path(const std::string& endpoint) const { return std::string(fakebi::kAskvanePublicPrefix) + endpoint; }

  // Members are destroyed in reverse order, so env_ goes before dir_ and the directory object
  // outlives the guard of the variable that names it.
  testutil::TempDir dir_;
  testutil::EnvGuard env_;
  std::shared_ptr<keyring::MemoryKeyring> keyring_ = std::make_shared<keyring::MemoryKeyring>();
  std::shared_ptr<keyring::KeyringBackend> previous_;
  fakebi::Server server_;
  support::Context ctx_ = support::Context::Background();
};

TEST_F(AskvaneClientTest, EnvelopesOfTheQuery) {
  struct Case {
    const char* name;
    fakebi::Response answer;
    std::string error;  // empty: success
    // Zero means the failure is compared by message only. The empty 200, for example, has an error
    // text but is not checked for an apiError.
    int status = 0;
    int64_t code = 0;
  } cases[] = {
      {"2xx with code 500", fakebi::JSON(R"({"code":500,"message":"服务异常 ","data":null})"), "服务异常 ", 200, 500},
      {"non-JSON 500", fakebi::Text("<html>oops</html>", 500), "Askvane response is not valid JSON", 500, 0},
      {"code as text", fakebi::JSON(R"({"code":"0","data":{"answer":{"explain":"x"}}})"),
       "Askvane response is not valid JSON", 200, 0},
      {"a list", fakebi::JSON(R"([{"code":0}])"), "Askvane response is not valid JSON", 200, 0},
      {"empty 200", fakebi::Text(""), "Askvane response missing query content", 0, 0},
      {"empty 502", fakebi::Text("", 502), "Askvane request failed with status 502", 502, 0},
      {"blank message: the body", fakebi::JSON(R"({"code":0,"message":" "})", 400), R"({"code":0,"message":" "})", 400,
       0},
      {"code 399 is success", fakebi::JSON(R"({"code":399,"data":{"answer":{"explain":"好"}}})"), "", 0, 0},
      {"absent code is 0", fakebi::JSON(R"({"data":{"query_result":{"preview":[[1]]}}})"), "", 0, 0},
      {"mistyped data", fakebi::JSON(R"({"code":0,"data":{"answer":"好"}})"),
       "Askvane response data is invalid: answer must be an object", 0, 0},
      {"failure with its message", fakebi::JSON(R"({"data":{"final_status":" Failure","answer_context":{"msg":"m"}}})"),
       "Askvane query failed: m", 0, 0},
      {"failure from answer_status",
       fakebi::JSON(
           R"({"data":{"final_status":" ","answer_status":"FAILURE","answer_context":{"msg":"m","detail":"d"}}})"),
       "Askvane query failed: d", 0, 0},
      {"failure without text", fakebi::JSON(R"({"data":{"answer_status":"failure","answer":{"explain":"x"}}})"),
       "Askvane query failed: unknown failure", 0, 0},
  };
  for (const Case& c : cases) {
    // The route is registered anew for the same path in each round, so the latest registration has
    // to be the one that answers.
    server_.Route("POST", path("/chat/send-message-sync"), c.answer);
    // A new client for each case keeps anything taken from one answer out of the next.
    Client client = pinned();
    auto got = client.Query(ctx_, "th-1", "问题", "", "");
    if (c.error.empty()) {
      EXPECT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      continue;
    }
    // Fatal on purpose: the lines below read got.error(), which has no meaning for a successful
    // result.
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
    if (c.status != 0) {
      const apiError* e = support::As<apiError>(got.error());
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->Status, c.status) << c.name;
      EXPECT_EQ(e->Code, c.code) << c.name;
      // The payload is the body as received, byte for byte, even when it is not JSON. The
      // blank-message case depends on it: its message is only a space, so the error text falls
      // back to the whole body.
      EXPECT_EQ(e->Payload, c.answer.body) << c.name;
    }
  }
}

TEST_F(AskvaneClientTest, QueryAndInsightBodies) {
  // Answers the chat and theme endpoints on server_ and lets the test look up the requests made to
  // each of them.
  fakebi::AskvaneService service(server_);
  Client client = pinned();
  // The blanks around the question must survive, as the body compared below shows. The empty last
  // argument must leave no key in that body.
  auto answer = client.Query(ctx_, "th-1", " 问题 ", "s-1", "");
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  EXPECT_EQ(answer->Answer.Explain, "最近30天营业收入按城市汇总如下。");
  ASSERT_EQ(answer->QueryResult.Columns.size(), 2u);
  EXPECT_EQ(answer->QueryResult.RowLimit, 100);

  // The third and fifth fields are empty and must be left out of the body rather than sent as
  // empty strings. The last one travels nested, as config.agent_mode.
  InsightRequest req{"th-1", "为什么", "", "ctx", "", "deep"};
  // One call makes two sorts of request: a POST that starts the run, then a GET for its answer.
  // The fake reports success at the first GET, which is why exactly one poll is expected.
  auto poll = client.Insight(ctx_, req, std::chrono::milliseconds(5000), std::chrono::milliseconds(10));
  ASSERT_TRUE(poll.ok()) << poll.error().Message();
  EXPECT_EQ(poll->Status, "success");

  auto sync = service.RequestsTo("/chat/send-message-sync");
  // This endpoint is a prefix of the synchronous one, so finding exactly one request for each
  // shows that the lookup does not match by prefix.
  auto start = service.RequestsTo("/chat/send-message");
  auto polls = service.RequestsTo("/chat/get-agent-answer");
  ASSERT_EQ(sync.size(), 1u);
  ASSERT_EQ(start.size(), 1u);
  ASSERT_EQ(polls.size(), 1u);
  // Bodies are compared as text, so the order of the keys counts too: they come out sorted by
  // name.
  EXPECT_EQ(sync[0].body, R"({"attachments":[],"message":" 问题 ","session_id":"s-1","theme_id":"th-1"})");
  EXPECT_EQ(start[0].body,
            R"({"attachments":[],"config":{"agent_mode":"deep"},"external_context":"ctx","is_insight":1,)"
            R"("message":"为什么","theme_id":"th-1"})");
  // The test does not set msg-1 anywhere; it has to come from the fake's answer to the start
  // request. The query keys are sorted like those of the body.
  EXPECT_EQ(polls[0].query, "message_id=msg-1&theme_id=th-1");
  EXPECT_EQ(polls[0].body, "");
}

TEST_F(AskvaneClientTest, BearerRetryRefreshesOnceAndResendsOnlySafeCalls) {
  // The arguments of one call to the token provider, recorded to check when a refresh is forced
  // and which token is reported as rejected.
  struct ProviderCall {
    bool force;
    std::string stale;
  };
  // An expired token can show in three ways: as the HTTP status, as a code inside a 200, or as
  // code 5001 together with a message about expiry.
  struct Case {
    const char* name;
    fakebi::Response rejection;
  } rejections[] = {
      {"status 401", fakebi::JSON(R"({"code":0,"message":"no"})", 401)},
      {"code 401", fakebi::JSON(R"({"code":401,"message":"no"})")},
      {"code 5001 expired", fakebi::JSON(R"({"code":5001,"message":"Token is expired"})")},
  };
  for (const Case& c : rejections) {
    // The exact counts below are per rejection, so requests recorded in the previous round must
    // not be added to them.
    server_.ClearRoutes();
    server_.ClearRequests();
    fakebi::AskvaneFixtureOptions opts;
    fakebi::Response rejection = c.rejection;
    // An empty optional lets the request through to the fixture's usual answer. Only "Bearer
    // fresh" gets that far, so every call that starts with the stale token is rejected once. The
    // rejection is captured by value, which keeps the handler independent of the loop variable.
    opts.authorize = [rejection](const fakebi::Request& r) -> std::optional<fakebi::Response> {
      if (r.Header("Authorization") == "Bearer fresh") return std::nullopt;
      return rejection;
    };
    fakebi::AskvaneService service(server_, opts);

    std::vector<ProviderCall> calls;
    Client client = pinned("");
    // An unforced call keeps giving "stale", even after a refresh, so the question further down
    // runs into the rejection as well. The lambda refers to calls, which is declared before the
    // client and therefore outlives it.
    client.SetBearerTokenProvider([&calls](const support::Context&, bool force, const std::string& stale) {
      calls.push_back({force, stale});
      return support::Result<std::string>(force ? "fresh" : "stale");
    });

    // The theme list may be sent again: one refresh, one resend.
    auto themes = client.ListThemes(ctx_, std::nullopt);
    ASSERT_TRUE(themes.ok()) << c.name << ": " << themes.error().Message();
    // The first call fetches a token without force, and the rejected request leads to the second,
    // which forces a refresh and names the token that failed.
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_FALSE(calls[0].force);
    EXPECT_TRUE(calls[1].force);
    EXPECT_EQ(calls[1].stale, "stale");
    auto lists = service.RequestsTo("/theme/list-theme");
    ASSERT_EQ(lists.size(), 2u) << c.name;
    EXPECT_EQ(lists[0].Header("Authorization"), "Bearer stale");
    EXPECT_EQ(lists[1].Header("Authorization"), "Bearer fresh");
    // With a bearer token in use, the resent request must not carry the cookie of the other login
    // mode.
    EXPECT_FALSE(lists[1].HasHeader("Cookie")) << c.name;

    // A question is not: the refresh happens, the POST goes out once.
    calls.clear();
    // The provider is asked twice, unforced and then forced, but the client stops there. The
    // server may already have acted on the POST, so the error asks the user to run the command
    // again.
    auto answer = client.Query(ctx_, "th-1", "问题", "", "");
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error().Message(), "OIDC Token 已刷新；为避免重复执行 Askvane 请求，请重新运行该命令");
    EXPECT_EQ(service.RequestsTo("/chat/send-message-sync").size(), 1u) << c.name;
    EXPECT_EQ(calls.size(), 2u) << c.name;
  }
}

TEST_F(AskvaneClientTest, BearerProviderErrorsPassUnchanged) {
  fakebi::AskvaneService service(server_);
  Client client = pinned("");
  client.SetBearerTokenProvider([](const support::Context&, bool, const std::string&) {
    return support::Result<std::string>(support::NewError("当前 profile 不是 OIDC 认证"));
  });
  auto themes = client.ListThemes(ctx_, std::nullopt);
  ASSERT_FALSE(themes.ok());
  EXPECT_EQ(themes.error().Message(), "当前 profile 不是 OIDC 认证");
  // The provider is asked before anything is sent, so its failure ends the call with no request at
  // all.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

// Token pick-up from successful answers, in cookie mode.
class TokenPickUp : public AskvaneClientTest {
 protected:
  void SetUp() override {
    // The base goes first: it sets the config directory and the keyring that writeProfiles then
    // loads from and saves to.
    AskvaneClientTest::SetUp();
    writeProfiles();
  }

  // Two stored profiles: "prod" (tok-1) and "other" (tok-other).
  void writeProfiles() {
    auto cfg = config::Load();
    ASSERT_TRUE(cfg.ok());
    // Start from an empty list, so that repeated calls within a test bring back exactly the same
    // two profiles with their first tokens.
    cfg->Profiles.clear();
    config::Profile p;
    p.Name = "prod";
    p.BaseURL = server_.BaseURL();
    p.AuthMethod = "password";
    p.Token = "tok-1";
    cfg->SetProfile(p);
    config::Profile other = p;
    other.Name = "other";
    other.Token = "tok-other";
    cfg->SetProfile(other);
    // Save returns an error that converts to true on failure, hence the FALSE for a save that
    // worked.
    ASSERT_FALSE(cfg->Save());
  }

  // A client of the stored "prod" profile, its configuration attached.
  Client stored() {
    auto cfg = config::Load();
    EXPECT_TRUE(cfg.ok());
    // The test and the client share this object, so a token the client picks up can be seen
    // through cfg_ and profile_ without loading again.
    cfg_ = std::make_shared<config::Config>(std::move(*cfg));
    profile_ = cfg_->GetProfile("prod");
    Client c = pinned(profile_->Token);
    c.SetConfig(cfg_);
    c.SetProfile(profile_);
    return c;
  }
  std::string storedToken(const std::string& name) {
    // Loads afresh, so the result is what was saved and not what the client holds in memory. An
    // unknown profile gives an empty string.
    auto cfg = config::Load();
    EXPECT_TRUE(cfg.ok());
    return cfg->GetProfile(name) ? cfg->GetProfile(name)->Token : "";
  }

  std::shared_ptr<config::Config> cfg_;
  config::ProfilePtr profile_;
};

TEST_F(TokenPickUp, WhereARenewedTokenIsTakenFrom) {
  // Builds a valid empty theme list with the given headers and extra body fields, so that
  // ListThemes succeeds whatever the token part looks like.
  auto themesWith = [](std::vector<std::pair<std::string, std::string>> headers, json extra) {
    json body = {{"code", 0}, {"data", {{"themes", json::array()}}}};
    // The second argument merges nested objects instead of replacing them, so an extra "data"
    // object adds its keys to the existing one.
    body.update(extra, true);
    fakebi::Response r = fakebi::JSON(body.dump());
    r.headers = std::move(headers);
    return r;
  };
  // The cookie wins over the header, and values are trimmed. A value with a blank or semicolon
  // inside is passed over: the cookie "a b" gives way to the header's new-h. In the body the top
  // level, data and response are searched, but nothing deeper, so "leak" leaves tok-1 in place.
  struct Case {
    const char* name;
    fakebi::Response answer;
    std::string want;  // the token afterwards
  } cases[] = {
      {"Set-Cookie", themesWith({{"Set-Cookie", "uIdToken= new-c ; Path=/"}}, json::object()), "new-c"},
      {"the cookie before the header",
       themesWith({{"X-Auth-Token", "new-h"}, {"Set-Cookie", "uIdToken=new-c"}}, json::object()), "new-c"},
      {"X-Auth-Token", themesWith({{"X-Auth-Token", " new-h "}}, json::object()), "new-h"},
      {"a cookie with a blank, then the header",
       themesWith({{"Set-Cookie", "uIdToken=\"a b\""}, {"X-Auth-Token", "new-h"}}, json::object()), "new-h"},
      {"body top level", themesWith({}, {{"authToken", "new-b"}}), "new-b"},
      {"body token with a blank", themesWith({}, {{"uIdToken", "new b"}}), "tok-1"},
      {"body token with a semicolon", themesWith({}, {{"uIdToken", "new;b=1"}}), "tok-1"},
      {"inside data", themesWith({}, {{"data", {{"themes", json::array()}, {"uIdToken", "new-d"}}}}), "new-d"},
      {"inside response", themesWith({}, {{"response", {{"authToken", "new-r"}}}}), "new-r"},
      {"deeper inside data",
       themesWith({}, {{"data", {{"themes", json::array()}, {"query_result", {{"uIdToken", "leak"}}}}}}), "tok-1"},
      {"not a string", themesWith({}, {{"uIdToken", 42}}), "tok-1"},
  };
  for (const Case& c : cases) {
    // The previous case may have saved a new token, so "prod" is put back to tok-1 first. A failed
    // ASSERT in a helper returns from the helper alone; the macro makes it end this test too.
    ASSERT_NO_FATAL_FAILURE(writeProfiles());
    server_.Route("POST", path("/theme/list-theme"), c.answer);
    Client client = stored();
    auto themes = client.ListThemes(ctx_, std::nullopt);
    ASSERT_TRUE(themes.ok()) << c.name << ": " << themes.error().Message();
    // A renewed token has to arrive in three places: the client itself, the profile it shares with
    // the test, and the saved configuration.
    EXPECT_EQ(client.UIDToken(), c.want) << c.name;
    EXPECT_EQ(profile_->Token, c.want) << c.name;
    EXPECT_EQ(storedToken("prod"), c.want) << c.name;
    EXPECT_EQ(storedToken("other"), "tok-other") << c.name;
  }
}

TEST_F(TokenPickUp, SameTokenSavesNothingAndOtherProfilesSurvive) {
  server_.Route("POST", path("/theme/list-theme"), [](const fakebi::Request&) {
    fakebi::Response r = fakebi::JSON(R"({"code":0,"data":{"themes":[]}})");
    r.headers.emplace_back("Set-Cookie", "uIdToken=tok-1");
    return r;
  });
  Client client = stored();
  // Read after stored() and before the call. A needless save could show in the file or in the
  // keyring, so both are compared.
  std::string before = testutil::ReadFile(dir_.Join("config.json"));
  auto secretsBefore = keyring_->Entries();
  ASSERT_TRUE(client.ListThemes(ctx_, std::nullopt).ok());
  EXPECT_EQ(testutil::ReadFile(dir_.Join("config.json")), before);
  EXPECT_EQ(keyring_->Entries(), secretsBefore);

  // Another process adds a profile meanwhile; the pick-up keeps it.
  auto other = config::Load();
  ASSERT_TRUE(other.ok());
  config::Profile added;
  added.Name = "added";
  added.BaseURL = "https://added.example";
  added.AuthMethod = "token";
  added.Token = "tok-added";
  // This is a separately loaded configuration, so the client's own copy knows nothing of "added".
  // Writing that older copy back as it stands would drop the profile.
  other->SetProfile(added);
  ASSERT_FALSE(other->Save());
  server_.Route("POST", path("/theme/list-theme"), [](const fakebi::Request&) {
    fakebi::Response r = fakebi::JSON(R"({"code":0,"data":{"themes":[]}})");
    r.headers.emplace_back("X-Auth-Token", "tok-2");
    return r;
  });
  ASSERT_TRUE(client.ListThemes(ctx_, std::nullopt).ok());
  EXPECT_EQ(storedToken("prod"), "tok-2");
  EXPECT_EQ(storedToken("added"), "tok-added");
  // The run's configuration follows the file, so a later save succeeds.
  EXPECT_FALSE(cfg_->Save());
  // cfg_ was loaded before "added" existed. That the profile survives this save shows that the
  // pick-up brought cfg_ up to date with the file.
  EXPECT_EQ(storedToken("added"), "tok-added");
}

TEST_F(TokenPickUp, NeverFromAnotherOrigin) {
  // A second server listens on another port of the same host, which is enough to make it a
  // different origin.
  fakebi::Server elsewhere;
  elsewhere.Route("GET", "/poll", [](const fakebi::Request&) {
    fakebi::Response r = fakebi::JSON(R"({"code":0,"data":{"status":"success"}})");
    r.headers.emplace_back("Set-Cookie", "uIdToken=from-elsewhere");
    r.headers.emplace_back("X-Auth-Token", "from-elsewhere");
    return r;
  });
  std::string target = elsewhere.BaseURL() + "/poll";
  server_.Route("GET", path("/chat/get-agent-answer"), [target](const fakebi::Request&) {
    fakebi::Response r = fakebi::Text("", 302);
    r.headers.emplace_back("Location", target);
    return r;
  });
  Client client = stored();
  auto poll = client.GetAgentAnswer(ctx_, "th-1", "m-1");
  ASSERT_TRUE(poll.ok()) << poll.error().Message();
  // The first server sends only a redirect, so this status proves that the client followed it and
  // read the other server's answer.
  EXPECT_EQ(poll->Status, "success");
  EXPECT_EQ(client.UIDToken(), "tok-1");
  EXPECT_EQ(storedToken("prod"), "tok-1");
  ASSERT_EQ(elsewhere.RequestCount(), 1u);
  // The rule works in both directions: no token is taken from the other origin, and the cookie is
  // not forwarded to it.
  EXPECT_FALSE(elsewhere.Requests()[0].HasHeader("Cookie"));
}

}  // namespace
}  // namespace tessvar::askvane
