// A private configuration directory and an in-memory credential store per
// test, so that no test touches the user's configuration or keyring.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/config.h"
#include "keyring/keyring.h"

namespace tessvar::credentials::testing {

class ConfigDirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessvar-credentials-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/tessvar";
    const char* old = std::getenv("TESSVAR_CONFIG_DIR");
    hadEnv_ = old != nullptr;
    if (old != nullptr) oldEnv_ = old;
    ::setenv("TESSVAR_CONFIG_DIR", dir_.c_str(), 1);
    keyring_ = std::make_shared<keyring::MemoryKeyring>();
    previous_ = config::SetDefaultKeyring(keyring_);
  }

  void TearDown() override {
    config::SetDefaultKeyring(previous_);
    if (hadEnv_) {
      ::setenv("TESSVAR_CONFIG_DIR", oldEnv_.c_str(), 1);
    } else {
      ::unsetenv("TESSVAR_CONFIG_DIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Saves a configuration holding `profile` to disk and loads it back.
  std::shared_ptr<config::Config> SaveAndLoad(const config::Profile& profile) {
    config::Config cfg;
    cfg.SetProfile(profile);
    auto err = cfg.Save();
    EXPECT_FALSE(err) << err.Message();
    auto loaded = config::Load();
    EXPECT_TRUE(loaded.ok()) << loaded.error().Message();
    return std::make_shared<config::Config>(loaded.ok() ? *loaded : config::Config{});
  }

  // The profile as it is on disk now (null when missing).
  config::ProfilePtr OnDisk(const std::string& name) {
    auto loaded = config::Load();
    EXPECT_TRUE(loaded.ok()) << loaded.error().Message();
    return loaded.ok() ? loaded->GetProfile(name) : nullptr;
  }

  std::string root_;
  std::string dir_;
  std::shared_ptr<keyring::MemoryKeyring> keyring_;

 private:
  std::shared_ptr<keyring::KeyringBackend> previous_;
  bool hadEnv_ = false;
  std::string oldEnv_;
};

}  // namespace tessvar::credentials::testing
