// The real binary against the fake server's dataset and page fixtures, with
// a signed-in profile in a private configuration directory: the `get`
// digests of both groups and the checks they share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "commands/signed_in_server.h"
#include "fakebi/datasets.h"

namespace tessvar::commandtest {

class ResourcesE2E : public SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddDatasetFixtures(server_);
  }

  static std::string Golden(const std::string& name) { return fakebi::ReadDatasetFixture(name); }
};

}  // namespace tessvar::commandtest
