// The fake BI server with the metric fixtures and a signed-in profile, for
// the tests that run the real binary.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/metric.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::metrictest {

class MetricServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
    support::Error err = commandtest::SaveProfilesIn(
        dir_.path(), {commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
    fakebi::AddMetricFixtures(server_);
  }

  testutil::RunResult Run(const std::vector<std::string>& args) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return testutil::RunTessvar(args, opts);
  }

  // How many requests came with this method and decoded path.
  size_t CallsTo(const std::string& method, const std::string& path) const {
    return server_.RequestsTo(method, path).size();
  }

  testutil::TempDir dir_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::metrictest
