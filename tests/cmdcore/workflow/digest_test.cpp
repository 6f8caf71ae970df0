// The pure views of a workflow definition: classifiers, the detail digest,
// the data-flow action digest and the lineage.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "cmdcore/workflow/digest.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::cmdcore::workflow {
namespace {

using support::Json;
using ::testing::ElementsAre;

// A parse failure is recorded without stopping the test, and a null value is returned instead. The
// streamed text names the literal that could not be read.
Json J(const char* text) {
  auto v = support::ParseJson(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// A fixed local time zone (UTC+8, no daylight saving) for one test.
class FixedZone {
 public:
  // POSIX counts the offset westward, so "CST-8" lies eight hours east of Greenwich. tzset() must
  // follow the change because the C library keeps the zone it last read and could otherwise go on
  // converting with the old one.
  FixedZone() {
    env_.emplace();
    env_->Set("TZ", "CST-8");
    tzset();
  }
  ~FixedZone() {
    // The guard is ended by hand before tzset(), so the C library rereads TZ as the guard leaves
    // it. As a plain member it would be destroyed after this body, too late for the call.
    env_.reset();
    tzset();
  }

 private:
  std::optional<testutil::EnvGuard> env_;
};

// ---------------------------------------------------------------------------
// classifiers

TEST(WorkflowClassifiers, ProcessTypesAndScheduleStates) {
  // Both classifiers read the same value. Numbers are cut toward zero first: 1.9 becomes 1 and
  // -0.5 becomes 0, codes known to both, while -4 is known to neither. Known words match in either
  // case, as "DataFlow" and "OFFLINE" show, and other text comes back unchanged, even when empty.
  // Null, booleans and arrays get the fallback.
  struct Case {
    const char* value;
    const char* processType;
    const char* scheduleState;
  } cases[] = {
      {"3", "数据库数据流", "unknown(3)"},
      {"7", "unknown(7)", "unknown(7)"},
      {"0", "工作流", "已下线"},
      {"1.9", "数据流", "已上线"},
      {"2", "补数", "unknown(2)"},
      {"-0.5", "工作流", "已下线"},
      {"-4", "unknown(-4)", "unknown(-4)"},
      {R"("process")", "工作流", "process"},
      {R"("DataFlow")", "数据流", "DataFlow"},
      {R"("complement")", "补数", "complement"},
      {R"("db_dataflow")", "数据库数据流", "db_dataflow"},
      {R"("Custom")", "Custom", "Custom"},
      {R"("online")", "online", "已上线"},
      {R"("OFFLINE")", "OFFLINE", "已下线"},
      {R"("")", "", ""},
      {"null", "未知", "-"},
      {"true", "未知", "-"},
      {"[1]", "未知", "-"},
  };
  for (const Case& c : cases) {
    Json v = J(c.value);
    EXPECT_EQ(resolveProcessType(v), c.processType) << c.value;
    EXPECT_EQ(resolveScheduleState(v), c.scheduleState) << c.value;
  }
}

TEST(WorkflowClassifiers, TimesShowTheLocalMinute) {
  FixedZone zone;
  // Text passes through untouched. Numbers up to and including 1e12 are seconds, larger ones
  // milliseconds. Parts of a minute are dropped, not rounded: 1774836359999 is 59.999 seconds past
  // 10:05 and still shows 10:05. Zero, negative numbers, null and false show a dash.
  struct Case {
    const char* value;
    const char* shown;
  } cases[] = {
      {"1774836300", "2026-03-30 10:05"},     // seconds
      {"1774836300000", "2026-03-30 10:05"},  // the same instant in milliseconds
      {"1774836359999", "2026-03-30 10:05"},
      {"1774836300.9", "2026-03-30 10:05"},
      {"1000000000000", "33658-09-27 09:46"},  // not above 1e12: still seconds
      {"1000000000001", "2001-09-09 09:46"},
      // Clamped to the largest whole number, then taken as milliseconds.
      {"1e300", "292278994-08-17 15:12"},
      {R"("2026-03-30 10:05:00")", "2026-03-30 10:05:00"},
      {R"("")", ""},
      {"0", "-"},
      {"-1774836300", "-"},
      {"null", "-"},
      {"false", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatWorkflowTimeField(J(c.value)), c.shown) << c.value;
}

TEST(WorkflowClassifiers, TaskNodeTypes) {
  // A flag overrides the type, but it has to be boolean true; the text "true" does nothing. For
  // SUB_PROCESS the params object decides, with exact case in both the type and processType.
  // Params held as JSON text are not parsed here, unlike in paramsMap. An empty or absent type
  // reads UNKNOWN.
  struct Case {
    const char* task;
    const char* type;
    bool dataflow;
  } cases[] = {
      {R"({"type":"SHELL","dataFlowNode":true})", "DATAFLOW", true},
      {R"({"dbdataFlowNode":true,"dataFlowNode":false})", "DB_DATAFLOW", true},
      {R"({"type":"SUB_PROCESS","params":{"processType":"DB_DATAFLOW"}})", "DB_DATAFLOW", true},
      {R"({"type":"SUB_PROCESS","params":{"processType":"DATAFLOW"}})", "DATAFLOW", true},
      {R"({"type":"SUB_PROCESS","params":{"processType":"db_dataflow"}})", "SUB_PROCESS", false},
      {R"({"type":"SUB_PROCESS","params":"{\"processType\":\"DATAFLOW\"}"})", "SUB_PROCESS", false},
      {R"({"type":"sub_process","params":{"processType":"DATAFLOW"}})", "sub_process", false},
      {R"({"type":"SHELL","dataFlowNode":"true"})", "SHELL", false},
      {R"({"type":""})", "UNKNOWN", false},
      {R"({})", "UNKNOWN", false},
  };
  for (const Case& c : cases) {
    Json task = J(c.task);
    EXPECT_EQ(resolveTaskNodeType(task), c.type) << c.task;
    EXPECT_EQ(isDataflowTask(task), c.dataflow) << c.task;
  }
}

// ---------------------------------------------------------------------------
// detail digest

TEST(WorkflowDetailDigest, ADefinitionWithOnlyItsIdentity) {
  // The empty description and the absent version type leave no line, whereas the ID, type, state
  // and time lines stay even with nothing to show.
  EXPECT_EQ(renderWorkflowDetail(J(R"({"name":"日报","processDefinitionId":"p-1","description":""})")),
            "# 日报\n"
            "\n"
            "- ID: p-1\n"
            "- 类型: 未知\n"
            "- 调度状态: -\n"
            "- 创建时间: -\n"
            "- 更新时间: -\n"
            "\n");
  // Members of the wrong kind count as absent.
  EXPECT_EQ(renderWorkflowDetail(J(R"({"name":5,"processDefinitionJson":{"tasks":{}},"dataflowJson":[]})")),
            "# \n\n- ID: \n- 类型: 未知\n- 调度状态: -\n- 创建时间: -\n- 更新时间: -\n\n");
}

TEST(WorkflowDetailDigest, NodesKeepTheirPlaceAndListTextDependenciesOnly) {
  // Node numbers are positions in the tasks array. The text "not a task" uses up number 2 and
  // prints nothing, so the list runs 1, 3, 4 under a heading that counts 4. Numbers in preTasks
  // are dropped: [1,2] leaves no dependency line, and ["a",3,"b"] gives a, b.
  Json def = J(R"({"name":"W","processDefinitionId":"p","processType":"DATAFLOW","scheduleReleaseState":1,
    "currentVersionType":"DRAFT","description":"说明","processDefinitionJson":{"tasks":[
      {"id":"a","name":"抽取","type":"SHELL","preTasks":[]},
      "not a task",
      {"id":"b","name":"计算","type":"SQL","preTasks":[1,2]},
      {"name":"无 id","preTasks":["a",3,"b"]}
    ]}})");
  EXPECT_EQ(renderWorkflowDetail(def),
            "# W\n"
            "\n"
            "- ID: p\n"
            "- 类型: 数据流\n"
            "- 描述: 说明\n"
            "- 调度状态: 已上线\n"
            "- 版本类型: DRAFT\n"
            "- 创建时间: -\n"
            "- 更新时间: -\n"
            "\n"
            "## 工作流节点 (4)\n"
            "\n"
            "  1. [SHELL] 抽取 (id=a)\n"
            "  3. [SQL] 计算 (id=b)\n"
            "  4. [UNKNOWN] 无 id (id=)\n"
            "     依赖: a, b\n"
            "\n");
}

TEST(WorkflowDetailDigest, DataFlowSectionsAreTitledThroughTheTaskNames) {
  // df-2 is named by two tasks and the later name wins. The SHELL task is no data flow, so df-3
  // stays out of the name map and its section is titled with the id; df-4 has no task and uses its
  // own name. The number 7 uses up section 2. An empty actions array still prints its summary,
  // while absent content or an actions object does not.
  Json def = J(R"({"name":"W","processDefinitionId":"p","processDefinitionJson":{"tasks":[
      {"name":"清洗","type":"SUB_PROCESS","params":{"processType":"DATAFLOW","processDefinitionId":"df-1"}},
      {"name":"旧名","dataFlowNode":true,"params":{"processDefinitionId":"df-2"}},
      {"name":"新名","dataFlowNode":true,"params":{"processDefinitionId":"df-2"}},
      {"name":"非数据流","type":"SHELL","params":{"processDefinitionId":"df-3"}}
    ]},
    "dataflowJson":[
      {"processDefinitionId":"df-1","content":{"actions":[]}},
      7,
      {"processDefinitionId":"df-2"},
      {"processDefinitionId":"df-3","content":{"actions":{}}},
      {"processDefinitionId":"df-4","name":"自带名称","content":{}}
    ]})");
  std::string text = renderWorkflowDetail(def);
  // Cuts off the header and the node list, which other tests cover. Without the heading, find()
  // returns npos and substr() throws, so the test fails here.
  const std::string sections = text.substr(text.find("\n## 数据流"));
  EXPECT_EQ(sections,
            "\n## 数据流 (5)\n"
            "\n### 数据流 1: 清洗\n"
            "- DataflowId: df-1\n"
            "- 节点数: 0\n"
            "- 节点类型: \n"
            "\n#### 节点详情\n"
            "\n### 数据流 3: 新名\n"
            "- DataflowId: df-2\n"
            "\n### 数据流 4: df-3\n"
            "- DataflowId: df-3\n"
            "\n### 数据流 5: 自带名称\n"
            "- DataflowId: df-4\n"
            "\n");
  EXPECT_EQ(buildDataflowNameMap(def), (std::map<std::string, std::string>{{"df-1", "清洗"}, {"df-2", "新名"}}));
}

