#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "analysis/ops.h"
#include "helpers.h"

namespace tessvar::analysis {
namespace {

using ::testing::ElementsAre;
using testing::Grid;
using testing::Make;
using testing::Rows;

Table Sample() { return Make({"id", "v"}, {{"r1", "5"}, {"r2", "3"}, {"r3", "null"}, {"r4", "5"}, {"r5", "1"}}); }

TEST(TopN, RanksTiesNullsAndShares) {
  auto desc = TopN(Sample(), {}, "v", 10, "desc", "rank", "share");
  ASSERT_TRUE(desc.ok()) << desc.error().Message();
  EXPECT_THAT(desc->Columns(), ElementsAre("id", "v", "rank", "share"));
  EXPECT_EQ(Rows(*desc), (Grid{{"s:r1", "s:5", "i:1", "f:0.35714285714285715"},
                               {"s:r4", "s:5", "i:2", "f:0.35714285714285715"},
                               {"s:r2", "s:3", "i:3", "f:0.21428571428571427"},
                               {"s:r5", "s:1", "i:4", "f:0.07142857142857142"},
                               {"s:r3", "null", "i:5", "null"}}));
  auto asc = TopN(Sample(), {}, "v", 10, "asc", "", "");
  ASSERT_TRUE(asc.ok());
  EXPECT_THAT(asc->Columns(), ElementsAre("id", "v", "rank"));
  EXPECT_EQ(Rows(*asc), (Grid{{"s:r5", "s:1", "i:1"},
                              {"s:r2", "s:3", "i:2"},
                              {"s:r1", "s:5", "i:3"},
                              {"s:r4", "s:5", "i:4"},
                              {"s:r3", "null", "i:5"}}));
  // The limit drops rows but not their part of the total.
  auto two = TopN(Sample(), {}, "v", 2, "", "pos", "pct");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(Rows(*two),
            (Grid{{"s:r1", "s:5", "i:1", "f:0.35714285714285715"}, {"s:r4", "s:5", "i:2", "f:0.35714285714285715"}}));
  // A share field of blanks only adds no column.
  auto blank = TopN(Sample(), {}, "v", 1, "desc", "rank", "  ");
  ASSERT_TRUE(blank.ok());
  EXPECT_THAT(blank->Columns(), ElementsAre("id", "v", "rank"));
}

TEST(TopN, PartitionsInOrderOfFirstAppearance) {
  Table t =
      Make({"region", "v"}, {{"b", "1"}, {"a", "9"}, {"b", "2"}, {"n:1", "4"}, {"s:1", "3"}, {"a", "-0"}, {"a", "0"}});
  auto res = TopN(t, {"region"}, "v", 2, "desc", "rank", "");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(Rows(*res), (Grid{{"s:b", "s:2", "i:1"},
                              {"s:b", "s:1", "i:2"},
                              {"s:a", "s:9", "i:1"},
                              {"s:a", "s:-0", "i:2"},
                              {"n:1", "s:4", "i:1"},
                              {"s:1", "s:3", "i:1"}}));
}

TEST(TopN, SharesOfZeroAndInfiniteTotals) {
  auto zero = TopN(Make({"v"}, {{"2"}, {"-2"}}), {}, "v", 5, "desc", "rank", "s");
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(Rows(*zero), (Grid{{"s:2", "i:1", "null"}, {"s:-2", "i:2", "null"}}));
  auto huge = TopN(Make({"g", "v"}, {{"x", "1e308"}, {"x", "1e308"}}), {"g"}, "v", 5, "desc", "rank", "");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().Message(), "分组 [\"x\"] 的数值合计不是有限数值");
  auto whole = TopN(Make({"v"}, {{"1e308"}, {"1e308"}}), {}, "v", 5, "desc", "rank", "");
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().Message(), "分组 [] 的数值合计不是有限数值");
}

