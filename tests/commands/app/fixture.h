// The app commands against the fake BI server: a signed-in profile in a
// private configuration directory, a working folder of their own, project
// folders built from a few files, the stand-in npm, and ZIP archives read
// back entry by entry.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/profile_fixture.h"
#include "fakebi/apps.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::apptest {

namespace fs = std::filesystem;

// The folder of the stand-in programs in the source tree.
inline std::string StandInSource(const std::string& name) {
  return std::string(TESSVAR_SOURCE_DIR) + "/tests/commands/app/stand-in/" + name;
}

// Copies the stand-in `source` into `dir` as `name` (mode 0755), with the
// recording helper every stand-in sources.
inline void InstallStandIn(const std::string& dir, const std::string& source, std::string name = "") {
  if (name.empty()) name = source;
  fs::create_directories(dir);
  fs::copy_file(StandInSource(source), dir + "/" + name, fs::copy_options::overwrite_existing);
  fs::permissions(dir + "/" + name, fs::perms(0755));
  fs::copy_file(StandInSource("record.sh"), dir + "/record.sh", fs::copy_options::overwrite_existing);
}

using testutil::ReadFile;

// One entry of a ZIP archive as libzip reads it back.
struct ZipEntry {
  std::string name;
  int32_t method = -1;
  uint32_t unixMode = 0;  // the external attributes' upper half
  bool utf8Flag = false;  // general purpose bit 11 of the central directory
  std::string content;
};

// The entries of an archive in its directory order; nullopt when libzip
// cannot open it.
inline std::optional<std::vector<ZipEntry>> ReadZip(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &err);
  zip_error_fini(&err);
  if (za == nullptr) {
    if (src != nullptr) zip_source_free(src);
    return std::nullopt;
  }
  std::vector<ZipEntry> out;
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    ZipEntry e;
    auto index = static_cast<zip_uint64_t>(i);
    e.name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_index(za, index, 0, &st);
    e.method = st.comp_method;
    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(za, index, 0, &opsys, &attrs);
    e.unixMode = attrs >> 16;
    if (zip_file_t* f = zip_fopen_index(za, index, 0)) {
      char buf[4096];
      zip_int64_t got;
      while ((got = zip_fread(f, buf, sizeof buf)) > 0) e.content.append(buf, static_cast<size_t>(got));
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_close(za);
  // The UTF-8 flag is not exposed by libzip: read it from each central
  // directory header (flags at offset 8), found through the end record.
  auto u16 = [&bytes](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end != std::string::npos && end + 20 <= bytes.size()) {
    size_t at = u16(end + 16) | u16(end + 18) << 16;
    for (ZipEntry& e : out) {
      if (at + 46 > bytes.size() || bytes.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) break;
      e.utf8Flag = (u16(at + 8) & 0x0800) != 0;
      at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
  }
  return out;
}

inline std::vector<std::string> EntryNames(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

// A result of a table case: the value `want` when `error` is empty,
// otherwise that error message.
template <class T>
void ExpectOutcome(const support::Result<T>& got, const T& want, const std::string& error) {
  if (error.empty()) {
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want);
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), error);
  }
}

// Files below a folder (relative paths), for "nothing else was written".
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class AppTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    bi_.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
    support::Error err = commandtest::SaveProfilesIn(
        config_.path(), {commandtest::AcmeProfile("prod", server_.BaseURL(), "password", "tok-1")});
    ASSERT_FALSE(err) << err.Message();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    // The stand-in npm, copied so that its mode does not depend on the checkout.
    InstallStandIn(bin_.path(), "npm");
  }
  void TearDown() override { (void)chdir(oldCwd_.c_str()); }

  void ServeApps(fakebi::AppFixtureOptions options = {}) { fakebi::AddAppFixtures(server_, std::move(options)); }

  // Runs the binary with the stand-in npm first on PATH, local time eight
  // hours east of UTC, the given extra environment and standard input;
  // `whileRunning` as testutil::RunOptions has it.
  testutil::RunResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {},
                          std::optional<std::string> input = std::nullopt,
                          std::function<void(pid_t)> whileRunning = {}) {
    testutil::RunOptions opts;
    opts.stdinText = std::move(input);
    opts.whileRunning = std::move(whileRunning);
    opts.configDir = config_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.env["PATH"] = bin_.path() + ":/usr/bin:/bin";
    opts.env["TZ"] = "CST-8";
    for (auto& [k, v] : env) opts.env[k] = v;
    return testutil::RunTessvar(args, opts);
  }

  // A project folder below the working folder: package.json with `version`
  // (a JSON value) and the given files (path to content; a path ending in
  // "/" makes a folder).
  std::string Project(const std::string& name, const std::string& version,
                      const std::map<std::string, std::string>& files) {
    std::string dir = work_.Join(name);
    fs::create_directories(dir);
    std::ofstream(dir + "/package.json") << "{\"name\":\"" << name << "\",\"version\":" << version << "}";
    for (const auto& [path, content] : files) {
      std::string full = dir + "/" + path;
      if (!path.empty() && path.back() == '/') {
        fs::create_directories(full);
        continue;
      }
      fs::create_directories(fs::path(full).parent_path());
      std::ofstream(full, std::ios::binary) << content;
    }
    return dir;
  }

  std::vector<fakebi::Request> Calls(const std::string& method, const std::string& path) {
    return server_.RequestsTo(method, path);
  }

  testutil::TempDir config_;
  testutil::TempDir work_;
  testutil::TempDir bin_;
  std::string oldCwd_;
  fakebi::Server server_;
  fakebi::Conformance bi_{server_};
};

}  // namespace tessvar::apptest
