// Where a card or metric result goes: the target, the file name and the
// format the output flag, the format flag and the row count choose, and the
// writes to each target.
#include "cmdcore/output/destination.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testutil/testutil.h"

namespace tessvar::cmdcore::output {
namespace {

// A file that can't be opened reads as empty text, so a comparison with the expected contents
// fails instead of stopping the test.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// With no output flag the row count decides: 1000 rows still go to stdout, 1001 go to a file named
// by the program. "auto" turns into csv for such a file. With an output given, "auto" becomes csv
// only when the format flag was left alone; an explicit "auto" stays, whatever the row count.
TEST(ResultDestination, TargetNameAndFormatByFlagsAndRows) {
  const struct {
    const char* output;
    const char* format;
    bool formatChanged;
    int64_t rows;
    resultTarget target;
    std::string path;
    std::string renderedAs;
  } cases[] = {
      {"", "auto", false, 1000, resultTarget::Stdout, "", "auto"},
      {"", "auto", false, 1001, resultTarget::AutoFile, "card_a_b_20240515_093000.csv", "csv"},
      {"", "auto", true, 1001, resultTarget::AutoFile, "card_a_b_20240515_093000.csv", "csv"},
      {"", "json", false, 5000, resultTarget::AutoFile, "card_a_b_20240515_093000.json", "json"},
      {"", "excel", true, 5000, resultTarget::AutoFile, "card_a_b_20240515_093000.xls", "excel"},
      {"", "table", true, 5000, resultTarget::AutoFile, "card_a_b_20240515_093000.txt", "table"},
      {"", "json", false, -1, resultTarget::Stdout, "", "json"},
      {"out.txt", "auto", false, 5000, resultTarget::NamedFile, "out.txt", "csv"},
      {"out.txt", "auto", true, 5, resultTarget::NamedFile, "out.txt", "auto"},
      {"out.txt", "table", false, 5, resultTarget::NamedFile, "out.txt", "table"},
      {"-", "auto", false, 5000, resultTarget::Stdout, "", "csv"},
      {"/dev/stdout", "json", true, 5, resultTarget::Stdout, "", "json"},
      {"/dev/stderr", "auto", true, 5000, resultTarget::Stderr, "", "auto"},
      {"/proc/self/fd/2", "auto", false, 5, resultTarget::Stderr, "", "csv"},
  };
  std::ostringstream out, err;  // no terminal
  for (const auto& c : cases) {
    // The id "a/b" holds a path separator, which has to become "_" or the name would point into a
    // directory. The direct call after the loop shows the same for ":" and the backslash.
    const resultDestination dest = chooseResultDestination(
        out, err, {c.output, c.format, c.formatChanged, c.rows, "card", "a/b", "20240515_093000"});
    const std::string label = std::string(c.output) + " " + c.format + " " + std::to_string(c.rows);
    EXPECT_EQ(dest.target, c.target) << label;
    EXPECT_EQ(dest.path, c.path) << label;
    EXPECT_EQ(dest.format, c.renderedAs) << label;
    EXPECT_FALSE(dest.terminal) << label;
    EXPECT_EQ(dest.toFile(), c.target == resultTarget::NamedFile || c.target == resultTarget::AutoFile) << label;
  }
  EXPECT_EQ(autoResultFileName("metric", "x:y\\z", "20240101_000000", "csv"), "metric_x_y_z_20240101_000000.csv");
}

TEST(ResultDestination, WritesEachTarget) {
  testutil::TempDir dir;
  std::ostringstream out, err;
  // writeResult returns the path it wrote to, and an empty one for a stream, so a caller can tell
  // whether there is a file to report.
  auto toOut = writeResult({resultTarget::Stdout, "", "csv", false}, out, err, "a\n");
  ASSERT_TRUE(toOut.ok());
  EXPECT_EQ(*toOut, "");
  auto toErr = writeResult({resultTarget::Stderr, "", "csv", false}, out, err, "b\n");
  ASSERT_TRUE(toErr.ok());
  EXPECT_EQ(out.str(), "a\n");
  EXPECT_EQ(err.str(), "b\n");

  // A named file is replaced; an automatic one never is.
  const std::string named = dir.WriteFile("out.csv", "old contents\n");
  auto inPlace = writeResult({resultTarget::NamedFile, named, "csv", false}, out, err, "new\n");
  ASSERT_TRUE(inPlace.ok());
  EXPECT_EQ(*inPlace, named);
  EXPECT_EQ(readFile(named), "new\n");
  // The suggested name is already taken by the file written just above. The result must land under
  // another name, and the returned path is the only way to learn which.
  auto kept = writeResult({resultTarget::AutoFile, named, "csv", false}, out, err, "auto\n");
  ASSERT_TRUE(kept.ok()) << kept.error().Message();
  EXPECT_NE(*kept, named);
  EXPECT_EQ(readFile(named), "new\n");
  EXPECT_EQ(readFile(*kept), "auto\n");

  // The parent directories don't exist and are not created. The rfind with position 0 below is a
  // starts-with test, since the end of the message depends on the system.
  auto failed = writeResult({resultTarget::NamedFile, dir.Join("no/such/dir.csv"), "csv", false}, out, err, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message().rfind("写入输出文件失败: ", 0), 0u) << failed.error().Message();
  EXPECT_EQ(out.str(), "a\n") << "nothing reported on a stream";
}

}  // namespace
}  // namespace tessvar::cmdcore::output
