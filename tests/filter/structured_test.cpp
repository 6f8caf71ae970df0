/*
 * Checks how JSON filter trees are validated, normalised and expanded into query groups.
 * ParseStructuredFilters takes a list of JSON texts, a combine type that joins them and an
 * optional field map, and returns a plan with two views of the same filter: Root, the normalised
 * tree, and Groups, an OR over lists of ANDed conditions. Small helpers build the JSON and the
 * matching conditions, so that a row states input and result side by side. The error table pins
 * codes, messages and the order of the checks, and the last tests cover error lookup and JSON
 * output on their own.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "support/json.h"

namespace tessvar::filter {
namespace {

using Groups = std::vector<std::vector<FilterCondition>>;

// Pastes its arguments into the JSON unescaped, so they must not contain quotes or backslashes.
// Leaf("a", "1") gives {"field":"a","operator":"EQ","value":"1"}, which Eq("a", "1") describes
// once parsed.
std::string Leaf(const std::string& field, const std::string& value) {
  return R"({"field":")" + field + R"(","operator":"EQ","value":")" + value + R"("})";
}

// The children are finished JSON and go in verbatim, so a row can also plant a wrong child, such
// as a bare string, to see it rejected. The combine type is not checked here either; "XOR" passes
// straight through to the parser.
std::string Group(const std::string& combine, const std::vector<std::string>& children) {
  std::string out = R"({"combineType":")" + combine + R"(","conditions":[)";
  // The comma goes before each child except the first, since JSON does not allow a trailing one.
  // No children leaves "conditions":[].
  for (size_t i = 0; i < children.size(); ++i) out += (i ? "," : "") + children[i];
  return out + "]}";
}

FilterCondition Eq(const std::string& field, const std::string& value) { return {field, "EQ", {value}, ""}; }

// 金额 has a type and 城市 has an empty one, which the parsed tree is expected to show as STRING. A
// non-empty map also turns on the check for unknown fields; with an empty map names like "x" or
// "d" are accepted as they are.
FieldMap MetricFields() {
  FieldMap m;
  m["金额"] = FieldInfo{"f1", "DOUBLE", "", "", "", std::nullopt};
  m["城市"] = FieldInfo{"f2", "", "", "", "", std::nullopt};
  return m;
}

// want is read as an OR of its inner lists, with the conditions inside one list joined by AND. One
// leaf therefore needs one group with one condition, hence the deep braces in the rows.
struct PlanCase {
  const char* name;
  std::vector<std::string> texts;
  std::string combine;
  bool withFields;
  Groups want;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
class StructuredPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Compares just the expanded groups; the tree in Root has its own tests further down.
TEST_P(StructuredPlanTest, Expands) {
  const auto& c = GetParam();
  auto plan = ParseStructuredFilters(c.texts, c.combine, c.withFields ? MetricFields() : FieldMap{});
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  EXPECT_EQ(plan->Groups, c.want);
}

// AND distributes over OR: a AND (b OR c) becomes {a, b} and {a, c}, in the order of the children.
// Number literals keep their spelling, so 1.50 stays "1.50" and 1e3 stays "1e3", with no round
// trip through a double. Operators, granularity and combine types may come in lower case, and a
// blank combine type means AND. A member set to null counts as absent, as with combineType here,
// and unknown members are skipped. White space after the JSON value is allowed.
INSTANTIATE_TEST_SUITE_P(
    Structured, StructuredPlanTest,
    ::testing::Values(
        PlanCase{"in_leaf",
                 {R"({"field":"城市","operator":"in","values":["北京","上海"]})"},
                 "",
                 true,
                 {{{"城市", "IN", {"北京", "上海"}, ""}}}},
        PlanCase{"symbol_and_number",
                 {R"({"field":"金额","operator":">=","value":100})"},
                 "",
                 true,
                 {{{"金额", "GE", {"100"}, ""}}}},
        PlanCase{"number_literal_kept",
                 {R"({"field":"金额","operator":"EQ","value":1.50})"},
                 "",
                 false,
                 {{{"金额", "EQ", {"1.50"}, ""}}}},
        PlanCase{"exponent_literal_kept",
                 {R"({"field":"金额","operator":"EQ","value":1e3})"},
                 "",
                 false,
                 {{{"金额", "EQ", {"1e3"}, ""}}}},
        PlanCase{"boolean_value",
                 {R"({"field":"x","operator":"eq","value":true})"},
                 "",
                 false,
                 {{{"x", "EQ", {"true"}, ""}}}},
        PlanCase{"mixed_values",
                 {R"({"field":"x","operator":"BT","values":[-0.0, false]})"},
                 "",
                 false,
                 {{{"x", "BT", {"-0.0", "false"}, ""}}}},
        PlanCase{"null_values_is_none",
                 {R"({"field":"x","operator":"is_null","values":null})"},
                 "",
                 false,
                 {{{"x", "IS_NULL", {}, ""}}}},
        PlanCase{"granularity_trimmed_upper",
                 {R"({"field":"d","operator":"EQ","value":"2024-01","granularity":" month "})"},
                 "",
                 false,
                 {{{"d", "EQ", {"2024-01"}, "MONTH"}}}},
        PlanCase{"field_trimmed",
                 {R"({"field":" 金额 ","operator":"GT","value":"1"})"},
                 "",
                 true,
                 {{{"金额", "GT", {"1"}, ""}}}},
        PlanCase{
            "or_group", {Group("or", {Leaf("a", "1"), Leaf("b", "2")})}, "", false, {{Eq("a", "1")}, {Eq("b", "2")}}},
        PlanCase{"and_over_or",
                 {Group("AND", {Leaf("a", "1"), Group("OR", {Leaf("b", "2"), Leaf("c", "3")})})},
                 "",
                 false,
                 {{Eq("a", "1"), Eq("b", "2")}, {Eq("a", "1"), Eq("c", "3")}}},
        PlanCase{"or_over_and_keeps_order",
                 {Group("OR", {Group("AND", {Leaf("a", "1"), Leaf("b", "2")}), Leaf("c", "3")})},
                 "",
                 false,
                 {{Eq("a", "1"), Eq("b", "2")}, {Eq("c", "3")}}},
        PlanCase{"two_texts_or", {Leaf("a", "1"), Leaf("b", "2")}, "or", false, {{Eq("a", "1")}, {Eq("b", "2")}}},
        PlanCase{"two_texts_default_and", {Leaf("a", "1"), Leaf("b", "2")}, " ", false, {{Eq("a", "1"), Eq("b", "2")}}},
        PlanCase{"trailing_white_space", {Leaf("a", "1") + " \n\t\r\n"}, "", false, {{Eq("a", "1")}}},
        PlanCase{"null_and_unknown_members",
                 {R"({"combineType":null,"field":"a","operator":"EQ","value":"1","x":{}})"},
                 "",
                 false,
                 {{Eq("a", "1")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseStructuredFilters, NoTextsGivesEmptyAndRoot) {
  // The combine type is not looked at when there is nothing to combine.
  auto plan = ParseStructuredFilters({}, "XOR");
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan->Root.CombineType, "AND");
  EXPECT_TRUE(plan->Root.Conditions.empty());
  EXPECT_TRUE(plan->Groups.empty());
  // An empty condition list is left out of the JSON rather than written as [].
  EXPECT_EQ(support::WriteJson(plan->Root.ToJson()), R"({"combineType":"AND"})");
}

// The two texts are joined under a new OR root, and the OR inside the second text stays a node of
// its own: Root keeps the nesting, while Groups flattens it to three groups. Spellings are cleaned
// up on the way, so ">" becomes GT, " or " becomes OR, day becomes DAY and a single value becomes
// a one-element values list.
TEST(ParseStructuredFilters, RootIsNormalisedTree) {
  // Adjacent literals are joined by the compiler, so this list holds two texts, not three. The
  // comma between the last two pieces is inside the JSON.
  auto plan = ParseStructuredFilters({R"({"field":"金额","operator":">","value":1})",
                                      R"({"combineType":" or ","conditions":[{"field":"城市","operator":"not_null"},)"
                                      R"({"field":"城市","operator":"EQ","value":"北京","granularity":"day"}]})"},
                                     "or", MetricFields());
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // Compared as text, so the order in which ToJson writes the members is part of what is checked.
  EXPECT_EQ(support::WriteJson(plan->Root.ToJson()),
            R"({"combineType":"OR","conditions":[)"
            R"({"field":"金额","fieldType":"DOUBLE","operator":"GT","values":["1"]},)"
            R"({"combineType":"OR","conditions":[{"field":"城市","fieldType":"STRING","operator":"NOT_NULL"},)"
            R"({"field":"城市","fieldType":"STRING","operator":"EQ","values":["北京"],"granularity":"DAY"}]}]})");
  EXPECT_EQ(plan->Groups,
            (Groups{{{"金额", "GT", {"1"}, ""}}, {{"城市", "NOT_NULL", {}, ""}}, {{"城市", "EQ", {"北京"}, "DAY"}}}));
}

// One text is not wrapped in an AND group, so Root is the leaf itself. Without a field map the
// leaf still gets the type STRING.
TEST(ParseStructuredFilters, SingleTextIsTheRoot) {
  auto plan = ParseStructuredFilters({Leaf("a", "1")}, "");
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan->Root.IsLeaf());
  EXPECT_EQ(plan->Root.FieldType, "STRING");
}

// An AND over n OR groups of two leaves each expands to 2^n groups.
std::string AndOfOrPairs(int n) {
  std::vector<std::string> children;
  for (int i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    // Names and values differ between the two leaves, so a group shows for each pair which side
    // was taken: a with x is the first, b with y the second.
    children.push_back(Group("OR", {Leaf("a" + k, "x"), Leaf("b" + k, "y")}));
  }
  return Group("AND", children);
}

// Six pairs give 2^6 = 64 groups, exactly the limit, so this guards against rejecting at 64
// instead of 65.
TEST(ParseStructuredFilters, SixtyFourGroupsAreAllowed) {
  auto plan = ParseStructuredFilters({AndOfOrPairs(6)}, "");
  ASSERT_TRUE(plan.ok()) << plan.error().Message();
  // Ends the test on a wrong size, because the checks below index up to 32.
  ASSERT_EQ(plan->Groups.size(), 64u);
  // The first child varies slowest, the last child fastest.
  EXPECT_EQ(plan->Groups.front(), (std::vector<FilterCondition>{Eq("a0", "x"), Eq("a1", "x"), Eq("a2", "x"),
                                                                Eq("a3", "x"), Eq("a4", "x"), Eq("a5", "x")}));
  // The group index reads like a six-digit binary number with the first pair as its highest digit.
  // Index 1 is 000001, so just the last pair switches to b5; index 32 is 100000, so the first pair
  // has switched to b0.
  EXPECT_EQ(plan->Groups[1].back(), Eq("b5", "y"));
  EXPECT_EQ(plan->Groups[32].front(), Eq("b0", "y"));
  EXPECT_EQ(plan->Groups.back(), (std::vector<FilterCondition>{Eq("b0", "y"), Eq("b1", "y"), Eq("b2", "y"),
                                                               Eq("b3", "y"), Eq("b4", "y"), Eq("b5", "y")}));
}

// Expands to n groups, which makes it easy to compose a chosen total. Two of these under an AND
// multiply, two under an OR add up: 5 and 8 under AND give 40 groups, 5 and 6 give 30, and an OR
// over both gives 70.
std::string OrOfLeaves(const std::string& prefix, int n) {
  std::vector<std::string> leaves;
  for (int i = 0; i < n; ++i) leaves.push_back(Leaf(prefix + std::to_string(i), "v"));
  return Group("OR", leaves);
}

// A row is checked in one of two ways. With an empty prefix the message must match in full; with a
// prefix set, message is not looked at, and the text just has to start with the prefix and go on
// after it.
struct StructuredErrorCase {
  const char* name;
  std::vector<std::string> texts;
  // Checked before the texts are read: with " xor" and the text "not json" the combine type is
  // what gets reported, quoted with its blank.
  std::string combine;
  bool withFields;
  // FILTER_INVALID_JSON also covers JSON that parses but has a member of the wrong type, such as a
  // number as field or an object as conditions. FILTER_INVALID_NODE is for objects with usable
  // types that form neither a proper group nor a proper leaf, and for unsupported kinds of filter
  // value.
  std::string code;
  std::string message;  // the bare message; empty when only `prefix` is checked
  // The default lets rows that give a full message stop before this member.
  std::string prefix = {};
};

void PrintTo(const StructuredErrorCase& c, std::ostream* os) { *os << c.name; }
class StructuredErrorTest : public ::testing::TestWithParam<StructuredErrorCase> {};

// Looks at the error from two sides: the code and bare message on the ValidationError, and the
// combined text a caller sees through Message().
TEST_P(StructuredErrorTest, FailsWithCode) {
  const auto& c = GetParam();
  auto plan = ParseStructuredFilters(c.texts, c.combine, c.withFields ? MetricFields() : FieldMap{});
  ASSERT_FALSE(plan.ok());
  support::Error err = plan.error();
  // A plain dynamic_cast on the outermost error, not support::As, which also looks through
  // wrapping. That way the test fails if the parser ever wraps the error. The pointer does not own
  // anything, so err is kept while it is used.
  const ValidationError* ve = dynamic_cast<const ValidationError*>(err.get());
  ASSERT_NE(ve, nullptr) << "not returned as the ValidationError itself: " << err.Message();
  EXPECT_EQ(ve->Code, c.code);
  if (c.prefix.empty()) {
    EXPECT_EQ(ve->Msg, c.message);
    EXPECT_EQ(err.Message(), "[" + c.code + "] " + c.message);
  } else {
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // test.
    EXPECT_EQ(ve->Msg.rfind(c.prefix, 0), 0u) << ve->Msg;
    // Something must follow the prefix, but its wording is not pinned, since it comes from the
    // JSON reader or describes the value's kind.
    EXPECT_GT(ve->Msg.size(), c.prefix.size()) << "the reader's error text is missing";
  }
}

// The rows compare the full message, so this list must match the parser's in content and order. It
// is a std::string, so rows can append it to a literal directly.
const std::string kOps =
    "EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS, STARTSWITH, NOT_STARTSWITH, "
    "ENDSWITH, NOT_ENDSWITH";

// The group count in the message depends on where the limit is hit. Seven pairs under AND would
// give 128, but the expected count is 65, since multiplying stops at the first group past the
// limit; an OR reports its full sum, 40 + 30 = 70. "values":null means no values, whereas
// "value":null is a value of an unsupported kind, and giving both members is an error even if both
// are null. Within a leaf, the operator is checked before the field name and the value count
// before the granularity. With several bad texts, the first one is reported.
INSTANTIATE_TEST_SUITE_P(
    Structured, StructuredErrorTest,
    ::testing::Values(
        // Expansion limit.
        StructuredErrorCase{"and_expansion_stops_at_65",
                            {AndOfOrPairs(7)},
                            "",
                            false,
                            "FILTER_TOO_MANY_QUERY_GROUPS",
                            "条件树展开为 65 个查询组，超过上限 64"},
        StructuredErrorCase{"or_total_above_limit",
                            {Group("OR", {Group("AND", {OrOfLeaves("a", 5), OrOfLeaves("b", 8)}),
                                          Group("AND", {OrOfLeaves("c", 5), OrOfLeaves("d", 6)})})},
                            "",
                            false,
                            "FILTER_TOO_MANY_QUERY_GROUPS",
                            "条件树展开为 70 个查询组，超过上限 64"},
        StructuredErrorCase{"top_level_or_total",
                            {OrOfLeaves("a", 40), OrOfLeaves("b", 30)},
                            "OR",
                            false,
                            "FILTER_TOO_MANY_QUERY_GROUPS",
                            "条件树展开为 70 个查询组，超过上限 64"},
        // Value counts.
        StructuredErrorCase{"eq_without_value",
                            {R"({"field":"金额","operator":"EQ"})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "EQ 需要恰好 1 个值，收到 0 个"},
        StructuredErrorCase{"eq_null_values",
                            {R"({"field":"金额","operator":"EQ","values":null})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "EQ 需要恰好 1 个值，收到 0 个"},
        StructuredErrorCase{"eq_two_values",
                            {R"({"field":"x","operator":"contains","values":["a","b"]})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "CONTAINS 需要恰好 1 个值，收到 2 个"},
        StructuredErrorCase{"is_null_with_value",
                            {R"({"field":"x","operator":"IS_NULL","value":1})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "IS_NULL 不接受值"},
        StructuredErrorCase{"bt_one_value",
                            {R"({"field":"x","operator":"bt","values":[1]})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "BT 需要恰好 2 个值，收到 1 个"},
        StructuredErrorCase{"in_no_values",
                            {R"({"field":"x","operator":"IN","values":[]})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "IN 至少需要 1 个值"},
        // Node shape.
        StructuredErrorCase{"value_and_values",
                            {R"({"field":"x","operator":"EQ","value":1,"values":[1]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "value 和 values 不能同时提供"},
        StructuredErrorCase{"value_and_values_null",
                            {R"({"field":"x","operator":"EQ","value":null,"values":null})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "value 和 values 不能同时提供"},
        StructuredErrorCase{"children_member",
                            {R"({"children":[]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "条件组不支持字段 children；请改为 conditions 数组"},
        StructuredErrorCase{"children_null_on_leaf",
                            {R"({"field":"x","operator":"EQ","value":1,"children":null})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "条件组不支持字段 children；请改为 conditions 数组"},
        StructuredErrorCase{
            "empty_object", {"{}"}, "", false, "FILTER_INVALID_NODE", "节点必须且只能是条件组或叶子条件"},
        StructuredErrorCase{
            "json_null", {"null"}, "", false, "FILTER_INVALID_NODE", "节点必须且只能是条件组或叶子条件"},
        StructuredErrorCase{"blank_members_are_neither",
                            {R"({"combineType":"  ","field":" ","operator":"","conditions":null})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "节点必须且只能是条件组或叶子条件"},
        StructuredErrorCase{"group_and_leaf",
                            {R"({"combineType":"AND","conditions":[],"operator":"EQ"})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "节点必须且只能是条件组或叶子条件"},
        StructuredErrorCase{"group_without_conditions",
                            {R"({"combineType":"AND"})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "AND 条件组的 conditions 必须是非空数组"},
        StructuredErrorCase{"empty_conditions",
                            {R"({"conditions":[]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "AND 条件组的 conditions 必须是非空数组"},
        StructuredErrorCase{"empty_or_conditions",
                            {R"({"combineType":" or ","conditions":[]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "OR 条件组的 conditions 必须是非空数组"},
        StructuredErrorCase{"leaf_without_operator",
                            {R"({"field":"x","value":1})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "叶子条件必须同时提供 field 和 operator"},
        StructuredErrorCase{"leaf_without_field",
                            {R"({"operator":"EQ","value":1})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "叶子条件必须同时提供 field 和 operator"},
        StructuredErrorCase{"child_error_passes_through",
                            {Group("AND", {Leaf("a", "1"), R"({"field":"b","operator":"EQ"})"})},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "EQ 需要恰好 1 个值，收到 0 个"},
        StructuredErrorCase{"first_text_error_wins",
                            {Leaf("a", "1"), "{}", R"({"children":1})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "节点必须且只能是条件组或叶子条件"},
        // Value kinds.
        StructuredErrorCase{"null_inside_values",
                            {R"({"field":"x","operator":"IN","values":["a",null]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "筛选值只支持 string、number 或 boolean，收到 <nil>"},
        StructuredErrorCase{"null_value",
                            {R"({"field":"x","operator":"EQ","value":null})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "筛选值只支持 string、number 或 boolean，收到 <nil>"},
        StructuredErrorCase{"object_value",
                            {R"({"field":"x","operator":"EQ","value":{"a":1}})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "",
                            "筛选值只支持 string、number 或 boolean，收到 "},
        StructuredErrorCase{"list_inside_values",
                            {R"({"field":"x","operator":"IN","values":[[1]]})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "",
                            "筛选值只支持 string、number 或 boolean，收到 "},
        StructuredErrorCase{"values_not_a_list",
                            {R"({"field":"x","operator":"IN","values":"a,b"})"},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "",
                            "values 必须是数组: "},
        // Granularity, operator, field.
        StructuredErrorCase{"to_word_granularity",
                            {R"({"field":"d","operator":"EQ","value":"2024","granularity":"toyear"})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "granularity \"toyear\" 不受支持，可选: YEAR, QUARTER, MONTH, WEEK, DAY"},
        StructuredErrorCase{"granularity_quoted_as_written",
                            {R"({"field":"d","operator":"EQ","value":"1","granularity":" hour "})"},
                            "",
                            false,
                            "FILTER_INVALID_NODE",
                            "granularity \" hour \" 不受支持，可选: YEAR, QUARTER, MONTH, WEEK, DAY"},
        StructuredErrorCase{"two_word_operator_with_blank",
                            {R"({"field":"x","operator":"is null"})"},
                            "",
                            false,
                            "FILTER_INVALID_OPERATOR",
                            "操作符 \"is null\" 不受支持，可选: " + kOps},
        StructuredErrorCase{"unknown_operator",
                            {R"({"field":"x","operator":"包含","value":"a"})"},
                            "",
                            false,
                            "FILTER_INVALID_OPERATOR",
                            "操作符 \"包含\" 不受支持，可选: " + kOps},
        StructuredErrorCase{"unknown_field",
                            {R"({"field":"毛利","operator":"EQ","value":1})"},
                            "",
                            true,
                            "FILTER_UNKNOWN_FIELD",
                            "指标不存在字段 \"毛利\""},
        // Checks run in a fixed order.
        StructuredErrorCase{"operator_checked_before_field",
                            {R"({"field":"毛利","operator":"bad"})"},
                            "",
                            true,
                            "FILTER_INVALID_OPERATOR",
                            "操作符 \"bad\" 不受支持，可选: " + kOps},
        StructuredErrorCase{"count_checked_before_granularity",
                            {R"({"field":"d","operator":"EQ","granularity":"bad"})"},
                            "",
                            false,
                            "FILTER_INVALID_VALUE_COUNT",
                            "EQ 需要恰好 1 个值，收到 0 个"},
        // Combine types.
        StructuredErrorCase{"group_combine_type",
                            {Group("XOR", {Leaf("a", "1")})},
                            "",
                            false,
                            "FILTER_INVALID_COMBINE_TYPE",
                            "combineType 只支持 AND 或 OR，收到 \"XOR\""},
        StructuredErrorCase{"top_level_combine_checked_first",
                            {"not json"},
                            " xor",
                            false,
                            "FILTER_INVALID_COMBINE_TYPE",
                            "combineType 只支持 AND 或 OR，收到 \" xor\""},
        // JSON shape.
        StructuredErrorCase{"second_value",
                            {R"({"field":"a","operator":"EQ","value":1} {"x":1})"},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "结构化筛选只能包含一个 JSON 值"},
        StructuredErrorCase{"trailing_garbage",
                            {R"({"field":"a","operator":"EQ","value":1} x)"},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "结构化筛选只能包含一个 JSON 值"},
        StructuredErrorCase{
            "not_json", {"not json"}, "", false, "FILTER_INVALID_JSON", "", "结构化筛选不是有效 JSON: "},
        StructuredErrorCase{"empty_text", {""}, "", false, "FILTER_INVALID_JSON", "", "结构化筛选不是有效 JSON: "},
        StructuredErrorCase{"number_as_field",
                            {R"({"field":5,"operator":"EQ","value":1})"},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "",
                            "结构化筛选不是有效 JSON: "},
        StructuredErrorCase{"object_as_conditions",
                            {R"({"combineType":"AND","conditions":{}})"},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "",
                            "结构化筛选不是有效 JSON: "},
        StructuredErrorCase{
            "list_at_top", {R"([{"field":"a"}])"}, "", false, "FILTER_INVALID_JSON", "", "结构化筛选不是有效 JSON: "},
        StructuredErrorCase{"string_child",
                            {Group("AND", {R"("a EQ 1")"})},
                            "",
                            false,
                            "FILTER_INVALID_JSON",
                            "",
                            "结构化筛选不是有效 JSON: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Callers may add context to an error without hiding its code: support::As finds the
// ValidationError inside the wrapper, and gives a null pointer for an error that contains none.
TEST(ValidationError, FoundThroughWrapping) {
  support::Error inner = NewValidationError("FILTER_INVALID_NODE", "坏节点");
  // The wrapper's message is the text passed in, so the inner message has to be added by hand to
  // show up in it.
  support::Error outer = support::Wrap(inner, "metric: " + inner.Message());
  EXPECT_EQ(outer.Message(), "metric: [FILTER_INVALID_NODE] 坏节点");
  const ValidationError* ve = support::As<ValidationError>(outer);
  ASSERT_NE(ve, nullptr);
  EXPECT_EQ(ve->Code, "FILTER_INVALID_NODE");
  // The JSON carries the code and the bare message separately, without the bracketed code that
  // Message() puts in front.
  EXPECT_EQ(support::WriteJson(ve->ToJson()), R"({"code":"FILTER_INVALID_NODE","message":"坏节点"})");
  EXPECT_EQ(support::As<ValidationError>(support::NewError("plain")), nullptr);
}

// These nodes are filled in by hand, not parsed, so no default is added: the leaf has no fieldType
// in its JSON, while a parsed leaf would show STRING. Empty strings and empty lists are left out,
// so a leaf does not show group members and a group does not show leaf members.
TEST(StructuredNode, JsonLeavesOutEmptyMembers) {
  StructuredNode leaf;
  leaf.Field = "a";
  leaf.Operator = "IS_NULL";
  EXPECT_EQ(support::WriteJson(leaf.ToJson()), R"({"field":"a","operator":"IS_NULL"})");
  StructuredNode group;
  group.CombineType = "OR";
  group.Conditions = {leaf};
  // Children are written by the same rule, so the nested leaf looks just as it does on its own.
  EXPECT_EQ(support::WriteJson(group.ToJson()),
            R"({"combineType":"OR","conditions":[{"field":"a","operator":"IS_NULL"}]})");
}

}  // namespace
}  // namespace tessvar::filter