// ---------------------------------------------------------------------------
// data-flow action digest

std::string Summary(const char* actions) {
  std::string out;
  renderDataflowSummary(out, J(actions));
  return out;
}

std::string Actions(const char* actions) {
  std::string out;
  renderDataflowActions(out, J(actions));
  return out;
}

TEST(DataflowDigest, AnEmptyActionList) {
  EXPECT_EQ(Summary("[]"), "- 节点数: 0\n- 节点类型: \n");
  EXPECT_EQ(Actions("[]"), "\n#### 节点详情\n");
}

TEST(DataflowDigest, SummaryCountsTypesInByteOrderAndLabelsInputsAndOutputs) {
  // The total counts array elements, "junk" included, but "junk" adds no type: the ×1 with nothing
  // before it comes from the object without a type. Byte order puts that empty type first and Join
  // between INPUT_DATASET and OUTPUT_DATASET. An input shows its inputDsId in brackets if it has
  // one; an output prefers outputDsName to name.
  EXPECT_EQ(Summary(R"([
      {"type":"FILTER_ROWS"},{"type":"INPUT_DATASET","name":"A","inputDsId":"D"},{"type":"FILTER_ROWS"},
      "junk",{"type":"FILTER_ROWS"},{"name":"no type"},{"type":"INPUT_DATASET","name":"B"},
      {"type":"OUTPUT_DATASET","name":"out-name"},{"type":"INCREMENT_OUTPUT_DATASET","name":"n","outputDsName":"结果"},
      {"type":"Join"}])"),
            "- 节点数: 10\n"
            "- 节点类型: ×1, FILTER_ROWS×3, INCREMENT_OUTPUT_DATASET×1, INPUT_DATASET×2, Join×1, OUTPUT_DATASET×1\n"
            "- 数据输入: A (D), B\n"
            "- 数据输出: out-name, 结果\n");
}

