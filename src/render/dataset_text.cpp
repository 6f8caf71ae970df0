/*
 * Writes a dataset record as a Markdown-like text, in a brief or a full layout. The record is
 * first copied into a view that also holds column statistics and one joined field list, and both
 * layouts read from that view. Lines collect in one output buffer, which is handed out only after
 * the chosen layout has finished without error. The field helpers at the end are shared by the
 * layouts, so a field gets the same name and type text in the brief list and the full list.
 */
#include "render/dataset_text.h"

#include <string_view>

#include "biparser/dataset.h"
#include "render/template_reader.h"

namespace tessvar::render {

using support::Json;
using tmpl::Count;
using tmpl::Holds;
using tmpl::Value;

namespace {

// The record with what both layouts read besides it: the column summary and
// the columns followed by the virtual columns.
Json datasetView(const Json& record) {
  // The caller's record is copied, not changed. A record that is not an object becomes an empty
  // one, because the assignments by key below need an object.
  Json view = record.is_object() ? record : Json::object();
  const Json* columns = support::JsonMember(view, "columns");
  const Json* virtuals = support::JsonMember(view, "virtualColumns");
  static const Json kNone;
  // columns and virtuals point into view, so adding keys here must not move its existing members.
  // A missing list is passed on as null.
  view["columnsInfo"] =
      biparser::ProcessDatasetColumns(columns != nullptr ? *columns : kNone, virtuals != nullptr ? *virtuals : kNone);
  Json all = Json::array();
  for (const Json* list : {columns, virtuals}) {
    // A missing list, or one that is not an array, adds nothing. With 3 columns and 2 virtual
    // columns, allFields has 5 entries, the virtual ones last.
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& f : *list) all.push_back(f);
  }
  view["allFields"] = std::move(all);
  return view;
}

class DatasetDigestWriter {
 public:
  DatasetDigestWriter(const Json& record, std::string_view name) : view_(datasetView(record)), r_(name) {}

  support::Result<std::string> Brief() {
    // On an error the lines written so far stay in out_ and are dropped with the writer, so a
    // caller never sees half a digest.
    if (auto err = writeBrief()) return err;
    return out_.Take();
  }
  support::Result<std::string> Full() {
    if (auto err = writeFull()) return err;
    return out_.Take();
  }

 private:
  // An absent key reads as null, so callers can pass the result straight to Holds or Value. The
  // reference points into view_ and is good only as long as the writer.
  const Json& get(std::string_view key) const {
    auto it = view_.find(key);
    return it == view_.end() ? tmpl::Null() : *it;
  }
  std::string val(std::string_view key) const { return Value(get(key)); }
  // Unlike get, this has no fallback: the key must be present in columnsInfo, which datasetView
  // sets for every record.
  const Json& info(std::string_view key) const {
    auto it = view_["columnsInfo"].find(key);
    return *it;
  }

  void line(std::string_view text) { out_.Line(text); }

  // Both layouts use this test before they read tableQuery as Spark settings. The query must be a
  // non-empty object, so writeSpark can rely on having one.
  bool sparkView() const {
    const Json& query = get("tableQuery");
    return support::JsonIsText(get("displayType"), "SPARK_VIEW") && query.is_object() && !query.empty();
  }

  // Reading the Spark query is the one step here that can return an error; the other values are
  // printed in whatever form they have.
  support::Error writeBrief() {
    line("数据集: " + val("name") + " (" + val("dsId") + ")");
    line("- 类型: " + val("displayType") + " | 状态: " + val("status"));
    line("- 路径: " + val("path"));
    line("- 行数: " + val("rowCount") + " | 列数: " + val("colCount"));
    line("- 更新: " + val("utime"));
    if (sparkView()) {
      auto query = r_.Field(get("tableQuery"), "query", ".tableQuery.query");
      if (!query.ok()) return query.error();
      // The first star opens the result, the second follows the pointer to the JSON value. The
      // fence is written only when there is SQL to put in it.
      if (Holds(**query)) {
        line("");
        line("Spark View SQL:");
        line("```sql");
        line(Value(**query));
        line("```");
      }
    }
    if (Holds(get("dbType")) || Holds(get("accountName"))) {
      line("");
      std::string db = "数据库: " + val("dbType");
      if (Holds(get("accountName"))) db += " (" + val("accountName") + ")";
      line(db);
    }
    line("");
    // These counts come from columnsInfo, worked out from the column lists, while colCount above
    // is the record's own value, so the two can differ.
    line("字段列表 (" + Count(info("totalCount")) + "列, " + Count(info("dimensionCount")) + "维度, " +
         Count(info("metricCount")) + "度量):");
    for (const Json& f : get("allFields")) {
      // A field named "amt" with alias "Amount", fdType "DOUBLE" and metaType "METRIC" gives "  -
      // amt / Amount (DOUBLE/METRIC)".
      std::string entry = "  - " + fieldIdentity(f);
      if (std::string display = fieldDisplayName(f); !display.empty()) entry += " / " + display;
      entry += " (" + fieldTypeSummary(f) + "/" + Value(support::JsonMemberOrNull(f, "metaType")) + ")";
      // The mark depends on the formula alone. A virtual column without one is not marked here,
      // although fieldSource reports it as calculated in the full layout.
      if (Holds(support::JsonMemberOrNull(f, "formula"))) entry += " [计算]";
      line(entry);
    }
    return {};
  }

