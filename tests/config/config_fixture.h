// A private configuration directory per test, with an in-memory credential
// store, so no test touches the user's real configuration or keyring.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/config.h"
#include "keyring/keyring.h"
#include "support/files.h"
#include "support/outfile.h"

namespace tessvar::config::testing {

// Redirects two process-wide settings, the TESSVAR_CONFIG_DIR variable and the default keyring,
// then puts back in TearDown what SetUp saved. As both belong to the whole process, tests on this
// class must not run side by side in threads of one process.
class ConfigDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tessvar-config-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/conf/tessvar";
    const char* old = std::getenv("TESSVAR_CONFIG_DIR");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (old != nullptr) oldEnv_ = old;
    hadEnv_ = old != nullptr;
    ::setenv("TESSVAR_CONFIG_DIR", dir_.c_str(), 1);
    keyring_ = std::make_shared<keyring::MemoryKeyring>();
    previous_ = SetDefaultKeyring(keyring_);
  }

  void TearDown() override {
    SetDefaultKeyring(previous_);
    if (hadEnv_) {
      ::setenv("TESSVAR_CONFIG_DIR", oldEnv_.c_str(), 1);
    } else {
      ::unsetenv("TESSVAR_CONFIG_DIR");
    }
    std::error_code ec;
    // remove_all needs write and search permission on the root, so owner access is put back first
    // in case a test took it away.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::string configPath() const { return dir_ + "/config.json"; }

  std::string readConfigFile() const {
    auto data = support::ReadFile(configPath());
    EXPECT_TRUE(data.ok()) << data.error().Message();
    return data.ok() ? *data : std::string();
  }

  void writeConfigFile(const std::string& text) const {
    std::filesystem::create_directories(dir_);
    auto err = support::WriteFileAtomic(configPath(), text, 0600, ".test-", ".tmp");
    ASSERT_FALSE(err) << err.Message();
  }

  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, so the result compares directly with a mode such as 0600.
    return st.st_mode & 07777;
  }

  // Entries in the configuration directory other than the lock file and
  // the configuration itself.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing directory gives an empty range instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
      std::string name = e.path().filename().string();
      if (name != "config.json" && name != ".config.lock") out.push_back(name);
    }
    return out;
  }

  std::string root_;
  std::string dir_;
  std::shared_ptr<keyring::MemoryKeyring> keyring_;

 private:
  std::shared_ptr<keyring::KeyringBackend> previous_;
  std::string oldEnv_;
  bool hadEnv_ = false;
};

}  // namespace tessvar::config::testing