TEST(DataflowDigest, ReadingOrderIsInputsStepsOutputsEachLeftToRight) {
  // The type picks the group and x the place within it, so in900 precedes a step at x 100, and
  // out0 is last despite x 0. A step without a position sorts as x 0, between -5 and 100. s200a
  // and s200b tie at 200 and keep their array order.
  Json actions = J(R"([
      {"id":"s300","type":"JOIN","position":{"x":300}},
      {"id":"out0","type":"OUTPUT_DATASET","position":{"x":0}},
      {"id":"s100","type":"FILTER_ROWS","position":{"x":100}},
      {"id":"in900","type":"INPUT_DATASET","position":{"x":900}},
      {"id":"s200a","type":"CALCULATOR","position":{"x":200}},
      "junk",
      {"id":"nopos","type":"GROUP_BY"},
      {"id":"s200b","position":{"x":200.0}},
      {"id":"in100","type":"INPUT_DATASET","position":{"x":100,"y":5}},
      {"id":"s-5","type":"SQL_SCRIPT","position":{"x":-5,"y":"top"}}
    ])");
  std::vector<std::string> ids;
  for (const Json* a : topoSortActions(actions)) ids.push_back(a->value("id", ""));
  EXPECT_THAT(ids, ElementsAre("in100", "in900", "s-5", "nopos", "s100", "s200a", "s200b", "s300", "out0"));

  std::string text;
  renderDataflowActions(text, actions);
  EXPECT_THAT(text, ::testing::HasSubstr("\n**节点3: [SQL_SCRIPT] s-5**\n- Id: s-5\n- Position: (-5,0)\n"));
  // The expected piece runs on into the next heading, which proves that nothing is printed between
  // the id and node 5.
  EXPECT_THAT(text, ::testing::HasSubstr("\n**节点4: [GROUP_BY] nopos**\n- Id: nopos\n\n**节点5:"))
      << "no position, no position line";
  EXPECT_THAT(text, ::testing::HasSubstr("\n**节点7: [] s200b**\n"));
}

