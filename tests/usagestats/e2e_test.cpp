// The real binary against a local collector and a fake BI server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "config/config.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "support/json.h"
#include "testutil/testutil.h"
#include "usagestats/usagestats.h"

namespace tessvar::usagestats {
namespace {

// The tests search stdout and stderr for this value, so it is a string that ordinary output would
// not contain. It has no characters that URL encoding would change, which lets onlyEvent() build
// the expected query by plain concatenation.
constexpr const char* kSecret = "e2eSecretValue0123456789";

// Each test gets its own directory and its own pair of servers, so request counts start at zero.
// The child process shares nothing with the test except that directory, the environment from
// options() and the two ports; results are therefore read back from the collector's requests and
// from the saved configuration.
class UsageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    collector_.Route("POST", "/mp/collect", fakebi::Text("", 204));
    // The blanks around the name are deliberate: tests that expect "Carol" also check that a
    // fetched name is trimmed before it is sent and stored.
    bi_.Route("GET", "/api/user/profile", fakebi::JSON(R"({"response":{"name":"  Carol  "}})"));
  }

  // Writes a configuration with one default profile on the fake BI server.
  // Its token goes to the file store in the configuration directory, where
  // the child, which has no desktop credential service, finds it.
  void writeProfile(const std::string& storedUserName, int64_t attemptAt = 0, const std::string& domain = "acme",
                    const std::string& loginID = "alice") {
    // Save() runs in the test process, not in the child, so this process must point at the
    // temporary directory for the length of this function.
    testutil::EnvGuard env;
    env.Set("TESSVAR_CONFIG_DIR", dir_.path());
    const std::string dir = dir_.path();
    // The default keyring is global to the process. The old one is put back at the end, and the
    // check on Save() is an EXPECT, so a failed save still reaches that line.
    auto previous = config::SetDefaultKeyring(std::make_shared<keyring::FileKeyring>([dir] { return dir; }));
    config::Config cfg;
    config::Profile p;
    p.Name = "default";
    p.BaseURL = bi_.BaseURL();
    p.AuthMethod = "password";
    p.Domain = domain;
    p.LoginID = loginID;
    p.IsDefault = true;
    p.UsageStatsUserName = storedUserName;
    p.UsageStatsUserNameAttemptAt = attemptAt;
    p.Token = "e2e-token";
    p.ExpiresAt = 4102444800;  // far ahead: no renewal
    cfg.SetProfile(p);
    support::Error err = cfg.Save();
    EXPECT_FALSE(err) << err.Message();
    config::SetDefaultKeyring(previous);
  }

  // Loads the configuration as the last command left it. The default keyring is an empty in-memory
  // one during the load, so use the result for plain fields and not for tokens. A failed load is
  // recorded as a test failure and yields an empty configuration, so callers have a value to work
  // with.
  config::Config savedConfig() {
    testutil::EnvGuard env;
    env.Set("TESSVAR_CONFIG_DIR", dir_.path());
    auto previous = config::SetDefaultKeyring(std::make_shared<keyring::MemoryKeyring>());
    auto cfg = config::Load();
    config::SetDefaultKeyring(previous);
    EXPECT_TRUE(cfg.ok());
    return cfg.ok() ? *cfg : config::Config();
  }

  // Builds the environment for one run of the binary, with every usage setting present so that an
  // event is expected by default. Entries in `extra` are applied last and replace a default of the
  // same name: passing TESSVAR_USAGE_STATS as "  OFF " overwrites the "1".
  testutil::RunOptions options(std::map<std::string, std::string> extra = {}) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env = {{"TESSVAR_USAGE_STATS", "1"},
                {kEnvEndpoint, collector_.BaseURL() + "/mp/collect"},
                {kEnvMeasurementID, "G-ABCDEFGHIJ"},
                {kEnvAPISecret, kSecret}};
    for (auto& [k, v] : extra) opts.env[k] = v;
    return opts;
  }

  // Returns the parsed body of the single event received since the collector was created or last
  // cleared; two runs without ClearRequests() in between fail here. It uses EXPECT and returns an
  // empty value on failure because ASSERT macros only work in functions that return void.
  support::Json onlyEvent() {
    auto reqs = collector_.RequestsTo("POST", "/mp/collect");
    EXPECT_EQ(reqs.size(), 1u);
    // EXPECT does not stop the function, so this return keeps reqs[0] from being read when nothing
    // arrived.
    if (reqs.size() != 1) return {};
    EXPECT_EQ(reqs[0].query, std::string("api_secret=") + kSecret + "&measurement_id=G-ABCDEFGHIJ");
    auto body = support::ParseJson(reqs[0].body);
    EXPECT_TRUE(body.ok()) << reqs[0].body;
    return body.ok() ? *body : support::Json();
  }

  testutil::TempDir dir_;
  fakebi::Server collector_;
  fakebi::Server bi_;
};

