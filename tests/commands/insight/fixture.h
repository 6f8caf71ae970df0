// The insight commands end to end: the real binary against the fake BI
// server's insight fixtures, with a signed-in profile in a private
// configuration directory.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/conformance.h"
#include "fakebi/insight.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::insighttest {

class InsightE2E : public commandtest::SignedInServerTest {
 protected:
  // "METHOD target" of every request received so far, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const fakebi::Request& r : server_.Requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Whether any request went to this decoded path.
  bool Asked(const std::string& method, const std::string& path) const {
    return !server_.RequestsTo(method, path).empty();
  }

  // The body of the one request to this path ("" when there was not
  // exactly one).
  std::string BodyOf(const std::string& method, const std::string& path) const {
    auto reqs = server_.RequestsTo(method, path);
    return reqs.size() == 1 ? reqs[0].body : std::string();
  }

  fakebi::InsightService insight_{server_};
};

// A run that failed with exactly this message and printed nothing.
inline void ExpectFailure(const testutil::RunResult& r, const std::string& message) {
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: " + message + "\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace tessvar::insighttest