TEST(DataflowDigest, SourcesAndConsumersNameTheActionsTheyLinkTo) {
  // Used By is Sources turned round: b and c name a as a source, so a lists both. A known id is
  // followed by its name in brackets, even an empty one, as in b (). The unknown ghost is printed
  // bare, while 3 and "" are dropped; a heading stays even if no entry is left. Coordinates are
  // cut toward zero, so (2.9,-1.5) prints (2,-1).
  EXPECT_EQ(Actions(R"([
      {"id":"a","name":"输入","type":"INPUT_DATASET","position":{"x":0,"y":0}},
      {"id":"b","name":"","type":"SELECT_COLUMNS","sources":["a","ghost",3,""],"columns":[],"position":{"x":1,"y":2}},
      {"id":"c","name":"过滤","type":"GROUP_BY","sources":["a","b"],"groupBy":[],"position":{"x":2.9,"y":-1.5}},
      {"name":"无 id","type":"SQL_SCRIPT","sources":[1],"sqlScript":"SELECT 1","position":{"x":3}}
    ])"),
            "\n#### 节点详情\n"
            "\n**节点1: [INPUT_DATASET] 输入**\n"
            "- Id: a\n"
            "- Used By (Outputs):\n"
            "  - b ()\n"
            "  - c (过滤)\n"
            "- Position: (0,0)\n"
            "\n**节点2: [SELECT_COLUMNS] b**\n"
            "- Id: b\n"
            "- Sources (Inputs):\n"
            "  - a (输入)\n"
            "  - ghost\n"
            "- Used By (Outputs):\n"
            "  - c (过滤)\n"
            "- Position: (1,2)\n"
            "- Columns: 0 列\n"
            "\n**节点3: [GROUP_BY] 过滤**\n"
            "- Id: c\n"
            "- Sources (Inputs):\n"
            "  - a (输入)\n"
            "  - b ()\n"
            "- Position: (2,-1)\n"
            "\n**节点4: [SQL_SCRIPT] 无 id**\n"
            "- Id: \n"
            "- Sources (Inputs):\n"
            "- Position: (3,0)\n"
            "- SqlScript:\n"
            "```sql\n"
            "SELECT 1\n"
            "```\n");
}