  // Called only when sparkView holds. The SQL, the input list and the input details are
  // independent parts, and each is left out when it has nothing to show.
  support::Error writeSpark() {
    const Json& query = get("tableQuery");
    const std::string text = support::JsonTextMember(query, "query");
    if (!text.empty()) {
      line("");
      line("## Spark View 配置");
      line("- 查询语句:");
      line("```sql");
      line(text);
      line("```");
    }
    auto inputs = r_.Field(query, "inputs", ".tableQuery.inputs");
    if (!inputs.ok()) return inputs.error();
    if (Holds(**inputs)) {
      // Length and range are both checked before the heading is written, and the count text goes
      // into that heading.
      auto count = r_.Length(**inputs, ".tableQuery.inputs");
      if (!count.ok()) return count.error();
      auto list = r_.Range(**inputs, ".tableQuery.inputs");
      if (!list.ok()) return list.error();
      // After an SQL block the list follows on directly; without one it needs its own blank line
      // to stand apart from the section before.
      if (text.empty()) line("");
      line("- 输入数据集 (" + *count + "个):");
      for (const Json* in : *list) line("  - " + Value(*in));
    }
    // These details sit at the top level of the record, not inside tableQuery like the inputs
    // above.
    const Json& modelInputs = get("modelInputs");
    if (Holds(modelInputs)) {
      auto count = r_.Length(modelInputs, ".modelInputs");
      if (!count.ok()) return count.error();
      auto list = r_.Range(modelInputs, ".modelInputs");
      if (!list.ok()) return list.error();
      line("");
      line("### 输入数据集详情 (" + *count + "个)");
      for (const Json* in : *list) {
        // An entry that is not an object has no name or ID to print, so it is passed over instead
        // of failing the digest.
        if (!in->is_object()) continue;
        line("- **" + Value(support::JsonMemberOrNull(*in, "name")) +
             "** (ID: " + Value(support::JsonMemberOrNull(*in, "dsId")) + ")");
        if (Holds(support::JsonMemberOrNull(*in, "displayType")))
          line("  - 类型: " + Value(support::JsonMemberOrNull(*in, "displayType")));
      }
    }
    return {};
  }

  // One of the three connection values is enough to open the section. Without any of them the
  // table and the query of tableQuery are not printed here either.
  void writeDatabase() {
    if (!Holds(get("dbType")) && !Holds(get("accountName")) && !Holds(get("acId"))) return;
    line("");
    line("## 数据库配置");
    if (Holds(get("dbType"))) line("- 数据库类型: " + val("dbType"));
    if (Holds(get("acId"))) line("- 连接ID: " + val("acId"));
    if (Holds(get("accountName"))) line("- 连接账户: " + val("accountName"));
    const Json& query = get("tableQuery");
    if (std::string table = support::JsonTextMember(query, "table"); !table.empty()) line("- 查询表: " + table);
    if (std::string text = support::JsonTextMember(query, "query"); !text.empty()) {
      line("- 查询语句:");
      line("```sql");
      line(text);
      line("```");
    }
  }

  void writeFieldList() {
    const Json& fields = get("allFields");
    // datasetView always stores allFields as an array, so testing for empty is enough to avoid a
    // heading with no entries.
    if (fields.empty()) return;
    line("");
    line("### 字段列表");
    for (const Json& f : fields) {
      std::string head = "- " + fieldIdentity(f);
      if (std::string display = fieldDisplayName(f); !display.empty()) head += " / " + display;
      if (std::string id = support::JsonTextMember(f, "fdId"); !id.empty()) head += " (fdId: " + id + ")";
      line(head);
      line("  - 字段类型: " + fieldTypeSummary(f));
      line("  - 元类型: " + Value(support::JsonMemberOrNull(f, "metaType")));
      if (std::string calc = support::JsonTextMember(f, "calculationType"); !calc.empty())
        line("  - 计算类型: " + calc);
      line("  - 来源: " + fieldSource(f));
      if (std::string note = support::JsonTextMember(f, "annotation"); !note.empty()) line("  - 注释: " + note);
    }
  }

