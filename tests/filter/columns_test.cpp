/*
 * Checks how filter conditions become the JSON filter objects of a request, in the order the data
 * takes: column descriptions are read into a FieldMap, conditions look their column up there by
 * name, and the resulting objects go out as a list or inside a combined body. The object tests
 * compare serialised text, so a missing key, an extra key or a changed value type fails just as a
 * wrong value does. Facts() supplies the same small set of columns to these tests, and a column
 * absent from it stands for one the caller knows nothing about.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "support/json.h"

namespace tessvar::filter {
namespace {

using support::Json;

// Expected texts in this suite are compact JSON with their keys in alphabetical order; a new
// expectation has to be written the same way to match.
std::string J(const Json& v) { return support::WriteJson(v); }

// Uses EXPECT because ASSERT returns without a value and so can't be used in a function that
// returns one. Bad JSON therefore marks the test as failed and lets it run on with a default Json.
Json Parse(const char* text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : Json();
}

// The input mixes usable columns with awkward ones. The bare string in the list is skipped without
// stopping the columns after it, and a fact of the wrong JSON type, such as the number 7 for
// fdType, is read as absent while the rest of that column is kept.
TEST(ParseFieldInfoFromColumns, ReadsFactsByNameThenAlias) {
  Json resp = Parse(R"({"columns": [
    {"name": "a", "alias": "b", "fdId": "f1", "fdType": "LONG", "metaType": "METRIC",
     "calculationType": "calc", "isAggregated": true},
    {"name": "b", "fdId": "f2", "fdType": 7, "isAggregated": "true"},
    "not an object",
    {"name": "c", "alias": "x", "fdId": "f3", "isAggregated": false},
    {"name": "d", "alias": "x", "fdId": "f4"},
    {"name": "e", "alias": "e", "fdId": "f5"},
    {"alias": "onlyAlias", "fdId": "f6"},
    {"name": "c", "fdId": "f7"}
  ]})");
  FieldMap m = ParseFieldInfoFromColumns(resp);

  // FieldInfo is filled by position: field id, field type, data set id, meta type, calculation
  // type, aggregated flag. The data set id stays empty here because the columns carry none. The
  // flag has three states, so nullopt (not stated) must stay distinct from false.
  FieldMap want;
  want["a"] = FieldInfo{"f1", "LONG", "", "METRIC", "calc", true};
  // Column 2's name beats column 1's alias; a text "true" is no boolean.
  want["b"] = FieldInfo{"f2", "", "", "", "", std::nullopt};
  // A later column of the same name replaces an earlier one.
  want["c"] = FieldInfo{"f7", "", "", "", "", std::nullopt};
  // The alias "x" was already taken by the first "c", so this column is reachable by its name
  // alone.
  want["d"] = FieldInfo{"f4", "", "", "", "", std::nullopt};
  // An alias equal to the name adds no second entry.
  want["e"] = FieldInfo{"f5", "", "", "", "", std::nullopt};
  // Among aliases the first column wins (the first "c", seen before it was replaced).
  want["x"] = FieldInfo{"f3", "", "", "", "", false};
  // A column without a name can still be found by its alias.
  want["onlyAlias"] = FieldInfo{"f6", "", "", "", "", std::nullopt};
  EXPECT_EQ(m, want);
}

// A response of the wrong shape gives an empty map, not an error: columns as an object, no columns
// key, a list at the top level, or no content. Callers can't tell these apart from a response with
// no columns.
TEST(ParseFieldInfoFromColumns, NoColumns) {
  EXPECT_TRUE(ParseFieldInfoFromColumns(Parse(R"({"columns": {"name": "a"}})")).empty());
  EXPECT_TRUE(ParseFieldInfoFromColumns(Parse(R"({"other": []})")).empty());
  EXPECT_TRUE(ParseFieldInfoFromColumns(Parse(R"([{"name": "a"}])")).empty());
  EXPECT_TRUE(ParseFieldInfoFromColumns(Json()).empty());
}

// Apart from the fully described 金额 and d, each column has a gap that a builder must bridge: 空类型
// has an id but no type, and 无编号 has a type but no id. Don't add 未知, since the tests use it as the
// column that isn't found.
FieldMap Facts() {
  FieldMap m;
  m["金额"] = FieldInfo{"f1", "DOUBLE", "ds1", "METRIC", "sum", true};
  m["空类型"] = FieldInfo{"f2", "", "", "", "", std::nullopt};
  m["d"] = FieldInfo{"f9", "DATE", "ds9", "DIM", "", false};
  m["无编号"] = FieldInfo{"", "DATE", "", "", "", std::nullopt};
  return m;
}

// An empty granularity asks for a plain filter, any other for a date-part filter. With full set,
// the object also carries calculationType, compareColumn, dateType, isAggregated and metaType.
struct FilterObjectCase {
  const char* name;
  std::string column, op;
  std::vector<std::string> values;
  std::string granularity;
  bool full;
  std::string want;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside the
// struct. A failure then shows the case name instead of a raw dump of the struct.
void PrintTo(const FilterObjectCase& c, std::ostream* os) { *os << c.name; }
class ColumnFilterTest : public ::testing::TestWithParam<FilterObjectCase> {};

TEST_P(ColumnFilterTest, BuildsObject) {
  const auto& c = GetParam();
  EXPECT_EQ(J(buildColumnFilter(c.column, c.op, c.values, c.granularity, Facts(), c.full)), c.want);
}

// Unknown facts fall back to STRING, normal, DIM and false, while an unknown dsId or fdId is left
// out altogether. A granularity turns the type into SUB_DATE, adds parentFdName and extends the
// field id: d with MONTH goes from f9 to f9_month. HOUR has no suffix, so f9 stays as it is, and a
// column without an id gets none made up from the suffix. With YEAR, 金额 becomes DIM although its
// column says METRIC, yet it keeps sum and its aggregated flag.
INSTANTIATE_TEST_SUITE_P(
    Columns, ColumnFilterTest,
    ::testing::Values(
        FilterObjectCase{"missing_basic",
                         "未知",
                         "GT",
                         {"100"},
                         "",
                         false,
                         R"({"fdType":"STRING","filterType":"GT","filterValue":["100"],"name":"未知"})"},
        FilterObjectCase{
            "missing_full",
            "未知",
            "GT",
            {"100"},
            "",
            true,
            R"({"calculationType":"normal","compareColumn":false,"dateType":"default","fdType":"STRING",)"
            R"("filterType":"GT","filterValue":["100"],"isAggregated":false,"metaType":"DIM","name":"未知"})"},
        FilterObjectCase{"known_basic",
                         "金额",
                         "BT",
                         {"1", "2"},
                         "",
                         false,
                         R"({"dsId":"ds1","fdId":"f1","fdType":"DOUBLE","filterType":"BT","filterValue":["1","2"],)"
                         R"("name":"金额"})"},
        FilterObjectCase{"known_full",
                         "金额",
                         "EQ",
                         {"5"},
                         "",
                         true,
                         R"({"calculationType":"sum","compareColumn":false,"dateType":"default","dsId":"ds1",)"
                         R"("fdId":"f1","fdType":"DOUBLE","filterType":"EQ","filterValue":["5"],"isAggregated":true,)"
                         R"("metaType":"METRIC","name":"金额"})"},
        FilterObjectCase{"empty_type_and_absent_aggregate",
                         "空类型",
                         "IS_NULL",
                         {},
                         "",
                         true,
                         R"({"calculationType":"normal","compareColumn":false,"dateType":"default","fdId":"f2",)"
                         R"("fdType":"STRING","filterType":"IS_NULL","filterValue":[],"isAggregated":false,)"
                         R"("metaType":"DIM","name":"空类型"})"},
        FilterObjectCase{"no_values_is_empty_list",
                         "未知",
                         "NOT_NULL",
                         {},
                         "",
                         false,
                         R"({"fdType":"STRING","filterType":"NOT_NULL","filterValue":[],"name":"未知"})"},
        FilterObjectCase{"sub_date_basic",
                         "d",
                         "EQ",
                         {"2024-01"},
                         "MONTH",
                         false,
                         R"({"dsId":"ds9","fdId":"f9_month","fdType":"SUB_DATE","filterType":"EQ",)"
                         R"("filterValue":["2024-01"],"granularity":"MONTH","name":"d","parentFdName":"d"})"},
        FilterObjectCase{
            "sub_date_full_is_always_dim",
            "金额",
            "EQ",
            {"2024"},
            "YEAR",
            true,
            R"({"calculationType":"sum","compareColumn":false,"dateType":"default","dsId":"ds1",)"
            R"("fdId":"f1_year","fdType":"SUB_DATE","filterType":"EQ","filterValue":["2024"],)"
            R"("granularity":"YEAR","isAggregated":true,"metaType":"DIM","name":"金额","parentFdName":"金额"})"},
        FilterObjectCase{"sub_date_without_field_id",
                         "无编号",
                         "EQ",
                         {"2024-01-05"},
                         "DAY",
                         false,
                         R"({"fdType":"SUB_DATE","filterType":"EQ","filterValue":["2024-01-05"],"granularity":"DAY",)"
                         R"("name":"无编号","parentFdName":"无编号"})"},
        FilterObjectCase{
            "sub_date_missing_column_full",
            "未知",
            "IS_NULL",
            {},
            "WEEK",
            true,
            R"({"calculationType":"normal","compareColumn":false,"dateType":"default","fdType":"SUB_DATE",)"
            R"("filterType":"IS_NULL","filterValue":[],"granularity":"WEEK","isAggregated":false,)"
            R"("metaType":"DIM","name":"未知","parentFdName":"未知"})"},
        FilterObjectCase{"granularity_without_suffix",
                         "d",
                         "EQ",
                         {"x"},
                         "HOUR",
                         false,
                         R"({"dsId":"ds9","fdId":"f9","fdType":"SUB_DATE","filterType":"EQ","filterValue":["x"],)"
                         R"("granularity":"HOUR","name":"d","parentFdName":"d"})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateValueCase {
  const char* name;
  std::string granularity, value, want;
};

void PrintTo(const DateValueCase& c, std::ostream* os) { *os << c.name; }
class DateValueTest : public ::testing::TestWithParam<DateValueCase> {};

// The empty field map shows that the conversion depends on the granularity and not on a known date
// type. The size is asserted first because the next line reads element 0.
TEST_P(DateValueTest, ConvertsValue) {
  const auto& c = GetParam();
  Json obj = buildColumnFilter("d", "EQ", {c.value}, c.granularity, {}, false);
  ASSERT_EQ(obj["filterValue"].size(), 1u);
  EXPECT_EQ(obj["filterValue"][0].get<std::string>(), c.want);
}

// For WEEK and QUARTER the value is trimmed, then matched with either letter case and an optional
// separator, so "2024_w05" becomes "2024 W05" and "2024-q1" becomes "2024年第1季度". A value that
// doesn't match is passed on trimmed but otherwise unchanged: " 2024w " gives "2024w". YEAR, MONTH
// and DAY values aren't even trimmed. Case names become part of the test names, so they must be
// unique and free of blanks and dashes.
INSTANTIATE_TEST_SUITE_P(Columns, DateValueTest,
                         ::testing::Values(DateValueCase{"week_dash", "WEEK", "2024-W05", "2024 W05"},
                                           DateValueCase{"week_underscore_lower", "WEEK", "2024_w05", "2024 W05"},
                                           DateValueCase{"week_joined", "WEEK", "2024w05", "2024 W05"},
                                           DateValueCase{"week_blank_lower", "WEEK", "2024 w05", "2024 W05"},
                                           DateValueCase{"week_trimmed", "WEEK", "  2024-W05 ", "2024 W05"},
                                           DateValueCase{"week_without_year", "WEEK", "w05", "w05"},
                                           DateValueCase{"week_without_number", "WEEK", " 2024w ", "2024w"},
                                           DateValueCase{"week_without_w", "WEEK", " 2024-05 ", "2024-05"},
                                           DateValueCase{"quarter_dash", "QUARTER", "2024-Q1", "2024年第1季度"},
                                           DateValueCase{"quarter_joined_lower", "QUARTER", "2024q1", "2024年第1季度"},
                                           DateValueCase{"quarter_dash_lower", "QUARTER", "2024-q1", "2024年第1季度"},
                                           DateValueCase{"quarter_trimmed", "QUARTER", " 2024Q3 ", "2024年第3季度"},
                                           DateValueCase{"quarter_without_year", "QUARTER", "Q1", "Q1"},
                                           DateValueCase{"quarter_without_q", "QUARTER", " 2024-1 ", "2024-1"},
                                           DateValueCase{"year_untouched", "YEAR", " 2024 ", " 2024 "},
                                           DateValueCase{"month_untouched", "MONTH", "2024-w01", "2024-w01"},
                                           DateValueCase{"day_untouched", "DAY", " 2024-01-05", " 2024-01-05"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Mixes a plain and a date-part condition to show that each is built by its own granularity,
// without one affecting the other.
TEST(BuildColumnFilters, OneBasicObjectPerConditionInOrder) {
  std::vector<FilterCondition> conds = {
      {"金额", "GT", {"100"}, ""},
      {"d", "EQ", {"2024-W05"}, "WEEK"},
  };
  auto out = BuildColumnFilters(conds, Facts());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(J(out[0]),
            R"({"dsId":"ds1","fdId":"f1","fdType":"DOUBLE","filterType":"GT","filterValue":["100"],"name":"金额"})");
  // The value conversion applies on this path too: "2024-W05" leaves as "2024 W05", and the id f9
  // as f9_week.
  EXPECT_EQ(J(out[1]), R"({"dsId":"ds9","fdId":"f9_week","fdType":"SUB_DATE","filterType":"EQ",)"
                       R"("filterValue":["2024 W05"],"granularity":"WEEK","name":"d","parentFdName":"d"})");
  EXPECT_TRUE(BuildColumnFilters({}, Facts()).empty());
}

// Runs from the flag text to the finished object: 100 looks like a number but must reach the JSON
// as the string "100".
TEST(BuildColumnFilters, ValuesStayStrings) {
  auto conds = ParseFilterFlags({"金额 GT 100"});
  ASSERT_TRUE(conds.ok());
  // Without a field map the columns count as unknown, which is enough here because only the values
  // are compared.
  auto out = BuildColumnFilters(*conds);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(J(out[0]["filterValue"]), R"(["100"])");
}

struct CombineCase {
  const char* name;
  std::string combine;
  std::string want;
};

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }
class FilterBodyTest : public ::testing::TestWithParam<CombineCase> {};

// One known and one unknown column go through the same wrapper, so both the looked-up facts and
// the fallbacks appear in the full form. Each object sits under value, beside a fixed type and a
// not flag that is false.
TEST_P(FilterBodyTest, WrapsFullObjects) {
  std::vector<FilterCondition> conds = {{"金额", "GE", {"1"}, ""}, {"未知", "IS_NULL", {}, ""}};
  EXPECT_EQ(J(BuildFilterBody(conds, GetParam().combine, Facts())),
            R"({"combineType":")" + GetParam().want +
                R"(","conditions":[{"not":false,"type":"condition","value":{"calculationType":"sum",)"
                R"("compareColumn":false,"dateType":"default","dsId":"ds1","fdId":"f1","fdType":"DOUBLE",)"
                R"("filterType":"GE","filterValue":["1"],"isAggregated":true,"metaType":"METRIC","name":"金额"}},)"
                R"({"not":false,"type":"condition","value":{"calculationType":"normal","compareColumn":false,)"
                R"("dateType":"default","fdType":"STRING","filterType":"IS_NULL","filterValue":[],)"
                R"("isAggregated":false,"metaType":"DIM","name":"未知"}}]})");
}

// The combine word is trimmed and compared without regard to case, so " or " gives OR. Anything
// else, including an unknown word or an empty text, becomes AND without an error.
INSTANTIATE_TEST_SUITE_P(Columns, FilterBodyTest,
                         ::testing::Values(CombineCase{"or_any_case_blanks", " or ", "OR"},
                                           CombineCase{"and", "AND", "AND"}, CombineCase{"xor_is_and", "xor", "AND"},
                                           CombineCase{"empty_is_and", "", "AND"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty condition list still yields a complete body that keeps the requested OR, with
// conditions present as an empty list.
TEST(BuildFilterBody, NoConditionsGivesEmptyList) {
  EXPECT_EQ(J(BuildFilterBody({}, "OR")), R"({"combineType":"OR","conditions":[]})");
}

}  // namespace
}  // namespace tessvar::filter
