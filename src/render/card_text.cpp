#include "render/card_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/compiler.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::render {

using support::Json;

namespace {

// The member, or nullptr when `obj` is not an object or lacks it.
const Json* memberOf(const Json& obj, std::string_view key) { return support::JsonMember(obj, key); }

// The member when it is an object, else nullptr.
const Json* objectOf(const Json& obj, std::string_view key) {
  const Json* v = memberOf(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

// The member when it is a non-empty list, else nullptr.
const Json* listOf(const Json& obj, std::string_view key) {
  const Json* v = memberOf(obj, key);
  return v != nullptr && v->is_array() && !v->empty() ? v : nullptr;
}

// The member's text, empty when it is not a text.
std::string textOf(const Json& obj, std::string_view key) {
  const Json* v = memberOf(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool isText(const Json& obj, std::string_view key) {
  const Json* v = memberOf(obj, key);
  return v != nullptr && v->is_string();
}

// One selectable field of a dynamic field (dynamic dimension).
struct dynamicFieldOption {
  std::string Key;
  std::string FdID;
  std::string Name;
  std::string Alias;
  std::string Zone;
  std::string FdType;
  std::string AggrType;
};

using OptionIndex = std::map<std::string, std::vector<dynamicFieldOption>>;

// The "zoneData" object of "content" → "meta" → "chartMain", or nullptr.
const Json* chartMainOf(const Json& content) {
  const Json* meta = objectOf(content, "meta");
  return meta != nullptr ? objectOf(*meta, "chartMain") : nullptr;
}

void renderDsInfo(std::string& out, const Json& content) {
  const Json* ds = objectOf(content, "dsInfo");
  if (ds == nullptr) return;
  out += "\n## 数据集信息\n";
  if (isText(*ds, "name")) out += "- 名称: " + textOf(*ds, "name") + "\n";
  if (isText(*ds, "dsId")) out += "- ID: " + textOf(*ds, "dsId") + "\n";
  if (isText(*ds, "displayType")) out += "- 类型: " + textOf(*ds, "displayType") + "\n";
  if (auto rows = support::JsonNumber(ds->value("rowCount", Json()))) {
    out += fmt::format("- 行数: {}\n", support::TruncToInt64(*rows));
  }
  if (auto cols = support::JsonNumber(ds->value("colCount", Json()))) {
    out += fmt::format("- 列数: {}\n", support::TruncToInt64(*cols));
  }
}

void renderZoneData(std::string& out, const Json& content) {
  const Json* chartMain = chartMainOf(content);
  const Json* zones = chartMain != nullptr ? objectOf(*chartMain, "zoneData") : nullptr;
  if (zones == nullptr) return;
  out += "\n## 字段配置\n";
  // Object members iterate in ascending byte order of their names.
  for (const auto& [zone, fields] : zones->items()) {
    if (!fields.is_array() || fields.empty()) continue;
    out += fmt::format("### {} ({}个字段)\n", zone, fields.size());
    for (const auto& field : fields) {
      if (!field.is_object()) continue;
      std::string name = textOf(field, "name");
      std::string alias = textOf(field, "alias");
      std::string label = !alias.empty() && alias != name ? name + " (别名: " + alias + ")" : name;
      out += "- " + label;
      if (auto type = textOf(field, "fdType"); !type.empty()) out += " [" + type + "]";
      if (auto aggr = textOf(field, "aggrType"); !aggr.empty()) out += " 聚合: " + aggr;
      out += "\n";
    }
  }
}

OptionIndex collectDynamicFieldsByDzID(const Json& chartMain) {
  OptionIndex index;
  const Json* zones = objectOf(chartMain, "zoneData");
  if (zones == nullptr) return index;
  std::map<std::string, std::set<std::string>> seen;
  for (const auto& [zone, fields] : zones->items()) {
    if (!fields.is_array()) continue;
    for (const auto& field : fields) {
      if (!field.is_object()) continue;
      std::string dzId = textOf(field, "dzId");
      std::string key = textOf(field, "key");
      if (dzId.empty() || key.empty()) continue;
      if (!seen[dzId].insert(key).second) continue;
      index[dzId].push_back({key, textOf(field, "fdId"), textOf(field, "name"), textOf(field, "alias"), zone,
                             textOf(field, "fdType"), textOf(field, "aggrType")});
    }
  }
  return index;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string formatDynamicFieldOption(const std::vector<std::string>& defaults, const dynamicFieldOption& opt) {
  std::string out;
  if (!opt.Name.empty() || !opt.Alias.empty()) {
    out = (opt.Name.empty() ? opt.Alias : opt.Name) + " (key: " + opt.Key + ")";
  } else {
    out = "key: " + opt.Key;
  }
  if (!opt.Name.empty() && !opt.Alias.empty() && opt.Name != opt.Alias) out += " 别名: " + opt.Alias;
  if (!opt.FdID.empty()) out += " fdId: " + opt.FdID;
  if (!opt.Zone.empty()) out += " zone: " + opt.Zone;
  if (!opt.FdType.empty()) out += " [" + opt.FdType + "]";
  if (!opt.AggrType.empty()) out += " 聚合: " + opt.AggrType;
  if (contains(defaults, opt.Key)) out += " 默认";
  return out;
}

// The non-empty texts of a list member, in order, repeats kept.
std::vector<std::string> nonEmptyTexts(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json* list = memberOf(obj, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& el : *list) {
    if (el.is_string() && !el.get_ref<const std::string&>().empty()) out.push_back(el.get<std::string>());
  }
  return out;
}

void renderDynamicMapping(std::string& out, const Json& mapping, const std::string& dzId, const OptionIndex& index) {
  std::string name = textOf(mapping, "name");
  out += fmt::format("### {} (dzId: {})\n", name.empty() ? "动态维度" : name, dzId);
  if (auto zoneId = textOf(mapping, "zoneId"); !zoneId.empty()) out += "- zoneId: " + zoneId + "\n";
  if (auto selectType = textOf(mapping, "selectType"); !selectType.empty()) {
    out += "- selectType: " + selectType + "\n";
  }
  if (const Json* multi = memberOf(mapping, "multiSelect"); multi != nullptr && multi->is_boolean()) {
    out += fmt::format("- multiSelect: {}\n", multi->get<bool>());
  }
  if (const Json* sources = listOf(mapping, "sourceDzIds")) {
    out += "- 来源动态维度:\n";
    for (const auto& src : *sources) {
      if (!src.is_object()) continue;
      out += "  - sourceCdId: " + textOf(src, "cdId");
      if (auto srcDz = textOf(src, "dzId"); !srcDz.empty()) out += ", dzId: " + srcDz;
      out += "\n";
    }
    out += "- card preview: 首版不支持 sourceDzIds 动态维度来源\n";
  }

  std::vector<std::string> defaults = nonEmptyTexts(mapping, "defaultValue");
  auto found = index.find(dzId);
  if (found != index.end() && !found->second.empty()) {
    out += "- 可选项:\n";
    std::vector<std::string> keys;
    for (const auto& opt : found->second) {
      out += "  - " + formatDynamicFieldOption(defaults, opt) + "\n";
      keys.push_back(opt.Key);
    }
    std::vector<std::string> missing;
    for (const auto& d : defaults) {
      if (!contains(keys, d) && !contains(missing, d)) missing.push_back(d);
    }
    if (!missing.empty()) {
      out += "- 默认选项未出现在可选项中:\n";
      for (const auto& d : missing) out += "  - key: " + d + "\n";
    }
  } else if (!defaults.empty()) {
    out += "- 默认选项:\n";
    for (const auto& d : defaults) out += "  - key: " + d + "\n";
    out += "- 说明: 未暴露完整可选项，仅展示默认值\n";
  }
}

void renderDynamicFieldConfig(std::string& out, const Json& content) {
  const Json* chartMain = chartMainOf(content);
  const Json* info = chartMain != nullptr ? objectOf(*chartMain, "dynamicZoneInfo") : nullptr;
  const Json* mappings = info != nullptr ? listOf(*info, "dzMappings") : nullptr;
  if (mappings == nullptr) return;
  out += "\n## 动态维度配置\n";
  OptionIndex index = collectDynamicFieldsByDzID(*chartMain);
  for (const auto& mapping : *mappings) {
    if (!mapping.is_object()) continue;
    std::string dzId = textOf(mapping, "dzId");
    if (dzId.empty()) continue;
    renderDynamicMapping(out, mapping, dzId, index);
  }
}

// Appends "<label><text>\n" when the text is non-empty.
void addLine(std::string& out, std::string_view label, const std::string& text) {
  if (!text.empty()) out += std::string(label) + text + "\n";
}

std::string pagePath(const Json& origin) {
  std::vector<std::string> pieces;
  for (const auto& el : origin) {
    if (el.is_object()) pieces.push_back(textOf(el, "name") + " (" + textOf(el, "id") + ")");
  }
  return support::Join(pieces, " > ");
}

}  // namespace

void RenderSelectorConfig(std::string& out, const Json& content) {
  out += "\n## 筛选器配置\n";
  addLine(out, "- 筛选器类型: ", textOf(content, "selectorType"));
  addLine(out, "- 筛选方式: ", textOf(content, "filterType"));
  const Json* multi = memberOf(content, "multiSelect");
  out += fmt::format("- 多选: {}\n", multi != nullptr && multi->is_boolean() && multi->get<bool>());

  if (const Json* source = objectOf(content, "source")) {
    if (const Json* field = objectOf(*source, "field")) {
      out += "\n### 源字段\n";
      addLine(out, "- 字段名: ", textOf(*field, "name"));
      std::string type = textOf(*field, "fdType");
      addLine(out, "- 字段类型: ", type);
      if (type == "SUB_DATE") {
        addLine(out, "- 粒度: ", textOf(*field, "granularity"));
        addLine(out, "- 父字段名: ", textOf(*field, "parentFdName"));
        addLine(out, "- 基础字段类型: ", textOf(*field, "baseFdType"));
      }
      addLine(out, "- fdId: ", textOf(*field, "fdId"));
    }
    addLine(out, "- 数据集: ", textOf(*source, "dsName"));
  }

  if (const Json* def = objectOf(content, "defaultValue")) {
    const Json* values = listOf(*def, "displayValue");
    if (values == nullptr) values = listOf(*def, "value");
    if (values != nullptr) {
      out += "\n### 默认值 (类型: " + textOf(*def, "valueType") + ")\n";
      std::vector<std::string> texts;
      for (const auto& v : *values) {
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) texts.push_back(v.get<std::string>());
      }
      if (!texts.empty()) out += "- 值: " + support::Join(texts, ", ") + "\n";
    }
  }
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string RenderCardInfoAsText(const Json& card) {
  std::string out;
  out += "# Card: " + textOf(card, "name") + "\n\n";
  out += "- ID: " + textOf(card, "cdId") + "\n";
  out += "- Type: " + textOf(card, "cdType") + "\n";
  const Json* content = objectOf(card, "content");
  if (content != nullptr && isText(*content, "chartType")) {
    out += "- ChartType: " + textOf(*content, "chartType") + "\n";
  }
  addLine(out, "- 创建时间: ", textOf(card, "ctime"));
  addLine(out, "- 更新时间: ", textOf(card, "utime"));

  out += "\n## 所在页面\n";
  if (const Json* paths = objectOf(card, "pgPaths")) {
    if (const Json* origin = listOf(*paths, "origin")) out += "- 路径: " + pagePath(*origin) + "\n";
  }
  addLine(out, "- 页面ID: ", textOf(card, "pgId"));
  addLine(out, "- 页面类型: ", textOf(card, "pgType"));
  if (const Json* pgIds = listOf(card, "pgIds"); pgIds != nullptr && pgIds->size() > 1) {
    out += fmt::format("- 关联页面 ({}个):", pgIds->size());
    for (const auto& id : *pgIds) out += " " + support::FormatValue(id);
    out += "\n";
  }

  if (content != nullptr) {
    renderDsInfo(out, *content);
    renderZoneData(out, *content);
    renderDynamicFieldConfig(out, *content);
    if (textOf(card, "cdType") == "SELECTOR") RenderSelectorConfig(out, *content);
  }

  if (const Json* children = listOf(card, "children")) {
    out += fmt::format("\n## 子卡片 ({}个)\n", children->size());
    for (const auto& child : *children) {
      if (!child.is_object()) continue;
      out += fmt::format("- {} (ID: {}, Type: {})\n", textOf(child, "name"), textOf(child, "cdId"),
                         textOf(child, "cdType"));
    }
  }
  return out;
}
TESSVAR_GCC12_STRING_BOUNDS_END

}  // namespace tessvar::render
