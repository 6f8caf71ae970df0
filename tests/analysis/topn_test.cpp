#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "analysis/ops.h"
#include "analysis/result.h"
#include "helpers.h"
#include "support/json.h"

namespace tessvar::analysis {
namespace {

using ::testing::ElementsAre;
using testing::Grid;
using testing::Make;
using testing::Rows;
using testing::TempDir;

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

// The ranks a full stable sort of each partition gives (partitions by the
// cell at `g` in order of first appearance, or one partition when g is
// npos; values at `v` as s:/n: numbers or null), with the rank appended.
Grid FullSortReference(const std::vector<std::vector<std::string>>& rows, size_t g, size_t v, int64_t limit,
                       const std::string& order) {
  std::vector<std::string> groupOrder;
  std::map<std::string, std::vector<int>> parts;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const std::string key = g == std::string::npos ? "" : rows[i][g];
    auto& p = parts[key];
    if (p.empty()) groupOrder.push_back(key);
    p.push_back(i);
  }
  Grid want;
  for (const auto& key : groupOrder) {
    std::vector<int> p = parts[key];
    std::stable_sort(p.begin(), p.end(), [&](int a, int b) {
      bool na = rows[a][v] == "null", nb = rows[b][v] == "null";
      if (na != nb) return nb;
      if (na) return false;
      double va = std::stod(rows[a][v].substr(2)), vb = std::stod(rows[b][v].substr(2));
      return order == "asc" ? va < vb : va > vb;
    });
    for (size_t k = 0; k < p.size() && k < static_cast<size_t>(limit); ++k) {
      std::vector<std::string> row = rows[p[k]];
      row.push_back("i:" + std::to_string(k + 1));
      want.push_back(row);
    }
  }
  return want;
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
    rows.push_back(
        {"s:g" + std::to_string(g), v == 6 ? "null" : "s:" + std::to_string(v - 2), "s:" + std::to_string(i)});
  }
  Table t = Make({"g", "v", "id"}, rows);
  for (std::string order : {"desc", "asc"}) {
    for (int64_t limit : {1, 3, 100000}) {
      Grid want = FullSortReference(rows, 0, 1, limit, order);
      auto res = TopN(t, {"g"}, "v", limit, order, "rank", "");
      ASSERT_TRUE(res.ok()) << res.error().Message();
      EXPECT_EQ(Rows(*res), want) << order << " " << limit;
    }
  }
}

TEST(TopN, PiecesRankLikeTheWholeTable) {
  // Rows handed over piece by piece, each piece freed after its call, must
  // rank exactly as the whole table: the ranker keeps copies of the rows it
  // ranks. In descending order, partition A's rising values push its kept
  // rows out again and again, which makes the copies' store rebuild itself
  // while partition B keeps its first rows throughout.
  std::vector<std::vector<std::string>> rows;
  const std::string pad(2000, 'p');
  for (int i = 0; i < 6000; ++i) {
    const bool b = i < 40 || i % 2;
    std::string v = i % 11 == 0 ? "null" : "n:" + std::to_string(b ? (i < 40 ? 100000 + i : i % 7) : i);
    rows.push_back({b ? "s:B" : "s:A", v, "s:" + pad + std::to_string(i)});
  }
  const Table whole = Make({"g", "v", "note"}, rows);
  struct Case {
    std::vector<std::string> groupBy;
    int64_t limit;
    std::string order, share;
  } cases[] = {{{"g"}, 40, "desc", ""},
               {{"g"}, 40, "desc", "share"},
               {{}, 3, "desc", ""},
               {{"g", "v"}, 1, "asc", ""},
               {{"g"}, 100000, "asc", "s"}};
  for (const auto& c : cases) {
    auto expected = TopN(whole, c.groupBy, "v", c.limit, c.order, "", c.share);
    ASSERT_TRUE(expected.ok()) << expected.error().Message();
    TopNRanker ranker(c.groupBy, "v", c.limit, c.order, "", c.share);
    for (size_t first = 0, size = 1; first < rows.size(); first += size, size = size * 3 + 1) {
      size = std::min(size, rows.size() - first);
      std::vector<std::vector<std::string>> piece(rows.begin() + first, rows.begin() + first + size);
      ranker.Add(Make({"g", "v", "note"}, piece), first);
    }
    auto got = ranker.Finish();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->Columns(), expected->Columns());
    EXPECT_EQ(Rows(*got), Rows(*expected)) << c.groupBy.size() << " " << c.limit;
    if (c.share.empty() && c.groupBy.size() < 2) {
      EXPECT_EQ(Rows(*got), FullSortReference(rows, c.groupBy.empty() ? std::string::npos : 0, 1, c.limit, c.order))
          << c.limit;
    }
  }

  // Errors name the row in the whole input, and the first one wins.
  std::vector<std::vector<std::string>> bad = rows;
  bad[4500][1] = "s:x";
  bad[5000][1] = "s:y";
  auto expected = TopN(Make({"g", "v", "note"}, bad), {"g"}, "v", 3, "desc", "", "");
  ASSERT_FALSE(expected.ok());
  TopNRanker ranker({"g"}, "v", 3, "desc", "", "");
  for (size_t first = 0; first < bad.size(); first += 1000) {
    ranker.Add(Make({"g", "v", "note"}, {bad.begin() + first, bad.begin() + first + 1000}), first);
  }
  auto got = ranker.Finish();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), expected.error().Message());
  EXPECT_EQ(got.error().Message(), "第 4501 行字段 \"v\": 值 \"x\" 不是数值");
}

