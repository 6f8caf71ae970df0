// The end-to-end fixture of the card tests: a fake BI server with a
// signed-in profile in a private configuration directory, the real binary
// run in a private working directory, and the request log read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdcore/fake_transport.h"
#include "commands/signed_in_server.h"
#include "fakebi/cardparams.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::cardtest {

using testutil::ReadFile;

class CardE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    if (HasFatalFailure()) return;
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  void TearDown() override { (void)chdir(oldCwd_.c_str()); }

  // The decoded bodies of the requests to `path`, in order.
  std::vector<support::Json> DataBodies(const std::string& path, const std::string& method = "POST") {
    std::vector<support::Json> out;
    for (const auto& r : server_.RequestsTo(method, path)) out.push_back(cmdcore::testing::ParseJsonOrFail(r.body));
    return out;
  }

  // "<method> <path>" of every request received, in order.
  std::vector<std::string> RequestLines() {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // Files in the working directory.
  std::vector<std::string> WorkFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir work_;
  std::string oldCwd_;
};

// CardE2E with the cards of fakebi/cardparams.h installed.
class CardParamsE2E : public CardE2E {
 protected:
  void SetUp() override {
    CardE2E::SetUp();
    fakebi::AddCardParamFixtures(server_);
  }

  // `card preview <cardID>` with the given flags.
  testutil::RunResult Preview(const std::string& cardID, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"card", "preview", cardID};
    args.insert(args.end(), flags.begin(), flags.end());
    return Run(args);
  }
};

}  // namespace tessvar::cardtest
