/*
 * Checks how a table's rows are ordered by SortBy and its columns picked by FilterColumns, and
 * that RawRows and SortRows follow Rows through both. The SortBy tests build a small table, sort
 * it and read one column back, often a second column that tells rows with equal keys apart. The
 * helpers that find a column, choose a cell's sort key, turn it into a number or text and compare
 * two keys are also tested directly, since SortBy's order rests on their rules.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/tabular.h"
#include "render/tabular_internal.h"

namespace tessvar::render {
namespace {

using Texts = std::vector<std::string>;

TabularData OneColumn(const Texts& cells) {
  TabularData t;
  t.Headers = {"v"};
  for (const auto& c : cells) t.Rows.push_back({c});
  return t;
}

Texts Column(const TabularData& t, size_t c) {
  Texts out;
  for (const auto& row : t.Rows) out.push_back(c < row.size() ? row[c] : "<none>");
  return out;
}

TEST(SortBy, DisplayTexts) {
  // Two cells that both read as numbers compare by value, and any other pair compares as text.
  // "0x10" is no number, so it lands after "+2" because '+' sorts before '0', and before "1e1"
  // because '0' sorts before '1'. Likewise "1,000" precedes "2" as text.
  const struct {
    Texts in;
    bool desc;
    Texts want;
  } cases[] = {
      {{"100", "9", "10"}, false, {"9", "10", "100"}},
      {{"9", "100", "10"}, true, {"100", "10", "9"}},
      // "9 " is no number: it is compared as text, where "9" follows "10" and "100".
      {{"9 ", "10", "100"}, false, {"10", "100", "9 "}},
      // Numbers among themselves numerically; "-" against a number as text.
      {{"3", "-", "12", "2"}, false, {"-", "2", "3", "12"}},
      {{"b", "a", "C", "", "é"}, false, {"", "C", "a", "b", "é"}},
      {{"1e1", "Infinity", "+2", "0x10", "-inf", "-1.5"}, false, {"-inf", "-1.5", "+2", "0x10", "1e1", "Infinity"}},
      {{"2", "1,000", "10"}, false, {"1,000", "2", "10"}},
      {{"abc", "abcd", "ab"}, true, {"abcd", "abc", "ab"}},
  };
  for (const auto& c : cases) {
    TabularData t = OneColumn(c.in);
    t.SortBy("v", c.desc);
    EXPECT_EQ(Column(t, 0), c.want) << ::testing::PrintToString(c.in);
  }
}

// "1" and "1.0" are equal as numbers, so a, b and c tie. Descending order must not be made by
// reversing the ascending result: that would give y, x, c, b, a, while ties have to stay in input
// order.
TEST(SortBy, EqualKeysKeepTheirOrderBothWays) {
  for (bool desc : {false, true}) {
    TabularData t;
    t.Headers = {"k", "tag"};
    t.Rows = {{"1", "a"}, {"2", "x"}, {"1.0", "b"}, {"1", "c"}, {"2", "y"}};
    t.SortBy("k", desc);
    EXPECT_EQ(Column(t, 1), desc ? (Texts{"x", "y", "a", "b", "c"}) : (Texts{"a", "b", "c", "x", "y"}));
  }
}

TEST(SortBy, ColumnLookup) {
  TabularData t;
  t.Headers = {"Amount", "amount"};
  t.HeaderAliases = {"金额", ""};
  // The two columns hold opposite orders, so sorting by the wrong one shows in the result.
  t.Rows = {{"2", "1"}, {"1", "2"}};
  TabularData exact = t;
  exact.SortBy("amount", false);  // the exact match wins over the folded one
  EXPECT_EQ(Column(exact, 1), (Texts{"1", "2"}));
  TabularData folded = t;
  folded.SortBy("AMOUNT", false);  // first folded match
  EXPECT_EQ(Column(folded, 0), (Texts{"1", "2"}));
  // SortBy does not look at HeaderAliases, unlike FilterColumns, and a name it cannot find leaves
  // the rows as they were.
  for (const char* ignored : {"金额", "", "missing"}) {
    TabularData u = t;
    u.SortBy(ignored, false);
    EXPECT_EQ(u.Rows, t.Rows) << ignored;
  }
}

TEST(SortBy, KeyPreferenceAndParallelLists) {
  TabularData t;
  t.Headers = {"name", "amount"};
  t.Rows = {{"a", "1.2万"}, {"b", "2万"}, {"c", "3万"}, {"d", "x"}};
  // Sort keys for the first two rows only, and only row 0 reaches column 1.
  t.SortRows = {{Cell::Null(), Cell::Int64(12000)}, {Cell::Null()}};
  // Typed values: row 1 gives the key for column 1; rows 2, 3 fall back to texts.
  t.RawRows = {{Cell::Text("a"), Cell::Float64(-1)}, {Cell::Text("b"), Cell::Float64(20000)}, {Cell::Text("c")}};
  // A number meets a text as text: "3万" is above "20000" because '3' sorts after '2', and "x" is
  // above them both. Between a and b the keys are numbers, 12000 and 20000.
  t.SortBy("amount", true);
  // Keys: a 12000 (SortRows), b 20000 (RawRows), c "3万", d "x" (texts).
  EXPECT_EQ(Column(t, 0), (Texts{"d", "c", "b", "a"}));
  ASSERT_EQ(t.RawRows.size(), 3u);  // only its own three entries, in the new order
  EXPECT_EQ(t.RawRows[0], (std::vector<Cell>{Cell::Text("c")}));
  EXPECT_EQ(t.RawRows[1], (std::vector<Cell>{Cell::Text("b"), Cell::Float64(20000)}));
  EXPECT_EQ(t.RawRows[2][0], Cell::Text("a"));
  ASSERT_EQ(t.SortRows.size(), 2u);
  EXPECT_EQ(t.SortRows[0].size(), 1u);  // row b's entry
  EXPECT_EQ(t.SortRows[1].size(), 2u);  // row a's entry
}

TEST(SortBy, TypedKeysSortFormattedTexts) {
  TabularData t;
  t.Headers = {"amount"};
  t.Rows = {{"1.2万"}, {"900"}, {"3万"}};
  // As texts the order would be "1.2万", "3万", "900", going by the first digits. The typed keys put
  // 900 first.
  t.RawRows = {{Cell::Number("12000")}, {Cell::Int32(900)}, {Cell::Float32(30000.0f)}};
  t.SortBy("amount", false);
  EXPECT_EQ(Column(t, 0), (Texts{"900", "1.2万", "3万"}));
}

// One such cycle is "10" before "1a" and "1a" before "9" as texts, but 9 before 10 as numbers.
// std::sort requires a strict weak ordering and has undefined behaviour without one.
TEST(SortBy, AnyComparisonIsSafeAndAPermutation) {
  // NaN keys and numbers mixed with digit-leading texts make the comparison
  // inconsistent; the sort must still end and keep every row exactly once,
  // with the parallel lists in step.
  std::mt19937 rng(7);
  // The generator has a fixed seed, so a failing table comes back on the next run.
  const Texts pool = {"NaN", "nan", "1", "10", "9", "1a", "9x", "-", "", " 5", "-3", "inf", "2e3", "abc"};
  for (int round = 0; round < 20; ++round) {
    TabularData t;
    t.Headers = {"v", "id"};
    const size_t n = 1 + rng() % 300;
    for (size_t i = 0; i < n; ++i) {
      // The second column records the row's original position, in Rows as text and in RawRows as
      // Int64, so that both lists can be matched up after the sort.
      t.Rows.push_back({pool[rng() % pool.size()], std::to_string(i)});
      if (rng() % 3 == 0) {
        t.RawRows.push_back(
            {Cell::Float64(std::numeric_limits<double>::quiet_NaN()), Cell::Int64(static_cast<int64_t>(i))});
      } else {
        t.RawRows.push_back({Cell::Text(t.Rows.back()[0]), Cell::Int64(static_cast<int64_t>(i))});
      }
    }
    t.SortBy("v", round % 2 == 1);
    ASSERT_EQ(t.Rows.size(), n);
    ASSERT_EQ(t.RawRows.size(), n);
    std::vector<bool> seen(n, false);
    for (size_t k = 0; k < n; ++k) {
      const size_t id = std::stoul(t.Rows[k][1]);
      // Guards the index into seen. With n rows and no id seen twice, no row can have been lost.
      ASSERT_LT(id, n);
      EXPECT_FALSE(seen[id]);
      seen[id] = true;
      EXPECT_EQ(t.RawRows[k][1], Cell::Int64(static_cast<int64_t>(id)));
    }
  }
}

TEST(SortKeys, NumbersTextsAndComparison) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(sortableFloat(Cell::Text(".5")), 0.5);
  EXPECT_EQ(sortableFloat(Cell::Text("5.")), 5.0);
  EXPECT_EQ(sortableFloat(Cell::Text("-1E-2")), -0.01);
  EXPECT_EQ(sortableFloat(Cell::Text("1e-400")), 0.0);  // underflow is a number
  EXPECT_EQ(sortableFloat(Cell::Number("-INFINITY")), -std::numeric_limits<double>::infinity());
  // NaN counts as a number here. It needs isnan because NaN never equals itself, so EXPECT_EQ
  // would fail.
  EXPECT_TRUE(std::isnan(*sortableFloat(Cell::Text("NaN"))));
  EXPECT_EQ(sortableFloat(Cell::Int32(-7)), -7.0);
  EXPECT_EQ(sortableFloat(Cell::Int64(1LL << 40)), static_cast<double>(1LL << 40));
  EXPECT_EQ(sortableFloat(Cell::Float32(0.5f)), 0.5);
  // The whole text must be one decimal number: blanks, digit separators, units, hex forms and
  // cut-off words are refused. Overflow, as in "1e400", gives no number, whereas the underflow
  // above gives 0.
  for (const Cell& no :
       {Cell::Text(""), Cell::Text(" 1"), Cell::Text("1 "), Cell::Text("1,000"), Cell::Text("1_000"), Cell::Text("1e"),
        Cell::Text("e5"), Cell::Text("."), Cell::Text("12元"), Cell::Number("1e400"), Cell::Text("0x1p3"),
        Cell::Text("infinit"), Cell::Bool(true), Cell::Null(), Cell::List(support::Json::array({1}))}) {
    EXPECT_FALSE(sortableFloat(no).has_value()) << sortableString(no);
  }

  // Text is trimmed at both ends, the ideographic space included, and null becomes "". Floats take
  // an exponent of at least two digits from 1e6 up and below 1e-4, which differs from the JSON
  // renderer's limits.
  const struct {
    Cell v;
    const char* want;
  } texts[] = {
      {Cell::Null(), ""},
      {Cell::Bool(false), "false"},
      {Cell::Text(" \t a b \xE3\x80\x80"), "a b"},
      {Cell::Number(" 1.50 "), "1.50"},
      {Cell::Int32(-5), "-5"},
      {Cell::Int64(123456789012LL), "123456789012"},
      {Cell::Float64(1e6), "1e+06"},
      {Cell::Float64(123456.5), "123456.5"},
      {Cell::Float64(1e-5), "1e-05"},
      {Cell::Float64(0.0001), "0.0001"},
      {Cell::Float32(0.1f), "0.1"},
      {Cell::Float32(1e6f), "1e+06"},
      {Cell::Float32(1.5e-5f), "1.5e-05"},
      {Cell::Float32(nan), "NaN"},
  };
  for (const auto& c : texts) EXPECT_EQ(sortableString(c.v), c.want);

  // The result is -1, 0 or 1. A text that reads as a number compares by value with a typed one, so
  // 2 is below "10". NaN ties with a number, while null ties with blank text because both reduce
  // to "".
  EXPECT_EQ(compareValues(Cell::Int64(2), Cell::Text("10")), -1);
  EXPECT_EQ(compareValues(Cell::Text("10"), Cell::Float32(2.0f)), 1);
  EXPECT_EQ(compareValues(Cell::Float64(nan), Cell::Int64(1)), 0);
  EXPECT_EQ(compareValues(Cell::Text("abc"), Cell::Int64(5)), 1);
  EXPECT_EQ(compareValues(Cell::Null(), Cell::Text("  ")), 0);
  EXPECT_EQ(compareValues(Cell::Bool(true), Cell::Text("true")), 0);
  EXPECT_EQ(compareValues(Cell::Text("ab"), Cell::Text("abc")), -1);
  EXPECT_EQ(compareValues(Cell::Text("é"), Cell::Text("z")), 1);  // code point order

  TabularData t;
  t.Headers = {"a", "b"};
  t.Rows = {{"x"}};
  t.SortRows = {{Cell::Null()}};
  // The null from SortRows is returned instead of falling back to the text "x". A column or row
  // outside the table gives an empty text, not a failure.
  EXPECT_EQ(sortableCellValue(t, 0, 0), Cell::Null());  // a null sort key still counts
  EXPECT_EQ(sortableCellValue(t, 0, 1), Cell::Text(""));
  EXPECT_EQ(sortableCellValue(t, 5, 0), Cell::Text(""));
}

TEST(HeaderIndex, ExactThenFolded) {
  // "Name" at 0 would match "NAME" when folded, but the exact match at 1 wins; only "nAmE", with
  // no exact match, takes the first folded one. Folding reaches beyond ASCII, and the name is not
  // trimmed.
  const Texts h = {"Name", "NAME", "name", "Ǆ"};
  EXPECT_EQ(headerIndex(h, "NAME"), 1);
  EXPECT_EQ(headerIndex(h, "nAmE"), 0);
  EXPECT_EQ(headerIndex(h, "ǆ"), 3);
  EXPECT_EQ(headerIndex(h, " name"), -1);
  EXPECT_EQ(headerIndex({}, "x"), -1);
}

// ---------------------------------------------------------------------------
// Column selection

TabularData ABC() {
  // The first header row, the second row and the second SortRows entry are shorter than the three
  // headers on purpose, so filtering has gaps to fill.
  TabularData t;
  t.Headers = {"a", "b", "c"};
  t.HeaderAliases = {"", "别名", "gamma"};
  t.HeaderRows = {{"G1", "G2"}, {"a", "b", "c"}};
  t.Rows = {{"1", "2", "3"}, {"4"}};
  t.RawRows = {{Cell::Int64(1), Cell::Int64(2), Cell::Int64(3)}, {Cell::Int64(4)}};
  t.SortRows = {{Cell::Text("s1")}, {}};
  return t;
}

TEST(FilterColumns, KeepsRequestedOrderAcrossAllLists) {
  TabularData t = ABC();
  // The returned list holds the names that were not found. The short row {"4"} becomes {"", "4"}:
  // a missing text is filled with "" and a missing typed value with Null, so each list gets the
  // new width.
  EXPECT_TRUE(t.FilterColumns({"b", "a"}).empty());
  EXPECT_EQ(t.Headers, (Texts{"b", "a"}));
  EXPECT_EQ(t.HeaderAliases, (Texts{"别名", ""}));
  EXPECT_EQ(t.HeaderRows, (std::vector<Texts>{{"G2", "G1"}, {"b", "a"}}));
  EXPECT_EQ(t.Rows, (std::vector<Texts>{{"2", "1"}, {"", "4"}}));
  EXPECT_EQ(t.RawRows,
            (std::vector<std::vector<Cell>>{{Cell::Int64(2), Cell::Int64(1)}, {Cell::Null(), Cell::Int64(4)}}));
  EXPECT_EQ(t.SortRows,
            (std::vector<std::vector<Cell>>{{Cell::Null(), Cell::Text("s1")}, {Cell::Null(), Cell::Null()}}));
}

TEST(FilterColumns, RepeatsAliasesCaseAndMissing) {
  TabularData t = ABC();
  // "C" matches c by folding, "别名" matches b by its alias, and "GAMMA" matches c by a folded
  // alias. Repeats are kept, which gives c, b, c, c, and the missing names come back in the order
  // asked.
  const Texts missing = t.FilterColumns({"C", "nope", "别名", "c", "GAMMA", "also"});
  EXPECT_EQ(missing, (Texts{"nope", "also"}));
  EXPECT_EQ(t.Headers, (Texts{"c", "b", "c", "c"}));
  EXPECT_EQ(t.Rows[0], (Texts{"3", "2", "3", "3"}));
  // The row {"4"} has a value only in column a, which was not picked, so four empty fields remain.
  EXPECT_EQ(renderTabularCSV(t), "c,b,c,c\n3,2,3,3\n,,,\n");

  TabularData noAliases = ABC();
  // An empty alias list stays empty and is not padded to the number of columns.
  noAliases.HeaderAliases.clear();
  EXPECT_EQ(noAliases.FilterColumns({"a"}), Texts{});
  EXPECT_TRUE(noAliases.HeaderAliases.empty());
}

// If no name matches, the table stays whole instead of ending up with no columns, and the returned
// list equals the request.
TEST(FilterColumns, NothingFoundOrNothingAskedLeavesTable) {
  for (const Texts& names : {Texts{}, Texts{"x", "y"}}) {
    TabularData t = ABC();
    EXPECT_EQ(t.FilterColumns(names), names);
    EXPECT_EQ(t.Headers, ABC().Headers);
    EXPECT_EQ(t.Rows, ABC().Rows);
    EXPECT_EQ(t.RawRows, ABC().RawRows);
  }
}

// There are three outcomes: an empty text when every name was found, a warning text when some were
// ignored, and an error when none exists. The error lists the available columns and leaves the
// table unchanged.
TEST(FilterColumnsStrict, Outcomes) {
  TabularData all = ABC();
  auto ok = all.FilterColumnsStrict({"c"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "");
  EXPECT_EQ(all.Headers, Texts{"c"});

  TabularData some = ABC();
  auto warn = some.FilterColumnsStrict({"a", "x", "y"});
  ASSERT_TRUE(warn.ok());
  EXPECT_EQ(*warn, "⚠ --columns 中不存在的列已忽略: x, y");
  EXPECT_EQ(some.Headers, Texts{"a"});

  TabularData none = ABC();
  auto err = none.FilterColumnsStrict({"x", "y"});
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), "--columns 指定的列均不存在: x, y\n可用列: a, b, c");
  EXPECT_EQ(none.Headers, ABC().Headers);

  // Asking for no columns counts as success without a warning, not as the case where none was
  // found.
  TabularData empty = ABC();
  auto nothing = empty.FilterColumnsStrict({});
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(*nothing, "");
}

}  // namespace
}  // namespace tessvar::render