TEST_F(UsageE2E, SuccessfulCommandSendsOneEvent) {
  writeProfile("Alice");
  // Verbose output is switched on so that the searches for the secret below cover the extra
  // diagnostics as well.
  auto res = testutil::RunTessvar({"--verbose", "version"}, options());
  ASSERT_EQ(res.exitCode, 0) << res.err;
  EXPECT_EQ(res.out, "1.0.61\n");
  EXPECT_EQ(res.out.find(kSecret), std::string::npos);
  EXPECT_EQ(res.err.find(kSecret), std::string::npos);

  support::Json ev = onlyEvent();
  // The request metadata of the command never goes to the collector.
  auto sent = collector_.RequestsTo("POST", "/mp/collect");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].HasHeader("X-Orvelle-Client"));
  EXPECT_FALSE(sent[0].HasHeader("X-Orvelle-Command"));
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  config::Config cfg = savedConfig();
  // writeProfile() stored no anonymous ID, so the 32 characters found here were created and saved
  // by the command itself. The expected client ID can therefore only be computed after the run.
  ASSERT_EQ(cfg.UsageStats.AnonymousID.size(), 32u);
  EXPECT_EQ(ev["client_id"], clientID("127.0.0.1", cfg.UsageStats.AnonymousID));
  ASSERT_EQ(ev["events"].size(), 1u);
  EXPECT_EQ(ev["events"][0]["name"], "tessvar_command");
  const support::Json& params = ev["events"][0]["params"];
  EXPECT_EQ(params["service_domain"], "127.0.0.1");
  EXPECT_EQ(params["app_version"], "1.0.61");
  EXPECT_EQ(params["command"], "version");
  EXPECT_EQ(params["engagement_time_msec"], 1);
  // Checked with ASSERT before get<int64_t>(), which would throw on a value that is not a number.
  ASSERT_TRUE(params["session_id"].is_number_integer());
  EXPECT_EQ(params["session_id"].get<int64_t>(), cfg.UsageStats.SessionID);
  EXPECT_EQ(params["user_name"], "Alice");
  // The key is left out altogether, not sent as an empty string, when there is no masked account.
  EXPECT_FALSE(params.contains("trial_account_masked"));
  // A stored name needs no fetch.
  EXPECT_TRUE(bi_.RequestsTo("GET", "/api/user/profile").empty());

  // The next command continues the session with the same installation.
  res = testutil::RunTessvar({"version"}, options());
  ASSERT_EQ(res.exitCode, 0);
  auto reqs = collector_.RequestsTo("POST", "/mp/collect");
  ASSERT_EQ(reqs.size(), 2u);
  auto second = support::ParseJson(reqs[1].body);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ((*second)["client_id"], ev["client_id"]);
  EXPECT_EQ((*second)["events"][0]["params"]["session_id"], params["session_id"]);
}

// An empty stored name makes the command ask the BI server. The trimmed result is used in the
// event of the same run and also written to the profile.
TEST_F(UsageE2E, MissingUserNameIsFetchedOnceAndStored) {
  writeProfile("");
  auto res = testutil::RunTessvar({"version"}, options());
  ASSERT_EQ(res.exitCode, 0) << res.err;
  EXPECT_EQ(onlyEvent()["events"][0]["params"]["user_name"], "Carol");
  EXPECT_EQ(bi_.RequestsTo("GET", "/api/user/profile").size(), 1u);
  EXPECT_EQ(savedConfig().GetProfile("")->UsageStatsUserName, "Carol");
}

// The mask needs three things together: the profile's host equals the configured hosted host, the
// domain has the workshop form, and the login is an 11-digit mobile number. 13912345678 keeps its
// first three and last four digits and becomes 139****5678.
TEST_F(UsageE2E, HostedTrialServiceSendsTheMaskedAccount) {
  writeProfile("Alice", 0, "workshop-7", "13912345678");
  auto res = testutil::RunTessvar({"version"}, options({{kEnvHostedHost, "127.0.0.1"}}));
  ASSERT_EQ(res.exitCode, 0) << res.err;
  EXPECT_EQ(onlyEvent()["events"][0]["params"]["trial_account_masked"], "139****5678");
}

