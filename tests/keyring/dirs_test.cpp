// The private directories of the configuration and the file store: missing
// parents made with the mode asked for, existing directories left as they
// are, and paths that cannot be directories refused.
#include "keyring/dirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "keyring/fixture.h"
#include "keyring/keyring.h"

namespace tessvar::keyring {
namespace {

using keyringtest::modeOf;
using keyringtest::TempDir;
using ::testing::HasSubstr;

// Every mode bit a test asks for survives the process umask.
class MakeDirAllTest : public ::testing::Test {
 protected:
  // umask returns the old mask, which is kept so that TearDown can put it back, since the mask
  // belongs to the whole process. With 022 the modes asked for below pass unchanged: 0755 & ~022
  // is 0755 and 0700 & ~022 is 0700.
  void SetUp() override { previous_ = ::umask(022); }
  void TearDown() override { ::umask(previous_); }

  TempDir tmp_;
  mode_t previous_ = 0;
};

TEST_F(MakeDirAllTest, MissingParentsAreMadeWithTheMode) {
  // Each tail starts with its own letter, so no round finds parents made by an earlier one. The
  // last two add trailing and doubled slashes.
  for (const std::string tail : {"/a", "/b/c/d", "/e/f//", "/g//h"}) {
    SCOPED_TRACE(tail);
    const std::string dir = tmp_.path() + tail;
    ASSERT_FALSE(MakeDirAll(dir, 0700));
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    // Climbs from the deepest directory to just below the temporary one: /b/c/d is checked as d,
    // c, b. Normalizing /e/f// leaves one trailing slash and so an empty filename; that step is
    // skipped, and parent_path then yields /e/f.
    for (std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
         p.string().size() > tmp_.path().size(); p = p.parent_path()) {
      if (p.filename().empty()) continue;
      EXPECT_EQ(modeOf(p.string()), 0700u) << p;
    }
  }
  EXPECT_FALSE(MakeDirAll("", 0700)) << "nothing to make";
}

TEST_F(MakeDirAllTest, ExistingDirectoriesKeepTheirMode) {
  const std::string dir = tmp_.path() + "/shared";
  ASSERT_FALSE(MakeDirAll(dir, 0755));
  ASSERT_FALSE(MakeDirAll(dir + "/private", 0700));
  EXPECT_EQ(modeOf(dir), 0755u);
  EXPECT_EQ(modeOf(dir + "/private"), 0700u);
  ASSERT_FALSE(MakeDirAll(dir, 0700)) << "asking again is no error";
  EXPECT_EQ(modeOf(dir), 0755u);
}

TEST_F(MakeDirAllTest, AFileInThePathIsAnErrorNamingIt) {
  const std::string file = tmp_.path() + "/plain";
  std::ofstream(file) << "x";
  // In the second case the file is a parent of the directory asked for, and the message has to
  // contain the path of the file that stands in the way.
  struct Case {
    std::string dir, named;
  } cases[] = {
      {file, file},
      {file + "/below", file},
  };
  for (const Case& c : cases) {
    support::Error err = MakeDirAll(c.dir, 0700);
    ASSERT_TRUE(err) << c.dir;
    EXPECT_THAT(err.Message(), HasSubstr(c.named)) << c.dir;
    EXPECT_THAT(err.Message(), HasSubstr("not a directory")) << c.dir;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << "the file is left alone";
}

TEST(MemoryKeyringTest, EntriesAreKeptPerServiceAndAccount) {
  MemoryKeyring kr;
  EXPECT_TRUE(kr.Entries().empty());
  ASSERT_FALSE(kr.Set("tessvar", "profile:a", "1"));
  ASSERT_FALSE(kr.Set("tessvar", "profile:b", "2"));
  ASSERT_FALSE(kr.Set("other", "profile:a", "3"));
  // A second Set for the same pair replaces 1 with 4. The other service keeps its 3 although the
  // account name is the same.
  ASSERT_FALSE(kr.Set("tessvar", "profile:a", "4"));
  ASSERT_FALSE(kr.Delete("tessvar", "profile:b"));
  using Key = std::pair<std::string, std::string>;
  EXPECT_EQ(kr.Entries(), (std::map<Key, std::string>{{{"other", "profile:a"}, "3"}, {{"tessvar", "profile:a"}, "4"}}));
}

}  // namespace
}  // namespace tessvar::keyring
