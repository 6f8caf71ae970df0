/*
 * Checks a strict calendar date reader and the strings that draw a tree listing. The date cases
 * run from one table that pairs a text with its expected error message, so valid and refused input
 * share a loop. The tree checks compare whole strings and need no set-up.
 */
#include "support/dates.h"
#include "support/treelines.h"

#include <gtest/gtest.h>

namespace tessvar::support {
namespace {

TEST(ParseDateYMD, ReadsOnlyValidCalendarDates) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-29", ""},
      {"2023-02-29", "parsing time \"2023-02-29\": day out of range"},
      {"2024-02-30", "parsing time \"2024-02-30\": day out of range"},
      {"2024-04-31", "parsing time \"2024-04-31\": day out of range"},
      {"2024-04-00", "parsing time \"2024-04-00\": day out of range"},
      {"2024-13-01", "parsing time \"2024-13-01\": month out of range"},
      {"2024-00-10", "parsing time \"2024-00-10\": month out of range"},
      {"2024-3-1", "parsing time \"2024-3-1\": not in the form YYYY-MM-DD"},
      {"2024/03/01", "parsing time \"2024/03/01\": not in the form YYYY-MM-DD"},
      {" 2024-03-1", "parsing time \" 2024-03-1\": not in the form YYYY-MM-DD"},
      {"2024-03-+1", "parsing time \"2024-03-+1\": not in the form YYYY-MM-DD"},
  };
  for (const auto& [text, error] : cases) {
    auto d = ParseDateYMD(text);
    // An empty message marks the text that must parse. The table has one such row, 2024-02-29, so
    // the date to expect can be fixed here; a second valid row would need its own.
    if (*error == '\0') {
      ASSERT_TRUE(d.ok()) << text;
      EXPECT_EQ(*d, std::chrono::year_month_day(std::chrono::year{2024}, std::chrono::month{2}, std::chrono::day{29}));
    } else {
      ASSERT_FALSE(d.ok()) << text;
      EXPECT_EQ(d.error().Message(), error);
    }
  }
}

TEST(TreeConnector, DrawsLastAndOtherSiblings) {
  EXPECT_EQ(TreeConnector(true), "└── ");
  EXPECT_EQ(TreeConnector(false), "├── ");
  // Below a last child, four spaces take the place of the bar and are added after the prefix
  // passed in.
  EXPECT_EQ(TreeChildPrefix("│   ", true), "│       ");
  EXPECT_EQ(TreeChildPrefix("", false), "│   ");
}

}  // namespace
}  // namespace tessvar::support