TEST(TopN, OptionChecks) {
  Table t = Make({"g", "v", "rank"}, {{"a", "x"}});
  auto err = [&](std::vector<std::string> g, std::string vf, int64_t limit, std::string order, std::string rank,
                 std::string share) {
    auto r = TopN(t, g, vf, limit, order, rank, share);
    return r.ok() ? std::string("ok") : r.error().Message();
  };
  EXPECT_EQ(err({"zz"}, "nope", 0, "bad", "v", "v"), "排序字段 \"nope\" 不存在");
  EXPECT_EQ(err({"g", "zz"}, "v", 0, "bad", "v", "v"), "分组字段 \"zz\" 不存在");
  EXPECT_EQ(err({}, "v", 0, "bad", "v", "v"), "limit 必须大于 0");
  EXPECT_EQ(err({}, "v", -3, "bad", "v", "v"), "limit 必须大于 0");
  EXPECT_EQ(err({}, "v", 1, "DESC", "v", "v"), "不支持的排序方式 \"DESC\"，可选: desc, asc");
  EXPECT_EQ(err({}, "v", 1, "", "", "v"), "排名输出字段 \"rank\" 已存在；请使用新字段名");
  EXPECT_EQ(err({}, "v", 1, "", "pos", "pos"), "排名字段和占比字段不能相同");
  EXPECT_EQ(err({}, "v", 1, "", "pos", "g"), "占比输出字段 \"g\" 已存在；请使用新字段名");
  // A bad value fails even on a row the limit would drop.
  EXPECT_EQ(err({}, "v", 1, "", "pos", ""), "第 1 行字段 \"v\": 值 \"x\" 不是数值");
  auto empty = TopN(Make({"v"}, {}), {}, "v", 3, "", "", "share");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(empty->Columns(), ElementsAre("v", "rank", "share"));
  EXPECT_EQ(empty->RowCount(), 0u);
}

TEST(TopN, ManyGroupsAgainstAFullSort) {
  // Thousands of partitions (more than the group index first holds), many
  // ties and nulls: the kept rows must be those a full stable sort of each
  // partition puts first.
  std::mt19937 rnd(5);
  const int n = 30000;
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < n; ++i) {
    int g = static_cast<int>(rnd() % 6000);
    int v = static_cast<int>(rnd() % 7);
    rows.push_back({"s:g" + std::to_string(g), v == 6 ? "null" : "s:" + std::to_string(v - 2), "s:" + std::to_string(i)});
  }
  Table t = Make({"g", "v", "id"}, rows);
  for (std::string order : {"desc", "asc"}) {
    for (int64_t limit : {1, 3, 100000}) {
      // Reference: partitions in order of first appearance, each sorted stably.
      std::vector<std::string> groupOrder;
      std::map<std::string, std::vector<int>> parts;
      for (int i = 0; i < n; ++i) {
        auto& p = parts[rows[i][0]];
        if (p.empty()) groupOrder.push_back(rows[i][0]);
        p.push_back(i);
      }
      Grid want;
      for (const auto& g : groupOrder) {
        std::vector<int> p = parts[g];
        std::stable_sort(p.begin(), p.end(), [&](int a, int b) {
          bool na = rows[a][1] == "null", nb = rows[b][1] == "null";
          if (na != nb) return nb;
          if (na) return false;
          int va = std::stoi(rows[a][1].substr(2)), vb = std::stoi(rows[b][1].substr(2));
          return order == "asc" ? va < vb : va > vb;
        });
        for (size_t k = 0; k < p.size() && k < static_cast<size_t>(limit); ++k) {
          want.push_back({rows[p[k]][0], rows[p[k]][1], rows[p[k]][2], "i:" + std::to_string(k + 1)});
        }
      }
      auto res = TopN(t, {"g"}, "v", limit, order, "rank", "");
      ASSERT_TRUE(res.ok()) << res.error().Message();
      EXPECT_EQ(Rows(*res), want) << order << " " << limit;
    }
  }
}

}  // namespace
}  // namespace tessvar::analysis
