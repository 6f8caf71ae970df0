// A signed-in profile of the fake server, as the command tests store it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "keyring/keyring.h"
#include "support/error.h"
#include "testutil/testutil.h"

namespace tessvar::commandtest {

inline config::Profile AcmeProfile(const std::string& name, const std::string& baseURL, const std::string& method,
                                   const std::string& token) {
  config::Profile p;
  p.Name = name;
  p.BaseURL = baseURL;
  p.AuthMethod = method;
  p.Token = token;
  p.Domain = "acme";
  p.LoginID = "alice";
  return p;
}

// Saves `profiles` as the configuration of `dir` (as TESSVAR_CONFIG_DIR),
// with their secrets in the file credential store of that directory.
inline support::Error SaveProfilesIn(const std::string& dir, const std::vector<config::Profile>& profiles) {
  testutil::EnvGuard env;
  env.Set("TESSVAR_CONFIG_DIR", dir);
  config::Config cfg;
  cfg.SetKeyring(std::make_shared<keyring::FileKeyring>([dir] { return dir; }));
  for (const auto& p : profiles) cfg.SetProfile(p);
  return cfg.Save();
}

// The configuration of `dir` as the program reads it back (file credential
// store of that directory).
inline support::Result<config::Config> LoadProfilesIn(const std::string& dir) {
  testutil::EnvGuard env;
  env.Set("TESSVAR_CONFIG_DIR", dir);
  return config::Load(std::make_shared<keyring::FileKeyring>([dir] { return dir; }));
}

// Runs the binary over the configuration of `dir` with the file credential
// store (no Secret Service on the session bus); `opts` says the rest
// (environment, terminals).
inline testutil::RunResult RunWithFileStoreOptions(const std::string& dir, const std::vector<std::string>& args,
                                                   testutil::RunOptions opts) {
  opts.configDir = dir;
  opts.env.emplace("DBUS_SESSION_BUS_ADDRESS", "");
  return testutil::RunTessvar(args, opts);
}

inline testutil::RunResult RunWithFileStore(const std::string& dir, const std::vector<std::string>& args,
                                            std::map<std::string, std::string> env = {}) {
  testutil::RunOptions opts;
  opts.env = std::move(env);
  return RunWithFileStoreOptions(dir, args, std::move(opts));
}

}  // namespace tessvar::commandtest
