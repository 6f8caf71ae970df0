/*
 * Writes an ETL flow as a sectioned text, starting with a fixed runtime note and ending with
 * lineage. One writer goes through the sections in order, adds lines to a shared buffer and stops
 * at the first value it cannot read. JSON values are fetched by key together with a path, tested
 * for content and only then printed, so most sections vanish when their data is absent. A separate
 * helper prepares the last-execution record that the digest expects as input.
 */
#include "render/etl_text.h"

#include <string_view>
#include <vector>

#include "render/template_reader.h"
#include "support/compiler.h"
#include "support/textfmt.h"

namespace tessvar::render {

using support::Json;

namespace {

constexpr std::string_view kETLTemplateName = "etl_gpt";

bool etlHolds(const Json& v) { return tmpl::Holds(v); }

// A value as the digest prints it: numbers from the server in their shortest
// form (1e+06 from a million on), lists as "[a b]", null as "<no value>".
std::string etlValue(const Json& v) { return tmpl::Value(v); }

// A count the digest computed itself: decimal, whatever its size.
std::string etlCount(const Json& v) { return tmpl::Count(v); }

// Builds the digest line by line; every line it writes ends with a line break.
class ETLDigestWriter {
 public:
  // Only a reference to the digest is kept, so the digest must outlive the writer.
  explicit ETLDigestWriter(const ETLDigest& d) : d_(d) {}

  support::Result<std::string> Render() {
    line("# ETL 定义");
    line(
        "(运行时约束: 所有节点运行在 Apache Spark 3.4, 仅支持 Spark SQL 语法(无 DataFrame API); Spark 无索引概念, "
        "性能优化应从节点 SQL 写法入手)");
    // The basic and schedule sections read plain C++ strings and cannot fail. The later ones read
    // JSON and can return an error, which leaves the collected lines unused.
    writeBasic();
    writeSchedule();
    if (auto err = writeLastExecution()) return err;
    if (auto err = writeSummary()) return err;
    if (auto err = writeNodes()) return err;
    if (auto err = writeLineage()) return err;
    return out_.Take();
  }

 private:
  void line(std::string_view text) { out_.Line(text); }

  // On success the result holds a pointer to a JSON value, which is why callers write two stars:
  // one for the result, one for the pointer.
  support::Result<const Json*> field(const Json& receiver, std::string_view key, std::string_view where) const {
    return r_.Field(receiver, key, where);
  }
  support::Result<std::vector<const Json*>> rangeOver(const Json& v, std::string_view where) const {
    return r_.Range(v, where);
  }

  void writeBasic() {
    if (d_.uniformResourceType.empty()) return;
    line("");
    line("## 基本信息");
    line("- UniformResourceType: " + d_.uniformResourceType);
  }

  void writeSchedule() {
    // No schedule status means no section at all, whereas a status with empty strings still prints
    // the heading and the effective state.
    if (!d_.scheduleStatus) return;
    const etlsched::Status& s = *d_.scheduleStatus;
    line("");
    line("---");
    line("## 调度状态");
    line("");
    line("- 有效调度状态: " + s.EffectiveState);
    if (!s.EffectiveMode.empty()) line("- 有效触发模式: " + s.EffectiveMode);
    if (!s.TriggerType.empty()) line("- 底层触发类型: " + s.TriggerType);
    if (!s.Cron.empty()) line("- CRON 配置: " + s.Cron);
    // Items alone are enough to print this line, because it is the parent of the indented entries
    // that follow, even when the summary text is empty.
    if (!s.UpstreamSummary.empty() || !s.UpstreamItems.empty()) line("- 上游触发监听: " + s.UpstreamSummary);
    for (const std::string& item : s.UpstreamItems) line("  - " + item);
    if (!s.Note.empty()) line("- 说明: " + s.Note);
    line("");
  }

