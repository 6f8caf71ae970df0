#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "analysis/ops.h"
#include "analysis/result.h"
#include "helpers.h"

namespace tessvar::analysis {
namespace {

using ::testing::ElementsAre;
using testing::Grid;
using testing::Make;
using testing::Rows;

std::string AlignError(const Table& l, const Table& r, AlignOptions o) {
  auto res = Align(l, r, o);
  EXPECT_FALSE(res.ok());
  return res.ok() ? std::string() : res.error().Message();
}

class AlignJoins : public ::testing::Test {
 protected:
  Table left_ = Make({"id", "v"}, {{"s:a", "s:1"}, {"s:b", "s:2"}, {"s:c", "s:3"}});
  Table right_ = Make({"v", "id"}, {{"s:30", "s:c"}, {"s:40", "s:d"}, {"s:10", "s:a"}});
};

TEST_F(AlignJoins, FourJoinTypes) {
  struct Case {
    std::string join;
    Grid rows;
  } cases[] = {
      {"full", {{"s:a", "s:1", "s:10"}, {"s:b", "s:2", "null"}, {"s:c", "s:3", "s:30"}, {"s:d", "null", "s:40"}}},
      {"", {{"s:a", "s:1", "s:10"}, {"s:b", "s:2", "null"}, {"s:c", "s:3", "s:30"}, {"s:d", "null", "s:40"}}},
      {"inner", {{"s:a", "s:1", "s:10"}, {"s:c", "s:3", "s:30"}}},
      {"left", {{"s:a", "s:1", "s:10"}, {"s:b", "s:2", "null"}, {"s:c", "s:3", "s:30"}}},
      {"right", {{"s:a", "s:1", "s:10"}, {"s:c", "s:3", "s:30"}, {"s:d", "null", "s:40"}}},
  };
  for (const auto& c : cases) {
    auto r = Align(left_, right_, {{"id"}, c.join, "", ""});
    ASSERT_TRUE(r.ok()) << c.join << ": " << r.error().Message();
    EXPECT_THAT(r->Columns(), ElementsAre("id", "left.v", "right.v")) << c.join;
    EXPECT_EQ(Rows(*r), c.rows) << c.join;
  }
  auto named = Align(left_, right_, {{"id"}, "inner", "L", "R"});
  ASSERT_TRUE(named.ok());
  EXPECT_THAT(named->Columns(), ElementsAre("id", "L.v", "R.v"));
}

TEST_F(AlignJoins, OptionChecksInOrder) {
  EXPECT_EQ(AlignError(left_, right_, {{}, "bogus", "x", "x"}), "对齐键不能为空");
  EXPECT_EQ(AlignError(left_, right_, {{"id"}, "bogus", "right", ""}), "左右字段前缀不能相同");
  EXPECT_EQ(AlignError(left_, right_, {{"id"}, "INNER", "", ""}),
            "不支持的 join 类型 \"INNER\"，可选: full, inner, left, right");
  EXPECT_EQ(ParseJoinType(" INNER "), "inner");
  EXPECT_EQ(AlignError(left_, Make({"v"}, {}), {{"id"}, "", "", ""}), "对齐键 \"id\" 必须同时存在于左右输入");
  EXPECT_EQ(AlignError(left_, right_, {{"id", "id"}, "", "", ""}),
            "对齐输出字段冲突: 表头 \"id\" 重复；请调整左右前缀");
  Table l = Make({"k", "q.r"}, {});
  Table r = Make({"k", "r"}, {});
  EXPECT_EQ(AlignError(l, r, {{"k"}, "", "p", "p.q"}), "对齐输出字段冲突: 表头 \"p.q.r\" 重复；请调整左右前缀");
}

TEST(Align, DuplicateKeysAreRefused) {
  Table ok = Make({"id"}, {{"s:a"}, {"s:b"}});
  Table dup = Make({"id"}, {{"s:a"}, {"s:b"}, {"s:a"}});
  EXPECT_EQ(AlignError(ok, dup, {{"id"}, "", "", ""}),
            "右侧输入的对齐键在第 3 行重复；请先显式聚合，避免隐式多对多对齐");
  EXPECT_EQ(AlignError(dup, dup, {{"id"}, "", "", ""}),
            "左侧输入的对齐键在第 3 行重复；请先显式聚合，避免隐式多对多对齐");
  // Null keys are equal to each other.
  Table nulls = Make({"id", "v"}, {{"null", "s:1"}, {"null", "s:2"}});
  EXPECT_EQ(AlignError(nulls, ok, {{"id"}, "", "", ""}),
            "左侧输入的对齐键在第 2 行重复；请先显式聚合，避免隐式多对多对齐");
}

TEST(Align, KeysMatchByKindAndText) {
  Table l = Make({"id", "x"}, {{"s:1", "s:csv"}, {"null", "s:nl"}, {"s:A", "s:up"}, {"n:1.0", "s:lit"}});
  Table r = Make({"id", "y"}, {{"n:1", "s:json"}, {"null", "s:nr"}, {"s:a", "s:low"}, {"n:1.0", "s:lit2"}});
  auto res = Align(l, r, {{"id"}, "full", "", ""});
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(Rows(*res), (Grid{{"s:1", "s:csv", "null"},
                              {"null", "s:nl", "s:nr"},
                              {"s:A", "s:up", "null"},
                              {"n:1.0", "s:lit", "s:lit2"},
                              {"n:1", "null", "s:json"},
                              {"s:a", "null", "s:low"}}));
}

TEST(Align, KeyOrderAndEmptySides) {
  Table l = Make({"id", "region", "v"}, {{"s:1", "s:n", "s:x"}});
  Table r = Make({"region", "w", "id"}, {{"s:n", "s:y", "s:1"}});
  auto res = Align(l, r, {{"region", "id"}, "inner", "", ""});
  ASSERT_TRUE(res.ok());
  EXPECT_THAT(res->Columns(), ElementsAre("region", "id", "left.v", "right.w"));
  EXPECT_EQ(Rows(*res), (Grid{{"s:n", "s:1", "s:x", "s:y"}}));

  Table empty = Make({"w", "id"}, {});
  Table two = Make({"id", "v"}, {{"s:1", "s:a"}, {"s:2", "s:b"}});
  for (std::string join : {"full", "left"}) {
    auto all = Align(two, empty, {{"id"}, join, "", ""});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(Rows(*all), (Grid{{"s:1", "s:a", "null"}, {"s:2", "s:b", "null"}})) << join;
  }
  for (std::string join : {"inner", "right"}) {
    auto none = Align(two, empty, {{"id"}, join, "", ""});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->RowCount(), 0u) << join;
  }
  // Inputs are untouched.
  EXPECT_EQ(Rows(two), (Grid{{"s:1", "s:a"}, {"s:2", "s:b"}}));
}

TEST(Align, ManyRows) {
  // Enough keys to make the index grow and probe.
  std::vector<std::vector<std::string>> lrows, rrows;
  for (int i = 0; i < 5000; ++i) {
    lrows.push_back({"s:k" + std::to_string(i), "s:L" + std::to_string(i)});
    rrows.push_back({"s:R" + std::to_string(i), "s:k" + std::to_string(i * 2)});
  }
  auto res = Align(Make({"id", "v"}, lrows), Make({"w", "id"}, rrows), {{"id"}, "full", "", ""});
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->RowCount(), 7500u);
  EXPECT_EQ(testing::Show(res->At(4998, 2)), "s:R2499");
  EXPECT_EQ(testing::Show(res->At(4999, 2)), "null");
  EXPECT_EQ(testing::Show(res->At(7499, 0)), "s:k9998");
}

