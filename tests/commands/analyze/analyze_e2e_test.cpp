// The analyze commands through the real binary: wired into the root, the
// document on standard output, errors with exit code 1, and an -o target
// that a failing run leaves exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testutil/testutil.h"

namespace {

using tessvar::testutil::RunTessvar;
using tessvar::testutil::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(AnalyzeEndToEnd, CalculateDividesThroughTheBinary) {
  TempDir dir;
  std::string input = dir.WriteFile("in.csv", "id,a,b\nx,10,4\ny,1,0\n");
  auto r = RunTessvar({"analyze", "calculate", input, "--left-field", "a", "--right-field", "b", "--operator", "divide",
                       "--output-field", "ratio", "--zero-divisor", "null", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"schemaVersion\": \"analysis/v1\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"ratio\": 2.5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"ratio\": null"), std::string::npos) << r.out;
}

TEST(AnalyzeEndToEnd, FailureKeepsAnExistingTarget) {
  TempDir dir;
  std::string target = dir.WriteFile("out.json", "previous");
  std::string ragged = dir.WriteFile("bad.csv", "a,b\n1,2,3\n");
  auto r = RunTessvar({"analyze", "normalize", ragged, "-o", target});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  EXPECT_EQ(Slurp(target), "previous");
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "no temporary file may be left behind";
}

}  // namespace
