// The fake BI server with a password profile "prod" signed in as alice of
// domain "acme" (uIdToken "tok-1"), for the tests that run the real binary.
// A test adds its subsystem's fixtures to `server_` in its own SetUp after
// calling this one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::commandtest {

class SignedInServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
    support::Error err = SaveProfilesIn(dir_.path(), {AcmeProfile("prod", server_.BaseURL(), "password", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
  }

  // Runs the binary over the profile's configuration directory.
  testutil::RunResult Run(const std::vector<std::string>& args) { return RunWithFileStore(dir_.path(), args); }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::commandtest
