/*
 * Checks usage reporting inside the test process, from reading settings and identities, through
 * building and sending the request, to the session state kept in the configuration file. Pure
 * helpers get their environment from envOf() and their event from sampleEvent(), so expected
 * strings can be exact. The clock and the send function are replaced through SetNowFunc and
 * SetSendFunc, which are shared by the whole process and must be reset with nullptr after use. The
 * session tests load a configuration, pass it to ensureUsageStatsState and load again to see what
 * reached the disk.
 */
#include "usagestats/usagestats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/config.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::usagestats {
namespace {

// Turns a map into a lookup function that owns its own copy, so it can outlive the argument. A
// missing name gives nullopt while a name set to "" gives an empty string, which keeps "unset" and
// "empty" apart for the code under test.
credentials::LookupEnvFunc envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The exact client ID and request body expected further down are derived from these values, so
// changing one means updating those strings. UserName and TrialAccount stay unset so that tests
// can check the body without the optional parameters.
Event sampleEvent() {
  Event ev;
  ev.ServiceDomain = "example.com";
  ev.AppVersion = "1.0.61";
  ev.Command = "card preview";
  ev.AnonymousID = "0123456789abcdef0123456789abcdef";
  ev.SessionID = 1700000000;
  return ev;
}

// After trimming and lowercasing, the values shown to switch reporting off are 0, no, off and
// false. Unset, empty and unrecognized values leave it on, and that includes "disabled".
TEST(UsageSwitch, OffValuesAreTrimmedAndCaseInsensitive) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  } cases[] = {
      {std::nullopt, true}, {"", true},         {"1", true},       {"yes", true}, {"on", true},
      {"true", true},       {"disabled", true}, {"0", false},      {"no", false}, {"off", false},
      {"  OFF  ", false},   {"False", false},   {"\tNo\n", false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    // A case without a value adds no entry, which is how the unset variable is tested apart from
    // the empty one.
    if (c.value) vars[kEnvSwitch] = *c.value;
    EXPECT_EQ(EffectiveEnabled(nullptr, envOf(vars)), c.enabled) << (c.value ? *c.value : "<unset>");
  }
}

// A bare host works as well as a full URL; user info, port, path and IPv6 brackets are dropped and
// letters are lowercased. Input that is blank or malformed, such as a port that is not a number or
// a host with a space, gives an empty string instead of a partial host.
TEST(UsageHostname, ReadsTheHostOfAnyURLForm) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://BI.Example.COM:8443/path", "bi.example.com"},
      {"bi.example.com", "bi.example.com"},
      {"  bi.example.com:9000/x  ", "bi.example.com"},
      {"http://user:pw@Host.example/", "host.example"},
      {"http://[::1]:8080/", "::1"},
      {"", ""},
      {"   ", ""},
      {"https://", ""},
      {"https://host:port/", ""},
      {"https://bad host/", ""},
      {"http://127.0.0.1:5/a?b#c", "127.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostname(c.in), c.want) << c.in;
}

// The limit counts characters, not bytes. The character used here takes three bytes in UTF-8, so
// 100 of them are 300 bytes, and a cut at 100 bytes would keep only 33 and split the next one.
TEST(UsageUserName, TrimsAndCutsToOneHundredCharacters) {
  std::string longName;
  for (int i = 0; i < 150; ++i) longName += "名";
  std::string first100;
  for (int i = 0; i < 100; ++i) first100 += "名";
  EXPECT_EQ(NormalizeUserName(longName), first100);
  EXPECT_EQ(NormalizeUserName("  Alice  "), "Alice");
  EXPECT_EQ(NormalizeUserName("   "), "");
  // The cut can leave a blank at the end, which goes too.
  std::string spaced = std::string(99, 'a') + " b";
  // The input is 99 letters, a blank and "b", 101 characters in all. Cutting to 100 leaves the
  // blank last, so trimming has to happen after the cut as well and the result is 99 letters.
  EXPECT_EQ(NormalizeUserName(spaced), std::string(99, 'a'));
}

