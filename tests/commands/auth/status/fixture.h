// The fixture of the status and profile command tests: a fake BI server, a
// private configuration directory whose profiles are written the way the
// program writes them (config.json plus the file credential store), and the
// real binary run against both.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::authstatus_test {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int64_t nowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class CommandFixture : public ::testing::Test {
 protected:
  // A profile of the fake server; the token's issue time is set to "now"
  // unless the test says otherwise.
  config::Profile profile(const std::string& name, const std::string& method, const std::string& token) const {
    config::Profile p;
    p.Name = name;
    p.BaseURL = server.BaseURL();
    p.AuthMethod = method;
    p.Token = token;
    if (!token.empty()) p.IssuedAt = nowUnix();
    return p;
  }

  // Writes the profiles (and the refresh interval) as the program stores them.
  void writeProfiles(const std::vector<config::Profile>& profiles, int64_t refreshInterval = 600) {
    testutil::EnvGuard env;
    env.Set("TESSVAR_CONFIG_DIR", dir.path());
    std::string d = dir.path();
    config::Config cfg;
    cfg.SetKeyring(std::make_shared<keyring::FileKeyring>([d] { return d; }));
    cfg.TokenRefreshInterval = refreshInterval;
    for (const auto& p : profiles) cfg.Profiles[p.Name] = std::make_shared<config::Profile>(p);
    support::Error err = cfg.Save();
    ASSERT_FALSE(err) << err.Message();
  }

  // The profiles as the program reads them back.
  config::Config loadConfig() const {
    testutil::EnvGuard env;
    env.Set("TESSVAR_CONFIG_DIR", dir.path());
    std::string d = dir.path();
    auto cfg = config::Load(std::make_shared<keyring::FileKeyring>([d] { return d; }));
    EXPECT_TRUE(cfg.ok()) << cfg.error().Message();
    return cfg.ok() ? cfg.value() : config::Config{};
  }

  testutil::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extraEnv = {}) {
    testutil::RunOptions opts;
    opts.configDir = dir.path();
    opts.env = std::move(extraEnv);
    opts.env.emplace("DBUS_SESSION_BUS_ADDRESS", "");  // the file credential store
    opts.env.emplace("TZ", "UTC");
    return testutil::RunTessvar(args, opts);
  }

  std::string configText() const { return readFile(dir.Join("config.json")); }
  std::string secretsText() const { return readFile(dir.Join("credentials.json")); }

  testutil::TempDir dir;
  fakebi::Server server;
  fakebi::Conformance bi{server};
};

}  // namespace tessvar::authstatus_test