TEST(Align, KeysCompareAsTheirEncodings) {
  // Computed numbers equal literals written the same way, texts never equal
  // numbers, and the cells of a key are compared one by one, not joined.
  auto store = std::make_shared<Store>();
  Table l({"a", "b", "x"});
  Table r({"a", "b", "y"});
  auto row = [&](Table& t, Value a, Value b, std::string_view tag) {
    Value* cells = t.AppendEmptyRow();
    cells[0] = a;
    cells[1] = b;
    cells[2] = store->Text(tag);
  };
  row(l, Value::Int(5), store->Text("p"), "int");
  row(l, store->Float(0.5), store->Text("p"), "float");
  row(l, store->Text("7"), store->Text("p"), "text");
  row(l, store->Text("ab"), store->Text("c"), "split1");
  row(l, Value::Bool(true), Value(), "bool");
  row(r, store->Number("5"), store->Text("p"), "lit5");
  row(r, store->Number("0.5"), store->Text("p"), "lit0.5");
  row(r, store->Number("7"), store->Text("p"), "lit7");
  row(r, store->Text("a"), store->Text("bc"), "split2");
  row(r, Value::Bool(true), Value(), "bool2");
  l.KeepStore(store);
  r.KeepStore(store);
  auto res = Align(l, r, {{"a", "b"}, "inner", "", ""});
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(Rows(*res), (Grid{{"i:5", "s:p", "s:int", "s:lit5"},
                              {"f:0.5", "s:p", "s:float", "s:lit0.5"},
                              {"b:true", "null", "s:bool", "s:bool2"}}));
}

