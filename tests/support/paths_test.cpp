// The folder of a path: as written for the file system, cleaned for display.
#include "support/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::support {
namespace {

TEST(PathFolderTest, TheFolderAsWrittenAndItsCleanedForm) {
  struct Case {
    std::string path;
    std::string folder;  // PathFolder: nothing cleaned
    std::string dir;     // PathDir: cleaned
  };
  const Case cases[] = {
      {"out.csv", ".", "."},
      {"/out.csv", "/", "/"},
      {"//out.csv", "/", "/"},
      {"a/b/out.csv", "a/b", "a/b"},
      {"/a/b/", "/a/b", "/a/b"},
      // A link's ".." is the file system's to resolve: the folder keeps it.
      {"link/../out.csv", "link/..", "."},
      {"a//out.csv", "a/", "a"},
      {"./out.csv", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathFolder(c.path), c.folder) << c.path;
    EXPECT_EQ(PathDir(c.path), c.dir) << c.path;
  }
}

}  // namespace
}  // namespace tessvar::support
