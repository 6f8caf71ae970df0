// A session that ran out on the client's clock, end to end: the real binary
// against the fake BI server. A profile that keeps its password signs in
// again once and goes on; one without it is refused before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakebi/askvane.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testutil::RunResult;

constexpr int64_t kInterval = 300;  // below the 600 s default

int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string CookieToken(const fakebi::Request& r) {
  std::string c = r.Header("Cookie");
  return c.rfind("uIdToken=", 0) == 0 ? c.substr(9) : c;
}

class ExpiredSessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every sign-in hands out a fresh token: token-1, token-2, ...
    bi_.AddAccount("acme", "alice", "right-pw", fakebi::User{"dom-acme", "alice", "alice@example.com"});
  }

  RunResult Run(const std::vector<std::string>& args) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";  // the file credential store
    return testutil::RunTessvar(args, opts);
  }

  void LogIn(bool savePassword) {
    std::vector<std::string> args = {"auth", "login",      "--url", server_.BaseURL(), "--domain",
                                     "acme", "--login-id", "alice", "--password",      "right-pw"};
    if (savePassword) args.push_back("--save-password");
    RunResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  json Config() const { return json::parse(testutil::ReadFile(dir_.Join("config.json"))); }

  // Shortens the configured token lifetime and makes the default profile's
  // token older than it, though younger than the default lifetime: as the
  // session looks a while after the login.
  void AgeTheSession() {
    json cfg = Config();
    cfg["token_refresh_interval_seconds"] = kInterval;
    cfg["profiles"]["default"]["issued_at"] = NowUnix() - kInterval - 100;
    std::ofstream(dir_.Join("config.json"), std::ios::trunc) << cfg.dump();
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

TEST_F(ExpiredSessionE2E, KeptPasswordSignsInOnceAndEveryLaterCommandGoesOn) {
  LogIn(true);
  AgeTheSession();
  ASSERT_EQ(bi_.SignInCount(), 1);
  server_.ClearRequests();

  for (int i = 0; i < 3; ++i) {
    RunResult r = Run({"auth", "whoami"});
    ASSERT_EQ(r.exitCode, 0) << i << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr("alice")) << i;
  }
  EXPECT_EQ(bi_.SignInCount(), 2) << "one sign-in renews the session for every later command";
  auto sent = server_.RequestsTo("GET", "/api/user/profile");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_EQ(CookieToken(r), "token-2") << "never the aged token";

  json p = Config()["profiles"]["default"];
  EXPECT_GE(p["issued_at"].get<int64_t>(), NowUnix() - kInterval) << "the renewed token is saved with its time";
  EXPECT_EQ(Config()["token_refresh_interval_seconds"], kInterval) << "the save keeps the rest of the file";
  EXPECT_NE(testutil::ReadFile(dir_.Join("credentials.json")).find("token-2"), std::string::npos);
}

TEST_F(ExpiredSessionE2E, WithoutAKeptPasswordTheRequestIsRefusedBeforeSending) {
  LogIn(false);
  AgeTheSession();
  server_.ClearRequests();

  RunResult r = Run({"auth", "whoami"});
  EXPECT_EQ(r.exitCode, 1);
  // whoami names its step before the refusal.
  EXPECT_EQ(r.err,
            "Error: 获取用户信息失败: uIdToken 已过期，请重新执行 auth login --profile default 并重新提供用户名密码\n");
  EXPECT_EQ(bi_.SignInCount(), 1);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(ExpiredSessionE2E, FailedRenewalNamesTheExpiryAndTheSignInFailure) {
  LogIn(true);
  AgeTheSession();
  // The kept password no longer signs in.
  json cfg = Config();
  cfg["profiles"]["default"]["login_id"] = "bob";
  std::ofstream(dir_.Join("config.json"), std::ios::trunc) << cfg.dump();
  server_.ClearRequests();

  RunResult r = Run({"auth", "whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("uIdToken 已过期，请重新执行 auth login --profile default 并重新提供用户名密码: "
                               "自动重新登录失败: "))
      << r.err;
  EXPECT_TRUE(server_.RequestsTo("GET", "/api/user/profile").empty());
}

TEST_F(ExpiredSessionE2E, TheChatServiceRenewsTheSessionToo) {
  fakebi::AskvaneFixtureOptions chat;
  chat.authorize = [this](const fakebi::Request& r) -> std::optional<fakebi::Response> {
    if (CookieToken(r) == "token-" + std::to_string(bi_.SignInCount())) return std::nullopt;
    return fakebi::AskvaneEnvelope(401, "未登录或登录已过期", nullptr, 401);
  };
  fakebi::AskvaneService askvane(server_, chat);
  LogIn(true);
  AgeTheSession();

  RunResult r = Run({"askvane", "list-theme"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("经营主题"));
  EXPECT_EQ(bi_.SignInCount(), 2);
}

}  // namespace
}  // namespace tessvar