TEST(DataflowDigest, TypeLinesAppearOnlyUnderTheirCondition) {
  // An empty array is treated by type: SELECT_COLUMNS prints 0 列, while GROUP_BY, FILTER_ROWS and
  // INPUT_DATASET print no line for it. A direct combineType beats the one in options. The field
  // count of 3 includes the "x" that is not listed. A script's final newline is not doubled before
  // the closing fence. Types match by exact case, and PIVOT has no lines of its own.
  struct Case {
    const char* action;
    const char* lines;  // after the Id line
  } cases[] = {
      {R"({"type":"SQL_SCRIPT","sqlScript":"SELECT 1\n"})", "- SqlScript:\n```sql\nSELECT 1\n```\n"},
      {R"({"type":"SQL_SCRIPT","sqlScript":""})", ""},
      {R"({"type":"FILTER_ROWS","options":{"combineType":"OR"},"conditions":[1]})",
       "- CombineType: OR\n- Conditions: 1 条\n"},
      {R"({"type":"FILTER_ROWS","combineType":"AND","options":{"combineType":"OR"},"conditions":[]})",
       "- CombineType: AND\n"},
      {R"({"type":"FILTER_ROWS","combineType":"","options":"OR"})", ""},
      {R"({"type":"JOIN_DATA","joinType":"INNER"})", "- JoinType: INNER\n"},
      {R"({"type":"JOIN","joinType":""})", ""},
      {R"({"type":"GROUP_BY","groupBy":[]})", ""},
      {R"({"type":"GROUP_BY","groupBy":["a","b"]})", "- GroupBy: 2 字段\n"},
      {R"({"type":"CALCULATOR","formulas":[{}]})", "- Formulas: 1 个\n"},
      {R"({"type":"CALCULATOR","formulas":{}})", ""},
      {R"({"type":"APPEND_ROWS","unionType":"UNION"})", "- UnionType: UNION\n"},
      {R"({"type":"SELECT_COLUMNS","columns":[]})", "- Columns: 0 列\n"},
      {R"({"type":"COLLAPSE_COLUMNS","columns":[1,2]})", "- Columns: 2 列\n"},
      {R"({"type":"COLLAPSE_COLUMNS","columns":"a,b"})", ""},
      {R"({"type":"INPUT_DATASET","inputDsId":"d","displayType":"DB","fields":[{"name":"a","type":"INT"},"x",{"name":"b"}]})",
       "- InputDsId: d\n- DisplayType: DB\n- Fields (3): a(INT), b()\n"},
      {R"({"type":"INPUT_DATASET","fields":[]})", ""},
      {R"({"type":"OUTPUT_DATASET","outputDsName":"o","parentDirId":"","dataSourceDsId":"s"})",
       "- OutputDsName: o\n- DataSourceDsId: s\n"},
      {R"({"type":"INCREMENT_OUTPUT_DATASET","parentDirId":"p"})", "- ParentDirId: p\n"},
      {R"({"type":"select_columns","columns":[]})", ""},
      {R"({"type":"PIVOT","columns":[1]})", ""},
  };
  for (const Case& c : cases) {
    // The renderer takes an array, so the action is wrapped in one. No row has an id, sources or a
    // position, so what follows the empty Id line is due to the type.
    std::string json = std::string("[") + c.action + "]";
    std::string text = Actions(json.c_str());
    const std::string idLine = "- Id: \n";
    size_t at = text.find(idLine);
    // This has to stop the test: with npos the sum below would wrap round to a small offset and
    // compare unrelated text.
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + idLine.size()), c.lines) << c.action;
  }
}

