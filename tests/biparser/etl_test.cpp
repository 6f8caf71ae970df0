// ETL node records: where the nodes come from, what each kind keeps and
// derives, the links between nodes, and the flow summary.
#include <gtest/gtest.h>

#include "biparser/etl.h"

namespace tessvar::biparser {
namespace {

using support::Json;

// A record without an id shows up as "?" instead of dropping out of the comparison.
std::vector<std::string> idsOf(const ETLNodeRecords& records) {
  std::vector<std::string> out;
  for (const Json& r : records) out.push_back(r.value("id", std::string("?")));
  return out;
}

// Sources are tried in order: the list held as text in meta, then actions, then nodeOrderList
// looked up in actionMap. A source that gives no node hands over to the next, and if none gives
// any the result is an empty list.
TEST(ETLNodeListTest, TakesTheFirstSourceThatYieldsNodes) {
  struct Case {
    const char* name;
    const char* detail;
    std::vector<std::string> want;
  };
  // A stray element is treated differently by source. The 3 among the meta objects voids the whole
  // meta text, so a1 is used, while the 5 in actions is skipped and a1 and a2 stay. In the node
  // order case the result follows nodeOrderList and not the map: "missing" has no entry, 7 is no
  // text and s leads to a text, which leaves b, a.
  const Case cases[] = {
      {"meta text", R"({"meta":"[{\"id\":\"m1\"},{\"id\":\"m2\"}]","actions":[{"id":"a1"}]})", {"m1", "m2"}},
      {"empty meta list", R"({"meta":"[]","actions":[{"id":"a1"},5,{"id":"a2"}]})", {"a1", "a2"}},
      {"meta not a list of objects", R"({"meta":"[{\"id\":\"m1\"},3]","actions":[{"id":"a1"}]})", {"a1"}},
      {"meta not JSON", R"({"meta":"{oops","actions":[{"id":"a1"}]})", {"a1"}},
      {"meta not a text", R"({"meta":[{"id":"m1"}],"actions":[{"id":"a1"}]})", {"a1"}},
      {"node order",
       R"({"actions":[],"nodeOrderList":["b","missing",7,"a","s"],
          "actionMap":{"a":{"id":"a"},"b":{"id":"b"},"s":"text"}})",
       {"b", "a"}},
      {"node order without a map", R"({"nodeOrderList":["a"],"actionMap":[{"id":"a"}]})", {}},
      {"no nodes anywhere", R"({"meta":"","actions":{"id":"a"},"nodeOrderList":[]})", {}},
      {"not an object", R"([{"id":"a"}])", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idsOf(GetNodeList(Json::parse(c.detail))), c.want) << c.name;
  }
}

TEST(ETLNodeListTest, ConfigIsLiftedAndOnlyKeptKeysStay) {
  // Values from config are lifted onto the node and beat those beside it, as the name shows. The
  // keys owner and extra are dropped, and so is usedBy, which is derived from the links and
  // mustn't be taken from the input. False is a value and stays.
  auto records = GetNodeList(Json::parse(R"({"actions":[{"id":"a","name":"top","type":"COMBINE_COLUMNS",
      "separator":"-","owner":"x","usedBy":["forged"],"config":{"name":"from config","fields":["f1","f2"],
      "targetFieldName":"t","removeSelectedFields":false,"extra":1}}]})"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], Json::parse(R"({"id":"a","name":"from config","type":"COMBINE_COLUMNS","separator":"-",
      "fields":["f1","f2"],"targetFieldName":"t","removeSelectedFields":false})"));
}

TEST(ETLNodeListTest, DerivedKeysOfEachKind) {
  struct Case {
    const char* name;
    const char* node;
    // The complete record, so a surplus key fails the case as much as a missing one.
    const char* want;
  };
  // Wrong shapes are handled key by key. In the group by case newMetric "x" becomes an empty list,
  // but the zone metric "m" leaves no key. The join keys read k1 and "" because the key 5 is no
  // text, and the source "x" is no object and adds none. In the calculator case the 7 is left out
  // of names, types and expressions yet kept in formulaJsons, so lists of 2 stand beside one of 3
  // and can't be paired by index.
  const Case cases[] = {
      {"group by",
       R"({"type":"GROUP_BY","newDim":[{"name":"d","b":"<&>"}],"newMetric":"x","zoneData":{"row":[{"name":"r"}],"metric":"m"}})",
       R"({"type":"GROUP_BY","newDimJsons":["{\"b\":\"\\u003c\\u0026\\u003e\",\"name\":\"d\"}"],"newMetricJsons":[],
           "zoneRowJsons":["{\"name\":\"r\"}"]})"},
      {"join", R"({"type":"JOIN_DATA","dataFusion":{"dataSources":[{"key":"k1"},{"key":5},"x"],"columnFuses":[]}})",
       R"({"type":"JOIN_DATA","fusionFullJson":"{\"columnFuses\":[],\"dataSources\":[{\"key\":\"k1\"},{\"key\":5},\"x\"]}",
           "fusionDsKeys":["k1",""]})"},
      {"join without fusion", R"({"type":"JOIN_DATA","dataFusion":"x","columnFuseJsons":["kept"]})",
       R"({"type":"JOIN_DATA","columnFuseJsons":["kept"]})"},
      {"append", R"({"type":"APPEND_ROWS","dataFusion":{"unionType":"UNION","columnList":[1],"selectedColumns":"x"}})",
       R"({"type":"APPEND_ROWS","fusionFullJson":"{\"columnList\":[1],\"selectedColumns\":\"x\",\"unionType\":\"UNION\"}",
           "fusionColumnJsons":["1"],"unionType":"UNION","unionSchemaSource":null})"},
      {"calculator", R"({"type":"CALCULATOR","formulas":[{"name":"a","expr":"[x]+1"},{"type":"DOUBLE"},7]})",
       R"({"type":"CALCULATOR","formulaNames":["a",null],"formulaTypes":[null,"DOUBLE"],"formulaExprs":["[x]+1",null],
           "formulaJsons":["{\"expr\":\"[x]+1\",\"name\":\"a\"}","{\"type\":\"DOUBLE\"}","7"]})"},
      {"sql script", R"({"type":"SQL_SCRIPT","sql":"select 1"})",
       R"({"type":"SQL_SCRIPT","sqlScript":"select 1","sqlEncoded":null})"},
      {"filter", R"({"type":"FILTER_ROWS","conditions":[{"name":"a"}],"combineType":"OR"})",
       R"({"type":"FILTER_ROWS","conditionJsons":["{\"name\":\"a\"}"],"combineType":"OR"})"},
      {"value mapper", R"({"type":"VALUE_MAPPER","column":"c","mappings":[{"from":1}],"defaultValue":{"value":"x"}})",
       R"({"type":"VALUE_MAPPER","columnName":"c","valueMappingJsons":["{\"from\":1}"],
           "defaultValueJson":"{\"value\":\"x\"}"})"},
      {"value mapper, null default", R"({"type":"VALUE_MAPPER","defaultValue":null})",
       R"({"type":"VALUE_MAPPER","columnName":null})"},
      {"add constants", R"({"type":"ADD_CONSTANTS","newColumnName":"n","value":{"type":"STRING","value":"v"}})",
       R"({"type":"ADD_CONSTANTS","columnName":"n","columnType":"STRING","columnValue":"v"})"},
      {"add constants, value not an object", R"({"type":"ADD_CONSTANTS","value":"x"})",
       R"({"type":"ADD_CONSTANTS","columnName":null})"},
      {"input", R"({"type":"INPUT_DATASET","preview":{"scope":"ALL","config":{"limit":100,"conditions":[{"a":1}]}}})",
       R"({"type":"INPUT_DATASET","previewScope":"ALL","previewLimit":100,"previewCombineType":null,
           "previewConditions":["{\"a\":1}"]})"},
      {"output",
       R"({"type":"OUTPUT_DATASET","dataSource":{"dsId":"d","dirPath":[{"dirName":"A"},{"dirId":"x"},{"dirName":"B"}]}})",
       R"({"type":"OUTPUT_DATASET","parentDirName":null,"dataSourceDsId":"d","dataSourceCreated":null,
           "dirPathFormatted":"A > B","dirPath":"[{\"dirName\":\"A\"},{\"dirId\":\"x\"},{\"dirName\":\"B\"}]"})"},
      {"output, empty path", R"({"type":"OUTPUT_DATASET","dataSource":{"parentDirName":"p","dirPath":[]}})",
       R"({"type":"OUTPUT_DATASET","parentDirName":"p","dataSourceDsId":null,"dataSourceCreated":null,"dirPath":"[]"})"},
      {"select columns", R"({"type":"SELECT_COLUMNS","columns":[{"name":"a"}]})",
       R"({"type":"SELECT_COLUMNS","columnJsons":["{\"name\":\"a\"}"]})"},
      {"collapse", R"({"type":"COLLAPSE_COLUMNS","columns":"x","dimName":"d"})",
       R"({"type":"COLLAPSE_COLUMNS","dimName":"d"})"},
      {"set column value", R"({"type":"SET_COLUMN_VALUE","columnName":"c","value":{"type":"INT","value":1}})",
       R"({"type":"SET_COLUMN_VALUE","columnName":"c","columnType":"INT","columnValue":1})"},
      {"uncollapse", R"({"type":"UNCOLLAPSE_COLUMNS","column":"k","fields":[{"keyValue":"a"}]})",
       R"({"type":"UNCOLLAPSE_COLUMNS","columnName":"k","fieldJsons":["{\"keyValue\":\"a\"}"]})"},
      {"uncollapse, fields not a list", R"({"type":"UNCOLLAPSE_COLUMNS","fields":"x"})",
       R"({"type":"UNCOLLAPSE_COLUMNS","columnName":null,"fields":"x"})"},
      {"single value mapper", R"({"type":"SINGLE_VALUE_MAPPER","mappings":[{"colName":"c"}]})",
       R"({"type":"SINGLE_VALUE_MAPPER","columnValueMappingJsons":["{\"colName\":\"c\"}"]})"},
      {"set column type", R"({"type":"SET_COLUMN_TYPE","columnTypes":[{"name":"a","type":"INT"}]})",
       R"({"type":"SET_COLUMN_TYPE","columnTypes":[{"name":"a","type":"INT"}]})"},
      {"type not a text", R"({"type":5,"columns":[1],"fields":["a"],"sql":"x"})", R"({"type":5,"fields":["a"]})"},
  };
  // The output case joins A and B with " > " and passes over the entry without a dirName, which
  // dirPath still holds. An empty path gives the text [] and no dirPathFormatted.
  for (const Case& c : cases) {
    // Called on a bare node, so keys that need other nodes, such as usedBy, don't appear. A type
    // that isn't a text matches no kind: columns and sql go, and fields stays as it was.
    EXPECT_EQ(processETLNode(Json::parse(c.node)), Json::parse(c.want)) << c.name;
  }
}

