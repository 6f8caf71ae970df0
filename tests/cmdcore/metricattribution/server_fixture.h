// The fake BI server with the metric-tree fixtures and a signed-in profile,
// for the tests that run the real binary.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/attribution.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/encoding.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::attributiontest {

class AttributionServerTest : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddAttributionFixtures(server_);
  }

  // Installs the fixtures again with other options (later routes win).
  void Reinstall(const fakebi::AttributionFixtureOptions& options) { fakebi::AddAttributionFixtures(server_, options); }

  // The requests of the metric platform and the directory, "METHOD target".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) {
      if (r.path.rfind("/api/user/", 0) == 0 || r.path.rfind("/api/auth", 0) == 0) continue;
      out.push_back(r.method + " " + r.target);
    }
    return out;
  }

  // The decoded bodies of the POSTs to a metric tree, in order.
  std::vector<support::Json> Bodies(const std::string& suffix) const {
    std::vector<support::Json> out;
    for (const auto& r : server_.Requests()) {
      if (r.method != "POST" || r.target.size() < suffix.size() ||
          r.target.compare(r.target.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      auto v = support::ParseJson(r.body);
      EXPECT_TRUE(v.ok()) << r.body;
      out.push_back(v.ok() ? *v : support::Json());
    }
    return out;
  }

  std::string BaseURL() const { return server_.BaseURL(); }
  static std::string DomHeader() { return support::Base64Encode("acme"); }
  static std::string UserHeader() { return support::Base64Encode("alice"); }
};

}  // namespace tessvar::attributiontest
