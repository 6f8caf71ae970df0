// The real binary against the fake server's listing fixtures, with a
// signed-in profile in a private configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/navigate.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::navigatetest {

class NavigateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
    fakebi::AddNavigateFixtures(server_);
    SaveProfiles({commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1")});
  }

  void SaveProfiles(const std::vector<config::Profile>& profiles) {
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), profiles);
    ASSERT_FALSE(err) << err.Message();
  }

  testutil::RunResult Run(const std::vector<std::string>& args) {
    return commandtest::RunWithFileStore(dir_.path(), args);
  }

  // Every request the server received, as "METHOD target", in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::navigatetest
