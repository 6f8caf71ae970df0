// The ETL digest text: its sections and their conditions, the template's
// printing of values, and the shapes it refuses.
#include <gtest/gtest.h>

#include "render/etl_text.h"

namespace tessvar::render {
namespace {

using support::Json;

// Digests start with this fixed text whatever sections follow, so both full comparisons put it in
// front.
const std::string kHead =
    "# ETL 定义\n(运行时约束: 所有节点运行在 Apache Spark 3.4, 仅支持 Spark SQL 语法(无 DataFrame API); Spark "
    "无索引概念, 性能优化应从节点 SQL 写法入手)\n";

ETLDigest digestOf(const char* nodes) {
  ETLDigest d;
  d.nodes = Json::parse(nodes);
  // The total is taken from the summary and not counted from the nodes. The empty input list
  // leaves its line out, and the output set's empty folder name adds nothing after the name.
  d.summary = Json::parse(R"({"totalNodes":1000000,"nodeTypes":[{"type":"","count":2}],"inputDatasets":[],
      "outputDatasets":[{"name":"宽表","parentDirName":""}]})");
  return d;
}

TEST(ETLDigestTest, SectionsAndValueForms) {
  // Missing and empty differ: an absent y, a null name and a null formula print as <no value>,
  // while an empty name leaves empty brackets. False flags are dropped and true ones printed.
  // Large and small numbers switch to exponents, 1000000 to 1e+06 and 0.00001 to 1e-05, and lists
  // print in brackets with blanks between the items. Headings number the nodes by position, not by
  // id. Source names are printed as given, so ghost appears although no such node exists.
  ETLDigest d = digestOf(R"([
      {"id":"a","type":"INPUT_DATASET"},
      {"id":"b","name":"过滤","position":{"x":1.5},"previewLimit":1000000,"previewConditions":["{\"a\":1}","x"],
       "removeSelectedFields":false,"sameAsOld":true,"fields":["f1","f2"],"columnValue":0.00001,
       "formulaNames":["n1",null],"sqlScript":"select 1","equivalentSql":"SELECT 2",
       "usedBy":[{"id":"c","name":null}]},
      {"id":"c","sourcesWithNames":[{"id":"b","name":"过滤"}],"usedBy":[{"id":"d","name":"丁"}]},
      {"id":7,"sourcesWithNames":[{"id":"ghost","name":""}]}])");
  d.uniformResourceType = "DATA_PROCESS_ETL";
  etlsched::Status status;
  // Cron and Note stay empty here and their lines vanish; the next test fills those two and leaves
  // the other optional ones out.
  status.EffectiveState = "已启用";
  status.EffectiveMode = "任一上游更新后触发";
  status.TriggerType = "AFTER_REFRESH";
  status.UpstreamSummary = "部分开启";
  status.UpstreamItems = {"d1 (销售)", "d2"};
  d.scheduleStatus = status;
  d.lastExecution = Json::parse(R"({"status":"FAILED","endTime":"2024-05-01"})");
  // The empty downstream list gets no heading, whereas the upstream heading carries the number of
  // entries.
  d.lineage = Json::parse(R"({"upstream":[{"id":"u1","name":"订单","type":"DATA_SET"}],"downstream":[]})");
  auto text = RenderETLContentForGpt(d);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, kHead +
                       "\n## 基本信息\n- UniformResourceType: DATA_PROCESS_ETL\n"
                       "\n---\n## 调度状态\n\n- 有效调度状态: 已启用\n- 有效触发模式: 任一上游更新后触发\n"
                       "- 底层触发类型: AFTER_REFRESH\n- 上游触发监听: 部分开启\n  - d1 (销售)\n  - d2\n\n"
                       "---\n## 最近执行\n\n- 状态: FAILED\n- 结束时间: 2024-05-01\n\n"
                       "---\n## ETL 流程摘要\n\n- **总节点数:** 1000000\n- **节点类型分布:**\n  - : 2\n"
                       "- **数据输出目标:**\n  - 宽表\n"
                       "---\n## ETL 节点详细信息\n\n"
                       "\n### 节点1\n- Id: a\n- Type: INPUT_DATASET\n"
                       "\n### 节点2\n- Id: b\n- Name: 过滤\n- **Used By (Outputs):**\n  - c (<no value>)\n"
                       "- Position: (1.5,<no value>)\n- PreviewLimit: 1e+06\n- PreviewConditions: [{\"a\":1} x]\n"
                       "- ColumnValue: 1e-05\n- FormulaNames:\n  - n1\n  - <no value>\n- Fields: [f1 f2]\n"
                       "- SameAsOld: true\n- SqlScript:\n```sql\nselect 1\n```\n- 等价SQL:\n```sql\nSELECT 2\n```\n\n"
                       "\n### 节点3\n- Id: c\n- **Sources (Inputs):**\n  - b (过滤)\n\n- **Used By (Outputs):**\n"
                       "  - d (丁)\n\n"
                       "\n### 节点4\n- Id: 7\n- **Sources (Inputs):**\n  - ghost ()\n\n"
                       "\n---\n\n## 血缘关系\n\n### 上游资源 (1)\n- **订单** (DATA_SET)\n  - ID: u1\n");
}