TEST(TopN, TextsWithInvalidUtf8GroupByTheirEncodedText) {
  // Both keys are written "\ufffd\ufffd", so they are one group, on every
  // road; a valid U+FFFD is written as it stands and is a group of its own.
  TempDir dir;
  std::string csv = "k,v\n\xff\xfe,1\n\xe4\xb8,2\n\xef\xbf\xbd\xef\xbf\xbd,3\n";
  for (int i = 0; i < 3000; ++i) csv += std::string(i % 2 ? "\xfe\xfe" : "\x80\xc0") + ",0\n";
  const std::string path = dir.Write("k.csv", csv);
  for (size_t threads : {1, 2, 4}) {
    for (size_t rangeBytes : {size_t{0}, std::string::npos}) {
      auto t = TopNFile(
          path, "auto", std::nullopt,
          [] { return std::make_unique<TopNRanker>(std::vector<std::string>{"k"}, "v", 2, "desc", "", ""); }, threads,
          rangeBytes);
      ASSERT_TRUE(t.ok()) << t.error().Message();
      auto doc = EncodeResultString(NewResult("topn", std::move(t).value(), support::Json::object()));
      ASSERT_TRUE(doc.ok());
      auto rows = support::ParseJson(*doc)->at("rows");
      ASSERT_EQ(rows.size(), 3u) << *doc;
      EXPECT_EQ(rows[0]["v"], "2");
      EXPECT_EQ(rows[0]["rank"], 1);
      EXPECT_EQ(rows[1]["v"], "1");
      EXPECT_EQ(rows[1]["rank"], 2);
      EXPECT_EQ(rows[2]["k"], "\xef\xbf\xbd\xef\xbf\xbd");
      EXPECT_EQ(rows[2]["rank"], 1);
    }
  }
}

TEST(TopN, FileRankedOnThreadsLikeInOnePass) {
  // Runs of a file's parts ranked on threads and merged must give the one
  // ranker's document: partitions in order of first appearance (some first
  // seen in late parts), equal values in input order across runs, totals
  // added in input order (values whose sum depends on it), nulls, and the
  // first error of the file, the options or the rows.
  TempDir dir;
  std::string csv = "g,v,k,note\n";
  const char* values[] = {"0.1", "1e16", "-1e16", "3.3", "null", "7", "0.7", "-0", "7"};
  for (int i = 0; i < 70000; ++i) {
    std::string g = i > 60000 && i % 3 == 0 ? "late" + std::to_string(i % 5) : "g" + std::to_string(i % 37);
    csv += g + "," + values[(i * 7) % 9] + "," + std::to_string(i % 4) + ",n" + std::to_string(i) + "\n";
  }
  const std::string path = dir.Write("rows.csv", csv);
  const std::string json = dir.Write("rows.json", R"([{"g": "a", "v": 2}, {"g": "b", "v": 1.5}, {"g": "a", "v": 3}])");
  struct Case {
    std::vector<std::string> groupBy;
    int64_t limit;
    std::string order, share;
  } cases[] = {{{"g"}, 5, "desc", "share"}, {{}, 7, "asc", "s"},    {{"g", "k"}, 1, "desc", "s"},
               {{"k"}, 100000, "asc", ""},  {{"g"}, 0, "desc", ""}, {{"missing"}, 3, "desc", ""}};
  auto run = [](const std::string& file, const Case& c, size_t threads) {
    auto t = TopNFile(
        file, "auto", std::nullopt,
        [&] { return std::make_unique<TopNRanker>(c.groupBy, "v", c.limit, c.order, "", c.share); }, threads);
    if (!t.ok()) return "error: " + t.error().Message();
    auto doc = EncodeResultString(NewResult("topn", std::move(t).value(), support::Json::object()));
    return doc.ok() ? *doc : "error: " + doc.error().Message();
  };
  for (const std::string& file : {path, json}) {
    for (const Case& c : cases) {
      const std::string want = run(file, c, 1);
      for (size_t threads : {2, 3, 8}) EXPECT_EQ(run(file, c, threads), want) << file << " on " << threads;
    }
  }
  std::string bad = csv;
  bad.replace(bad.find("\ng5,"), 5, "\ng5,x");
  const size_t late = bad.rfind("\ng1,");
  bad.replace(late, 5, "\ng1,y");
  for (const std::string& content : {bad, csv + "1,2\n"}) {
    const std::string file = dir.Write("bad.csv", content);
    const std::string want = run(file, cases[0], 1);
    ASSERT_EQ(want.rfind("error: ", 0), 0u);
    for (size_t threads : {2, 8}) EXPECT_EQ(run(file, cases[0], threads), want);
  }
}

