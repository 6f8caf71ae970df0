// The `askvane` commands end to end: the real binary against the fake BI
// server (sign-in, the chat service, the identity provider) on 127.0.0.1,
// with profiles written into a private configuration directory the way the
// program keeps them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "config/config.h"
#include "fakebi/askvane.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "keyring/keyring.h"
#include "testutil/testutil.h"

namespace tessvar::askvane_e2e {

inline int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The headers a request carried, without those the HTTP stack always adds
// (Host, Content-Length, Accept-Encoding) and the peer details the fake
// files among them.
inline std::map<std::string, std::string> sentHeaders(const fakebi::Request& r) {
  static const std::set<std::string> skip = {"host",        "content-length", "accept-encoding", "remote_addr",
                                             "remote_port", "local_addr",     "local_port"};
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : r.headers) {
    std::string lower;
    for (char c : k) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (!skip.count(lower)) out[lower] = v;
  }
  return out;
}

class AskvaneCommandTest : public ::testing::Test {
 protected:
  // A password profile "prod" of the fake server, issued now, keeping its
  // password.
  config::Profile passwordProfile(const std::string& token = "tok-1") const {
    config::Profile p = commandtest::AcmeProfile("prod", server.BaseURL(), "password", token);
    p.Password = "pw";
    p.IssuedAt = token.empty() ? 0 : unixNow();
    return p;
  }

  // Replaces the stored profiles (and their secrets) by these.
  void writeProfiles(const std::vector<config::Profile>& profiles) {
    std::remove(dir.Join("config.json").c_str());
    std::remove(dir.Join("credentials.json").c_str());
    support::Error err = commandtest::SaveProfilesIn(dir.path(), profiles);
    ASSERT_FALSE(err) << err.Message();
  }

  // The profiles as the program reads them back.
  config::Config loadConfig() const {
    auto cfg = commandtest::LoadProfilesIn(dir.path());
    EXPECT_TRUE(cfg.ok()) << cfg.error().Message();
    return cfg.ok() ? cfg.value() : config::Config{};
  }

  testutil::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    return commandtest::RunWithFileStore(dir.path(), args, std::move(env));
  }

  // Installs the chat service.
  fakebi::AskvaneService& serve(fakebi::AskvaneFixtureOptions options = {}) {
    service = std::make_unique<fakebi::AskvaneService>(server, std::move(options));
    return *service;
  }

  testutil::TempDir dir;
  fakebi::Server server;
  fakebi::Conformance bi{server};
  std::unique_ptr<fakebi::AskvaneService> service;
};

}  // namespace tessvar::askvane_e2e
