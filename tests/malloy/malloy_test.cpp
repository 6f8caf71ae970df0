// The Malloy texts of datasets and cards: the rules' edge cases as tables,
// with the quoting of single-quoted texts and backticked names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "malloy/malloy.h"
#include "support/json.h"

namespace tessvar::malloy {
namespace {

using support::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(DatasetSource, EdgeCases) {
  // With both names empty the source takes the id as its name, and no columns leave an empty body.
  SourceText empty = DatasetToMalloySource("ds_1", "", "", Json::array());
  EXPECT_EQ(empty.text, "source: ds_1 is table('ds_1') extend {\n}");
  EXPECT_TRUE(empty.warnings.empty());

  // Columns without a formula are listed as comments, with fdId standing in for a missing name and
  // "unknown" for a missing type. An aggregate call in the formula outweighs metaType DIM, METRIC
  // alone also makes a measure, and xmax(1) counts as a match for max. The card-level column and
  // the bare 3 are passed over without a warning.
  const Json columns = Json::parse(R"J([
    {"name": "sales", "fdType": "DOUBLE"},
    {"fdId": "f_only"},
    {"name": "总额", "formula": "SUM([金额])", "metaType": "DIM"},
    {"name": "m2", "formula": "[a]+[b]", "metaType": "METRIC"},
    {"name": "inner", "formula": "xmax(1)"},
    {"name": "bad", "formula": "{bad}"},
    {"name": "grp", "formula": "{\"consolidation\":{\"sourceName\":\"src\",\"groupType\":\"ITEM\",\"displayAllOthers\":\"group\",\"groups\":[{\"groupName\":\"label\",\"selectedValues\":[\"O'Brien\"]},{\"name\":\"two\",\"selectedValues\":[\"a\",\"b\"]}]}}"},
    {"name": "none", "formula": "{\"consolidation\":{\"sourceName\":\"src\",\"groups\":[{\"groupName\":\"g\",\"selectedValues\":[]}]}}"},
    {"name": "card_only", "level": "card", "formula": "1"},
    {"name": "", "formula": "x+1"},
    {"name": "", "formula": "sum(x)"},
    {"name": "select", "formula": "a+1", "annotation": "注释"},
    3
  ])J");
  SourceText s = DatasetToMalloySource("ds'\\1", "销售", "", columns);
  // Dimensions come before measures, each in input order. In grp a single selected value becomes
  // an equality and two become alternatives after a question mark. The group without values gives
  // no pick, so none falls back to its own name.
  EXPECT_EQ(s.text,
            "source: `销售` is table('ds\\'\\\\1') extend {\n"
            "  // Base columns from table:\n"
            "  //   - sales (DOUBLE)\n"
            "  //   - f_only (unknown)\n"
            "\n"
            "  // Calculated dimensions:\n"
            "  dimension: bad is {bad}\n"
            "  dimension: grp is pick 'label' when src = 'O\\'Brien' pick 'two' when src ? 'a' | 'b' else 'Others'\n"
            "  dimension: none is none\n"
            "  dimension: select is a+1\n"
            "    // 注释\n"
            "\n"
            "  // Calculated metrics:\n"
            "  measure: `总额` is SUM([金额])\n"
            "  measure: m2 is [a]+[b]\n"
            "  measure: inner is xmax(1)\n"
            "}");
  // The formula {bad} is reported yet still written as it stands, while fields without a name are
  // reported and left out.
  EXPECT_THAT(s.warnings, ElementsAre("Failed to parse consolidation for field: bad",
                                      "Skipping invalid dimension name: ", "Skipping invalid metric name: "));
}

// Server text that goes into a comment stays on the comment's line: a line
// break there would turn the rest of the text into model code.
TEST(DatasetSource, CommentsHoldServerTextOnOneLine) {
  // The breaks tried are a line feed, CR LF, U+2028 and U+0085, along with a bell and a tab.
  const Json columns = Json::parse(R"J([
    {"name": "城市\n  dimension: injected is 1", "fdType": "STRING\r\nx"},
    {"fdId": "f\u2028id", "fdType": "LONG"},
    {"name": "total", "formula": "a+b", "annotation": "first line\nmeasure: m is sum(x)\u0085\u0007end\t."},
    {"name": "avg_x", "formula": "avg(x)", "annotation": "平均\r\n单价"}
  ])J");
  SourceText s = DatasetToMalloySource("ds_1", "t", "t", columns);
  // One character gives one space, so CR LF leaves two: STRING, two spaces, x. The field total
  // stays a dimension although its annotation contains sum(x), because only the formula decides.
  EXPECT_EQ(s.text,
            "source: t is table('ds_1') extend {\n"
            "  // Base columns from table:\n"
            "  //   - 城市   dimension: injected is 1 (STRING  x)\n"
            "  //   - f id (LONG)\n"
            "\n"
            "  // Calculated dimensions:\n"
            "  dimension: total is a+b\n"
            "    // first line measure: m is sum(x)  end .\n"
            "\n"
            "  // Calculated metrics:\n"
            "  measure: avg_x is avg(x)\n"
            "    // 平均  单价\n"
            "}");
}

