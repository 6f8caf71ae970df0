// A fresh folder for each file test, with the helpers the file tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessvar::support {

// GoogleTest builds a new instance for each test, so dir_ is not shared between tests. SetUp has
// to fill it before path() or entries() is of use, and TearDown deletes the folder with whatever
// the test left in it.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/tessvar-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void writePlain(const std::string& p, const std::string& data) const { std::ofstream(p, std::ios::binary) << data; }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets a test compare the list directly.
    std::sort(out.begin(), out.end());
    return out;
  }
  static mode_t modeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // Drops the file type bits and keeps the permission, set-ID and sticky bits.
    return st.st_mode & 07777;
  }

  std::string dir_;
};

}  // namespace tessvar::support
