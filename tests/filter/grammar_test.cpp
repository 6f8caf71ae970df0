/*
 * Checks how filter texts such as "金额 GT 100" become a column, operator, values and granularity.
 * Parsing runs with and without a field map, because the map decides where a text splits when the
 * column name itself contains an operator word. Failures are checked twice, on the outer message
 * that quotes the text and on the cause it wraps. Two more tables cover HasAmbiguousOperatorSplit,
 * which looks for texts with several operator positions, and ResidualAmbiguities, which reports
 * longer column names still possible after the split. The rows are independent of each other and
 * share no state.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "support/textfmt.h"

namespace tessvar::filter {
namespace {

// The names become exact, case-sensitive keys. Nothing from the FieldInfo values shows up in this
// file's expectations, so filler is enough there. An empty list gives an empty map, which makes
// the parser split at the first operator.
FieldMap Known(const std::vector<std::string>& names) {
  FieldMap m;
  for (const auto& n : names) m[n] = FieldInfo{"id_" + n, "STRING", "", "", "", std::nullopt};
  return m;
}

// known picks the splitting rule. For "A EQ B EQ x", a map with A and "A EQ B" gives column "A EQ
// B" and value x; a map with just A gives column A and value "B EQ x".
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> known;  // field-map keys; empty: no field knowledge
  // Operators are expected in canonical spelling, so gt, > and GT all come back as GT.
  FilterCondition want;
};

// gtest finds this through argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the struct as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
class ParseFilterTest : public ::testing::TestWithParam<ParseCase> {};

// Compares member by member rather than with one ==, so a failure shows which part of the split is
// off.
TEST_P(ParseFilterTest, ParsesOneText) {
  const auto& c = GetParam();
  auto got = ParseFilterFlagsWithColumns({c.text}, Known(c.known));
  // Has to end the test on failure, since got then holds no list for the lines below to read.
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const FilterCondition& cond = got->front();
  EXPECT_EQ(cond.ColumnName, c.want.ColumnName);
  EXPECT_EQ(cond.Operator, c.want.Operator);
  EXPECT_EQ(cond.Values, c.want.Values);
  EXPECT_EQ(cond.Granularity, c.want.Granularity);
}

// Tabs, no-break spaces and ideographic spaces separate words like blanks do, and a run counts as
// one. BT values are cut at commas if there are some, else at blanks: "10 , 20" and "10 20" both
// give {"10", "20"}, while EQ leaves "1,2" whole. A word such as TOMONTH before the operator sets
// the granularity and ends the column, so "A TOMONTH B EQ x" gives column A and MONTH, and B is
// dropped. After the operator it is value text. A map key that includes the TO word wins over that
// reading.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseFilterTest,
    ::testing::Values(
        ParseCase{"word_operator", "金额 GT 100", {}, {"金额", "GT", {"100"}, ""}},
        ParseCase{"lower_case_operator", "金额 gt 100", {}, {"金额", "GT", {"100"}, ""}},
        ParseCase{"symbol_ge", "金额 >= 100", {}, {"金额", "GE", {"100"}, ""}},
        ParseCase{"symbol_eq", "a = x", {}, {"a", "EQ", {"x"}, ""}},
        ParseCase{"symbol_ne", "a != x", {}, {"a", "NE", {"x"}, ""}},
        ParseCase{"symbol_ne_angle", "a <> x", {}, {"a", "NE", {"x"}, ""}},
        ParseCase{"symbol_lt", "a < 1", {}, {"a", "LT", {"1"}, ""}},
        ParseCase{"symbol_le", "a <= 1", {}, {"a", "LE", {"1"}, ""}},
        ParseCase{"symbol_gt", "a > 1", {}, {"a", "GT", {"1"}, ""}},
        ParseCase{"is_null_two_words", "状态 is null", {}, {"状态", "IS_NULL", {}, ""}},
        ParseCase{"is_null_one_word", "状态 IS_NULL", {}, {"状态", "IS_NULL", {}, ""}},
        ParseCase{"is_null_ignores_rest", "状态 IS NULL 多余", {}, {"状态", "IS_NULL", {}, ""}},
        ParseCase{"not_null_two_words", "状态 not null", {}, {"状态", "NOT_NULL", {}, ""}},
        ParseCase{"not_contains_collapses_blanks",
                  "名称 not contains 测试   数据",
                  {},
                  {"名称", "NOT_CONTAINS", {"测试 数据"}, ""}},
        ParseCase{"startswith", "a startswith x", {}, {"a", "STARTSWITH", {"x"}, ""}},
        ParseCase{"not_startswith_two_words", "a not startswith x", {}, {"a", "NOT_STARTSWITH", {"x"}, ""}},
        ParseCase{"not_endswith_one_word", "a NOT_ENDSWITH x", {}, {"a", "NOT_ENDSWITH", {"x"}, ""}},
        ParseCase{"eq_keeps_commas", "a EQ 1,2", {}, {"a", "EQ", {"1,2"}, ""}},
        ParseCase{
            "in_drops_empty_pieces", "城市 IN 北京, 上海,,深圳", {}, {"城市", "IN", {"北京", "上海", "深圳"}, ""}},
        ParseCase{"bt_blank_separated", "金额 BT 10 20", {}, {"金额", "BT", {"10", "20"}, ""}},
        ParseCase{"bt_comma_separated", "金额 BT 10,20", {}, {"金额", "BT", {"10", "20"}, ""}},
        ParseCase{"bt_comma_with_blanks", "金额 BT 10 , 20", {}, {"金额", "BT", {"10", "20"}, ""}},
        ParseCase{"to_word_month", "下单日期 TOMONTH EQ 2024-01", {}, {"下单日期", "EQ", {"2024-01"}, "MONTH"}},
        ParseCase{
            "to_word_date_lower_case", "下单日期 todate = 2024-01-05", {}, {"下单日期", "EQ", {"2024-01-05"}, "DAY"}},
        ParseCase{"today_is_not_a_to_word", "a TODAY EQ 1", {}, {"a TODAY", "EQ", {"1"}, ""}},
        ParseCase{"ideographic_space_separates", "金额\u3000GT\u3000100", {}, {"金额", "GT", {"100"}, ""}},
        ParseCase{"no_break_space_and_tab_separate", "金额\u00a0GT\t100", {}, {"金额", "GT", {"100"}, ""}},
        ParseCase{"surrounding_blanks", "  金额 GT 100 \n", {}, {"金额", "GT", {"100"}, ""}},
        // Without field knowledge the first operator splits.
        ParseCase{"legacy_first_operator", "库存 IN 仓 EQ 是", {}, {"库存", "IN", {"仓 EQ 是"}, ""}},
        ParseCase{"legacy_multi_word_column", "订单 金额 GT 5", {}, {"订单 金额", "GT", {"5"}, ""}},
        ParseCase{"legacy_to_word_drops_middle", "A TOMONTH B EQ x", {}, {"A", "EQ", {"x"}, "MONTH"}},
        ParseCase{"legacy_to_word_as_value", "A EQ TOMONTH", {}, {"A", "EQ", {"TOMONTH"}, ""}},
        ParseCase{"legacy_to_word_after_operator",
                  "a not contains b TOMONTH EQ c",
                  {},
                  {"a", "NOT_CONTAINS", {"b TOMONTH EQ c"}, ""}},
        // Column-aware split.
        ParseCase{
            "aware_operator_word_in_column", "库存 IN 仓 EQ 是", {"库存 IN 仓"}, {"库存 IN 仓", "EQ", {"是"}, ""}},
        ParseCase{"aware_largest_index_wins", "A EQ B EQ x", {"A", "A EQ B"}, {"A EQ B", "EQ", {"x"}, ""}},
        ParseCase{"aware_only_short_column", "A EQ B EQ x", {"A"}, {"A", "EQ", {"B EQ x"}, ""}},
        ParseCase{"aware_plain_beats_to_word",
                  "下单日期 TOMONTH EQ 2024-01",
                  {"下单日期", "下单日期 TOMONTH"},
                  {"下单日期 TOMONTH", "EQ", {"2024-01"}, ""}},
        ParseCase{
            "aware_to_word", "下单日期 TOMONTH EQ 2024-01", {"下单日期"}, {"下单日期", "EQ", {"2024-01"}, "MONTH"}},
        ParseCase{"aware_to_word_lower_case", "d toweek eq 2024-W05", {"d"}, {"d", "EQ", {"2024-W05"}, "WEEK"}},
        ParseCase{"aware_blank_runs_in_column", "订单   金额 GT 5", {"订单 金额"}, {"订单 金额", "GT", {"5"}, ""}},
        ParseCase{
            "aware_second_word_of_two_word_operator", "a NOT CONTAINS x", {"a NOT"}, {"a NOT", "CONTAINS", {"x"}, ""}},
        ParseCase{"aware_unknown_prefixes_fall_back", "库存 IN 仓 EQ 是", {"其他"}, {"库存", "IN", {"仓 EQ 是"}, ""}},
        ParseCase{"aware_keys_are_exact", "amount GT 1 GT 2", {"AMOUNT GT 1"}, {"amount", "GT", {"1 GT 2"}, ""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string text;
  // Matters for "a EQ b EQ" with the key "a EQ b": the split lands on the second EQ, which has no
  // value. With an empty map the first EQ would split and take "b EQ" as its value.
  std::vector<std::string> known;
  std::string cause;  // the message of the wrapped cause
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
class ParseFilterErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, so the order counts and a change to the parser's operator list
// must be mirrored here. As a plain char pointer it needs a std::string to its left before +
// compiles.
const char* const kAllOperators =
    "EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS, STARTSWITH, NOT_STARTSWITH, "
    "ENDSWITH, NOT_ENDSWITH";

// A valid text goes first, which shows that one bad text fails the whole call and that the message
// names the bad text, not just the first one.
TEST_P(ParseFilterErrorTest, FailsWithWrappedCause) {
  const auto& c = GetParam();
  auto got = ParseFilterFlagsWithColumns({"金额 GT 1", c.text}, Known(c.known));
  ASSERT_FALSE(got.ok());
  support::Error err = got.error();
  // The text is quoted as the caller passed it, untrimmed.
  EXPECT_EQ(err.Message(), "解析 filter " + support::Quote(c.text) + " 失败: " + c.cause);
  // The single cause carries the bare reason, without the prefix that quotes the text.
  auto causes = err.get()->Causes();
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes.front()->Message(), c.cause);
}

// The format error quotes the trimmed text while the outer message keeps the blanks, so "  金额 "
// appears in both forms. "IN ," does have text after the operator, so it gets the value-count
// message instead of the needs-a-value one: its empty pieces are dropped and nothing is left. In
// the same way "BT ,5" counts 1 value.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseFilterErrorTest,
    ::testing::Values(
        ErrorCase{"empty", "", {}, "filter 不能为空"}, ErrorCase{"all_blank", " \t\u3000", {}, "filter 不能为空"},
        ErrorCase{"one_token", "金额", {}, "格式错误，至少需要 '列名 操作符'，得到: \"金额\""},
        ErrorCase{"one_token_quoted_trimmed", "  金额 ", {}, "格式错误，至少需要 '列名 操作符'，得到: \"金额\""},
        ErrorCase{"one_token_escaped", "a\"b", {}, "格式错误，至少需要 '列名 操作符'，得到: \"a\\\"b\""},
        ErrorCase{"no_operator", "备注 包含 测试", {}, std::string("未找到有效操作符，支持: ") + kAllOperators},
        ErrorCase{
            "no_operator_after_to_word", "A TOMONTH B", {}, std::string("未找到有效操作符，支持: ") + kAllOperators},
        ErrorCase{"operator_needs_value", "金额 GT", {}, "操作符 GT 需要值"},
        ErrorCase{"two_word_operator_needs_value", "名称 not contains", {}, "操作符 NOT_CONTAINS 需要值"},
        ErrorCase{"aware_operator_needs_value", "a EQ b EQ", {"a EQ b"}, "操作符 EQ 需要值"},
        ErrorCase{"in_without_values", "城市 IN ,", {}, "IN 操作符至少需要 1 个值"},
        ErrorCase{"bt_one_value",
                  "金额 BT 10",
                  {},
                  "BT 操作符需要恰好 2 个值（逗号分隔，或两个不含空格的值以空格分隔），得到 1 个"},
        ErrorCase{"bt_three_values",
                  "金额 BT 1 2 3",
                  {},
                  "BT 操作符需要恰好 2 个值（逗号分隔，或两个不含空格的值以空格分隔），得到 3 个"},
        ErrorCase{"bt_three_comma_values",
                  "金额 BT 1,2,3",
                  {},
                  "BT 操作符需要恰好 2 个值（逗号分隔，或两个不含空格的值以空格分隔），得到 3 个"},
        ErrorCase{"bt_comma_drops_empty",
                  "金额 BT ,5",
                  {},
                  "BT 操作符需要恰好 2 个值（逗号分隔，或两个不含空格的值以空格分隔），得到 1 个"}),
    [](const auto& info) { return std::string(info.param.name); });

// No texts is a success with an empty list, and results come back in input order.
TEST(ParseFilterFlags, EmptyListAndOrder) {
  auto none = ParseFilterFlags({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto two = ParseFilterFlags({"a EQ 1", " b IS NULL "});
  ASSERT_TRUE(two.ok()) << two.error().Message();
  ASSERT_EQ(two->size(), 2u);
  // The extra parentheses stop the preprocessor from taking the commas inside the braces as
  // further macro arguments.
  EXPECT_EQ((*two)[0], (FilterCondition{"a", "EQ", {"1"}, ""}));
  EXPECT_EQ((*two)[1], (FilterCondition{"b", "IS_NULL", {}, ""}));
}

TEST(ParseFilterFlags, NoFieldMapIgnoresOperatorWordsInColumnNames) {
  // ParseFilterFlags never looks at column names.
  auto got = ParseFilterFlags({"库存 IN 仓 EQ 是"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->front(), (FilterCondition{"库存", "IN", {"仓 EQ 是"}, ""}));
}

// Both "b" and "c" lack an operator, but the message names the earlier one.
TEST(ParseFilterFlags, FirstFailureNamesItsText) {
  auto got = ParseFilterFlags({"a EQ 1", "b", "c"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "解析 filter \"b\" 失败: 格式错误，至少需要 '列名 操作符'，得到: \"b\"");
}

struct AmbiguousCase {
  const char* name;
  std::vector<std::string> texts;
  bool want;
};

void PrintTo(const AmbiguousCase& c, std::ostream* os) { *os << c.name; }
class AmbiguousSplitTest : public ::testing::TestWithParam<AmbiguousCase> {};

TEST_P(AmbiguousSplitTest, CountsOperatorPositions) {
  EXPECT_EQ(HasAmbiguousOperatorSplit(GetParam().texts), GetParam().want);
}

// A two-word operator takes up both its words, so CONTAINS in "a NOT CONTAINS x" does not count
// again and the text has one position. The first word is left out because a column needs at least
// one word, which is why "EQ EQ" has one position too. A single text with two positions makes the
// whole list ambiguous.
INSTANTIATE_TEST_SUITE_P(Grammar, AmbiguousSplitTest,
                         ::testing::Values(AmbiguousCase{"none", {}, false},
                                           AmbiguousCase{"one_operator", {"金额 GT 100"}, false},
                                           AmbiguousCase{"two_word_operator_counts_once", {"状态 NOT NULL"}, false},
                                           AmbiguousCase{"second_word_not_recounted", {"a NOT CONTAINS x"}, false},
                                           AmbiguousCase{"two_operators", {"备注 EQ a EQ b"}, true},
                                           AmbiguousCase{"two_two_word_operators", {"a IS NULL NOT NULL"}, true},
                                           AmbiguousCase{"first_word_never_counts", {"EQ EQ"}, false},
                                           AmbiguousCase{"any_text", {"a", "金额 GT 1", "备注 = a < b"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ResidualAmbiguity is written as the trimmed text, the chosen column, and the longest other
// column name the text would allow.
struct ResidualCase {
  const char* name;
  std::vector<std::string> texts;
  std::vector<std::string> known;
  std::vector<ResidualAmbiguity> want;
};

void PrintTo(const ResidualCase& c, std::ostream* os) { *os << c.name; }
class ResidualAmbiguitiesTest : public ::testing::TestWithParam<ResidualCase> {};

// The result is a plain list with no error state; a text that does not parse adds no entry.
TEST_P(ResidualAmbiguitiesTest, Reports) {
  const auto& c = GetParam();
  EXPECT_EQ(ResidualAmbiguities(c.texts, Known(c.known)), c.want);
}

// The search starts after the chosen operator and keeps the last match: "c EQ a EQ b EQ d" splits
// at the first EQ, and "c EQ a EQ b" is reported, not "c EQ a". A later operator counts if it
// could stand there, so a trailing EQ without a value is ignored but IS NULL is not. A TO word
// right before the later operator is cut from the reported name. "k BT a EQ b" is reported
// although BT would reject three values.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ResidualAmbiguitiesTest,
    ::testing::Values(
        ResidualCase{"later_operator", {"备注 EQ a EQ b"}, {}, {{"备注 EQ a EQ b", "备注", "备注 EQ a"}}},
        ResidualCase{"trailing_operator_without_value", {"备注 EQ a EQ"}, {}, {}},
        ResidualCase{
            "later_no_value_operator", {"备注 EQ a IS NULL"}, {}, {{"备注 EQ a IS NULL", "备注", "备注 EQ a"}}},
        ResidualCase{"expr_is_trimmed", {"  备注 EQ a EQ b \t"}, {}, {{"备注 EQ a EQ b", "备注", "备注 EQ a"}}},
        ResidualCase{"last_prefix_wins", {"c EQ a EQ b EQ d"}, {}, {{"c EQ a EQ b EQ d", "c", "c EQ a EQ b"}}},
        ResidualCase{
            "to_word_before_later_operator", {"c EQ a TOMONTH EQ b"}, {}, {{"c EQ a TOMONTH EQ b", "c", "c EQ a"}}},
        ResidualCase{
            "chosen_to_word_column", {"d TOMONTH EQ a EQ b"}, {}, {{"d TOMONTH EQ a EQ b", "d", "d TOMONTH EQ a"}}},
        ResidualCase{"skips_second_word_of_chosen_operator", {"a NOT CONTAINS x"}, {}, {}},
        ResidualCase{"advances_past_two_word_operator",
                     {"a EQ b NOT CONTAINS c"},
                     {},
                     {{"a EQ b NOT CONTAINS c", "a", "a EQ b"}}},
        ResidualCase{"field_map_chose_longest", {"备注 EQ a EQ b"}, {"备注 EQ a"}, {}},
        ResidualCase{"field_map_chose_shorter", {"A EQ B EQ x"}, {"A"}, {{"A EQ B EQ x", "A", "A EQ B"}}},
        ResidualCase{"unparseable_texts_skipped",
                     {"x", "备注 包含 测试", "", "k EQ v GT w"},
                     {},
                     {{"k EQ v GT w", "k", "k EQ v"}}},
        ResidualCase{"value_errors_do_not_matter", {"k BT a EQ b"}, {}, {{"k BT a EQ b", "k", "k BT a"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessvar::filter