// Starts from a profile that meets every condition and then breaks one condition at a time, so
// each empty result has a single cause. Blanks and capitals in the configured host, the domain and
// the service domain are there to show that they do not matter.
TEST(UsageTrialAccount, OnlyTheHostedServiceGetsAMask) {
  auto env = envOf({{kEnvHostedHost, " Trial.Example.com "}});
  config::Profile workshop;
  workshop.BaseURL = "https://trial.example.com";
  workshop.AuthMethod = "password";
  workshop.Domain = " Workshop-12 ";
  workshop.LoginID = "13812345678";

  EXPECT_EQ(TrialAccountMaskedFromProfile(&workshop, "trial.example.com", env), "138****5678");
  EXPECT_EQ(TrialAccountMaskedFromProfile(&workshop, " TRIAL.example.com ", env), "138****5678");
  EXPECT_EQ(TrialAccountMaskedFromProfile(nullptr, "trial.example.com", env), "");
  EXPECT_EQ(TrialAccountMaskedFromProfile(&workshop, "other.example.com", env), "");
  // No hosted service configured: nothing is masked.
  EXPECT_EQ(TrialAccountMaskedFromProfile(&workshop, "trial.example.com", envOf({})), "");

  config::Profile p = workshop;
  // Still 11 characters long, so it is the letter at the end and not the length that rules it out.
  p.LoginID = "1381234567a";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&p, "trial.example.com", env), "");
  p = workshop;
  p.Domain = "acme";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&p, "trial.example.com", env), "");
  p = workshop;
  // Matching the service domain argument is not enough; the profile's own base URL must also point
  // at the hosted service.
  p.BaseURL = "https://other.example.com";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&p, "trial.example.com", env), "");

  // For a personal token the mask comes from the stored field, which is trimmed and checked for
  // form. The copied LoginID is still a valid number, so the empty results below show that it is
  // not used as a fallback.
  config::Profile pat = workshop;
  pat.AuthMethod = "personal_token";
  pat.UsageStatsTrialAccountMasked = " 139****0000 ";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&pat, "trial.example.com", env), "139****0000");
  pat.UsageStatsTrialAccountMasked = "139***00000";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&pat, "trial.example.com", env), "");
  pat.UsageStatsTrialAccountMasked = "";
  EXPECT_EQ(TrialAccountMaskedFromProfile(&pat, "trial.example.com", env), "");
}

// A valid mask is 11 characters: three digits, four stars, four digits. Numbers with 10 or 12
// digits are refused, not cut or padded.
TEST(UsageTrialAccount, MaskChecks) {
  EXPECT_EQ(maskMainlandMobile(" 13800001111 "), "138****1111");
  EXPECT_EQ(maskMainlandMobile("1380000111"), "");
  EXPECT_EQ(maskMainlandMobile("138000011112"), "");
  // The first three digits are full-width characters, which look like digits but are not ASCII;
  // they must not pass the digit check.
  EXPECT_EQ(maskMainlandMobile("１３８00001111"), "");
  EXPECT_TRUE(isMaskedMainlandMobile("138****1111"));
  EXPECT_FALSE(isMaskedMainlandMobile("138***11111"));
  EXPECT_FALSE(isMaskedMainlandMobile("13a****1111"));
  EXPECT_FALSE(isMaskedMainlandMobile("138****111"));
}

TEST(UsageEnvironment, ServiceDomainOfEnvironmentCredentials) {
  auto oauth2 = envOf({{"TESSVAR_OAUTH2_BASE_URL", "https://OAuth.Example:8080/"},
                       {"TESSVAR_OAUTH2_ACCESS_TOKEN", "tok"},
                       {"TESSVAR_OAUTH2_UID", "u1"}});
  EXPECT_TRUE(externalAuthActive(oauth2));
  EXPECT_EQ(environmentServiceDomain(oauth2), "oauth.example");

  auto oidc = envOf({{"TESSVAR_OIDC_BASE_URL", "https://oidc.example"}, {"TESSVAR_OIDC_ACCESS_TOKEN", "t"}});
  EXPECT_TRUE(externalAuthActive(oidc));
  EXPECT_EQ(environmentServiceDomain(oidc), "oidc.example");

  auto both = envOf({{"TESSVAR_OAUTH2_BASE_URL", "https://a.example"},
                     {"TESSVAR_OAUTH2_ACCESS_TOKEN", "tok"},
                     {"TESSVAR_OAUTH2_UID", "u1"},
                     {"TESSVAR_OIDC_BASE_URL", "https://b.example"},
                     {"TESSVAR_OIDC_ACCESS_TOKEN", "t"}});
  EXPECT_TRUE(externalAuthActive(both));
  // Both sets are complete, so external credentials count as active, yet neither URL is preferred
  // and the domain is empty.
  EXPECT_EQ(environmentServiceDomain(both), "");

  EXPECT_FALSE(externalAuthActive(envOf({})));
  // A variable holding only blanks counts as not set.
  EXPECT_FALSE(externalAuthActive(envOf({{"TESSVAR_OIDC_BASE_URL", "   "}})));
}

