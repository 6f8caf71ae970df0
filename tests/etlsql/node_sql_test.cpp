// Equivalent SQL of single nodes: raw server nodes are turned into node
// records (with their lists of JSON texts) the way the digest does, then
// generated.
#include <gtest/gtest.h>

#include "biparser/etl.h"
#include "etlsql/etlsql.h"

namespace tessvar::etlsql {
namespace {

using support::Json;

// The statement of a node that changes nothing, and the start of each expected filter. It must
// stay above kNodeCases: both are initialized at run time in the order they are defined, and the
// table's initializers read this string.
const std::string kPass = "SELECT\n  *\nFROM input1";

// Takes one raw node through both stages, so a case covers the conversion as well as the SQL. No
// upstream node is supplied; inputs are named by position, which is why a node without sources
// still reads from input1.
std::string sqlOfRawNode(const Json& raw) {
  // The conversion stores nested settings as JSON texts, which the generator parses again. A case
  // may also give such texts directly, as columnJsons does: there the three entries before
  // {"name":"a"} yield a single column with an empty name, and "[1]" after it yields none.
  Json record = biparser::processETLNode(raw);
  // The braces form a list of one record, so the flow has one node and the result should have one
  // entry.
  auto sql = GenerateETLSql({record});
  // The ASSERT form cannot be used here, because it returns without a value and this function
  // returns a string.
  EXPECT_EQ(sql.size(), 1u);
  // The check above does not stop the function, so an empty map has to be handled before begin()
  // is dereferenced. The empty string then also fails the named case in the caller. The key is
  // ignored, which lets cases leave out the node id.
  return sql.empty() ? std::string() : sql.begin()->second;
}

// One raw node and the exact text expected for it, line breaks and indentation included.
struct NodeCase {
  const char* name;
  // JSON in a raw literal, so its backslashes belong to JSON and not to C++. The filter value
  // written "C:\\tmp_1%" here reaches the generator as C:\tmp_1%.
  const char* node;
  // An ordinary literal, where C++ takes one level of backslashes away. For the value C:\tmp_1%
  // the SQL holds '%C:\\tmp\_1\%%': backslash, underscore and percent sign are each escaped for
  // LIKE, and the outer percent signs are the wildcards of CONTAINS. The type is std::string
  // because many rows append to kPass.
  std::string want;
};

// Unusable settings are dropped and the rest still generates. An EQ without a value, a BETWEEN
// with one value and the operator LIKE all go, so that filter has no WHERE. When nothing remains,
// filters, column edits, mappers and group by fall back to kPass, while collapse, uncollapse, join
// and SQL script answer with a SQL comment. An empty text can mean null: EQ with "" becomes IS
// NULL and NE becomes IS NOT NULL. A single value mapper follows this too, but a value mapper
// without "from" compares with ''.
const NodeCase kNodeCases[] = {
    // Dispatch.
    {"input", R"({"id":"a","type":"INPUT_DATASET"})", "SELECT * FROM input"},
    {"output", R"({"id":"a","type":"OUTPUT_DATASET","sources":["x"]})", "SELECT * FROM input1"},
    {"no type", R"({"id":"a"})", "-- Unsupported node type: "},
    {"unknown type", R"({"id":"a","type":"PYTHON_SCRIPT"})", "-- Unsupported node type: PYTHON_SCRIPT"},
    {"type in other case", R"({"id":"a","type":"filter_rows"})", "-- Unsupported node type: filter_rows"},

    // Filter rows.
    {"filter gt and contains",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"金额","filterType":"GT","filterValue":[{"v":"100","type":"VALUE"}]},
        {"name":"备注","filterType":"CONTAINS","filterValue":["50%_off"]}]})",
     kPass + "\nWHERE (`金额` > '100')\n  AND (`备注` LIKE '%50\\%\\_off%')"},
    {"filter or in lower case",
     R"({"type":"FILTER_ROWS","combineType":"or","conditions":[{"name":"a","filterType":"EQ","filterValue":["x"]},
        {"name":"b","filterType":"NE","filterValue":["it's"]}]})",
     kPass + "\nWHERE (`a` = 'x')\n  OR (`b` != 'it''s')"},
    {"filter empty values",
     R"({"type":"FILTER_ROWS","combineType":"AND","conditions":[{"name":"a","filterType":"EQ","filterValue":[""]},
        {"name":"b","filterType":"NE","filterValue":[""]}]})",
     kPass + "\nWHERE (`a` IS NULL)\n  AND (`b` IS NOT NULL)"},
    {"filter every condition dropped",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"a","filterType":"EQ"},
        {"name":"b","filterType":"BETWEEN","filterValue":["1"]},{"name":"c","filterType":"LIKE","filterValue":["x"]}]})",
     kPass},
    {"filter without conditions", R"({"type":"FILTER_ROWS"})", kPass},
    {"filter without null",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"n","filterType":"GE","filterValue":["5"],"withoutNull":true}]})",
     kPass + "\nWHERE ((`n` >= '5' AND `n` IS NOT NULL))"},
    {"filter value kinds",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"c","filterType":"IN","filterValue":[1,{"v":2},"b",null]},
        {"name":"d","filterType":"NI","filterValue":["x","y"]}]})",
     kPass + "\nWHERE (`c` IN ('', 'b'))\n  AND (`d` NOT IN ('x', 'y'))"},
    {"filter other operators",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"a","filterType":"LT","filterValue":["1"]},
        {"name":"a","filterType":"LE","filterValue":["2"]},{"name":"b","filterType":"BETWEEN","filterValue":["1","9","x"]},
        {"name":"c","filterType":"IS_NULL"},{"name":"c","filterType":"NOT_NULL","filterValue":["ignored"]},
        {"name":"s","filterType":"STARTSWITH","filterValue":["it's"]},{"name":"s","filterType":"ENDSWITH","filterValue":["x_"]}]})",
     kPass +
         "\nWHERE (`a` < '1')\n  AND (`a` <= '2')\n  AND (`b` BETWEEN '1' AND '9')\n  AND (`c` IS NULL)\n  AND (`c` IS "
         "NOT NULL)\n  AND (`s` LIKE 'it''s%')\n  AND (`s` LIKE '%x\\_')"},
    {"filter like with a backslash",
     R"({"type":"FILTER_ROWS","conditions":[{"name":"p","filterType":"CONTAINS","filterValue":["C:\\tmp_1%"]}]})",
     kPass + "\nWHERE (`p` LIKE '%C:\\\\tmp\\_1\\%%')"},

    // Remove duplicates.
    {"distinct rows", R"({"type":"REMOVE_DUPLICATES","columnNames":[]})", "SELECT DISTINCT\n  *\nFROM input1"},
    {"distinct on columns", R"({"type":"REMOVE_DUPLICATES","columnNames":["订单号",3,"a`b"]})",
     "SELECT DISTINCT ON (`订单号`, `a``b`) *\nFROM input1"},

    // Select columns.
    {"select columns",
     R"({"type":"SELECT_COLUMNS","columns":[{"name":"订单号"},{"name":"金额","newName":"销售额"},
        {"name":"备注","isIgnored":true},{"name":"城市","newName":"城市"},{"newName":""},{"name":"x","isIgnored":"yes"}]})",
     "SELECT\n  `订单号`,\n  `金额` AS `销售额`,\n  `城市`,\n  ``,\n  `x`\nFROM input1"},
    {"select all ignored", R"({"type":"SELECT_COLUMNS","columns":[{"name":"a","isIgnored":true}]})", kPass},
    {"select column texts as stored",
     R"({"type":"SELECT_COLUMNS","columnJsons":["null","not json",5,"{\"name\":\"a\"}","[1]"]})",
     "SELECT\n  ``,\n  `a`\nFROM input1"},

    // Calculator.
    {"calculator",
     R"({"type":"CALCULATOR","formulas":[{"name":"翻倍","expr":"[金额] * 2"},{"name":"","expr":"[x]"},
        {"name":"标记","expr":"CONCAT('[备注]', [a`b]c]"},{"name":"n","expr":5}]})",
     "SELECT\n  *,\n  `金额` * 2 AS `翻倍`,\n  CONCAT('`备注`', `a``b`c] AS `标记`\nFROM input1"},
    {"calculator without formulas", R"({"type":"CALCULATOR"})", kPass},

    // Set column type.
    {"set column type",
     R"({"type":"SET_COLUMN_TYPE","columnTypes":[{"name":"n","type":"long"},{"name":"u","type":"UUID"},
        {"name":"","type":"INT"},"x",{"name":"d","type":"Decimal"},{"name":"b"}]})",
     "SELECT\n  * EXCEPT (`n`, `u`, `d`, `b`),\n  CAST(`n` AS BIGINT) AS `n`,\n  CAST(`u` AS STRING) AS `u`,\n  "
     "CAST(`d` AS DECIMAL) AS `d`,\n  CAST(`b` AS STRING) AS `b`\nFROM input1"},
    {"set column type, nothing usable", R"({"type":"SET_COLUMN_TYPE","columnTypes":[{"type":"INT"}]})", kPass},

    // Add constants and set column value.
    {"constant text", R"({"type":"ADD_CONSTANTS","newColumnName":"来源","value":{"type":"string","value":"it's"}})",
     "SELECT\n  *,\n  'it''s' AS `来源`\nFROM input1"},
    {"constant boolean text",
     R"({"type":"ADD_CONSTANTS","newColumnName":"ok","value":{"type":"Boolean","value":"TRUE"}})",
     "SELECT\n  *,\n  true AS `ok`\nFROM input1"},
    {"constant number", R"({"type":"ADD_CONSTANTS","newColumnName":"n","value":{"type":"LONG","value":42}})",
     "SELECT\n  *,\n  42 AS `n`\nFROM input1"},
    {"constant fraction", R"({"type":"SET_COLUMN_VALUE","columnName":"折扣","value":{"type":"DOUBLE","value":2.5}})",
     "SELECT\n  *,\n  2.5 AS `折扣`\nFROM input1"},
    {"constant boolean", R"({"type":"SET_COLUMN_VALUE","columnName":"f","value":{"type":"BOOLEAN","value":false}})",
     "SELECT\n  *,\n  false AS `f`\nFROM input1"},
    {"constant null", R"({"type":"ADD_CONSTANTS","newColumnName":"z","value":{"type":"STRING","value":null}})",
     "SELECT\n  *,\n  NULL AS `z`\nFROM input1"},
    {"constant decimal text",
     R"({"type":"SET_COLUMN_VALUE","columnName":"r","value":{"type":"DOUBLE","value":"-12.50"}})",
     "SELECT\n  *,\n  -12.50 AS `r`\nFROM input1"},
    {"constant date text",
     R"({"type":"ADD_CONSTANTS","newColumnName":"d","value":{"type":"DATE","value":"2024-01-01"}})",
     "SELECT\n  *,\n  '2024-01-01' AS `d`\nFROM input1"},
    {"constant text that is not a number",
     R"({"type":"SET_COLUMN_VALUE","columnName":"i","value":{"type":"INT","value":"1 OR 1=1"}})",
     "SELECT\n  *,\n  '1 OR 1=1' AS `i`\nFROM input1"},
    {"constant list", R"({"type":"ADD_CONSTANTS","newColumnName":"l","value":{"value":["a"]}})",
     "SELECT\n  *,\n  '[\"a\"]' AS `l`\nFROM input1"},
    {"constant without column", R"({"type":"ADD_CONSTANTS","value":{"type":"STRING","value":"x"}})", kPass},

    // Combine columns and replace text.
    {"combine", R"({"type":"COMBINE_COLUMNS","targetFieldName":"地址","separator":"-","fields":["省份",1,"城市"]})",
     "SELECT\n  *,\n  concat_ws('-', `省份`, `城市`) AS `地址`\nFROM input1"},
    {"combine without fields", R"({"type":"COMBINE_COLUMNS","targetFieldName":"地址","fields":[]})", kPass},
    {"replace", R"({"type":"REPLACE_TEXT","columnName":"备注","fromText":"'","toText":5})",
     "SELECT\n  *,\n  REPLACE(`备注`, '''', '') AS `备注`\nFROM input1"},
    {"replace without column", R"({"type":"REPLACE_TEXT","fromText":"a"})", kPass},

    // Value mappers.
    {"value mapper",
     R"({"type":"VALUE_MAPPER","column":"状态","mappings":[{"from":"1","to":"有效"},{"to":"空"}],
        "defaultValue":{"value":"未知"}})",
     "SELECT\n  *,\n  CASE WHEN `状态` = '1' THEN '有效' WHEN `状态` = '' THEN '空' ELSE '未知' END AS `状态`\nFROM "
     "input1"},
    {"value mapper default not an object",
     R"({"type":"VALUE_MAPPER","column":"x","mappings":[{"from":"a","to":"b"}],"defaultValue":"plain"})",
     "SELECT\n  *,\n  CASE WHEN `x` = 'a' THEN 'b' ELSE `x` END AS `x`\nFROM input1"},
    {"value mapper default value not a text",
     R"({"type":"VALUE_MAPPER","column":"x","mappings":[{"from":"a","to":"b"}],"defaultValue":{"value":3}})",
     "SELECT\n  *,\n  CASE WHEN `x` = 'a' THEN 'b' ELSE `x` END AS `x`\nFROM input1"},
    {"value mapper without mappings", R"({"type":"VALUE_MAPPER","column":"x","mappings":[]})", kPass},
    {"single value mapper",
     R"({"type":"SINGLE_VALUE_MAPPER","mappings":[{"colName":"等级","origValue":"A","toValue":"优"},
        {"columnName":"渠道","from":"","to":"未知"},{"colName":"等级","from":"B","to":"良"}]})",
     "SELECT\n  *,\n  CASE WHEN `等级` = 'A' THEN '优' WHEN `等级` = 'B' THEN '良' ELSE `等级` END AS `等级`,\n  "
     "CASE WHEN `渠道` IS NULL THEN '未知' ELSE `渠道` END AS `渠道`\nFROM input1"},
    {"single value mapper without mappings", R"({"type":"SINGLE_VALUE_MAPPER","mappings":[]})", kPass},

    // Group by.
    {"group by",
     R"({"type":"GROUP_BY","zoneData":{"row":[{"name":"城市"},{"name":""},{"name":"区"}],
        "metric":[{"name":"金额","aggrType":"sum"},{"name":"订单","aggrType":"COUNT_DISTINCT"}]}})",
     "SELECT\n  `城市`,\n  `区`,\n  SUM(`金额`) AS `金额`,\n  COUNT(DISTINCT `订单`) AS `订单`\nFROM input1\nGROUP BY "
     "`城市`, "
     "`区`"},
    {"group by metrics only",
     R"({"type":"GROUP_BY","zoneData":{"metric":[{"name":"a","aggrType":"MEDIAN"},{"name":"b","aggrType":"avg"},
        {"name":"c","aggrType":"Max"},{"name":"d","aggrType":"min"},{"name":"e","aggrType":"count"},{"name":"f"}]}})",
     "SELECT\n  SUM(`a`) AS `a`,\n  AVG(`b`) AS `b`,\n  MAX(`c`) AS `c`,\n  MIN(`d`) AS `d`,\n  COUNT(`e`) AS `e`,\n  "
     "SUM(`f`) AS `f`\nFROM input1"},
    {"group by without zones", R"({"type":"GROUP_BY","newDim":[{"name":"x"}]})", kPass},

    // Collapse and uncollapse.
    {"collapse",
     R"({"type":"COLLAPSE_COLUMNS","columns":[{"name":"Q1"},{"name":"Q2","newName":"二季度","isIgnored":true}]})",
     "SELECT *, 'Q1' AS `dimension`, `Q1` AS `value` FROM input1 WHERE `Q1` IS NOT NULL\nUNION ALL\n"
     "SELECT *, '二季度' AS `dimension`, `Q2` AS `value` FROM input1 WHERE `Q2` IS NOT NULL"},
    {"collapse named columns",
     R"({"type":"COLLAPSE_COLUMNS","dimName":"季度","metricName":"销量","columns":[{"name":"Q1"}]})",
     "SELECT *, 'Q1' AS `季度`, `Q1` AS `销量` FROM input1 WHERE `Q1` IS NOT NULL"},
    {"collapse without columns", R"({"type":"COLLAPSE_COLUMNS"})", "-- COLLAPSE_COLUMNS: no columns configured"},
    {"uncollapse",
     R"({"type":"UNCOLLAPSE_COLUMNS","column":"季度","aggrColumn":"销量","aggrType":"",
        "fields":[{"keyValue":"Q1","targetName":"一季度"},{"value":"Q2","name":"Q2"},{"keyValue":""},{"value":"Q3","name":"三"}]})",
     "SELECT *\nFROM input1\nPIVOT (MAX(`销量`) FOR `季度` IN ('Q1' AS `一季度`, 'Q2', 'Q3' AS `三`))"},
    {"uncollapse aggregate", R"({"type":"UNCOLLAPSE_COLUMNS","column":"k","aggrColumn":"v","aggrType":"avg",
        "fields":[{"keyValue":"a"}]})",
     "SELECT *\nFROM input1\nPIVOT (AVG(`v`) FOR `k` IN ('a'))"},
    {"uncollapse nul aggregate", R"({"type":"UNCOLLAPSE_COLUMNS","column":"k","aggrColumn":"v","aggrType":"Nul",
        "fields":[{"keyValue":"a"}]})",
     "SELECT *\nFROM input1\nPIVOT (MAX(`v`) FOR `k` IN ('a'))"},
    {"uncollapse without value column", R"({"type":"UNCOLLAPSE_COLUMNS","column":"k","fields":[{"keyValue":"a"}]})",
     "-- UNCOLLAPSE_COLUMNS: missing configuration"},

    // Join data and append rows.
    {"join rows", R"({"type":"JOIN_DATA","dataFusion":{"fusionType":"ROW","columnFuses":[{"joinType":"LEFT"}]}})",
     "SELECT * FROM input1\nUNION ALL\nSELECT * FROM input2"},
    {"append rows", R"({"type":"APPEND_ROWS","dataFusion":{"fusionType":"ROW","unionType":"UNION_ALL"}})",
     "SELECT * FROM input1\nUNION ALL\nSELECT * FROM input2"},
    {"join on predicates",
     R"({"type":"JOIN_DATA","dataFusion":{"columnFuses":[{"joinType":"left","predicates":[
        {"leftColumn":"a","rightColumn":"b"},{"leftColumn":"c","rightColumn":"d"},{"leftColumn":"x"},"y"]},
        {"joinType":"RIGHT"}]}})",
     "SELECT\n  *\nFROM input1\nLEFT JOIN input2 ON input1.`a` = input2.`b` AND input1.`c` = input2.`d`"},
    {"join without predicates", R"({"type":"JOIN_DATA","dataFusion":{"columnFuses":[{"predicates":[]}]}})",
     "SELECT\n  *\nFROM input1\nINNER JOIN input2"},
    {"join fuse not an object", R"({"type":"JOIN_DATA","dataFusion":{"columnFuses":["x"]}})",
     "SELECT\n  *\nFROM input1\nINNER JOIN input2"},
    {"join without fuses", R"({"type":"JOIN_DATA","dataFusion":{"fusionType":"COLUMN","columnFuses":[]}})",
     "SELECT\n  *\nFROM input1\nJOIN input2"},
    {"join without settings", R"({"type":"JOIN_DATA"})", "-- JOIN/UNION configuration missing"},

    // SQL script.
    {"sql script",
     R"({"type":"SQL_SCRIPT","sources":["a","b"],"sql":"SELECT * FROM ${a} JOIN ${b} USING (k) UNION SELECT * FROM ${a}"})",
     "SELECT * FROM input1 JOIN input2 USING (k) UNION SELECT * FROM input1"},
    {"sql script, first source not a text",
     R"({"type":"SQL_SCRIPT","sources":[5,"b"],"sql":"SELECT * FROM ${b}","ifEncoded":true})", "SELECT * FROM input2"},
    {"sql script missing", R"({"type":"SQL_SCRIPT","sources":["a"]})", "-- No SQL script configured"},
};