TEST(DatasetSource, ConditionsAndQuoting) {
  // The value 5 is a number, not a string, and is read as empty text. The unknown filter type and
  // the entry that is not an object add no condition.
  const Json rules = Json::parse(R"({"combineType": "OR", "conditions": [
      {"filterType": "EQ", "filterValue": "it's"}, {"filterType": "CONTAINS", "filterValue": "a\\b"},
      {"filterType": "NOT_CONTAINS", "filterValue": "z"}, {"filterType": "LTE", "filterValue": 5},
      {"filterType": "UNKNOWN", "filterValue": "q"}, "x"]})");
  // The joining word comes from combineType. A single backslash in a\b is doubled in the quoted
  // text, and the negated test is wrapped in not (...).
  EXPECT_EQ(generateConditionFromRules(rules, "`城市`"),
            "`城市` = 'it\\'s' or `城市` like '%a\\\\b%' or not (`城市` like '%z%') or `城市` <= ''");
  EXPECT_EQ(generateConditionFromRules(Json::parse(R"({"conditions": []})"), "s"), "");

  // Without a combineType the conditions are joined with "and". The source name a`b\c needs both
  // its backtick and its backslash escaped.
  const Json consolidation = Json::parse(R"({"sourceName": "a`b\\c", "groupType": "CONDITION",
      "displayAllOthers": true, "groups": [
        {"groupName": "大'单", "rules": {"conditions": [{"filterType": "GT", "filterValue": "100"},
                                                         {"filterType": "LT", "filterValue": "900"}]}},
        {"groupName": "空", "rules": {"conditions": []}},
        {"isOtherGroup": true, "name": "其余'项"}]})");
  // The group without conditions is dropped, and the label of the isOtherGroup entry becomes the
  // else branch. The column name comes from sourceName, not from the second argument.
  EXPECT_EQ(generateConsolidationExpression(consolidation, "`x`"),
            "pick '大\\'单' when `a\\`b\\\\c` > '100' and `a\\`b\\\\c` < '900' else '其余\\'项'");
  // Without groups there is nothing to pick from, so the second argument comes back unchanged.
  EXPECT_EQ(generateConsolidationExpression(Json::parse(R"({"groups": []})"), "`x`"), "`x`");

  // An empty name gives a bare pair of backticks and a leading digit forces quoting. The word
  // select stays unquoted here, unlike in sanitizeMalloyNameFull below.
  EXPECT_EQ(sanitizeMalloyName(""), "``");
  EXPECT_EQ(sanitizeMalloyName("_a1"), "_a1");
  EXPECT_EQ(sanitizeMalloyName("1a"), "`1a`");
  EXPECT_EQ(sanitizeMalloyName("select"), "select");
  EXPECT_TRUE(isJsonFormula(" {\"a\":1} "));
  EXPECT_TRUE(isJsonFormula("[1, 2]"));
  // Brackets at both ends are not enough: this is arithmetic on two field references.
  EXPECT_FALSE(isJsonFormula("[a]+[b]"));
  EXPECT_FALSE(isJsonFormula("{"));
  // Letter case does not matter and the Chinese function name counts too, but an opening
  // parenthesis has to follow: sum [x] is no call.
  EXPECT_TRUE(hasAggregateFunction("Count_Distinct([x])"));
  EXPECT_TRUE(hasAggregateFunction("求和([金额])"));
  EXPECT_FALSE(hasAggregateFunction("sum [x]"));
}

TEST(CardNames, QuotingAndValueTests) {
  // One name with its two quoted forms. Malloy escapes a backtick or backslash with a backslash,
  // while SQL only doubles the double quote: a`\" becomes `a\`\\"` in the first and "a`\""" in the
  // second. Reserved words match in either case, and an empty name stays empty.
  struct Case {
    std::string name, malloy, sql;
  };
  const Case cases[] = {
      {"", "", ""},
      {"amount", "amount", "amount"},
      {"select", "`select`", "\"select\""},
      {"SELECT", "`SELECT`", "\"SELECT\""},
      {"城市", "`城市`", "\"城市\""},
      {"2x", "`2x`", "\"2x\""},
      {"a b", "`a b`", "\"a b\""},
      {"a`\\\"", "`a\\`\\\\\"`", "\"a`\\\"\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeMalloyNameFull(c.name), c.malloy) << c.name;
    EXPECT_EQ(sanitizeNameForSQL(c.name), c.sql) << c.name;
  }
  EXPECT_TRUE(isScalarConstant(" -1.5 "));
  // A lone quote is enough to count as a constant, so no closing partner is looked for.
  EXPECT_TRUE(isScalarConstant("'"));
  EXPECT_TRUE(isScalarConstant("\"x\""));
  EXPECT_FALSE(isScalarConstant("[a]"));
  // Plain numbers can stand bare in a filter. A leading space makes the value text, and the empty
  // string has to be quoted to appear at all.
  EXPECT_FALSE(needsQuotes("100"));
  EXPECT_TRUE(needsQuotes(" 100"));
  EXPECT_TRUE(needsQuotes(""));
  // Function names are lowered or translated whatever their case. Field names are trimmed inside
  // the brackets and then quoted only where needed: a stays bare, x y gets backticks.
  EXPECT_EQ(convertFormulaToMalloy("Sum([a]) + 求和([ 销售额 ]) / cOuNt([x y])"),
            "sum(a) + sum(`销售额`) / count(`x y`)");
}

TEST(CardQuery, WithoutDatasetObject) {
  // A missing, a null and a non-object dataset give the same result: a query that is only a
  // comment, no source, and one warning.
  for (const char* input : {R"({})", R"({"datasetInfo": null})", R"({"datasetInfo": "ds-1"})"}) {
    CardQuery q = CardToMalloyQuery(Json::parse(input));
    EXPECT_EQ(q.query, "// Card cannot be converted to Malloy: Dataset info is missing") << input;
    EXPECT_EQ(q.sourceDefinition, "") << input;
    EXPECT_THAT(q.warnings, ElementsAre("Dataset info (dsInfo) is missing")) << input;
  }
}

TEST(CardQuery, SourceAndQuery) {
  // The columns and zones mix usable entries with ones that must drop out: a card-level column, a
  // JSON formula, a formula without a name, fields of type MPH, and a zone called size.
  const Json card = Json::parse(R"J({
    "datasetInfo": {"dsId": "ds-1", "tableName": "",
      "columns": [{"name": "城市", "fdId": "f1", "fdType": "STRING"}, {"name": "amt", "fdType": "LONG"},
                  {"fdId": "f3", "fdType": "SUB_DATE"}, {"name": "lvl", "level": "card"},
                  {"name": "rate", "fdType": "NUMBER", "formula": "[amt]/2"},
                  {"name": "flag", "fdType": "NUMBER", "formula": "1"},
                  {"name": "seg", "formula": "{\"a\":1}"},
                  {"name": "", "fdId": "", "formula": "x"}]},
    "zones": [
      {"zone": "sorting", "name": "amt", "ordering": "desc"}, {"zone": "sorting", "name": "城市", "ordering": "ASC"},
      {"zone": "sorting", "fdId": "f3"},
      {"zone": "row", "name": "m", "granularity": "MONTH", "parentFdName": "日期"},
      {"zone": "split", "name": "s", "consolidation": {"sourceName": "城市", "groupType": "ITEM",
         "groups": [{"groupName": "北'方", "selectedValues": ["北京", 1, "天津"]}, {"groupName": "x", "items": ["a"]}]}},
      {"zone": "column", "name": "c", "formula": "[城市]"},
      {"zone": "column", "name": "p", "metaType": "MPH"},
      {"zone": "filters", "fdId": "f1", "filterType": "IN", "filterValue": ["北京", "上海"]},
      {"zone": "filters", "name": "x", "fdId": "x", "filterType": "GT", "filterValue": ["100"]},
      {"zone": "filters", "fdId": "x", "filterType": "GT", "filterValue": ["a'b"]},
      {"zone": "filters", "fdId": "x", "filterType": "GT", "filterValue": []},
      {"zone": "filters", "fdId": "x", "filterType": "BT", "filterValue": ["1"]},
      {"zone": "filters", "fdId": "x", "filterType": "NIN", "filterValue": ["a", "b"]},
      {"zone": "filters", "fdId": "x", "filterType": "NNULL"},
      {"zone": "metric", "name": "sales", "alias": "", "fdId": "f1x", "aggrType": "SUM"},
      {"zone": "metric", "name": "sales", "aggrType": "SUM"},
      {"zone": "metric", "name": "n", "aggrType": "CNT"},
      {"zone": "metric", "name": "r", "formula": "求和([amt])"},
      {"zone": "metric", "name": "q", "aggrType": "XYZ"},
      {"zone": "metric", "name": "g", "advCalc": {"advValue": {"transformMode": "MONTH", "dateFdId": "d",
                                                               "compareValueType": "PERCENT"}}},
      {"zone": "metric", "name": "mp", "metaType": "MPH", "aggrType": "SUM"},
      {"zone": "colorBy", "name": "cb", "aggrType": "NUL"},
      {"zone": "colorBy", "name": "cm", "metaType": "METRIC"},
      {"zone": "tooltip", "name": "x", "aggrType": "NUL"},
      {"zone": "size", "name": "ignored", "aggrType": "SUM"}
    ]})J");
  CardQuery q = CardToMalloyQuery(card);
  // The source selects typed NULLs, so it declares names and types without needing any data. The
  // empty tableName falls back to dsId, and f3 is named by its fdId. The constant formula of flag
  // gives a dimension, and rate, which refers to a field, a measure.
  EXPECT_EQ(q.sourceDefinition,
            "source: `ds-1` is duckdb.sql(\"\"\"\n"
            "  SELECT CAST(NULL AS VARCHAR) AS \"城市\"\n"
            "  , CAST(NULL AS BIGINT) AS amt\n"
            "  , CAST(NULL AS DATE) AS f3\n"
            "\"\"\") extend {\n"
            "\n"
            "  dimension: flag is 1\n"
            "\n"
            "  measure: rate is amt/2\n"
            "}");
  // Filters are joined with "and"; fdId f1 is resolved to its column name, while the unknown x is
  // kept. The BT filter with one value adds nothing. Grouping puts split before row before column,
  // whatever the input order. Commas stand before the trailing comments, since after them they
  // would be part of the comment. The first sales metric sums its fdId f1x and the second, having
  // none, its name. With aggrType NUL the colorBy field is dropped but the tooltip field becomes
  // max(x).
  EXPECT_EQ(q.query,
            "run: `ds-1` -> {\n"
            "  where: `城市` ? '北京' | '上海' and x > 100 and x > 'a\\'b' and x > '' and not (x ? 'a' | 'b') and "
            "x != null\n"
            "  group_by:\n"
            "    s is pick '北\\'方' when `城市` ? '北京' | '天津', // from split\n"
            "    m is month(`日期`),\n"
            "    c is `城市` // from column\n"
            "  aggregate:\n"
            "    sales is sum(f1x),\n"
            "    sales is sum(sales),\n"
            "    n is count(),\n"
            "    r is sum(amt),\n"
            "    q is (q),\n"
            "    g is (g - lag(g, 1 month)) / lag(g, 1 month) * 100,\n"
            "    cm is max(cm), // from colorBy\n"
            "    x is max(x) // from tooltip\n"
            "  order_by: amt desc, `城市` desc, f3\n"
            "}");
  // The month-on-month formula for g is written out and flagged as well, so a warning does not
  // mean that the field was left out.
  EXPECT_THAT(q.warnings, ElementsAre("Skipping invalid dimension name: ",
                                      "Advanced calculation for 'g' may need manual adjustment"));
}

// A SELECT needs at least one expression, so a dataset without columns gets a placeholder column.
// This is a normal case: the query is just an empty block and nothing is warned about.
TEST(CardQuery, EmptyDatasetHasADummyColumn) {
  CardQuery q = CardToMalloyQuery(Json::parse(R"({"datasetInfo": {"tableName": "t", "columns": []}})"));
  EXPECT_EQ(q.sourceDefinition,
            "source: t is duckdb.sql(\"\"\"\n  SELECT CAST(NULL AS VARCHAR) AS dummy_column\n\"\"\") extend {\n}");
  EXPECT_EQ(q.query, "run: t -> {\n}");
  EXPECT_TRUE(q.warnings.empty());
}

}  // namespace
}  // namespace tessvar::malloy