TEST(TopN, OnePassOverTheBytesLikeTheOrdinaryRoads) {
  // The one-pass road (every size of file, cut into ranges of a few rows)
  // must give the document and the error of ranking piece by piece and of
  // ranking counted parts on threads: quoted keys and values (also with
  // line breaks, where a cut falls inside a record), CRLF, a byte-order
  // mark, nulls, ties across ranges, numbers in every form, a last record
  // without its line feed, no header or a faulty one, and faults at the
  // first, a middle and the last row, including one of the file after one
  // of a value.
  TempDir dir;
  std::vector<std::string> records;
  const char* values[] = {"7", "7.0", "\"7\"", "", "null", "-0", "1e2", "0x1p3", "1_000", " 3 ", "+2", ".5", "-1e16"};
  const char* keys[] = {"a", "\"a\"", "\"b,c\"", "\"q\"\"x\"", "null", "", "b"};
  for (int i = 0; i < 120; ++i) {
    records.push_back(std::string(keys[(i * 5) % 7]) + "," + values[(i * 3) % 13] + ",n" + std::to_string(i) +
                      (i % 17 == 0 ? ",\"line\nbreak\"\n" : ",\"x, y\"\n"));
  }
  const std::string head = "g,v,note,more\n";
  auto crlf = [](std::string t) {
    for (size_t at = t.find('\n'); at != std::string::npos; at = t.find('\n', at + 2)) t.replace(at, 1, "\r\n");
    return t;
  };
  // The records with `record` put in before the one at `at`.
  auto with = [&](size_t at, const std::string& record) {
    std::string t = head;
    for (size_t r = 0; r < records.size(); ++r) t += (r == at ? record : "") + records[r];
    return at < records.size() ? t : t + record;
  };
  const std::string rows = with(records.size(), "").substr(head.size());
  const std::string plain = head + rows;
  const std::string contents[] = {
      plain,
      crlf(plain),
      "\xEF\xBB\xBF" + plain,
      plain.substr(0, plain.size() - 1),
      head,
      "",
      "g,v,v,more\n" + rows,
      head + "\n\n" + rows + "\n\n",
      with(0, "a,x,n,m\n"),
      with(60, "a,y,n,m\n"),
      plain + "a,z,n,m\n",
      with(30, "a,x,n,m\n") + "a,1,n\n",
      plain + "a,1,n,\"open\n",
      with(90, "a,1,n\"bare,m\n"),
  };
  struct Case {
    std::vector<std::string> groupBy;
    int64_t limit;
    std::string order, share;
    std::optional<std::vector<std::string>> nulls;
  } cases[] = {{{"g"}, 2, "desc", "share", std::nullopt},
               {{}, 5, "asc", "s", std::nullopt},
               {{"g", "note"}, 1, "desc", "", std::nullopt},
               {{"g"}, 1000, "asc", "s", std::vector<std::string>{"7", "NULL"}},
               {{"missing"}, 3, "desc", "", std::nullopt}};
  auto run = [](const std::string& file, const Case& c, size_t threads, size_t rangeBytes) {
    auto t = TopNFile(
        file, "auto", c.nulls,
        [&] { return std::make_unique<TopNRanker>(c.groupBy, "v", c.limit, c.order, "", c.share); }, threads,
        rangeBytes);
    if (!t.ok()) return "error: " + t.error().Message();
    auto doc = EncodeResultString(NewResult("topn", std::move(t).value(), support::Json::object()));
    return doc.ok() ? *doc : "error: " + doc.error().Message();
  };
  for (size_t i = 0; i < std::size(contents); ++i) {
    const std::string file = dir.Write("in" + std::to_string(i) + ".csv", contents[i]);
    for (const Case& c : cases) {
      const std::string want = run(file, c, 1, 0);
      EXPECT_EQ(run(file, c, 4, std::string::npos), want) << "input " << i;
      for (size_t threads : {2, 3, 8, 64})
        EXPECT_EQ(run(file, c, threads, 0), want) << "input " << i << " on " << threads;
    }
  }
}

}  // namespace
}  // namespace tessvar::analysis