TEST(ETLNodeListTest, SourcesAndConsumersAreNamed) {
  // Node b lists five sources, of which "" and 5 are dropped. The repeated a is kept, and ghost
  // stays with an empty name though no record has that id.
  auto records = GetNodeList(Json::parse(R"({"actions":[
      {"id":"a","name":"甲","type":"INPUT_DATASET"},
      {"id":"b","type":"FILTER_ROWS","sources":["a","ghost","",5,"a"]},
      {"id":"c","name":7,"sources":["b"]},
      {"id":"a","name":"甲2","sources":[]}]})"));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1]["sourcesWithNames"], Json::parse(R"([{"id":"a","name":"甲2"},{"id":"ghost","name":""},
      {"id":"a","name":"甲2"}])"))
      << "the later record of an id names it";
  // b appears twice since it lists a twice. Its missing name is null here, unlike the empty text
  // that sourcesWithNames gives.
  EXPECT_EQ(records[0]["usedBy"], Json::parse(R"([{"id":"b","name":null},{"id":"b","name":null}])"));
  EXPECT_EQ(records[3]["usedBy"], records[0]["usedBy"]) << "both records of the id are used";
  EXPECT_EQ(records[1]["usedBy"], Json::parse(R"([{"id":"c","name":7}])"));
  EXPECT_EQ(records[2]["sourcesWithNames"], Json::parse(R"([{"id":"b","name":""}])"));
  EXPECT_FALSE(records[2].contains("usedBy"));
  EXPECT_FALSE(records[0].contains("sourcesWithNames"));
  EXPECT_FALSE(records[3].contains("sourcesWithNames")) << "an empty source list adds nothing";
}