// ---------------------------------------------------------------------------
// lineage

TEST(WorkflowLineage, NoTasksGiveNullNodesAndEdges) {
  // Nodes and edges are null, not empty arrays, whether the tasks member is absent or its list is
  // empty. The resource lists stay arrays in both cases.
  EXPECT_EQ(buildWorkflowLineage(J("{}")), J(R"({"processDefinitionId":"","name":"","nodes":null,"edges":null,
      "resources":{"datasets":[],"dataflows":[],"processes":[]}})"));
  EXPECT_EQ(buildWorkflowLineage(J(R"({"processDefinitionId":"p","name":"N","processDefinitionJson":{"tasks":[]},
      "dataflowJson":[{"dataflowId":"df","name":"流"}]})")),
            J(R"({"processDefinitionId":"p","name":"N","nodes":null,"edges":null,"resources":{"datasets":[],
      "dataflows":[{"id":"df","name":"流","source":"dataflow"}],"processes":[]}})"));
}

TEST(WorkflowLineage, NodesAndEdgesFromTheTasks) {
  Json lineage = buildWorkflowLineage(J(R"({"processDefinitionJson":{"tasks":[
      {"id":"a","name":"抽取","type":"SHELL"},
      {"name":"按名","dataFlowNode":true,"preTasks":["a",5]},
      "junk",
      {"id":"c","name":"汇总","type":"SQL","preTasks":["按名","ghost"]}
    ]}})"));
  EXPECT_EQ(lineage["nodes"],
            J(R"([{"id":"a","name":"抽取","type":"SHELL"},{"id":"按名","name":"按名","type":"DATAFLOW"},
      {"id":"c","name":"汇总","type":"SQL"}])"));
  // A preTasks entry makes an edge even if it leads nowhere. The number 5 gives an edge with an
  // empty from, though the detail digest drops such entries; ghost keeps its id and gets an empty
  // fromName. The task without an id is linked through its name.
  EXPECT_EQ(lineage["edges"], J(R"([
      {"from":"a","fromName":"抽取","to":"按名","toName":"按名"},
      {"from":"","fromName":"","to":"按名","toName":"按名"},
      {"from":"按名","fromName":"按名","to":"c","toName":"汇总"},
      {"from":"ghost","fromName":"","to":"c","toName":"汇总"}])"));
}