TEST(Align, TextsWithInvalidUtf8CompareAsTheirEncodedText) {
  // A key is its compact JSON text, in which every byte that is not UTF-8
  // is written as \ufffd: texts whose bytes differ but whose encodings do
  // not are one key, texts whose encodings differ are two.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"\xff\xfe", "\xe4\xb8", true},
      {"x\xff", "x\x80", true},
      {"\xff"
       "a",
       "\xfe"
       "a",
       true},
      {"\xff"
       "a",
       "\xfe"
       "b",
       false},
      {"\xff", "\xff\xff", false},
      // A valid U+FFFD is written as it stands, not as the escape.
      {"\xef\xbf\xbd", "\xff", false},
      {"\xff\xef\xbf\xbd", "\xfe\xef\xbf\xbd", true},
      {"\xff\xef\xbf\xbd", "\xef\xbf\xbd\xff", false},
      {"\xe4\xb8\xad", "\xe4\xb8\xad", true},
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<Store>();
    Table l({"id", "x"});
    Table r({"id", "y"});
    Value* lrow = l.AppendEmptyRow();
    lrow[0] = store->Text(c.a);
    lrow[1] = store->Text("L");
    Value* rrow = r.AppendEmptyRow();
    rrow[0] = store->Text(c.b);
    rrow[1] = store->Text("R");
    l.KeepStore(store);
    r.KeepStore(store);
    auto res = Align(l, r, {{"id"}, "inner", "", ""});
    ASSERT_TRUE(res.ok()) << res.error().Message();
    EXPECT_EQ(res->RowCount(), c.same ? 1u : 0u) << testing::Show(lrow[0]) << " / " << testing::Show(rrow[0]);
  }

  // Read from a file, the two rows hold one key on either side.
  testing::TempDir dir;
  const std::string path = dir.Write("k.csv", "k,v\n\xff\xfe,1\n\xe4\xb8,2\n");
  auto left = LoadFile(path, "csv", std::nullopt);
  auto right = LoadFile(path, "csv", std::nullopt);
  ASSERT_TRUE(left.ok() && right.ok());
  auto joined = AlignRows(std::move(left).value(), std::move(right).value(), {{"k"}, "", "", ""});
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().Message(), "左侧输入的对齐键在第 2 行重复；请先显式聚合，避免隐式多对多对齐");
}

TEST(Align, KeyErrorsInRowOrder) {
  // Keys are hashed ahead of the rows being indexed; still the first fault
  // by row wins, whether a repeated key or a key that cannot be encoded.
  auto store = std::make_shared<Store>();
  const Value nan = store->Float(std::nan(""));
  auto table = [&](size_t dupAt, size_t nanAt) {
    Table t({"id"});
    for (size_t i = 0; i < 40; ++i) {
      Value* cell = t.AppendEmptyRow();
      cell[0] = i == nanAt ? nan : store->Text("k" + std::to_string(i == dupAt ? 0 : i));
    }
    t.KeepStore(store);
    return t;
  };
  Table ok = Make({"id"}, {{"s:z"}});
  EXPECT_EQ(AlignError(table(3, 30), ok, {{"id"}, "", "", ""}),
            "左侧输入的对齐键在第 4 行重复；请先显式聚合，避免隐式多对多对齐");
  EXPECT_EQ(AlignError(ok, table(30, 3), {{"id"}, "", "", ""}),
            "右侧第 4 行: 编码对齐键失败: json: unsupported value: NaN");
}