TEST(UsageIdentity, ClientIDAndRandomID) {
  // SHA-256 of "example.com:0123456789abcdef0123456789abcdef", first half.
  EXPECT_EQ(clientID("example.com", "0123456789abcdef0123456789abcdef"), "281ec25e1a411defadd08142e6e92421");
  // The domain is part of the hash, so the same installation has a different client ID for each
  // service.
  EXPECT_NE(clientID("other.example", "0123456789abcdef0123456789abcdef"),
            clientID("example.com", "0123456789abcdef0123456789abcdef"));
  auto a = randomID();
  auto b = randomID();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // 32 hexadecimal digits hold 128 bits, which is why two calls can be expected to differ.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(UsageIdentity, CommandPathDropsTheProgramName) {
  cli::Command root("tessvar");
  // The parent takes ownership of each command and returns a plain pointer, so `card` and
  // `preview` are valid only while `root` lives.
  cli::Command* card = root.AddCommand(std::make_unique<cli::Command>("card"));
  cli::Command* preview = card->AddCommand(std::make_unique<cli::Command>("preview <cd_id>"));
  // The argument placeholder in "preview <cd_id>" is dropped along with the program name. The root
  // keeps its own name, since otherwise nothing would be left.
  EXPECT_EQ(commandPath(*preview), "card preview");
  EXPECT_EQ(commandPath(*card), "card");
  EXPECT_EQ(commandPath(root), "tessvar");
}

TEST(UsageRequest, ExactURLAndBody) {
  Event ev = sampleEvent();
  auto req = buildGARequest("http://127.0.0.1:9/mp/collect?z=1&a=b%20c#frag", "G-ABCDEFGHIJ", "s3cr+t", ev);
  ASSERT_TRUE(req.has_value());
  // The endpoint's own query is kept and merged with the two settings, then written in key order:
  // a, api_secret, measurement_id, z. The escaped blank in "b%20c" comes out as "+", so a real
  // plus in the secret must become %2B. The fragment is dropped.
  EXPECT_EQ(req->url, "http://127.0.0.1:9/mp/collect?a=b+c&api_secret=s3cr%2Bt&measurement_id=G-ABCDEFGHIJ&z=1");
  // The comparison is on raw text, so it also fixes the alphabetical key order, the numeric
  // session ID and the absence of the two optional parameters.
  EXPECT_EQ(req->body,
            R"({"client_id":"281ec25e1a411defadd08142e6e92421","events":[{"name":"tessvar_command","params":)"
            R"({"app_version":"1.0.61","command":"card preview","engagement_time_msec":1,)"
            R"("service_domain":"example.com","session_id":1700000000}}]})");

  ev.TrialAccount = " 138****5678 ";
  ev.UserName = "  Alice <a&b>  ";
  req = buildGARequest("https://collect.example/mp", "G-ABCDEFGHIJ", "sec", ev);
  ASSERT_TRUE(req.has_value());
  EXPECT_EQ(req->url, "https://collect.example/mp?api_secret=sec&measurement_id=G-ABCDEFGHIJ");
  auto body = support::ParseJson(req->body);
  ASSERT_TRUE(body.ok());
  const support::Json& params = (*body)["events"][0]["params"];
  EXPECT_EQ(params["trial_account_masked"], "138****5678");
  EXPECT_EQ(params["user_name"], "Alice <a&b>");
  // The parsed value above is the same whether or not these characters are escaped, so the
  // escaping of <, & and > can only be seen in the raw body.
  EXPECT_NE(req->body.find(R"("user_name":"Alice \u003ca\u0026b\u003e")"), std::string::npos) << req->body;
}

