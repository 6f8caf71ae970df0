/*
 * Writes the text description of a card by appending section after section to one string.
 * RenderCardInfoAsText writes the general facts and pages, then passes the card's content object
 * to the section functions, which leave out their heading when their part of the JSON is missing.
 * Dynamic dimensions take two passes: the fields under zoneData are first indexed by dzId, then
 * each mapping looks up its selectable fields in that index. Type checks before each access let
 * malformed members drop out instead of raising errors.
 */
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

// The member when it is a non-empty list, else nullptr: an empty list shows
// as no list at all.
const Json* nonEmptyList(const Json& obj, std::string_view key) {
  const Json* v = support::JsonListMember(obj, key);
  return v != nullptr && !v->empty() ? v : nullptr;
}

// One selectable field of a dynamic field (dynamic dimension).
struct dynamicFieldOption {
  // Identifies the option within its dzId; the mapping's default values are compared with it.
  std::string Key;
  std::string FdID;
  std::string Name;
  std::string Alias;
  // Name of the zoneData member in which the field was found.
  std::string Zone;
  std::string FdType;
  std::string AggrType;
};

using OptionIndex = std::map<std::string, std::vector<dynamicFieldOption>>;

// The "zoneData" object of "content" → "meta" → "chartMain", or nullptr.
const Json* chartMainOf(const Json& content) {
  // Returns chartMain itself; callers look up zoneData or dynamicZoneInfo in it.
  const Json* meta = support::JsonObjectMember(content, "meta");
  return meta != nullptr ? support::JsonObjectMember(*meta, "chartMain") : nullptr;
}

// The heading appears as soon as dsInfo is an object, and each fact below it is optional.
void renderDsInfo(std::string& out, const Json& content) {
  const Json* ds = support::JsonObjectMember(content, "dsInfo");
  if (ds == nullptr) return;
  out += "\n## 数据集信息\n";
  if (const std::string* name = support::JsonStringMember(*ds, "name")) out += "- 名称: " + *name + "\n";
  if (const std::string* id = support::JsonStringMember(*ds, "dsId")) out += "- ID: " + *id + "\n";
  if (const std::string* type = support::JsonStringMember(*ds, "displayType")) out += "- 类型: " + *type + "\n";
  // value() falls back to a JSON null when the member is missing, which then yields no number and
  // no line. It needs an object, which the lookup of dsInfo has ensured. A fraction is cut off, so
  // 1200.0 prints as 1200.
  if (auto rows = support::JsonNumber(ds->value("rowCount", Json()))) {
    out += fmt::format("- 行数: {}\n", support::TruncToInt64(*rows));
  }
  if (auto cols = support::JsonNumber(ds->value("colCount", Json()))) {
    out += fmt::format("- 列数: {}\n", support::TruncToInt64(*cols));
  }
}

void renderZoneData(std::string& out, const Json& content) {
  const Json* chartMain = chartMainOf(content);
  const Json* zones = chartMain != nullptr ? support::JsonObjectMember(*chartMain, "zoneData") : nullptr;
  if (zones == nullptr) return;
  out += "\n## 字段配置\n";
  // Object members iterate in ascending byte order of their names.
  for (const auto& [zone, fields] : zones->items()) {
    // Zones without fields get no heading.
    if (!fields.is_array() || fields.empty()) continue;
    out += fmt::format("### {} ({}个字段)\n", zone, fields.size());
    for (const auto& field : fields) {
      if (!field.is_object()) continue;
      std::string name = support::JsonTextMember(field, "name");
      std::string alias = support::JsonTextMember(field, "alias");
      // The alias is added only when it says something new: name "amt" with alias "Amount" gives
      // "amt (别名: Amount)", while two equal texts give just "amt".
      std::string label = !alias.empty() && alias != name ? name + " (别名: " + alias + ")" : name;
      out += "- " + label;
      if (auto type = support::JsonTextMember(field, "fdType"); !type.empty()) out += " [" + type + "]";
      if (auto aggr = support::JsonTextMember(field, "aggrType"); !aggr.empty()) out += " 聚合: " + aggr;
      out += "\n";
    }
  }
}