TEST(ETLSummaryTest, CountsTypesAndListsDatasets) {
  auto records = GetNodeList(Json::parse(R"({"actions":[
      {"id":"o1","type":"OUTPUT_DATASET","outputDsName":"宽表","dataSource":{"parentDirName":"数仓"}},
      {"id":"i1","type":"INPUT_DATASET","name":"订单","inputDsId":"ds1"},
      {"id":"x","type":5},
      {"id":"i2","type":"INPUT_DATASET","inputDsId":""},
      {"id":"y"},
      {"id":"i3","type":"INPUT_DATASET","inputDsId":"ds3"},
      {"id":"o2","type":"OUTPUT_DATASET","outputDsName":"明细","dataSource":{"parentDirName":3}},
      {"id":"o3","type":"OUTPUT_DATASET","outputDsName":""},
      {"id":"a","type":"ADD_CONSTANTS"}]})"));
  // The counts add up to the nine nodes, 2 + 1 + 3 + 3, sorted by type, with the numeric type and
  // the missing one both under the empty text. The dataset lists are stricter: i2 and o3 are
  // counted but not listed, because their inputDsId or outputDsName is empty. The parentDirName 3
  // is no text, so its key is left out.
  EXPECT_EQ(BuildETLSummary(records), Json::parse(R"({"totalNodes":9,
      "nodeTypes":[{"type":"","count":2},{"type":"ADD_CONSTANTS","count":1},{"type":"INPUT_DATASET","count":3},
                   {"type":"OUTPUT_DATASET","count":3}],
      "inputDatasets":[{"dsId":"ds1","name":"订单"},{"dsId":"ds3","name":""}],
      "outputDatasets":[{"name":"宽表","parentDirName":"数仓"},{"name":"明细"}]})"));
  // No nodes give null and not a summary of zeros.
  EXPECT_TRUE(BuildETLSummary({}).is_null());
}

}  // namespace
}  // namespace tessvar::biparser