TEST(Align, ManyKeysAgainstAReference) {
  // Enough shuffled keys that slots collide and lookups run ahead of the
  // rows they prepare; every row must meet the row of its own key.
  std::mt19937 rnd(11);
  const int n = 20000;
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rnd);
  std::vector<std::vector<std::string>> lrows, rrows;
  for (int i = 0; i < n; ++i) {
    lrows.push_back({"s:k" + std::to_string(i), "s:L" + std::to_string(i)});
    // Every third key is missing on the right; the right side is shuffled.
    int k = order[i];
    rrows.push_back({k % 3 ? "s:k" + std::to_string(k) : "s:m" + std::to_string(k), "s:R" + std::to_string(k)});
  }
  auto res = Align(Make({"id", "v"}, lrows), Make({"id", "w"}, rrows), {{"id"}, "left", "", ""});
  ASSERT_TRUE(res.ok()) << res.error().Message();
  ASSERT_EQ(res->RowCount(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(testing::Show(res->At(i, 0)), "s:k" + std::to_string(i));
    ASSERT_EQ(testing::Show(res->At(i, 2)), i % 3 ? "s:R" + std::to_string(i) : "null") << i;
  }
}

TEST(Align, RowsWrittenFromTheInputsEqualTheJoinedTable) {
  // The command writes a join from its inputs without building the joined
  // table; every join type must give the same document, byte for byte, over
  // enough rows that the rows gathered ahead wrap around, with keys missing
  // on either side, null cells and a key of two columns.
  std::vector<std::vector<std::string>> lrows, rrows;
  for (int i = 0; i < 100; ++i) {
    lrows.push_back({"s:k" + std::to_string(i), i % 7 ? "n:" + std::to_string(i) : "null",
                     "s:g" + std::to_string(i % 3), "s:\"<L" + std::to_string(i) + ">"});
    int k = (i * 37) % 100;
    rrows.push_back({"s:g" + std::to_string(k % 3), "s:R" + std::to_string(k),
                     k % 4 ? "s:k" + std::to_string(k) : "s:m" + std::to_string(k)});
  }
  const Table left = Make({"id", "n", "g", "note"}, lrows);
  const Table right = Make({"g", "w", "id"}, rrows);
  for (std::string join : {"full", "inner", "left", "right"}) {
    AlignOptions o{{"id", "g"}, join, "", "R"};
    auto held = Align(left, right, o);
    auto joined = AlignRows(left, right, o);
    ASSERT_TRUE(held.ok() && joined.ok()) << join;
    ASSERT_EQ(joined->RowCount(), held->RowCount()) << join;
    auto a = EncodeResultString(NewResult("align", std::move(held).value(), support::Json{{"join", join}}));
    auto b = EncodeResultString(NewResult("align", std::move(joined).value(), support::Json{{"join", join}}));
    ASSERT_TRUE(a.ok() && b.ok()) << join;
    EXPECT_EQ(*a, *b) << join;
  }
  // Refused inputs fail alike.
  Table dup = Make({"id", "g"}, {{"s:a", "s:x"}, {"s:a", "s:x"}});
  auto refused = AlignRows(left, dup, {{"id", "g"}, "full", "", ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), AlignError(left, dup, {{"id", "g"}, "full", "", ""}));
}