// Both runs use the same collector, so the single count of zero at the end covers the switched-off
// run and the failed one. The empty anonymous ID shows that neither run saved any usage state.
TEST_F(UsageE2E, NoEventWhenSwitchedOffOrFailed) {
  writeProfile("Alice");
  auto res = testutil::RunTessvar({"version"}, options({{"TESSVAR_USAGE_STATS", "  OFF "}}));
  EXPECT_EQ(res.exitCode, 0);
  res = testutil::RunTessvar({"no-such-command"}, options());
  EXPECT_EQ(res.exitCode, 1);
  EXPECT_EQ(collector_.RequestCount(), 0u);
  EXPECT_TRUE(savedConfig().UsageStats.AnonymousID.empty());
}

// Credentials from the environment take the place of the stored profile: the domain comes from
// their URL, lowercased and without the port. The profile's empty user name is neither fetched nor
// sent.
TEST_F(UsageE2E, EnvironmentCredentials) {
  writeProfile("");
  const std::map<std::string, std::string> oauth2 = {{"TESSVAR_OAUTH2_BASE_URL", "https://OAuth.Example:8443"},
                                                     {"TESSVAR_OAUTH2_ACCESS_TOKEN", "tok"},
                                                     {"TESSVAR_OAUTH2_UID", "u1"}};
  auto res = testutil::RunTessvar({"version"}, options(oauth2));
  ASSERT_EQ(res.exitCode, 0) << res.err;
  const support::Json params = onlyEvent()["events"][0]["params"];
  EXPECT_EQ(params["service_domain"], "oauth.example");
  EXPECT_FALSE(params.contains("user_name"));
  EXPECT_FALSE(params.contains("trial_account_masked"));
  EXPECT_TRUE(bi_.RequestsTo("GET", "/api/user/profile").empty());

  // With two complete sets of credentials there is no single service domain to report, so the
  // command still succeeds but sends nothing.
  auto both = oauth2;
  both["TESSVAR_OIDC_BASE_URL"] = "https://oidc.example";
  both["TESSVAR_OIDC_ACCESS_TOKEN"] = "oidc-token";
  // The first run left one request behind; without clearing it the count of zero below could not
  // hold.
  collector_.ClearRequests();
  res = testutil::RunTessvar({"version"}, options(both));
  EXPECT_EQ(res.exitCode, 0) << res.err;
  EXPECT_EQ(collector_.RequestCount(), 0u);
}

TEST_F(UsageE2E, SilentCollectorDoesNotHoldTheCommand) {
  writeProfile("Alice");
  // The collector takes the event and then stays silent far longer than the
  // send may wait; the command must be over before the collector answers.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The handler owns a share of the flag because it can still be sleeping when the test body
  // returns, and the collector, a fixture member, outlives the body's locals.
  collector_.Route("POST", "/mp/collect", [answered](const fakebi::Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    answered->store(true);
    return fakebi::Text("", 204);
  });
  auto res = testutil::RunTessvar({"version"}, options());
  // The flag is read straight after the command ends. This proves the order of events without
  // measuring how long the process took to start.
  EXPECT_FALSE(answered->load()) << "the command waited for the silent collector";
  EXPECT_EQ(res.exitCode, 0) << res.err;
  EXPECT_EQ(res.out, "1.0.61\n");
  EXPECT_EQ(collector_.RequestCount(), 1u);
}

