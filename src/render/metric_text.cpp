/*
 * Renders the display map of a metric as a Markdown digest, or gives an error worded like that of
 * a template engine. RenderMetricDetailForGpt lets an object or null through; MetricDetailWriter
 * then runs one method per section in a fixed order, and these append to the shared out_. Methods
 * that loop over lists return an error, and the first one set ends the run without a partial
 * digest.
 */
#include "render/metric_text.h"

#include <string>
#include <string_view>
#include <vector>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

using support::Json;

namespace {

constexpr std::string_view kTemplateName = "metric_detail";

// join_strings: the texts of a non-empty list joined by `sep`.
std::string joinStrings(const Json& v, std::string_view sep) {
  if (!v.is_array()) return "";
  std::vector<std::string> parts;
  for (const auto& el : v) {
    // Elements that are not strings leave no separator behind: ["a", 1, "b"] joined by " / " gives
    // "a / b".
    if (el.is_string()) parts.push_back(el.get<std::string>());
  }
  return support::Join(parts, sep);
}

// format_bool_cn: 是/否 for booleans, empty text for anything else.
std::string formatBoolCN(const Json& v) {
  if (!v.is_boolean()) return "";
  return v.get<bool>() ? "是" : "否";
}

// join_dim_details: "名称 (字段ID)" of each map of a list, `sep` between maps.
// A map without a name still takes its separator.
std::string joinDimDetails(const Json& v, std::string_view sep) {
  if (!v.is_array()) return "";
  std::string out;
  bool first = true;
  for (const auto& el : v) {
    if (!el.is_object()) continue;
    if (!first) out += sep;
    // Cleared before the name is checked, which is why a nameless map still counts: names A, none
    // and B joined by "、" give "A、、B". An element that is not a map is skipped above and leaves no
    // trace.
    first = false;
    const Json& name = support::JsonMemberOrNull(el, "名称");
    if (!name.is_string()) continue;
    out += name.get<std::string>();
    if (auto id = support::JsonTextMember(el, "字段ID"); !id.empty()) out += " (" + id + ")";
  }
  return out;
}

// Stands for the template's `if`: it asks whether a value is true in the template sense, not
// whether the key is present.
bool isSet(const Json& v) { return support::TemplateTruth(v); }

// Builds the digest from the display map. Pieces follow three rules:
// a new line starts with a line break, an item ends with one, and a new
// section is preceded by two.
class MetricDetailWriter {
 public:
  // Keeps only a reference, so the map has to outlive the writer.
  explicit MetricDetailWriter(const Json& m) : m_(m) {}

  // Good for one call per writer, because the text is moved out at the end. The order of the calls
  // is the order of the sections.
  support::Result<std::string> Render() {
    writeBasic();
    writeTimes();
    writePeople();
    writeStatistics();
    writePermissions();
    if (auto err = writeDataDefinition()) return err;
    writeDataset();
    if (auto err = writeAccelerations()) return err;
    if (auto err = writeAttributes()) return err;
    // out_ is a member, so without std::move the whole text would be copied into the result.
    return std::move(out_);
  }

 private:
  const Json& at(std::string_view key) const { return support::JsonMemberOrNull(m_, key); }
  // A top-level value as the template prints it ("<no value>" when missing).
  std::string value(std::string_view key) const { return support::FormatTemplateValue(at(key)); }

  void newLine(std::string_view text) {
    out_ += "\n";
    out_ += text;
  }
  void section(std::string_view heading) {
    out_ += "\n\n";
    out_ += heading;
  }

  // The list for a range over a set member; an error when it is not a list.
  support::Result<const Json*> rangeOver(std::string_view key) const {
    // The pointer returned below refers into the map and owns nothing. Callers test isSet first,
    // since a missing member would end in this error.
    const Json& v = at(key);
    if (!v.is_array()) {
      return support::NewError("template: " + std::string(kTemplateName) + ": executing \"" +
                               std::string(kTemplateName) + "\" at <." + std::string(key) +
                               ">: range can't iterate over " + support::FormatTemplateValue(v));
    }
    return &v;
  }