TEST(Align, PartitionedOnThreadsAgainstAReference) {
  // Keys are matched in partitions by hash on several threads: every join
  // type must give the rows of a plain reference join (left rows in order,
  // then the unmatched right rows in order), whatever the partition size and
  // the threads, with empty sides; and the first fault by row must win,
  // the left side's first, wherever it falls among the partitions.
  std::mt19937 rnd(5);
  auto side = [&](size_t n, int missingEvery, const std::string& tag) {
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < n; ++i) {
      const size_t k = (i * 7919) % n;
      rows.push_back({k % missingEvery ? "s:k" + std::to_string(k) : "s:" + tag + std::to_string(k),
                      "s:" + tag + "v" + std::to_string(i)});
    }
    std::shuffle(rows.begin(), rows.end(), rnd);
    return rows;
  };
  // The reference: an ordered map from key to right row.
  auto reference = [](const Table& l, const Table& r, const std::string& join) {
    std::map<std::string, size_t> right;
    for (size_t i = 0; i < r.RowCount(); ++i) right.emplace(std::string(r.At(i, 0).text()), i);
    std::vector<bool> met(r.RowCount(), false);
    Grid out;
    for (size_t i = 0; i < l.RowCount(); ++i) {
      auto it = right.find(std::string(l.At(i, 0).text()));
      if (it != right.end()) {
        met[it->second] = true;
        out.push_back({testing::Show(l.At(i, 0)), testing::Show(l.At(i, 1)), testing::Show(r.At(it->second, 1))});
      } else if (join == "full" || join == "left") {
        out.push_back({testing::Show(l.At(i, 0)), testing::Show(l.At(i, 1)), "null"});
      }
    }
    for (size_t i = 0; i < r.RowCount() && (join == "full" || join == "right"); ++i) {
      if (!met[i]) out.push_back({testing::Show(r.At(i, 0)), "null", testing::Show(r.At(i, 1))});
    }
    return out;
  };
  const std::pair<size_t, size_t> sizes[] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {300, 200}, {1000, 1500}};
  for (const auto& [nl, nr] : sizes) {
    const Table left = Make({"id", "v"}, side(nl, 3, "L"));
    const Table right = Make({"id", "w"}, side(nr, 4, "R"));
    for (std::string join : {"full", "inner", "left", "right"}) {
      const Grid want = reference(left, right, join);
      for (size_t threads : {1, 3, 8}) {
        for (size_t partitionRows : {1, 9, 64, 0}) {
          auto got = AlignRows(left, right, {{"id"}, join, "", ""}, threads, partitionRows);
          ASSERT_TRUE(got.ok()) << got.error().Message();
          Grid rows;
          std::vector<Value> cells(got->Width());
          for (size_t i = 0; i < got->RowCount(); ++i) {
            got->Fill(i, cells.data());
            std::vector<std::string> row;
            for (Value v : cells) row.push_back(testing::Show(v));
            rows.push_back(row);
          }
          EXPECT_EQ(rows, want) << nl << "x" << nr << " " << join << " on " << threads << " in " << partitionRows;
        }
      }
    }
  }

  // Faults: a repeated key at the first or last row it can be, a key that
  // cannot be encoded, on either side, alone or both.
  auto store = std::make_shared<Store>();
  const Value nan = store->Float(std::nan(""));
  const size_t n = 200;
  auto keyed = [&](std::vector<size_t> repeatAt, size_t nanAt) {
    Table t({"id"});
    for (size_t i = 0; i < n; ++i) {
      size_t k = i;
      for (size_t at : repeatAt) k = i == at ? (at == 1 ? 0 : at - 100) : k;
      t.AppendEmptyRow()[0] = i == nanAt ? nan : store->Text("k" + std::to_string(k));
    }
    t.KeepStore(store);
    return t;
  };
  struct Fault {
    std::vector<size_t> leftRepeats;
    size_t leftNan;
    std::vector<size_t> rightRepeats;
    size_t rightNan;
    std::string want;
  };
  const std::string repeatL = "左侧输入的对齐键在第 ", repeatR = "右侧输入的对齐键在第 ",
                    tail = " 行重复；请先显式聚合，避免隐式多对多对齐", nanR = "右侧第 ",
                    nanTail = " 行: 编码对齐键失败: json: unsupported value: NaN";
  const Fault faults[] = {
      {{1}, n, {}, n, repeatL + "2" + tail},
      {{n - 1}, n, {}, n, repeatL + "200" + tail},
      {{150, 120}, n, {1}, n, repeatL + "121" + tail},
      {{150}, 130, {}, n, "左侧第 131 行: 编码对齐键失败: json: unsupported value: NaN"},
      {{130}, 150, {}, n, repeatL + "131" + tail},
      {{}, n, {n - 1}, n, repeatR + "200" + tail},
      {{}, n, {180}, 0, nanR + "1" + nanTail},
      {{}, n, {101}, 199, repeatR + "102" + tail},
      {{}, n, {}, 199, nanR + "200" + nanTail},
  };
  for (const Fault& f : faults) {
    const Table l = keyed(f.leftRepeats, f.leftNan), r = keyed(f.rightRepeats, f.rightNan);
    for (size_t threads : {1, 3, 8}) {
      for (size_t partitionRows : {1, 7, 0}) {
        auto got = AlignRows(l, r, {{"id"}, "full", "", ""}, threads, partitionRows);
        ASSERT_FALSE(got.ok()) << f.want;
        EXPECT_EQ(got.error().Message(), f.want) << threads << " in " << partitionRows;
      }
    }
  }
}

