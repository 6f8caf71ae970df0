/*
 * Checks how version strings are split at dots into numbers and how two such lists compare. A
 * piece counts by its leading digits and is 0 without any, and a missing piece counts as 0, so
 * "8.3" equals "8.3.0".
 */
#include <gtest/gtest.h>

#include "cmdcore/version.h"

namespace tessvar::cmdcore {
namespace {

TEST(CompareVersionsTest, PiecesCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"8.10", "8.9", 1},
      {"8.3", "8.3.0", 0},
      {"8.3.2", "8.3.2", 0},
      {"8.3.2.1", "8.3.2", 1},
      {"8.3.1", "8.3.2", -1},
      {"v8.3.2", "8.3.2", -1},  // a leading letter makes the first piece 0
      {"v8.3.2", "0.3.2", 0},
      {" 8.3.2 ", "8.3.2", 0},  // trimmed
      {"8.3-rc1", "8.3", 0},    // only leading digits count
      {"8.3.x", "8.3.0", 0},
      {"99999999999999999999.1", "0.1", 0},  // an overflowing piece is 0
      {"9223372036854775807", "9223372036854775806", 1},
      {"", "0", 0},
      {"  ", "0.0.0", 0},
      {"", "0.0.1", -1},
      {"1..2", "1.0.2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and a 0 stays 0.
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareVersionsTest, SegmentsAreTheLeadingDigitsOfEachPiece) {
  // Pieces are trimmed one by one: " 2" gives 2, "x3" gives 0 because a letter leads, and "10a"
  // gives 10.
  EXPECT_EQ(parseVersionSegments(" 8. 2.x3.10a "), (std::vector<int64_t>{8, 0, 0, 10}));
  EXPECT_EQ(parseVersionSegments("1-beta.2"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(parseVersionSegments(""), (std::vector<int64_t>{0}));
  EXPECT_EQ(CompareVersions("8.10.0", "8.2.1"), 1);
  EXPECT_EQ(CompareVersions("v8", "8.2.1"), -1);
}

}  // namespace
}  // namespace tessvar::cmdcore