  void writeBasic() {
    out_ += "# 指标: " + value("名称");
    section("## 基本信息");
    // This line and the next three are written without a test, so a missing member shows up as
    // "<no value>".
    newLine("- 指标ID: " + value("指标ID"));
    newLine("- 状态: " + value("状态"));
    newLine("- 类型: " + value("类型"));
    newLine("- 主题ID: " + value("主题ID"));
    // Continues the line of the topic ID, so nothing may be written between the two.
    if (isSet(at("主题名称"))) out_ += " (" + value("主题名称") + ")";
    // The path wins, and the directory ID is shown only when no path is set. A path of "a" and "b"
    // prints as "a / b".
    if (isSet(at("目录路径"))) {
      newLine("- 目录路径: " + joinStrings(at("目录路径"), " / "));
    } else if (isSet(at("目录ID"))) {
      newLine("- 目录ID: " + value("目录ID"));
    }
    if (isSet(at("资源类型"))) newLine("- 资源类型: " + value("资源类型"));
    if (isSet(at("业务口径"))) newLine("- 业务口径: " + value("业务口径"));
  }

  void writeTimes() {
    section("## 时间信息");
    if (isSet(at("创建时间"))) newLine("- 创建时间: " + value("创建时间"));
    if (isSet(at("最近修改时间"))) newLine("- 最近修改时间: " + value("最近修改时间"));
    // Tests for presence, because false is a meaningful answer here: it prints 否, while isSet
    // would drop the line.
    if (m_.contains("是否有草稿")) newLine("- 是否有草稿: " + formatBoolCN(at("是否有草稿")));
  }

  void writePerson(std::string_view key, std::string_view label) {
    const Json& person = at(key);
    if (!isSet(person)) return;
    newLine(std::string(label) + support::JsonTextMember(person, "姓名"));
    if (auto id = support::JsonTextMember(person, "用户ID"); !id.empty()) out_ += " (" + id + ")";
  }

  void writePeople() {
    section("## 人员信息");
    writePerson("业务负责人", "- 业务负责人: ");
    writePerson("创建人", "- 创建人: ");
  }

  // The section named after a map member: one line for each of two of the
  // map's members, or "- 无" when the map is not set.
  using MemberText = std::string (*)(const Json& map, std::string_view key);
  // `key` is both the heading and the member to read. `show` turns a member into text, which lets
  // the same layout serve plain values and yes/no values.
  void writePairSection(std::string_view key, std::string_view first, std::string_view second, MemberText show) {
    section("## " + std::string(key));
    const Json& map = at(key);
    if (!isSet(map)) {
      newLine("- 无");
      return;
    }
    newLine("- " + std::string(first) + ": " + show(map, first));
    newLine("- " + std::string(second) + ": " + show(map, second));
  }

  void writeStatistics() { writePairSection("统计信息", "引用数", "访问数", support::JsonTextMember); }

  void writePermissions() {
    // Has to stay free of captures, or it would not convert to the MemberText function pointer.
    writePairSection("权限", "可管理", "可使用", [](const Json& map, std::string_view key) {
      return formatBoolCN(support::JsonMemberOrNull(map, key));
    });
  }

  support::Error writeFieldList(std::string_view key, std::string_view label) {
    // An unset list leaves out the label as well and is no error; a set value that is not a list
    // is one.
    if (!isSet(at(key))) return {};
    auto list = rangeOver(key);
    if (!list.ok()) return list.error();
    newLine(label);
    // Ends the label line. Each item then ends its own line, so a newLine after the list leaves
    // one blank line in between.
    out_ += "\n";
    for (const auto& f : **list) {
      out_ += "  - " + support::JsonTextMember(f, "名称") + " (fdId: " + support::JsonTextMember(f, "字段ID") + ") [" +
              support::JsonTextMember(f, "字段类型") + "/" + support::JsonTextMember(f, "字段角色") + "]\n";
    }
    return {};
  }

