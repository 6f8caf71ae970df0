/*
 * Implements the get command for one metric tree. The decoded detail is first condensed by
 * buildMetricAttributionDetailJSON into a digest with Chinese keys, which is printed as it is for
 * JSON or turned into text by renderMetricAttributionDetailText. The text side reads only the
 * digest, never the API's answer, so the keys written by the builders and those read by the
 * writers must match. With --raw, or when the body cannot be decoded, the digest is skipped and
 * the body is printed.
 */
#include "cmdcore/metricattribution/detail.h"

#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/metricattribution/api.h"
#include "cmdcore/runtime.h"

namespace tessvar::cmdcore::metricattribution {

using metric::numberString;
using support::Error;
using support::Json;

namespace {

// A member that should be an object and is not reads as an empty object.
const Json& digestObject(const Json& obj, std::string_view key) {
  // The result refers either into obj or to this shared empty object, so calls can be chained
  // without null checks. The caller must keep obj alive while using it.
  static const Json empty = Json::object();
  const Json* v = support::JsonObjectMember(obj, key);
  return v != nullptr ? *v : empty;
}

Json digestTextList(const Json& obj, std::string_view key) {
  const Json* v = support::JsonListMember(obj, key);
  // A member that is no list gives null, while an empty list stays an empty list. A non-text item
  // becomes "" and keeps its place.
  if (v == nullptr) return Json();
  Json out = Json::array();
  for (const Json& item : *v) out.push_back(metric::stringValue(item));
  return out;
}

std::string digestNumber(const Json& obj, std::string_view key) {
  return numberString(support::JsonMemberOrNull(obj, key));
}

void writeMetricAttributionSection(std::string& out, std::string_view title,
                                   std::initializer_list<std::string_view> keys, const Json& section) {
  out += "## ";
  out += title;
  out += "\n";
  for (std::string_view key : keys) {
    const std::string value = metricAttributionDisplayValue(support::JsonMemberOrNull(section, key));
    // A value with no text drops its whole line. A key that does not match the digest's spelling
    // therefore disappears from the output without an error.
    if (value.empty()) continue;
    out += "- ";
    out += key;
    out += ": " + value + "\n";
  }
  out += "\n";
}

void writeMetricAttributionList(std::string& out, std::string_view title, const Json& value) {
  if (!value.is_array() || value.empty()) return;
  out += "- ";
  out += title;
  out += ":\n";
  for (const Json& item : value) out += "  - " + metric::stringValue(item) + "\n";
}

void writeMetricAttributionDrillLevelsText(std::string& out, const Json& value) {
  if (!value.is_array() || value.empty()) return;
  out += "- 下钻层级:\n";
  for (const Json& level : value) {
    // The level number was stored as text by metricAttributionDrillDownLevels, so it is read as a
    // text member here.
    out += "  - 第" + support::JsonTextMember(level, "层级") + "层: " + support::JsonTextMember(level, "维度ID") + "\n";
  }
}

void writeMetricAttributionMetricRelationText(std::string& out, const Json& value, const std::string& indent) {
  if (!value.is_array()) return;
  for (const Json& node : value) {
    std::string op = support::JsonTextMember(node, "运算符");
    // An empty operator prints as ROOT at whatever depth it occurs, not just for the top node.
    if (op.empty()) op = "ROOT";
    out += indent + "- " + op + " " + support::JsonTextMember(node, "指标ID") + "\n";
    if (const Json* children = support::JsonMember(node, "子节点")) {
      // Each level adds two spaces. A root M1 with a child M2 under operator "+" prints "- ROOT
      // M1" and then "  - + M2".
      writeMetricAttributionMetricRelationText(out, *children, indent + "  ");
    }
  }
}

}  // namespace

std::string metricAttributionOffsetText(const Json& advValue) {
  // Offset 7 with type "DAY" gives "7 DAY". If one part is missing the other stands alone, and if
  // both are, the result is empty. An offset of 0 reads as "0" and is kept.
  const std::string n = digestNumber(advValue, "offset");
  const std::string u = support::JsonTextMember(advValue, "offsetType");
  if (n.empty()) return u;
  if (u.empty()) return n;
  return n + " " + u;
}

Json buildMetricAttributionTimeComparison(const Json& config) {
  const Json& setting = digestObject(config, "timeComparisonSetting");
  const Json& adv = digestObject(setting, "advValue");
  const Json& window = digestObject(adv, "window");
  std::string type = support::JsonTextMember(adv, "advType");
  // The type inside advValue takes precedence, and the one on the setting itself is used only when
  // that is empty.
  if (type.empty()) type = support::JsonTextMember(setting, "advType");
  return Json{{"是否启用", metric::metricYesNoCell(config, "comparisonEnabled")},
              {"类型", type},
              {"日期字段ID", support::JsonTextMember(adv, "dateFdId")},
              {"值类型", support::JsonTextMember(adv, "valueType")},
              {"偏移", metricAttributionOffsetText(adv)},
              {"粒度", support::JsonTextMember(adv, "granularity")},
              {"窗口", digestTextList(window, "period")},
              {"使用宏", metric::metricYesNoCell(window, "withMacro")},
              {"模式", support::JsonTextMember(adv, "mode")}};
}

Json metricAttributionDrillDownLevels(const Json& value) {
  if (!value.is_array()) return Json();
  Json out = Json::array();
  for (size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_object()) continue;
    // The level is the position in the source list, counted from 1, so a skipped entry leaves a
    // gap: an object, a number and an object give levels "1" and "3".
    out.push_back(Json{{"层级", std::to_string(i + 1)}, {"维度ID", support::JsonTextMember(value[i], "dimensionId")}});
  }
  return out;
}