// Commands that run at the same time into one configuration directory, each
// with a change of its own to save: a rotated token, a usage session, a
// login and its cached user name. Every change lands, nothing is refused.
TEST_F(UsageE2E, ConcurrentCommandsEachKeepTheirChange) {
  constexpr int kRotations = 8, kSessions = 6, kLogins = 6;
  const std::string dir = dir_.path();
  // Each call makes a new store object over the same directory, so the final check reads tokens
  // from disk and not from an object that the setup filled.
  auto fileStore = [dir] { return std::make_shared<keyring::FileKeyring>([dir] { return dir; }); };
  {
    // This block ends the guard's scope before the parallel runs start; they receive the directory
    // through options() instead.
    testutil::EnvGuard env;
    env.Set("TESSVAR_CONFIG_DIR", dir);
    config::Config cfg;
    cfg.SetKeyring(fileStore());
    for (int i = 0; i < kRotations; ++i) {
      config::Profile p;
      p.Name = "r" + std::to_string(i);
      p.BaseURL = bi_.BaseURL();
      p.AuthMethod = "token";
      p.Token = "tok-" + p.Name;
      p.UsageStatsUserName = "Name " + p.Name;
      cfg.SetProfile(p);
    }
    ASSERT_FALSE(cfg.Save());
  }
  bi_.Route("GET", "/api/rotate/{name}", [](const fakebi::Request& r) {
    fakebi::Response res = fakebi::JSON("{}");
    // A request for /api/rotate/r3 is answered with the token "rotated-r3", so each rotation
    // profile must end up with a value that no other command could have written.
    res.headers.emplace_back("X-Auth-Token", "rotated-" + r.params.at("name"));
    return res;
  });

  // Answers that take a while keep the commands' saves overlapping.
  bi_.SetLatencyMs(1000);

  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < kRotations; ++i) {
    std::string name = "r" + std::to_string(i);
    commands.push_back({"fetch", "get", "/api/rotate/" + name, "--profile", name});
  }
  for (int i = 0; i < kSessions; ++i) commands.push_back({"version"});
  for (int i = 0; i < kLogins; ++i) {
    std::string name = "n" + std::to_string(i);
    // The profiles n0 to n5 do not exist yet, so each login adds a new entry to the shared file
    // instead of changing one.
    commands.push_back({"auth", "login", "--profile", name, "--url", bi_.BaseURL(), "--token", "tok-" + name});
  }
  ASSERT_EQ(commands.size(), 20u);
  std::vector<std::future<testutil::RunResult>> runs;
  for (const auto& args : commands) {
    // std::launch::async forces a thread per command. Under the default policy the calls could be
    // deferred until get() and run one after another, and no saves would overlap.
    runs.push_back(std::async(std::launch::async, [this, args] {
      return testutil::RunTessvar(args, options({{"DBUS_SESSION_BUS_ADDRESS", ""}}));
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    testutil::RunResult r = runs[i].get();
    std::string label = ::testing::PrintToString(commands[i]);
    EXPECT_EQ(r.exitCode, 0) << label << r.err;
    // The text says that the configuration file was modified by another process. It is looked for
    // separately so that a command which prints it but still exits with 0 is caught too.
    EXPECT_EQ(r.err.find("配置文件已被其他进程修改"), std::string::npos) << label << r.err;
  }

  testutil::EnvGuard env;
  env.Set("TESSVAR_CONFIG_DIR", dir);
  auto cfg = config::Load(fileStore());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Message();
  // Eight rotation profiles and six logins make 14; the version commands add none. A lost update
  // from a login would show up as a smaller number.
  EXPECT_EQ(cfg->Profiles.size(), static_cast<size_t>(kRotations + kLogins));
  for (int i = 0; i < kRotations; ++i) {
    std::string name = "r" + std::to_string(i);
    config::ProfilePtr p = cfg->GetProfile(name);
    ASSERT_NE(p, nullptr) << name;
    // The token must be the new one while the name from the setup survives, so a command's save
    // may not undo or drop fields it did not change.
    EXPECT_EQ(p->Token, "rotated-" + name);
    EXPECT_EQ(p->UsageStatsUserName, "Name " + name);
  }
  for (int i = 0; i < kLogins; ++i) {
    std::string name = "n" + std::to_string(i);
    config::ProfilePtr p = cfg->GetProfile(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->Token, "tok-" + name);
    EXPECT_EQ(p->UsageStatsUserName, "Carol") << name << ": the login's cached name";
  }
  // One installation and one session for all of them.
  ASSERT_EQ(cfg->UsageStats.AnonymousID.size(), 32u);
  EXPECT_GT(cfg->UsageStats.SessionID, 0);
  // Every profile points at the same host, so one installation gives one client ID for all events,
  // whichever command sent them.
  for (const auto& sent : collector_.RequestsTo("POST", "/mp/collect")) {
    auto body = support::ParseJson(sent.body);
    ASSERT_TRUE(body.ok()) << sent.body;
    EXPECT_EQ((*body)["client_id"], clientID("127.0.0.1", cfg->UsageStats.AnonymousID));
    EXPECT_EQ((*body)["events"][0]["params"]["session_id"], cfg->UsageStats.SessionID);
  }
}

}  // namespace
}  // namespace tessvar::usagestats