// A session ID of 0 counts as missing, and the current time, here the injected 1234, takes its
// place in the body.
TEST(UsageRequest, SessionIDFallsBackToTheClock) {
  SetNowFunc([] { return int64_t{1234}; });
  Event ev = sampleEvent();
  ev.SessionID = 0;
  EXPECT_EQ(sessionID(ev), 1234);
  auto req = buildGARequest("http://127.0.0.1:9/c", "G-ABCDEFGHIJ", "s", ev);
  ASSERT_TRUE(req.has_value());
  EXPECT_NE(req->body.find(R"("session_id":1234)"), std::string::npos);
  SetNowFunc(nullptr);
}

TEST(UsageRequest, NothingIsBuiltWithoutEverySetting) {
  Event ev = sampleEvent();
  Event noCommand = ev;
  noCommand.Command.clear();
  struct Case {
    std::string endpoint, mid, secret;
    const Event* event;
  } cases[] = {
      {"", "G-ABCDEFGHIJ", "s", &ev},
      {"http://127.0.0.1:9/c", "", "s", &ev},
      {"http://127.0.0.1:9/c", "G-ABCDEFGHIJ", "", &ev},
      {"http://127.0.0.1:9/c", "G-ABCDEFGHIJ", "s", &noCommand},
      {"/relative/only", "G-ABCDEFGHIJ", "s", &ev},
      {"not a url", "G-ABCDEFGHIJ", "s", &ev},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(buildGARequest(c.endpoint, c.mid, c.secret, *c.event).has_value()) << c.endpoint;
    // Having nothing to send is not a failure: the returned error is empty although no request was
    // built.
    EXPECT_FALSE(sendToGA(c.endpoint, c.mid, c.secret, *c.event)) << c.endpoint;
  }
}

TEST(UsageSend, PostsToACollector) {
  fakebi::Server collector;
  collector.Route("POST", "/mp/collect", fakebi::Text(std::string(5000, 'x'), 204));
  Event ev = sampleEvent();
  ev.UserName = "Bob";
  support::Error err = sendToGA(collector.BaseURL() + "/mp/collect", "G-ABCDEFGHIJ", "topsecret", ev);
  EXPECT_FALSE(err) << err.Message();
  auto reqs = collector.RequestsTo("POST", "/mp/collect");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].query, "api_secret=topsecret&measurement_id=G-ABCDEFGHIJ");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  // The body does not depend on the endpoint, so any valid URL serves to build the expected one.
  EXPECT_EQ(reqs[0].body, buildGARequest("http://x/mp/collect", "G-ABCDEFGHIJ", "topsecret", ev)->body);
}

TEST(UsageSend, ErrorsNeverNameTheSecret) {
  // A port that nothing listens on: the connection is refused.
  int port;
  {
    fakebi::Server s;
    port = s.Port();
  }
  support::Error err =
      sendToGA("http://127.0.0.1:" + std::to_string(port) + "/c", "G-ABCDEFGHIJ", "topsecret+1", sampleEvent());
  ASSERT_TRUE(err);
  // Only the part before the plus sign is searched for. It would be found whether the message held
  // the secret as written or with the plus encoded as %2B.
  EXPECT_EQ(err.Message().find("topsecret"), std::string::npos) << err.Message();
}

// Supplies the three settings that sendBestEffort reads from the environment. Each test installs
// its own send function, so the endpoint's address is only a value to pass along.
class SendBestEffortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set(kEnvEndpoint, "http://127.0.0.1:9/c");
    env_.Set(kEnvMeasurementID, "G-ABCDEFGHIJ");
    env_.Set(kEnvAPISecret, "s");
  }
  void TearDown() override {
    // Waiting comes before the reset, so a send that is still running finishes with the function
    // its test installed and does not carry over into the next test.
    EXPECT_TRUE(WaitForSends(std::chrono::seconds(10)));
    SetSendFunc(nullptr);
  }
  testutil::EnvGuard env_;
};