Json buildMetricAttributionDimensionDecomposition(const Json& config) {
  const Json& content = digestObject(config, "dimensionDecompositionContent");
  // The node count is stored as text because metricAttributionDisplayValue gives nothing for a
  // JSON number, and the line would be missing from the text output.
  return Json{{"贡献计算启用", metric::metricYesNoCell(config, "contributionCalcEnabled")},
              {"节点数", digestNumber(content, "nodeNum")},
              {"排序", support::JsonTextMember(content, "orderBy")},
              {"可拆解维度ID", digestTextList(content, "decomposableDimensionIds")},
              {"下钻层级", metricAttributionDrillDownLevels(support::JsonMemberOrNull(content, "drillDownLevels"))}};
}

Json metricAttributionMetricRelationTree(const Json& value) {
  // Null says that there was no relation list, as opposed to an empty one. The same call on a node
  // without children ends the recursion.
  if (!value.is_array()) return Json();
  Json out = Json::array();
  for (const Json& node : value) {
    if (!node.is_object()) continue;
    Json item = {{"指标ID", support::JsonTextMember(node, "metricId")},
                 {"运算符", support::JsonTextMember(node, "operation")}};
    Json children = metricAttributionMetricRelationTree(support::JsonMemberOrNull(node, "children"));
    // Only a non-empty child list is attached, so a leaf carries just its id and operator.
    if (children.is_array() && !children.empty()) item["子节点"] = std::move(children);
    out.push_back(std::move(item));
  }
  return out;
}

Json buildMetricAttributionDetailJSON(const Json& detail) {
  std::string dirPath;
  if (const Json* dirs = support::JsonListMember(detail, "dirPath")) {
    for (const Json& dir : *dirs) {
      const std::string name = dir.is_object() ? support::JsonTextMember(dir, "dirName") : std::string();
      if (name.empty()) continue;
      // The separator is added only between names that are present, so an unnamed directory leaves
      // no double slash.
      if (!dirPath.empty()) dirPath += "/";
      dirPath += name;
    }
  }
  // If config is missing or no object, the lookups below work on an empty object. The digest keeps
  // the same sections and keys, with empty or null values.
  const Json& config = digestObject(detail, "config");
  const Json& decomposition = digestObject(config, "metricDecompositionContent");
  // Json reads a brace list made up of pairs that each begin with a text as an object, so every
  // entry here must stay a key and value pair.
  return Json{{"指标树", support::JsonTextMember(detail, "metricTreeName")},
              {"基本信息",
               {{"指标树ID", support::JsonTextMember(detail, "metricTreeId")},
                {"所属主题ID", support::JsonTextMember(detail, "projectId")},
                {"所属主题", support::JsonTextMember(detail, "projectName")},
                {"父目录ID", support::JsonTextMember(detail, "parentDirId")},
                {"目录路径", dirPath},
                {"创建人ID", support::JsonTextMember(detail, "creatorId")},
                {"创建人", support::JsonTextMember(detail, "creatorName")},
                {"创建时间", support::JsonTextMember(detail, "ctime")},
                {"最近修改时间", support::JsonTextMember(detail, "utime")},
                {"DomID", support::JsonTextMember(detail, "domId")},
                {"是否已删除", metric::metricYesNoCell(detail, "isDel")}}},
              {"根指标",
               {{"指标ID", support::JsonTextMember(detail, "metricId")},
                {"名称", support::JsonTextMember(detail, "metricName")}}},
              {"时间对比", buildMetricAttributionTimeComparison(config)},
              {"维度拆解", buildMetricAttributionDimensionDecomposition(config)},
              {"指标拆解",
               {{"指标关系树", metricAttributionMetricRelationTree(
                                   support::JsonMemberOrNull(decomposition, "metricRelationTree"))}}}};
}