  // writeFull calls this only when malloySource holds; otherwise writeFallbackFields takes its
  // place.
  void writeMalloy() {
    line("");
    line("# Malloy 数据源定义");
    line("");
    line("以下是该数据集的 Malloy source 定义,展示了数据表的结构和计算字段:");
    line("");
    line("```malloy");
    line(val("malloySource"));
    line("```");
    const Json& warnings = get("malloyWarnings");
    // The array test matters because looping over a single JSON value, such as a string, would
    // visit that value once and print it as a warning.
    if (Holds(warnings) && warnings.is_array()) {
      line("");
      line("**转换注意事项:**");
      for (const Json& w : warnings) line("- " + Value(w));
    }
    line("");
    line("**说明:**");
    line("- **基础列**: 直接来自数据表的原始字段,以注释形式列出");
    line("- **dimension**: 维度字段(用于分组、筛选、钻取),包含计算逻辑和分组定义");
    line("- **measure**: 度量字段(用于聚合计算,如求和、平均等)");
  }

  void typeLine(const Json& f) {
    std::string type = "  - 数据类型: " + Value(support::JsonMemberOrNull(f, "fdType"));
    // The base type is shown whenever it is set, even if it equals fdType; fieldTypeSummary, in
    // contrast, leaves out an equal one.
    if (std::string base = support::JsonTextMember(f, "baseFdType"); !base.empty()) type += " (基础类型: " + base + ")";
    line(type);
  }
  void noteLine(const Json& f) {
    if (std::string note = support::JsonTextMember(f, "annotation"); !note.empty()) line("  - 注释: " + note);
  }

  // Prints the raw fields in up to three groups taken from columnsInfo. The calculated group comes
  // first and is the only one that prints formulas.
  void writeFallbackFields() {
    line("");
    line("# 字段详细信息");
    line("");
    line("**注意:** Malloy 定义生成失败,以下是原始字段列表:");
    // The title must end with an open parenthesis, which this closes: "## 计算字段 (" with a count of
    // 4 becomes "## 计算字段 (4个)".
    auto heading = [this](std::string_view title, std::string_view countKey) {
      line("");
      line(std::string(title) + Count(info(countKey)) + "个)");
      line("");
    };
    // Count returns text, so an empty group is recognised by comparing with "0" and gets no
    // heading.
    if (Count(info("calculatedCount")) != "0") {
      heading("## 计算字段 (", "calculatedCount");
      for (const Json& f : info("calculatedColumns")) {
        line("**" + Value(support::JsonMemberOrNull(f, "name")) + "** (" +
             Value(support::JsonMemberOrNull(f, "metaType")) + ")：");
        typeLine(f);
        line("  - 计算公式: " + Value(support::JsonMemberOrNull(f, "formula")));
        line("  - 序号: " + Value(support::JsonMemberOrNull(f, "seqNo")));
        noteLine(f);
        line("");
      }
    }
    if (Count(info("dimensionCount")) != "0") {
      out_.Separate();
      line("## 维度字段 (" + Count(info("dimensionCount")) + "个)");
      line("");
      for (const Json& f : info("dimensionColumns")) {
        line("**" + Value(support::JsonMemberOrNull(f, "name")) + "**：");
        typeLine(f);
        line("  - 序号: " + Value(support::JsonMemberOrNull(f, "seqNo")));
        noteLine(f);
        line("");
      }
    }
    if (Count(info("metricCount")) != "0") {
      out_.Separate();
      line("## 度量字段 (" + Count(info("metricCount")) + "个)  ");
      line("");
      for (const Json& f : info("metricColumns")) {
        line("**" + Value(support::JsonMemberOrNull(f, "name")) + "**：");
        typeLine(f);
        line("  - 序号: " + Value(support::JsonMemberOrNull(f, "seqNo")));
        const Json& aggregated = support::JsonMemberOrNull(f, "isAggregated");
        // A missing or non-boolean isAggregated prints "否". The type test must come first, because
        // get<bool> throws on other types.
        line(std::string("  - 是否聚合: ") + (aggregated.is_boolean() && aggregated.get<bool>() ? "是" : "否"));
        noteLine(f);
        line("");
      }
    }
  }

  // A null lineage adds no heading or separator. Otherwise upstream is written before downstream,
  // and an error in the first side ends the digest.
  support::Error writeLineage() {
    const Json& lineage = get("lineage");
    if (lineage.is_null()) return {};
    line("");
    line("---");
    line("");
    line("# 血缘关系");
    if (auto err = tmpl::WriteLineageSide(r_, out_, lineage, "upstream", "## 上游资源 (")) return err;
    return tmpl::WriteLineageSide(r_, out_, lineage, "downstream", "## 下游资源 (");
  }

