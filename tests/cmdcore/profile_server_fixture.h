// The real binary against the fake BI server, with a password profile
// "prod" of domain acme and login alice (uIdToken "tok-1", which the server
// knows as bob of dom-9) in a private configuration directory. A test adds
// its group's routes in its own SetUp after calling this one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::cmdcoretest {

// A JSON text decoded; a test failure (and null) when it does not parse.
inline support::Json ParseOrNull(const std::string& text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : support::Json();
}

class ProfileServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "bob", "bob@example.com"});
    SaveProfile("acme", "alice");
  }

  void SaveProfile(const std::string& domain, const std::string& login) {
    config::Profile p = commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1");
    p.Domain = domain;
    p.LoginID = login;
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), {p});
    ASSERT_FALSE(err) << err.Message();
  }

  testutil::RunResult Run(const std::vector<std::string>& args) { return RunIn(dir_.path(), args); }

  static testutil::RunResult RunIn(const std::string& configDir, const std::vector<std::string>& args) {
    testutil::RunOptions opts;
    opts.configDir = configDir;
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return testutil::RunTessvar(args, opts);
  }

  // The one request the server received, or an empty one (and a failure).
  fakebi::Request OnlyRequest() {
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? fakebi::Request{} : requests.back();
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::cmdcoretest