TEST(WorkflowLineage, ResourcesAreFoundInTasksParamsAndDataFlows) {
  // Within a resource list, entries are unique by id and source, so one id can appear under
  // several sources. The first name found stays: a is walked before z, so ds-1 is called 先. A
  // data-flow task's own id becomes a data flow, but an id inside its params becomes a process, as
  // df-2 does. If a data flow has content, that is walked in its place; otherwise its own
  // processDefinitionId is listed as a process too.
  struct Case {
    const char* name;
    const char* definition;
    const char* resources;
  } cases[] = {
      {"a data-flow task's own id is a data flow; its params' id a sub-process",
       R"({"processDefinitionJson":{"tasks":[
           {"id":"t1","name":"清洗","dataFlowNode":true,"dataflowId":"df-1","subProcessDefinitionId":"df-x"},
           {"id":"t2","name":"只在参数","type":"SUB_PROCESS","params":{"processType":"DATAFLOW","processDefinitionId":"df-2"}},
           {"id":"t3","type":"SHELL","processDefinitionId":"not-a-flow"}]}})",
       R"({"datasets":[],"dataflows":[{"id":"df-1","name":"清洗","source":"task:t1"}],
           "processes":[{"id":"df-2","name":"","source":"task:t2"}]})"},
      {"params as JSON text are walked; other text adds nothing",
       R"({"processDefinitionJson":{"tasks":[
           {"id":"t1","params":"{\"datasetId\":\"ds-1\",\"dsName\":\"订单\"}"},
           {"id":"t2","params":"not json"},
           {"id":"t3","params":"[{\"dsId\":\"ds-9\"}]"},
           {"params":{"originalDatasetId":"ds-2","originalDatasetName":"原表","processDefinitionName":"P",
                      "subProcessDefinitionId":"sp-1"}}]}})",
       R"({"datasets":[{"id":"ds-1","name":"订单","source":"task:t1"},{"id":"ds-2","name":"原表","source":"task:"}],
           "dataflows":[],"processes":[{"id":"sp-1","name":"P","source":"task:"}]})"},
      {"the same dataset once per source, members walked in key order",
       R"({"processDefinitionJson":{"tasks":[
           {"id":"t1","params":{"z":{"dsId":"ds-1","name":"后"},"a":[{"dsId":"ds-1","name":"先"},{"inputDsId":"ds-0"}]}},
           {"id":"t2","params":{"dsId":"ds-1"}}]}})",
       R"({"datasets":[{"id":"ds-1","name":"先","source":"task:t1"},{"id":"ds-0","name":"","source":"task:t1"},
           {"id":"ds-1","name":"","source":"task:t2"}],"dataflows":[],"processes":[]})"},
      {"a data flow without content is walked itself",
       R"({"dataflowJson":[{"processDefinitionId":"df-1","name":"流一"},
           {"id":"df-2","content":{"actions":[{"type":"INPUT_DATASET","name":"输入A","inputDsId":"ds-a"}]}},
           {"content":{"dsId":"ds-b"}},
           "junk"]})",
       R"({"datasets":[{"id":"ds-a","name":"输入A","source":"dataflow:df-2"},{"id":"ds-b","name":"","source":"dataflow:"}],
           "dataflows":[{"id":"df-1","name":"流一","source":"dataflow"},{"id":"df-2","name":"","source":"dataflow"}],
           "processes":[{"id":"df-1","name":"流一","source":"dataflow:df-1"}]})"},
      {"data flows listed by a task and by the definition both stay",
       R"({"processDefinitionJson":{"tasks":[{"id":"t","name":"任务","dbdataFlowNode":true,"processDefinitionId":"df"}]},
           "dataflowJson":[{"processDefinitionId":"df","content":{}},{"processDefinitionId":"df"}]})",
       R"({"datasets":[],"dataflows":[{"id":"df","name":"任务","source":"task:t"},{"id":"df","name":"","source":"dataflow"}],
           "processes":[{"id":"df","name":"","source":"dataflow:df"}]})"},
  };
  for (const Case& c : cases) {
    Json def = J(c.definition);
    EXPECT_EQ(collectWorkflowLineageResources(def), J(c.resources)) << c.name;
    EXPECT_EQ(buildWorkflowLineage(def)["resources"], J(c.resources)) << c.name;
  }
}

TEST(WorkflowLineage, ParamsMapTakesObjectsAndObjectText) {
  EXPECT_EQ(paramsMap(J(R"({"a":1})")), J(R"({"a":1})"));
  EXPECT_EQ(paramsMap(J(R"("{\"a\":1}")")), J(R"({"a":1})"));
  // Text has to hold an object. Empty text, an array or broken JSON gives null, and so do values
  // that are neither text nor object.
  for (const char* none : {R"("")", R"("[1]")", R"("{bad")", "3", "null", "[]"}) {
    EXPECT_TRUE(paramsMap(J(none)).is_null()) << none;
  }
}

}  // namespace
}  // namespace tessvar::cmdcore::workflow
