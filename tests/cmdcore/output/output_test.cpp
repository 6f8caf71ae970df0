// The shared output steps: the value format flag, the local transforms and
// the file-name part of an id.
#include "cmdcore/output/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tessvar::cmdcore::output {
namespace {

using ::testing::StartsWith;

// The error quotes the argument as typed, with its tab escaped, not the trimmed form that was
// compared.
TEST(ValueFormat, TrimmedAndCaseFolded) {
  EXPECT_EQ(*normalizeValueFormat(" RAW "), "raw");
  EXPECT_EQ(*normalizeValueFormat("Formatted"), "formatted");
  auto bad = normalizeValueFormat("\tpretty");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "--value-format 仅支持 formatted 或 raw，当前为 \"\\tpretty\"");
}

// The values tell numeric from text order: descending gives 10, 7, 3, 2 as numbers but 7, 3, 2, 10
// as text.
render::TabularData NumberTable() {
  render::TabularData t;
  t.Headers = {"name", "n"};
  t.HeaderAliases = {"名", "数"};
  for (int i : {3, 10, 2, 7}) {
    t.Rows.push_back({"r" + std::to_string(i), std::to_string(i)});
    t.SortRows.push_back({render::Cell::Text("r" + std::to_string(i)), render::Cell::Float64(i)});
  }
  t.RawRows = {t.SortRows[0]};  // shorter than the rows
  return t;
}

TEST(OutputTransforms, SortCutAndPick) {
  render::TabularData t = NumberTable();
  std::ostringstream notices;
  // Steps run as sort, cut, pick: descending by n gives 10, 7, 3, 2, the limit of 2 leaves 10 and
  // 7, and picking n drops the name column. The unknown "nope" costs only a notice because n still
  // exists.
  ASSERT_FALSE(applyOutputTransforms(t, "", "n", 2, {"n", "nope"}, notices));
  EXPECT_EQ(t.Rows, (std::vector<std::vector<std::string>>{{"10"}, {"7"}})) << "numbers sort as numbers";
  EXPECT_EQ(t.SortRows.size(), 2u);
  EXPECT_EQ(t.RawRows.size(), 1u);
  EXPECT_EQ(notices.str(), "⚠ --columns 中不存在的列已忽略: nope\n");

  render::TabularData asc = NumberTable();
  // Ascending by n puts r2 first, whereas descending by name would start with r7.
  ASSERT_FALSE(applyOutputTransforms(asc, "n", "name", 0, {}, notices));
  EXPECT_EQ(asc.Rows.front()[0], "r2") << "ascending wins over descending";
  EXPECT_EQ(asc.Rows.size(), 4u) << "no cut at 0";

  render::TabularData unknown = NumberTable();
  ASSERT_FALSE(applyOutputTransforms(unknown, "missing", "", 3, {}, notices));
  EXPECT_EQ(unknown.Rows.front()[0], "r3") << "an unknown sort column keeps the order";
  EXPECT_EQ(unknown.Rows.size(), 3u);

  render::TabularData none = NumberTable();
  // When no requested column exists, the call fails instead of printing a table without columns.
  support::Error err = applyOutputTransforms(none, "", "", 0, {"x"}, notices);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), StartsWith("--columns 指定的列均不存在: x"));
}

}  // namespace
}  // namespace tessvar::cmdcore::output
