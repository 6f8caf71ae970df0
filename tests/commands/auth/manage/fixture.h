// A fresh configuration directory with the file credential store, a fake BI
// server, and the real binary run against both.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "testutil/testutil.h"

namespace tessvar::authmanage {

using json = nlohmann::json;
using testutil::RunResult;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ManageTest : public ::testing::Test {
 protected:
  ManageTest() : conf(server) {
    env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the file credential store
  }

  RunResult run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    testutil::RunOptions opts;
    opts.configDir = dir.path();
    opts.stdinText = std::move(input);
    return testutil::RunTessvar(args, opts);
  }

  // Writes config.json with these profiles (name -> members; "name" added).
  void writeProfiles(const json& profiles) {
    json doc = {{"profiles", json::object()}};
    for (const auto& [name, members] : profiles.items()) {
      json p = members;
      p["name"] = name;
      doc["profiles"][name] = p;
    }
    dir.WriteFile("config.json", doc.dump(2));
  }

  // Writes credentials.json: account -> value under the service "tessvar".
  void writeSecrets(const json& accounts) {
    std::string path = dir.WriteFile("credentials.json", json{{"tessvar", accounts}}.dump());
    ::chmod(path.c_str(), 0600);
  }

  json config() const { return json::parse(readFile(dir.Join("config.json"))); }
  std::string configText() const { return readFile(dir.Join("config.json")); }
  // The "tessvar" accounts of the credential store (empty when none).
  json secrets() const {
    std::string text = readFile(dir.Join("credentials.json"));
    if (text.empty()) return json::object();
    json doc = json::parse(text);
    return doc.contains("tessvar") ? doc["tessvar"] : json::object();
  }

  testutil::EnvGuard env;
  fakebi::Server server;
  fakebi::Conformance conf;
  testutil::TempDir dir;
};

}  // namespace tessvar::authmanage