TEST(Align, JoinRunsEncodedOnThreadsLikeOnOne) {
  // Runs of a join's rows are gathered and encoded on several threads while
  // the calling thread writes them: the document must be the one thread's
  // for every join type and run length (runs of one row, runs that do not
  // divide the rows, one run), and a failing sink stops every thread.
  std::vector<std::vector<std::string>> lrows, rrows;
  for (int i = 0; i < 61; ++i) {
    lrows.push_back({"s:k" + std::to_string(i), i % 5 ? "s:v" + std::to_string(i) : "null"});
    const int k = (i * 17) % 61;
    rrows.push_back({k % 4 ? "s:k" + std::to_string(k) : "s:m" + std::to_string(k), "s:\"w" + std::to_string(k)});
  }
  const Table left = Make({"id", "v"}, lrows);
  const Table right = Make({"id", "w"}, rrows);
  auto encode = [](const Result& r, size_t threads, size_t runRows) {
    std::string doc;
    support::Error err = EncodeResult(
        r,
        [&](std::string_view piece) {
          doc.append(piece);
          return support::Error();
        },
        64, threads, runRows);
    EXPECT_FALSE(err) << err.Message();
    return doc;
  };
  for (std::string join : {"full", "inner", "left", "right"}) {
    auto joined = AlignRows(left, right, {{"id"}, join, "", ""});
    ASSERT_TRUE(joined.ok()) << join;
    const Result r = NewResult("align", std::move(joined).value(), support::Json{{"join", join}});
    const std::string want = encode(r, 1, 0);
    for (size_t threads : {2, 3, 8}) {
      for (size_t runRows : {1, 7, 16, 1000}) {
        EXPECT_EQ(encode(r, threads, runRows), want) << join << " on " << threads << " in runs of " << runRows;
      }
    }
    for (int failAt : {1, 4}) {
      support::Error stop = support::NewError("disk full");
      int seen = 0;
      support::Error err = EncodeResult(
          r, [&](std::string_view) { return ++seen == failAt ? stop : support::Error(); }, 64, 4, 3);
      EXPECT_TRUE(support::Is(err, stop)) << join;
      EXPECT_EQ(seen, failAt) << join;
    }
  }
}

TEST(Align, UnencodableNumbersOnlyFailInRowsWritten) {
  // A number JSON cannot carry fails the document only where a written row
  // holds it: an inner join drops the unmatched left row that has it.
  auto store = std::make_shared<Store>();
  Table l({"id", "x"});
  for (int i = 0; i < 3; ++i) {
    Value* row = l.AppendEmptyRow();
    row[0] = store->Text("k" + std::to_string(i));
    row[1] = i == 2 ? store->Float(std::nan("")) : store->Float(i + 0.5);
  }
  l.KeepStore(store);
  Table r = Make({"id"}, {{"s:k0"}, {"s:k1"}});
  struct Case {
    std::string join;
    bool encodable;
  } cases[] = {{"inner", true}, {"right", true}, {"left", false}, {"full", false}};
  for (const auto& c : cases) {
    auto held = Align(l, r, {{"id"}, c.join, "", ""});
    auto joined = AlignRows(l, r, {{"id"}, c.join, "", ""});
    ASSERT_TRUE(held.ok() && joined.ok()) << c.join;
    support::Error a = CheckEncodable(NewResult("align", std::move(held).value(), support::Json::object()));
    support::Error b = CheckEncodable(NewResult("align", std::move(joined).value(), support::Json::object()));
    EXPECT_EQ(static_cast<bool>(a), !c.encodable) << c.join;
    EXPECT_EQ(a.Message(), b.Message()) << c.join;
  }
}

}  // namespace
}  // namespace tessvar::analysis