  // The status line is always part of this section, while a time gets a line only when it has a
  // value.
  support::Error writeLastExecution() {
    const Json& last = d_.lastExecution;
    if (!etlHolds(last)) return {};
    line("---");
    line("## 最近执行");
    line("");
    auto status = field(last, "status", ".lastExecution.status");
    if (!status.ok()) return status.error();
    line("- 状态: " + etlValue(**status));
    // Only the first entry names its type. The list type is deduced from it, since the bare braces
    // after it could not supply one.
    for (auto [key, label] : {std::pair<std::string_view, std::string_view>{"submitTime", "- 提交时间: "},
                              {"startTime", "- 开始时间: "},
                              {"endTime", "- 结束时间: "}}) {
      auto v = field(last, key, ".lastExecution." + std::string(key));
      if (!v.ok()) return v.error();
      if (etlHolds(**v)) line(std::string(label) + etlValue(**v));
    }
    line("");
    return {};
  }

  // The node heading at the end is written even without a summary, because writeNodes adds only
  // the node blocks and relies on this method for the heading above them.
  support::Error writeSummary() {
    const Json& summary = d_.summary;
    if (etlHolds(summary)) {
      line("---");
      line("## ETL 流程摘要");
      line("");
      auto total = field(summary, "totalNodes", ".summary.totalNodes");
      if (!total.ok()) return total.error();
      // Counts go through etlCount because etlValue would print one million as 1e+06.
      line("- **总节点数:** " + etlCount(**total));
      line("- **节点类型分布:**");
      auto types = field(summary, "nodeTypes", ".summary.nodeTypes");
      if (!types.ok()) return types.error();
      auto typeList = rangeOver(**types, ".summary.nodeTypes");
      if (!typeList.ok()) return typeList.error();
      for (const Json* t : *typeList) {
        auto type = field(*t, "type", ".type");
        if (!type.ok()) return type.error();
        auto count = field(*t, "count", ".count");
        if (!count.ok()) return count.error();
        line("  - " + etlValue(**type) + ": " + etlCount(**count));
      }
      if (auto err = writeDatasets(summary, "inputDatasets", "- **数据输入源:**")) return err;
      if (auto err = writeDatasets(summary, "outputDatasets", "- **数据输出目标:**")) return err;
    }
    line("---");
    line("## ETL 节点详细信息");
    line("");
    return {};
  }

  // Writes one of the two dataset lists; key selects the list and the layout of its entries. An
  // empty list returns before its heading is written.
  support::Error writeDatasets(const Json& summary, std::string_view key, std::string_view heading) {
    const std::string where = ".summary." + std::string(key);
    auto list = field(summary, key, where);
    if (!list.ok()) return list.error();
    if (!etlHolds(**list)) return {};
    auto entries = rangeOver(**list, where);
    if (!entries.ok()) return entries.error();
    line(heading);
    // An input prints as "  - ds1 (Orders)", ID first. An output prints by name, as "  - Report
    // (目录: Sales)", and loses the part in parentheses when it has no directory.
    const bool inputs = key == "inputDatasets";
    for (const Json* e : *entries) {
      if (inputs) {
        auto ds = field(*e, "dsId", ".dsId");
        if (!ds.ok()) return ds.error();
        auto name = field(*e, "name", ".name");
        if (!name.ok()) return name.error();
        line("  - " + etlValue(**ds) + " (" + etlValue(**name) + ")");
        continue;
      }
      auto name = field(*e, "name", ".name");
      if (!name.ok()) return name.error();
      auto dir = field(*e, "parentDirName", ".parentDirName");
      if (!dir.ok()) return dir.error();
      std::string text = "  - " + etlValue(**name);
      if (etlHolds(**dir)) text += " (目录: " + etlValue(**dir) + ")";
      line(text);
    }
    return {};
  }