  support::Error writeDataDefinition() {
    section("## 数据口径");
    if (isSet(at("聚合方式"))) newLine("- 聚合方式: " + value("聚合方式"));
    if (const Json& td = at("时间维度"); isSet(td)) {
      newLine("- 时间维度: " + support::JsonTextMember(td, "名称") + " (fdId: " +
              support::JsonTextMember(td, "字段ID") + ") [" + support::JsonTextMember(td, "字段类型") + "]");
    }
    // An error in the first list returns before the second one is looked at.
    if (auto err = writeFieldList("指标字段", "- 指标字段:")) return err;
    return writeFieldList("适用维度", "- 适用维度:");
  }

  void writeDataset() { writePairSection("数据集", "名称", "数据集ID", support::JsonTextMember); }

  // The first line collects the optional parts, separated by " | ", and is closed once they are
  // done; the lists and the time dimension follow as indented lines of their own.
  void writeAcceleration(const Json& e) {
    out_ += "- " + support::JsonTextMember(e, "加速指标ID");
    if (auto priority = support::JsonTextMember(e, "优先级"); !priority.empty()) out_ += " (优先级: " + priority + ")";
    if (const Json& ds = support::JsonMemberOrNull(e, "数据集"); isSet(ds)) {
      out_ +=
          " | 数据集: " + support::JsonTextMember(ds, "名称") + " (" + support::JsonTextMember(ds, "数据集ID") + ")";
    }
    if (auto aggr = support::JsonTextMember(e, "聚合方式"); !aggr.empty()) out_ += " | 聚合: " + aggr;
    out_ += "\n";
    if (const Json& fields = support::JsonMemberOrNull(e, "指标字段"); isSet(fields)) {
      out_ += "  - 指标字段: " + joinDimDetails(fields, "、") + "\n";
    }
    if (const Json& dims = support::JsonMemberOrNull(e, "适用维度"); isSet(dims)) {
      out_ += "  - 适用维度: " + joinDimDetails(dims, "、") + "\n";
    }
    if (const Json& td = support::JsonMemberOrNull(e, "时间维度"); isSet(td)) {
      out_ += "  - 时间维度: " + support::JsonTextMember(td, "名称") +
              " (fdId: " + support::JsonTextMember(td, "字段ID") + ")\n";
    }
  }

  support::Error writeAccelerations() {
    section("## 查询加速");
    if (!isSet(at("查询加速"))) {
      newLine("- 无");
      return {};
    }
    auto list = rangeOver("查询加速");
    if (!list.ok()) return list.error();
    // section() leaves the heading line open, so this break has to come before the first item.
    out_ += "\n";
    for (const auto& e : **list) writeAcceleration(e);
    return {};
  }

  support::Error writeAttributes() {
    section("## 自定义属性");
    if (!isSet(at("自定义属性"))) {
      newLine("- 无");
      // Closes the last line of the digest, so the text ends with a line break here as it does
      // after a list.
      out_ += "\n";
      return {};
    }
    auto list = rangeOver("自定义属性");
    if (!list.ok()) return list.error();
    out_ += "\n";
    for (const auto& a : **list) {
      out_ += "- " + support::JsonTextMember(a, "名称") + " [" + support::JsonTextMember(a, "类型") +
              "]: " + joinStrings(support::JsonMemberOrNull(a, "值"), "、") + "\n";
    }
    return {};
  }

  const Json& m_;
  std::string out_;
};

}  // namespace

support::Result<std::string> RenderMetricDetailForGpt(const Json& detail) {
  // Null passes and gives a digest in which the members count as missing. Other types, such as an
  // array, are turned away here, before the writer looks up members by name.
  if (!detail.is_object() && !detail.is_null()) {
    return support::NewError("template: " + std::string(kTemplateName) + ": executing \"" + std::string(kTemplateName) +
                             "\" at <.名称>: can't evaluate field 名称 in type " + std::string(detail.type_name()));
  }
  return MetricDetailWriter(detail).Render();
}

}  // namespace tessvar::render
