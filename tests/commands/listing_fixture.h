// The real binary against the fake server's listing fixtures, with a
// signed-in profile in a private configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/navigate.h"

namespace tessvar::navigatetest {

class NavigateE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddNavigateFixtures(server_);
  }

  void SaveProfiles(const std::vector<config::Profile>& profiles) {
    support::Error err = commandtest::SaveProfilesIn(dir_.path(), profiles);
    ASSERT_FALSE(err) << err.Message();
  }

  // Every request the server received, as "METHOD target", in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

}  // namespace tessvar::navigatetest