  // The order of calls is the order of sections. Only writeSpark and writeLineage can fail, and
  // either failure discards everything already written.
  support::Error writeFull() {
    line("# 数据集详细配置");
    line("");
    line("## 基本信息");
    line("- 数据集ID: " + val("dsId"));
    line("- 数据集名称: " + val("name"));
    if (Holds(get("description"))) line("- 描述: " + val("description"));
    line("- 显示类型: " + val("displayType"));
    line("- 状态: " + val("status"));
    line("- 完整路径: " + val("path"));
    if (Holds(get("uniformResourceType"))) line("- UniformResourceType: " + val("uniformResourceType"));
    if (Holds(get("sourceType"))) line("- SourceType: " + val("sourceType"));
    line("");
    line("## 数据规模");
    line("- 数据行数: " + val("rowCount") + " 行");
    line("- 字段列数: " + val("colCount") + " 列");
    line("");
    line("## 时间信息");
    line("- 创建时间: " + val("ctime"));
    line("- 更新时间: " + val("utime"));
    if (sparkView()) {
      if (auto err = writeSpark()) return err;
    }
    writeDatabase();
    line("");
    line("---");
    line("");
    line("## 字段结构概览");
    line("");
    line("### 字段分类统计");
    line("- **总字段数**: " + Count(info("totalCount")));
    line("- **普通字段**: " + Count(info("normalCount")) + " 个");
    line("- **计算字段**: " + Count(info("calculatedCount")) + " 个");
    line("- **维度字段**: " + Count(info("dimensionCount")) + " 个");
    line("- **度量字段**: " + Count(info("metricCount")) + " 个");
    // The field list is written before the Malloy choice below, so it appears in both outcomes.
    writeFieldList();
    line("");
    line("---");
    if (Holds(get("malloySource"))) {
      writeMalloy();
    } else {
      writeFallbackFields();
    }
    return writeLineage();
  }

  // Filled once by the constructor. get and info return references into it, so it must stay
  // unchanged while a digest is written.
  Json view_;
  tmpl::Reader r_;
  tmpl::Lines out_;
};

}  // namespace

std::string fieldIdentity(const Json& field) {
  // An empty name counts as missing. With neither a name nor an fdId the result is empty.
  if (std::string name = support::JsonTextMember(field, "name"); !name.empty()) return name;
  return support::JsonTextMember(field, "fdId");
}

std::string fieldDisplayName(const Json& field) {
  // Comparing with the identity avoids lines such as "amt / amt". With name "amt", alias "amt" and
  // showName "Amount", the alias is skipped and "Amount" is returned.
  const std::string label = fieldIdentity(field);
  for (const char* key : {"alias", "showName", "displayName"}) {
    std::string v = support::JsonTextMember(field, key);
    if (!v.empty() && v != label) return v;
  }
  return "";
}

std::string fieldTypeSummary(const Json& field) {
  const std::string fdType = support::JsonTextMember(field, "fdType");
  const std::string dataType = support::JsonTextMember(field, "dataType");
  const std::string base = support::JsonTextMember(field, "baseFdType");
  // A differing data type wins over the base type. fdType "STRING", dataType "VARCHAR" and
  // baseFdType "TEXT" give "STRING (dataType: VARCHAR)", and the base is not mentioned. The base
  // is considered only when dataType is empty or equal to fdType.
  if (!dataType.empty() && dataType != fdType) {
    return fdType.empty() ? dataType : fdType + " (dataType: " + dataType + ")";
  }
  if (!base.empty() && base != fdType) return fdType.empty() ? base : fdType + " (基础类型: " + base + ")";
  return fdType;
}

std::string fieldSource(const Json& field) {
  // A formula settles the matter by itself. Without one, isVirtual must be the boolean true; the
  // text "true" does not count.
  if (!support::JsonTextMember(field, "formula").empty()) return "计算列";
  const Json* v = support::JsonMember(field, "isVirtual");
  return v != nullptr && v->is_boolean() && v->get<bool>() ? "计算列" : "物理列";
}

support::Result<std::string> RenderDatasetBriefForGpt(const Json& record) {
  // Each call needs a new writer, since the lines of one digest build up inside it.
  return DatasetDigestWriter(record, "dataset_brief").Brief();
}

support::Result<std::string> RenderDatasetDetailForGpt(const Json& record) {
  return DatasetDigestWriter(record, "dataset_detail").Full();
}

}  // namespace tessvar::render