std::string metricAttributionDisplayValue(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "是" : "否";
  if (value.is_array()) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
      // One non-text item makes the whole list empty instead of showing part of it. A list of "a"
      // and "b" gives "a、b", and an empty list gives the empty text.
      if (!value[i].is_string()) return "";
      if (i > 0) out += "、";
      out += value[i].get<std::string>();
    }
    return out;
  }
  // Numbers, objects and null have no display form, so a value meant for a section line must reach
  // the digest as a text, a boolean or a list of texts.
  return "";
}

std::string renderMetricAttributionDetailText(const Json& digest) {
  std::string name = support::JsonTextMember(digest, "指标树");
  std::string out = "# 指标树: " + (name.empty() ? std::string("(未命名指标树)") : name) + "\n\n";
  // The order of the lines comes from these key lists, not from the order of the members in the
  // digest.
  writeMetricAttributionSection(out, "基本信息",
                                {"指标树ID", "所属主题ID", "所属主题", "父目录ID", "目录路径", "创建人", "创建人ID",
                                 "创建时间", "最近修改时间", "DomID", "是否已删除"},
                                digestObject(digest, "基本信息"));
  writeMetricAttributionSection(out, "根指标", {"指标ID", "名称"}, digestObject(digest, "根指标"));
  writeMetricAttributionSection(out, "时间对比",
                                {"是否启用", "类型", "日期字段ID", "值类型", "偏移", "粒度", "窗口", "使用宏", "模式"},
                                digestObject(digest, "时间对比"));
  const Json& dims = digestObject(digest, "维度拆解");
  writeMetricAttributionSection(out, "维度拆解", {"贡献计算启用", "节点数", "排序"}, dims);
  // These two lists get one nested bullet per entry, in place of the joined single line that the
  // section writer makes of a list. Each writes nothing, not even its title, when empty.
  writeMetricAttributionList(out, "可拆解维度ID", support::JsonMemberOrNull(dims, "可拆解维度ID"));
  writeMetricAttributionDrillLevelsText(out, support::JsonMemberOrNull(dims, "下钻层级"));
  out += "\n";
  out += "## 指标拆解\n";
  const Json& relation = support::JsonMemberOrNull(digestObject(digest, "指标拆解"), "指标关系树");
  // The heading is already written, so a missing or empty relation tree gets an explicit "(无)"
  // under it.
  if (!relation.is_array() || relation.empty()) {
    out += "- (无)\n";
  } else {
    writeMetricAttributionMetricRelationText(out, relation, "");
  }
  return out;
}

std::unique_ptr<cli::Command> newMetricAttributionGetCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("get <resource_id>", "获取指标树详情");
  cmd->longHelp =
      "获取指标树详情，包括指标树元数据、根指标、时间对比、维度拆解和指标拆解配置。\n"
      "\t\n"
      "\t示例:\n"
      "\t  tessvar metric_attribution get tree_xxx\n"
      "\t  tessvar metric_attribution get tree_xxx -f json\n"
      "\t  tessvar metric_attribution get tree_xxx --raw";
  cmd->args = cli::ExactArgs(1);
  cmd->run = [provider = std::move(provider)](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rtp = provider(self);
    if (!rtp.ok()) return rtp.error();
    const Runtime& rt = **rtp;
    auto body = getMetricAttributionTree(rt, args[0]);
    if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标树详情失败");
    // The "raw" error is only a marker that sends --raw down the same path as a body that cannot
    // be decoded. Its text is never shown, and the command still succeeds.
    auto parsed = rt.Raw ? support::Result<Json>(support::NewError("raw")) : unwrapEvalResult(*body);
    if (!parsed.ok()) {
      metric::metricPrintBody(rt, *body);
      return {};
    }
    const Json digest = buildMetricAttributionDetailJSON(unwrapAPIResponse(std::move(*parsed)));
    // Both outputs start from the same digest, so a field added for one has to be added in the
    // builder first and, for the text, also to a key list or writer.
    if (rt.Format.text() == "json") return rt.printJSONValue(digest);
    metric::metricPrintText(rt, renderMetricAttributionDetailText(digest));
    return {};
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metricattribution