// The fake send blocks until `release` is set, so the call can only return by giving up its wait.
// The lower bound shows that it did wait, and the wide upper bound leaves room for a slow machine.
TEST_F(SendBestEffortTest, WaitsAtMostHalfASecond) {
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  SetSendFunc([&](const std::string&, const std::string&, const std::string&, const Event&) -> support::Error {
    ++calls;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return {};
  });
  auto start = std::chrono::steady_clock::now();
  sendBestEffort(sampleEvent());
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  // Giving up the wait does not cancel the send, which goes on in the background.
  EXPECT_TRUE(SendInFlight());
  EXPECT_EQ(calls, 1);
  release = true;
  // The sender reads this test's locals: let it finish before they go.
  EXPECT_TRUE(WaitForSends(std::chrono::seconds(10)));
}

TEST_F(SendBestEffortTest, ReturnsAsSoonAsTheSendEnds) {
  Event got;
  SetSendFunc([&](const std::string& endpoint, const std::string& mid, const std::string& secret,
                  const Event& ev) -> support::Error {
    EXPECT_EQ(endpoint, "http://127.0.0.1:9/c");
    EXPECT_EQ(mid, "G-ABCDEFGHIJ");
    EXPECT_EQ(secret, "s");
    // `got` is a plain variable written by the send function. Reading it below relies on
    // sendBestEffort having returned because the send was finished.
    got = ev;
    return support::NewError("ignored");
  });
  auto start = std::chrono::steady_clock::now();
  sendBestEffort(sampleEvent());
  // 400 ms is below the half-second limit, so a pass means the call returned on completion and not
  // on timeout. The error from the send function reaches no caller.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(got.Command, "card preview");
}

TEST_F(SendBestEffortTest, NothingHappensWithoutSettings) {
  // Removes just one of the three settings; that alone is enough for the send function not to be
  // called.
  env_.Set(kEnvAPISecret, std::nullopt);
  std::atomic<int> calls{0};
  SetSendFunc([&](const std::string&, const std::string&, const std::string&, const Event&) -> support::Error {
    ++calls;
    return {};
  });
  sendBestEffort(sampleEvent());
  EXPECT_FALSE(SendInFlight());
  EXPECT_EQ(calls, 0);
}

// load() reads the file anew each time, so two Config objects in one test stand for two processes
// that each hold their own view of the same file.
class UsageStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("TESSVAR_CONFIG_DIR", dir_.path());
    previous_ = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
  }
  void TearDown() override {
    // Some tests install a clock that refers to a local variable of the test body. That variable
    // is gone by now, so the clock is reset before anything else runs.
    SetNowFunc(nullptr);
    config::SetDefaultKeyring(previous_);
  }
  config::Config load() {
    auto cfg = config::Load();
    EXPECT_TRUE(cfg.ok()) << cfg.error().Message();
    return cfg.ok() ? *cfg : config::Config();
  }
  testutil::TempDir dir_;
  testutil::EnvGuard env_;
  std::shared_ptr<keyring::KeyringBackend> previous_;
};

// The limit is inclusive and runs from the last update, not from the start of the session. At
// 1001800 exactly 1800 seconds have passed and session 1000000 goes on; at 1003601 the gap is 1801
// and a new session takes that time as its ID. The anonymous ID outlasts both.
TEST_F(UsageStateTest, SessionContinuesUpTo1800SecondsThenRenews) {
  int64_t now = 1000000;
  SetNowFunc([&] { return now; });
  config::Config cfg = load();
  UsageState first = ensureUsageStatsState(cfg);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.anonymousID.size(), 32u);
  EXPECT_EQ(first.sessionID, 1000000);

  now += 1800;
  cfg = load();
  UsageState second = ensureUsageStatsState(cfg);
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.sessionID, 1000000);
  EXPECT_EQ(second.anonymousID, first.anonymousID);
  // Continuing a session moves its update time forward, which is what lets a steadily used session
  // last longer than 1800 seconds.
  EXPECT_EQ(load().UsageStats.SessionUpdatedAt, now);

  now += 1801;
  cfg = load();
  UsageState third = ensureUsageStatsState(cfg);
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(third.sessionID, now);
  EXPECT_EQ(third.anonymousID, first.anonymousID);
  config::Config saved = load();
  EXPECT_EQ(saved.UsageStats.AnonymousID, first.anonymousID);
  EXPECT_EQ(saved.UsageStats.SessionID, now);
  EXPECT_EQ(saved.UsageStats.SessionUpdatedAt, now);
}

