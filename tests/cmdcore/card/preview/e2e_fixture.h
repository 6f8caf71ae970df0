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

#include "commands/profile_fixture.h"
#include "cmdcore/fake_transport.h"
#include "fakebi/cardparams.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::cardtest {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
    support::Error err = commandtest::SaveProfilesIn(
        dir_.path(), {commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  void TearDown() override { (void)chdir(oldCwd_.c_str()); }

  testutil::RunResult Run(const std::vector<std::string>& args) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return testutil::RunTessvar(args, opts);
  }

  // The decoded bodies of the requests to `path`, in order.
  std::vector<support::Json> DataBodies(const std::string& path, const std::string& method = "POST") {
    std::vector<support::Json> out;
    for (const auto& r : server_.RequestsTo(method, path)) out.push_back(cmdcore::card::testing::Parse(r.body));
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

  testutil::TempDir dir_;
  testutil::TempDir work_;
  std::string oldCwd_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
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
