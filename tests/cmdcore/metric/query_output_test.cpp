// The automatic JSON file of a metric query: its name, its mode, and the
// clean-up after a failure, with the platform's file operations replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cmdcore/metric/results.h"
#include "testutil/testutil.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Error;

// A file whose write and close fail as told.
struct ScriptedFile final : metricOutputFile {
  // The log pointer is borrowed, so the vector must outlive the file. The creator lambda writes to
  // the same vector, as does the remover, which is what lets a test check the order of steps
  // across all three.
  ScriptedFile(std::string name, Error writeErr, Error closeErr, std::vector<std::string>* log)
      : name_(std::move(name)), writeErr_(std::move(writeErr)), closeErr_(std::move(closeErr)), log_(log) {}
  support::Result<size_t> Write(std::string_view data) override {
    // Logged before the scripted error is looked at, so a failing write still leaves its entry in
    // the log.
    log_->push_back("write " + std::string(data));
    if (writeErr_) return writeErr_;
    return data.size();
  }
  Error Close() override {
    log_->push_back("close");
    return closeErr_;
  }
  std::string Name() const override { return name_; }
  std::string name_;
  Error writeErr_, closeErr_;
  std::vector<std::string>* log_;
};

struct OpsCase {
  const char* label;
  bool createFails;
  bool writeFails;
  bool closeFails;
  int removeOutcome;  // 0 removed, 1 already gone, 2 failed
  std::vector<std::string> log;
  std::string message;  // empty: success
};

// The expected messages fix how failures are joined: the write error first, then the close error,
// then the removal error, one per line. A failed write does not skip the close, and the removal
// comes only after the close.
TEST(MetricAutoOutputFile, FailuresAreJoinedAndTheIncompleteFileRemoved) {
  const std::string name = "/w/metric_m_1_42.json";
  const OpsCase cases[] = {
      {"written", false, false, false, 0, {"create /w metric_m_1_*.json", "write {}", "close"}, ""},
      {"create fails", true, false, false, 0, {"create /w metric_m_1_*.json"}, "open: permission denied"},
      {"write fails", false, true, false, 0,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name}, "write: no space left on device"},
      {"write and close fail, removal fails", false, true, true, 2,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name},
       "write: no space left on device\n关闭不完整的自动输出文件失败: close: I/O error\n清理不完整的自动输出文件 " +
           name + " 失败: remove: busy"},
      {"close fails, file already gone", false, false, true, 1,
       {"create /w metric_m_1_*.json", "write {}", "close", "remove " + name}, "close: I/O error"},
  };
  for (const OpsCase& c : cases) {
    std::vector<std::string> log;
    auto create = [&](const std::string& dir, const std::string& pattern)
        -> support::Result<std::unique_ptr<metricOutputFile>> {
      log.push_back("create " + dir + " " + pattern);
      if (c.createFails) return support::NewError("open: permission denied");
      return std::unique_ptr<metricOutputFile>(std::make_unique<ScriptedFile>(
          name, c.writeFails ? support::NewError("write: no space left on device") : Error(),
          c.closeFails ? support::NewError("close: I/O error") : Error(), &log));
    };
    auto remove = [&](const std::string& path) -> Error {
      log.push_back("remove " + path);
      // The sentinel is wrapped, so the code under test has to recognise it through the wrapping.
      // A file that is already gone counts as cleaned up: the last case expects only the close
      // error in its message.
      if (c.removeOutcome == 1) return support::Wrap(ErrMetricOutputFileGone(), "remove: gone");
      if (c.removeOutcome == 2) return support::NewError("remove: busy");
      return {};
    };
    metricAutoOutputResult got = writeMetricAutoOutputFileWithOps("/w/metric_m_1.json", "{}", create, remove);
    // Comparing the whole log also proves what did not happen: no removal after a success, and
    // nothing at all after a failed create.
    EXPECT_EQ(log, c.log) << c.label;
    EXPECT_EQ(got.err.Message(), c.message) << c.label;
    // The path is kept even when the file has been removed after a failure; it is empty only when
    // no file was created.
    EXPECT_EQ(got.path, c.createFails ? "" : name) << c.label;
  }
}

// The star goes before the last extension of the final path component. So "a.b.csv" becomes
// "a.b_*.csv", while the dot in the directory "/w.d" is ignored and "metric_a" just gets "_*" at
// its end.
TEST(MetricAutoOutputFile, NamePatternsTakeTheExtensionOfTheFileNameOnly) {
  const struct {
    std::string path, dir, pattern;
  } cases[] = {
      {"/w/metric_a.json", "/w", "metric_a_*.json"},
      {"/w.d/metric_a", "/w.d", "metric_a_*"},
      {"/w/a.b.csv", "/w", "a.b_*.csv"},
      {"/top", "/", "top_*"},
  };
  for (const auto& c : cases) {
    std::string dir, pattern;
    auto create = [&](const std::string& d, const std::string& p) -> support::Result<std::unique_ptr<metricOutputFile>> {
      dir = d;
      pattern = p;
      // Failing here ends the call once the directory and pattern are captured, so no file object
      // is needed.
      return support::NewError("stop");
    };
    (void)writeMetricAutoOutputFileWithOps(c.path, "", create, [](const std::string&) { return Error(); });
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(pattern, c.pattern) << c.path;
  }
}

TEST(MetricAutoOutputFile, TheRealFileIsNewAndPrivate) {
  testutil::TempDir dir;
  metricAutoOutputResult first = writeMetricAutoOutputFile(dir.Join("metric_m_1.json"), "[]\n");
  ASSERT_FALSE(first.err) << first.err.Message();
  metricAutoOutputResult second = writeMetricAutoOutputFile(dir.Join("metric_m_1.json"), "[1]\n");
  ASSERT_FALSE(second.err) << second.err.Message();
  // The same path is asked for twice, and the second call must neither reuse nor overwrite the
  // first file.
  EXPECT_NE(first.path, second.path);
  EXPECT_TRUE(std::regex_match(first.path, std::regex(dir.path() + R"(/metric_m_1_\d+\.json)"))) << first.path;
  EXPECT_EQ(testutil::ReadFile(first.path), "[]\n");
  EXPECT_EQ(testutil::ReadFile(second.path), "[1]\n");
  struct stat st {};
  ASSERT_EQ(::stat(first.path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Exactly the two results may remain, so a leftover helper file would fail here.
  EXPECT_EQ(testutil::DirEntries(dir.path()).size(), 2u);

  // A directory that cannot take the file: the platform's error, nothing left.
  metricAutoOutputResult missing = writeMetricAutoOutputFile(dir.Join("nope/metric_m_1.json"), "[]");
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(missing.path, "");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
