// The real binary against the fake server's fetch routes, with a signed-in
// profile in a private configuration directory.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/signed_in_server.h"
#include "fakebi/fetch.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "testutil/testutil.h"

namespace tessvar::fetchtest {

using testutil::SplitLines;

class FetchE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddFetchFixtures(server_);
  }

  testutil::RunOptions Options(std::map<std::string, std::string> env = {}) const {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env = std::move(env);
    opts.env.emplace("DBUS_SESSION_BUS_ADDRESS", "");
    return opts;
  }

  testutil::RunResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                          std::optional<std::string> stdinText = std::nullopt) {
    testutil::RunOptions opts = Options(std::move(env));
    opts.stdinText = std::move(stdinText);
    return testutil::RunTessvar(args, opts);
  }

  // fetch --batch over `input`, with further flags and environment.
  testutil::RunResult Batch(const std::string& input, std::vector<std::string> extra = {},
                            std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"fetch", "--batch"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, std::move(env), input);
  }

  // Requests that reached the server under /api/fetch (the sign-in checks
  // of the fixture are left out).
  std::vector<fakebi::Request> FetchRequests() const {
    std::vector<fakebi::Request> out;
    for (const auto& r : server_.Requests())
      if (r.path.rfind("/api/fetch/", 0) == 0) out.push_back(r);
    return out;
  }

  // Paths that would lead a request to `other` (or nowhere sensible) if
  // they were joined to the base URL as they are.
  static std::vector<std::string> LeavingPaths(const fakebi::Server& other) {
    const std::string port = std::to_string(other.Port());
    const std::string host = "127.0.0.1:" + port;
    return {".evil.example/x",  "@" + host + "/x",   ":" + port + "/x",  "//" + host + "/x",
            "\\" + host + "/x", "/\\" + host + "/x", "api/fetch/string", " /api/fetch/string"};
  }

  testutil::TempDir work_;
};

}  // namespace tessvar::fetchtest