  // "  - id (name)" for each entry of a node's source or consumer list.
  support::Error writeLinks(const Json& list, std::string_view where) {
    // The list is checked here, but the caller has already written the heading, so callers test
    // that the list holds something first.
    auto entries = rangeOver(list, where);
    if (!entries.ok()) return entries.error();
    for (const Json* e : *entries) {
      auto id = field(*e, "id", ".id");
      if (!id.ok()) return id.error();
      auto name = field(*e, "name", ".name");
      if (!name.ok()) return name.error();
      line("  - " + etlValue(**id) + " (" + etlValue(**name) + ")");
    }
    return {};
  }

  // The attribute lines of a node, in their fixed order. Returns whether any
  // was written.
  TESSVAR_GCC12_STRING_BOUNDS_BEGIN
  support::Result<bool> writeAttributes(const Json& node) {
    struct Attribute {
      std::string_view label, key;
    };
    // The order of this table is the order of the output. An empty label marks a key with its own
    // layout in the loop below, so a new entry with an empty label needs a branch there too.
    static constexpr Attribute kPlain[] = {
        {"- InputDsId: ", "inputDsId"},
        {"- DisplayType: ", "displayType"},
        {"- PreviewScope: ", "previewScope"},
        {"- PreviewLimit: ", "previewLimit"},
        {"- PreviewCombineType: ", "previewCombineType"},
        {"- PreviewConditions: ", "previewConditions"},
        {"- OutputDsName: ", "outputDsName"},
        {"- ParentDirId: ", "parentDirId"},
        {"- ParentDirName: ", "parentDirName"},
        {"- DataSourceDsId: ", "dataSourceDsId"},
        {"- DataSourceCreated: ", "dataSourceCreated"},
        {"- DirPath: ", "dirPathFormatted"},
        {"- ColumnValue: ", "columnValue"},
        {"", "formulaNames"},
        {"- TargetFieldName: ", "targetFieldName"},
        {"- Fields: ", "fields"},
        {"- Separator: ", "separator"},
        {"- RemoveSelectedFields: ", "removeSelectedFields"},
        {"- SameAsOld: ", "sameAsOld"},
        {"- ColumnNames: ", "columnNames"},
        {"- FromText: ", "fromText"},
        {"- ToText: ", "toText"},
        {"- TargetField: ", "targetField"},
        {"", "sqlScript"},
        {"- UnionType: ", "unionType"},
        {"- UnionSchemaSource: ", "unionSchemaSource"},
        {"", "equivalentSql"},
    };
    bool wrote = false;
    // Position is handled outside the table because it joins two nested values in one line: x 120
    // and y 80 give "- Position: (120,80)".
    auto pos = field(node, "position", ".position");
    if (!pos.ok()) return pos.error();
    if (etlHolds(**pos)) {
      auto x = field(**pos, "x", ".position.x");
      if (!x.ok()) return x.error();
      auto y = field(**pos, "y", ".position.y");
      if (!y.ok()) return y.error();
      line("- Position: (" + etlValue(**x) + "," + etlValue(**y) + ")");
      wrote = true;
    }
    for (const Attribute& a : kPlain) {
      auto v = field(node, a.key, "." + std::string(a.key));
      if (!v.ok()) return v.error();
      // Attributes without content are skipped before wrote is set, so they neither print nor
      // cause a blank line after the node.
      if (!etlHolds(**v)) continue;
      wrote = true;
      if (a.key == "formulaNames") {
        auto names = rangeOver(**v, ".formulaNames");
        if (!names.ok()) return names.error();
        line("- FormulaNames:");
        for (const Json* n : *names) line("  - " + etlValue(*n));
      } else if (a.key == "sqlScript" || a.key == "equivalentSql") {
        // Both SQL attributes go into a fence with the label on its own line, since a script can
        // span several lines.
        line(a.key == "sqlScript" ? "- SqlScript:" : "- 等价SQL:");
        line("```sql");
        line(etlValue(**v));
        line("```");
      } else {
        line(std::string(a.label) + etlValue(**v));
      }
    }
    // writeNodes uses this to decide on the blank line that closes a node block.
    return wrote;
  }
  TESSVAR_GCC12_STRING_BOUNDS_END

