// The fake BI server with the metric fixtures and a signed-in profile, for
// the tests that run the real binary.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/conformance.h"
#include "fakebi/metric.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::metrictest {

class MetricServerTest : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddMetricFixtures(server_);
  }
};

}  // namespace tessvar::metrictest