TEST_F(UsageStateTest, BrokenSessionFieldsStartANewSession) {
  SetNowFunc([] { return int64_t{5000}; });
  // In the first pair the update time is just one second old, so only the ID of 0 can be the cause
  // of the new session; the second pair has a usable ID but no update time. The anonymous ID is
  // kept in each case.
  for (auto [sid, updated] : {std::pair<int64_t, int64_t>{0, 4999}, {4000, 0}, {-1, -1}}) {
    config::Config cfg = load();
    cfg.UsageStats = {"0123456789abcdef0123456789abcdef", sid, updated};
    UsageState st = ensureUsageStatsState(cfg);
    ASSERT_TRUE(st.ok);
    EXPECT_EQ(st.sessionID, 5000) << sid << " " << updated;
    EXPECT_EQ(st.anonymousID, "0123456789abcdef0123456789abcdef");
  }
}

// Another process saves between this one's load and its session save: its
// change stays beside the session.
TEST_F(UsageStateTest, SessionSaveKeepsWhatOthersSavedMeanwhile) {
  SetNowFunc([] { return int64_t{7000}; });
  config::Config cfg = load();
  config::Config other = load();
  other.AppDefaultPath = "/elsewhere";
  // From here on `cfg` is older than the file. Writing it back whole would erase the path saved by
  // `other`.
  ASSERT_FALSE(other.Save());
  UsageState st = ensureUsageStatsState(cfg);
  ASSERT_TRUE(st.ok);
  config::Config saved = load();
  EXPECT_EQ(saved.AppDefaultPath, "/elsewhere");
  EXPECT_EQ(saved.UsageStats.AnonymousID, st.anonymousID);
  EXPECT_EQ(saved.UsageStats.SessionID, 7000);
  EXPECT_EQ(cfg.UsageStats, saved.UsageStats) << "the caller's configuration is the saved one";
}

// Two commands that both loaded the file before either saved: the second
// joins the installation and the session that the first one started.
TEST_F(UsageStateTest, CommandsStartingTogetherShareOneSession) {
  int64_t now = 9000;
  SetNowFunc([&] { return now; });
  config::Config first = load();
  config::Config second = load();
  UsageState a = ensureUsageStatsState(first);
  now += 1;
  // `second` was loaded while the file held no anonymous ID, so matching IDs show that the file is
  // consulted again at save time. The clock reads 9001, yet the session stays 9000 and only its
  // update time moves.
  UsageState b = ensureUsageStatsState(second);
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.anonymousID, a.anonymousID);
  EXPECT_EQ(b.sessionID, a.sessionID);
  config::Config saved = load();
  EXPECT_EQ(saved.UsageStats.AnonymousID, a.anonymousID);
  EXPECT_EQ(saved.UsageStats.SessionID, 9000);
  EXPECT_EQ(saved.UsageStats.SessionUpdatedAt, 9001);
}

TEST_F(UsageStateTest, FailedSaveGivesNoState) {
  SetNowFunc([] { return int64_t{7000}; });
  config::Config cfg = load();
  // The file turns unreadable after this process read it.
  dir_.WriteFile("config.json", "{not json");
  UsageState st = ensureUsageStatsState(cfg);
  EXPECT_FALSE(st.ok);
  // The broken file must be left byte for byte as it was; replacing it with a new configuration
  // would destroy whatever the user could still recover from it.
  EXPECT_EQ(testutil::ReadFile(dir_.Join("config.json")), "{not json");
}

}  // namespace
}  // namespace tessvar::usagestats
