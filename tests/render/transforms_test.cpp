// The local sort, cut and column selection of table commands.
#include <gtest/gtest.h>

#include "render/transforms.h"

namespace tessvar::render {
namespace {

// The three row lists run in parallel and must be sorted and cut together. The amounts are chosen
// so that number order (9, 10, 100) differs from text order (10, 100, 9).
TabularData sample() {
  TabularData t;
  t.Headers = {"名称", "金额"};
  t.Rows = {{"a", "10"}, {"b", "9"}, {"c", "100"}};
  t.RawRows = {
      {Cell::Text("a"), Cell::Int64(10)}, {Cell::Text("b"), Cell::Int64(9)}, {Cell::Text("c"), Cell::Int64(100)}};
  t.SortRows = {{Cell::Text("a")}, {Cell::Text("b")}, {Cell::Text("c")}};
  return t;
}

std::vector<std::string> firstColumn(const TabularData& t) {
  std::vector<std::string> out;
  for (const auto& row : t.Rows) out.push_back(row.empty() ? "" : row[0]);
  return out;
}

// The arguments after the table are ascending column, descending column, limit and kept columns.
// Sorting gives 100, 10, 9 and the cut leaves 100, 10; cutting first would have left 10, 9. The
// sort column may differ from the displayed ones because selection runs last.
TEST(ApplyTransforms, SortThenCutThenColumns) {
  TabularData t = sample();
  auto w = ApplyTransforms(t, "", "金额", 2, {"金额"});
  ASSERT_TRUE(w.ok()) << w.error().Message();
  EXPECT_EQ(*w, "");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"金额"}));
  EXPECT_EQ(t.Rows, (std::vector<std::vector<std::string>>{{"100"}, {"10"}})) << "the cut keeps the sorted top";
  ASSERT_EQ(t.RawRows.size(), 2u);
  EXPECT_EQ(t.SortRows.size(), 2u);
}

TEST(ApplyTransforms, AscendingWinsOverDescending) {
  TabularData t = sample();
  // Ascending amounts give b, a, c; descending names would have given c, b, a.
  ASSERT_TRUE(ApplyTransforms(t, "金额", "名称", 0, {}).ok());
  EXPECT_EQ(firstColumn(t), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(ApplyTransforms, LimitsThatCutNothing) {
  // Zero and negative limits mean no limit, and a limit at or above the row count changes nothing.
  for (int64_t limit : {int64_t{0}, int64_t{-1}, int64_t{3}, int64_t{4}}) {
    SCOPED_TRACE(limit);
    TabularData t = sample();
    ASSERT_TRUE(ApplyTransforms(t, "", "", limit, {}).ok());
    EXPECT_EQ(t.Rows.size(), 3u);
    EXPECT_EQ(t.RawRows.size(), 3u);
  }
  TabularData shortRaw = sample();
  shortRaw.RawRows.resize(1);
  ASSERT_TRUE(ApplyTransforms(shortRaw, "", "", 2, {}).ok());
  EXPECT_EQ(shortRaw.Rows.size(), 2u);
  EXPECT_EQ(shortRaw.RawRows.size(), 1u) << "shorter lists stay as they are";
}

// If some names are unknown, the call succeeds and returns a warning; if all are, it fails and
// leaves the headers as they were.
TEST(ApplyTransforms, MissingColumns) {
  TabularData some = sample();
  auto w = ApplyTransforms(some, "", "", 0, {"金额", "无"});
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, "⚠ --columns 中不存在的列已忽略: 无");
  EXPECT_EQ(some.Headers, (std::vector<std::string>{"金额"}));

  TabularData none = sample();
  auto err = ApplyTransforms(none, "金额", "", 1, {"无", "也无"});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), "--columns 指定的列均不存在: 无, 也无\n可用列: 名称, 金额");
  EXPECT_EQ(none.Headers, sample().Headers);
}

}  // namespace
}  // namespace tessvar::render