// Unknown or missing choices take a default that depends on the node: the aggregate MEDIAN becomes
// SUM in a group by, while an empty or "Nul" aggregate becomes MAX in a pivot. The column type
// UUID casts to STRING, and a fuse without a joinType gives INNER JOIN. Constants go in bare only
// if the text fits the type: -12.50 as DOUBLE stays a number, but "1 OR 1=1" as INT becomes a
// quoted literal.
TEST(NodeSQLTest, EveryKind) {
  // The cases share no state, so rows can be added or moved freely. A script placeholder is
  // resolved by its place in the node's own sources: with [5,"b"], ${b} is input2, because the
  // unusable first entry still holds its position.
  for (const NodeCase& c : kNodeCases) {
    // The comparison is exact, so order within a statement counts. Mappings for 等级, 渠道 and 等级
    // again must give two CASE columns, 等级 first with both of its WHEN branches in one expression.
    // The calculator replaces brackets even inside quotes and ends a name at the first "]", so
    // [a`b]c] becomes `a``b`c].
    EXPECT_EQ(sqlOfRawNode(Json::parse(c.node)), c.want) << c.name;
  }
}

// These helpers are called directly because the node cases reach them only through whole
// statements, where a quoting mistake is harder to place.
TEST(NodeSQLTest, QuotingAndSelectBuilder) {
  // A backtick inside a name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(escapeIdentifier("a`b"), "`a``b`");
  // An empty name still gives a pair of backticks, which is how the empty columns in the select
  // cases come about.
  EXPECT_EQ(escapeIdentifier(""), "``");
  // Single quotes follow the same doubling rule, and the result includes the outer quotes.
  EXPECT_EQ(quoteLiteral("it's"), "'it''s'");
  // The columns are inserted as given, without quoting, so a caller must pass finished expressions
  // such as an escaped name or a CAST. The second argument replaces the input1 seen in the node
  // cases.
  EXPECT_EQ(buildSelectSQL({"a", "b"}, "input2"), "SELECT\n  a,\n  b\nFROM input2");
}

}  // namespace
}  // namespace tessvar::etlsql