TEST(ETLDigestTest, ClosedScheduleWithoutOptionalSections) {
  ETLDigest d = digestOf(R"([{"id":"a"}])");
  // A null summary removes its section along with the heading, as do the unset execution and
  // lineage. The runtime text and the node section remain.
  d.summary = nullptr;
  etlsched::Status status;
  status.EffectiveState = "已关闭";
  status.Cron = "DAY 02:00";
  status.Note = "说明文字";
  d.scheduleStatus = status;
  auto text = RenderETLContentForGpt(d);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  EXPECT_EQ(*text, kHead +
                       "\n---\n## 调度状态\n\n- 有效调度状态: 已关闭\n- CRON 配置: DAY 02:00\n- 说明: 说明文字\n\n"
                       "---\n## ETL 节点详细信息\n\n\n### 节点1\n- Id: a\n");
}

TEST(ETLDigestTest, ShapesTheLayoutCannotPrint) {
  // One value of the wrong shape fails the whole text instead of being skipped, in contrast to the
  // card texts. Position must be an object, formula names a list, and nodes and upstream lists of
  // objects.
  struct Case {
    const char* name;
    const char* nodes;
    const char* lineage;
  };
  const Case cases[] = {
      {"position a text", R"([{"id":"a","position":"left"}])", "null"},
      {"position a list", R"([{"id":"a","position":[1,2]}])", "null"},
      {"upstream a number", R"([{"id":"a"}])", R"({"upstream":3})"},
      {"upstream entry not an object", R"([{"id":"a"}])", R"({"upstream":["u1"]})"},
      {"formula names a text", R"([{"id":"a","formulaNames":"n1"}])", "null"},
      {"node not an object", R"([{"id":"a"},"b"])", "null"},
      {"nodes not a list", R"("a")", "null"},
  };
  for (const Case& c : cases) {
    ETLDigest d = digestOf(c.nodes);
    d.lineage = Json::parse(c.lineage);
    EXPECT_FALSE(RenderETLContentForGpt(d).ok()) << c.name;
  }
  // Empty or absent values are simply left out.
  ETLDigest fine = digestOf(R"([{"id":"a","position":{},"formulaNames":[],"sqlScript":null}])");
  // A downstream of 0 counts as empty and is left out, although the upstream 3 above is refused:
  // the test for emptiness comes before the one for shape.
  fine.lineage = Json::parse(R"({"upstream":[],"downstream":0})");
  EXPECT_TRUE(RenderETLContentForGpt(fine).ok());
}

TEST(ETLDigestTest, LastExecutionRecord) {
  struct Case {
    const char* detail;
    const char* want;
  };
  // The status decides whether there is a record at all: an empty one is replaced by taskStatus,
  // and without either the result is null even if a time is known. Times that are empty or not
  // text are left out, so an endTime of 5 disappears.
  const Case cases[] = {
      {R"({"lastExecution":{"status":"SUCCESS","taskStatus":"X","submitTime":"t1","startTime":"","endTime":5}})",
       R"({"status":"SUCCESS","submitTime":"t1"})"},
      {R"({"lastExecution":{"status":"","taskStatus":"RUNNING","startTime":"t2"}})",
       R"({"status":"RUNNING","startTime":"t2"})"},
      {R"({"lastExecution":{"submitTime":"t1"}})", "null"},
      {R"({"lastExecution":{}})", "null"},
      {R"({"lastExecution":"SUCCESS"})", "null"},
      {R"({})", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ETLLastExecutionSummary(Json::parse(c.detail)), Json::parse(c.want)) << c.detail;
  }
}

}  // namespace
}  // namespace tessvar::render