  support::Error writeNodes() {
    auto nodes = rangeOver(d_.nodes, ".nodes");
    if (!nodes.ok()) return nodes.error();
    // Numbers follow the position in the list from 1 and are unrelated to the node's own ID, which
    // is printed below.
    int64_t number = 0;
    for (const Json* node : *nodes) {
      ++number;
      line("");
      line("### 节点" + std::to_string(number));
      auto id = field(*node, "id", ".id");
      if (!id.ok()) return id.error();
      line("- Id: " + etlValue(**id));
      // Name and type may be left out, unlike the ID line above, which is written for every node.
      for (auto [key, label] :
           {std::pair<std::string_view, std::string_view>{"name", "- Name: "}, {"type", "- Type: "}}) {
        auto v = field(*node, key, "." + std::string(key));
        if (!v.ok()) return v.error();
        if (etlHolds(**v)) line(std::string(label) + etlValue(**v));
      }
      // Records whether a link list was written. It controls the blank line between the two lists
      // and, together with the attributes, the one at the end of the block.
      bool more = false;
      auto sources = field(*node, "sourcesWithNames", ".sourcesWithNames");
      if (!sources.ok()) return sources.error();
      if (etlHolds(**sources)) {
        line("- **Sources (Inputs):**");
        if (auto err = writeLinks(**sources, ".sourcesWithNames")) return err;
        more = true;
      }
      auto usedBy = field(*node, "usedBy", ".usedBy");
      if (!usedBy.ok()) return usedBy.error();
      if (etlHolds(**usedBy)) {
        // The separator is needed only after a sources list; without one, the outputs follow the
        // ID, name and type lines directly.
        if (more) line("");
        line("- **Used By (Outputs):**");
        if (auto err = writeLinks(**usedBy, ".usedBy")) return err;
        more = true;
      }
      auto attributes = writeAttributes(*node);
      if (!attributes.ok()) return attributes.error();
      // A node with just an ID, name and type gets no closing blank line. The next node starts
      // with a blank line of its own either way.
      if (more || *attributes) line("");
    }
    return {};
  }

  support::Error writeLineage() { return tmpl::WriteLineageBlock(r_, out_, d_.lineage); }

  const ETLDigest& d_;
  tmpl::Reader r_{kETLTemplateName};
  tmpl::Lines out_;
};

}  // namespace

// Reduces the detail to the fields that writeLastExecution prints. Returning nullptr yields a JSON
// null, which makes that section disappear.
Json ETLLastExecutionSummary(const Json& detail) {
  const Json* last = support::JsonMember(detail, "lastExecution");
  if (last == nullptr || !last->is_object() || last->empty()) return nullptr;
  std::string status;
  // The first non-empty string wins, so an empty "status" falls through to "taskStatus". For
  // status "", taskStatus "FINISHED" and endTime "", the result is {"status": "FINISHED"}.
  for (std::string_view key : {"status", "taskStatus"}) {
    const std::string* v = support::JsonStringMember(*last, key);
    if (v != nullptr && !v->empty()) {
      status = *v;
      break;
    }
  }
  // Times without a status are dropped as well, since the section always opens with the status
  // line.
  if (status.empty()) return nullptr;
  // The double braces form a key and value pair, so this creates an object with one member and not
  // an array.
  Json record = {{"status", status}};
  for (std::string_view key : {"submitTime", "startTime", "endTime"}) {
    const std::string* v = support::JsonStringMember(*last, key);
    // Empty or non-string times are left out of the record instead of being stored as empty text.
    if (v != nullptr && !v->empty()) record[std::string(key)] = *v;
  }
  return record;
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
support::Result<std::string> RenderETLContentForGpt(const ETLDigest& digest) {
  // The writer lives only for this expression, which keeps its reference to digest valid and
  // starts each call with an empty buffer.
  return ETLDigestWriter(digest).Render();
}
TESSVAR_GCC12_STRING_BOUNDS_END

}  // namespace tessvar::render