// Groups the fields of all zones by dzId, keeping the order in which they are met. Fields without
// a dzId or key are left out, since no mapping or default value could refer to them.
OptionIndex collectDynamicFieldsByDzID(const Json& chartMain) {
  OptionIndex index;
  const Json* zones = support::JsonObjectMember(chartMain, "zoneData");
  if (zones == nullptr) return index;
  // Keys already taken, held per dzId: the same key may appear under two dzIds but once within
  // each.
  std::map<std::string, std::set<std::string>> seen;
  for (const auto& [zone, fields] : zones->items()) {
    if (!fields.is_array()) continue;
    for (const auto& field : fields) {
      if (!field.is_object()) continue;
      std::string dzId = support::JsonTextMember(field, "dzId");
      std::string key = support::JsonTextMember(field, "key");
      if (dzId.empty() || key.empty()) continue;
      // insert() reports false for a repeated key, so the first occurrence wins. If k1 of one dzId
      // is in zones "column" and "row", the option keeps zone "column", which iterates first.
      if (!seen[dzId].insert(key).second) continue;
      index[dzId].push_back({key, support::JsonTextMember(field, "fdId"), support::JsonTextMember(field, "name"),
                             support::JsonTextMember(field, "alias"), zone, support::JsonTextMember(field, "fdType"),
                             support::JsonTextMember(field, "aggrType")});
    }
  }
  return index;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Adds each part only when it has text. Key k1, name City, alias Town, fdId f1, zone row, type
// STRING and k1 among the defaults give "City (key: k1) 别名: Town fdId: f1 zone: row [STRING] 默认".
std::string formatDynamicFieldOption(const std::vector<std::string>& defaults, const dynamicFieldOption& opt) {
  std::string out;
  if (!opt.Name.empty() || !opt.Alias.empty()) {
    // With no name the alias takes its place; the alias part below needs both texts, so it is not
    // printed twice.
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
  const Json* list = support::JsonMember(obj, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& el : *list) {
    // The type test must come first, because get_ref throws when the value is not a string.
    if (el.is_string() && !el.get_ref<const std::string&>().empty()) out.push_back(el.get<std::string>());
  }
  return out;
}

// Writes one mapping: its settings, its source dimensions, then its options. If the index knows
// fields for `dzId`, they are listed with the defaults marked; otherwise the defaults alone are
// listed, with a note that the full choice is unknown.
void renderDynamicMapping(std::string& out, const Json& mapping, const std::string& dzId, const OptionIndex& index) {
  std::string name = support::JsonTextMember(mapping, "name");
  out += fmt::format("### {} (dzId: {})\n", name.empty() ? "动态维度" : name, dzId);
  if (auto zoneId = support::JsonTextMember(mapping, "zoneId"); !zoneId.empty()) out += "- zoneId: " + zoneId + "\n";
  if (auto selectType = support::JsonTextMember(mapping, "selectType"); !selectType.empty()) {
    out += "- selectType: " + selectType + "\n";
  }
  // Printed only when the member is a real boolean, so an absent setting is not shown as false.
  if (const Json* multi = support::JsonMember(mapping, "multiSelect"); multi != nullptr && multi->is_boolean()) {
    out += fmt::format("- multiSelect: {}\n", multi->get<bool>());
  }
  if (const Json* sources = nonEmptyList(mapping, "sourceDzIds")) {
    out += "- 来源动态维度:\n";
    for (const auto& src : *sources) {
      if (!src.is_object()) continue;
      out += "  - sourceCdId: " + support::JsonTextMember(src, "cdId");
      if (auto srcDz = support::JsonTextMember(src, "dzId"); !srcDz.empty()) out += ", dzId: " + srcDz;
      out += "\n";
    }
    // Written once after the list, however many sources there are.
    out += "- card preview: 首版不支持 sourceDzIds 动态维度来源\n";
  }

  std::vector<std::string> defaults = nonEmptyTexts(mapping, "defaultValue");
  auto found = index.find(dzId);
  // find() is used because the index is const, and operator[] would insert an empty entry.
  if (found != index.end() && !found->second.empty()) {
    out += "- 可选项:\n";
    std::vector<std::string> keys;
    for (const auto& opt : found->second) {
      out += "  - " + formatDynamicFieldOption(defaults, opt) + "\n";
      keys.push_back(opt.Key);
    }
    // Defaults that match no option, each listed once. With options a and b and defaults b, z, z,
    // option b is marked as default above and z appears here a single time.
    std::vector<std::string> missing;
    for (const auto& d : defaults) {
      if (!contains(keys, d) && !contains(missing, d)) missing.push_back(d);
    }
    if (!missing.empty()) {
      out += "- 默认选项未出现在可选项中:\n";
      for (const auto& d : missing) out += "  - key: " + d + "\n";
    }
  } else if (!defaults.empty()) {
    // Without known options there is nothing to compare with, so the defaults are listed as they
    // came, repeats included.
    out += "- 默认选项:\n";
    for (const auto& d : defaults) out += "  - key: " + d + "\n";
    out += "- 说明: 未暴露完整可选项，仅展示默认值\n";
  }
}

void renderDynamicFieldConfig(std::string& out, const Json& content) {
  const Json* chartMain = chartMainOf(content);
  const Json* info = chartMain != nullptr ? support::JsonObjectMember(*chartMain, "dynamicZoneInfo") : nullptr;
  const Json* mappings = info != nullptr ? nonEmptyList(*info, "dzMappings") : nullptr;
  // A non-null list also proves that chartMain was found, which the dereference below relies on.
  if (mappings == nullptr) return;
  out += "\n## 动态维度配置\n";
  // Built once and shared by all mappings, as it covers every dzId under chartMain.
  OptionIndex index = collectDynamicFieldsByDzID(*chartMain);
  for (const auto& mapping : *mappings) {
    if (!mapping.is_object()) continue;
    std::string dzId = support::JsonTextMember(mapping, "dzId");
    // The dzId is the key into the index; a mapping without one cannot be resolved and is skipped.
    if (dzId.empty()) continue;
    renderDynamicMapping(out, mapping, dzId, index);
  }
}

// Appends "<label><text>\n" when the text is non-empty.
void addLine(std::string& out, std::string_view label, const std::string& text) {
  if (!text.empty()) out += std::string(label) + text + "\n";
}

// Joins the path entries in list order: Home with id p1 and Sales with id p2 become "Home (p1) >
// Sales (p2)". Entries that are not objects are left out without a gap in the separators.
std::string pagePath(const Json& origin) {
  std::vector<std::string> pieces;
  for (const auto& el : origin) {
    if (el.is_object())
      pieces.push_back(support::JsonTextMember(el, "name") + " (" + support::JsonTextMember(el, "id") + ")");
  }
  return support::Join(pieces, " > ");
}

}  // namespace

// Appends to `out` and leaves what is already there untouched. The heading and the multi-select
// line are written even for an empty object; the other lines depend on their values.
void RenderSelectorConfig(std::string& out, const Json& content) {
  out += "\n## 筛选器配置\n";
  addLine(out, "- 筛选器类型: ", support::JsonTextMember(content, "selectorType"));
  addLine(out, "- 筛选方式: ", support::JsonTextMember(content, "filterType"));
  const Json* multi = support::JsonMember(content, "multiSelect");
  // Anything but a boolean true prints as false, including a missing member. The null and type
  // tests must precede get<bool>(), which would otherwise fail.
  out += fmt::format("- 多选: {}\n", multi != nullptr && multi->is_boolean() && multi->get<bool>());

  if (const Json* source = support::JsonObjectMember(content, "source")) {
    if (const Json* field = support::JsonObjectMember(*source, "field")) {
      out += "\n### 源字段\n";
      addLine(out, "- 字段名: ", support::JsonTextMember(*field, "name"));
      std::string type = support::JsonTextMember(*field, "fdType");
      addLine(out, "- 字段类型: ", type);
      // The granularity and the parent field are printed for this type alone; other types skip
      // these members even when they are present.
      if (type == "SUB_DATE") {
        addLine(out, "- 粒度: ", support::JsonTextMember(*field, "granularity"));
        addLine(out, "- 父字段名: ", support::JsonTextMember(*field, "parentFdName"));
        addLine(out, "- 基础字段类型: ", support::JsonTextMember(*field, "baseFdType"));
      }
      addLine(out, "- fdId: ", support::JsonTextMember(*field, "fdId"));
    }
    addLine(out, "- 数据集: ", support::JsonTextMember(*source, "dsName"));
  }

  if (const Json* def = support::JsonObjectMember(content, "defaultValue")) {
    // Display texts are preferred over raw values. The choice depends on which list has entries,
    // not on whether those entries are strings.
    const Json* values = nonEmptyList(*def, "displayValue");
    if (values == nullptr) values = nonEmptyList(*def, "value");
    if (values != nullptr) {
      out += "\n### 默认值 (类型: " + support::JsonTextMember(*def, "valueType") + ")\n";
      std::vector<std::string> texts;
      for (const auto& v : *values) {
        if (v.is_string() && !v.get_ref<const std::string&>().empty()) texts.push_back(v.get<std::string>());
      }
      // Non-string entries were passed over, so a list of numbers leaves the heading with its
      // value type and no value line.
      if (!texts.empty()) out += "- 值: " + support::Join(texts, ", ") + "\n";
    }
  }
}

// Name, ID and type are written even when empty, so the text starts with the same lines for any
// card; later facts appear when present. The section functions run in a fixed order, which is the
// order of the output. The BEGIN and END macros enclose this function and must stay paired around
// it.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string RenderCardInfoAsText(const Json& card) {
  std::string out;
  out += "# Card: " + support::JsonTextMember(card, "name") + "\n\n";
  out += "- ID: " + support::JsonTextMember(card, "cdId") + "\n";
  out += "- Type: " + support::JsonTextMember(card, "cdType") + "\n";
  // May be null; each use below tests for that, so a card without content still gets its heading,
  // pages and children.
  const Json* content = support::JsonObjectMember(card, "content");
  if (const std::string* chartType = content != nullptr ? support::JsonStringMember(*content, "chartType") : nullptr) {
    out += "- ChartType: " + *chartType + "\n";
  }
  addLine(out, "- 创建时间: ", support::JsonTextMember(card, "ctime"));
  addLine(out, "- 更新时间: ", support::JsonTextMember(card, "utime"));

  out += "\n## 所在页面\n";
  if (const Json* paths = support::JsonObjectMember(card, "pgPaths")) {
    if (const Json* origin = nonEmptyList(*paths, "origin")) out += "- 路径: " + pagePath(*origin) + "\n";
  }
  addLine(out, "- 页面ID: ", support::JsonTextMember(card, "pgId"));
  addLine(out, "- 页面类型: ", support::JsonTextMember(card, "pgType"));
  // A single entry gets no list of related pages; the line starts at two. The null test repeats
  // the condition because a custom condition after the initializer replaces the implicit one.
  if (const Json* pgIds = nonEmptyList(card, "pgIds"); pgIds != nullptr && pgIds->size() > 1) {
    out += fmt::format("- 关联页面 ({}个):", pgIds->size());
    // The ids are formatted by value rather than read as strings, so numeric ids are shown too.
    for (const auto& id : *pgIds) out += " " + support::FormatValue(id);
    out += "\n";
  }

  if (content != nullptr) {
    renderDsInfo(out, *content);
    renderZoneData(out, *content);
    renderDynamicFieldConfig(out, *content);
    // Other card types get no selector section, even if their content has members of the same
    // names.
    if (support::JsonTextMember(card, "cdType") == "SELECTOR") RenderSelectorConfig(out, *content);
  }

  if (const Json* children = nonEmptyList(card, "children")) {
    out += fmt::format("\n## 子卡片 ({}个)\n", children->size());
    for (const auto& child : *children) {
      // Child cards are listed one level deep; their own children are not followed.
      if (!child.is_object()) continue;
      out += fmt::format("- {} (ID: {}, Type: {})\n", support::JsonTextMember(child, "name"),
                         support::JsonTextMember(child, "cdId"), support::JsonTextMember(child, "cdType"));
    }
  }
  return out;
}
TESSVAR_GCC12_STRING_BOUNDS_END

}  // namespace tessvar::render
