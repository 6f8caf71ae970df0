/*
 * Builds the Markdown digest of one page in a single pass over its context map, appending lines to
 * one shared buffer. Render fixes the order: page header, numbered cards, then lineage. For a
 * card, writeCard prints the basic facts and then runs the section writers, which return before
 * their heading when the card's member does not pass Holds. Most lookups go through the reader and
 * yield a result that must be tested before use; the first error travels up through the writers
 * and ends the rendering, so the caller gets either the whole text or an error.
 */
#include "render/page_text.h"

#include <string_view>

#include "render/template_reader.h"

namespace tessvar::render {

using support::Json;
using tmpl::Holds;
using tmpl::Value;

namespace {

// Text for the card's position line. An unlisted placement gives an empty label, and writeCard
// still prints the line if the value passes Holds. The returned views point at literals, so they
// outlive the Json value.
std::string_view placementLabel(const Json& v) {
  if (!v.is_string()) return "";
  const std::string& p = v.get_ref<const std::string&>();
  if (p == "layout") return "页面画布";
  if (p == "filter") return "筛选器区域";
  if (p == "backlog") return "卡片池";
  if (p == "unknown") return "未布局/未知位置";
  return "";
}

// Goes straight after the card number, hence the leading space: "backlog" gives "# Card 2 [卡片池]:
// name". A "layout" card gets no marker, so its heading reads "# Card 1: name".
std::string_view placementMarker(const Json& v) {
  if (!v.is_string()) return "";
  const std::string& p = v.get_ref<const std::string&>();
  if (p == "filter") return " [筛选器区域]";
  if (p == "backlog") return " [卡片池]";
  if (p == "unknown") return " [未布局/未知位置]";
  return "";
}

// The key's presence is enough here; writeFormats judges each value later with Holds. A value that
// is not a list gives false, so the section is skipped before Range sees it.
bool hasNumberFormat(const Json& zones) {
  if (!zones.is_array()) return false;
  for (const Json& z : zones) {
    if (z.is_object() && z.contains("numberFormat")) return true;
  }
  return false;
}

// Serves one rendering: it keeps a reference to the context, which must outlive it, and gives its
// text away at the end of Render.
class PageDigestWriter {
 public:
  explicit PageDigestWriter(const Json& context) : c_(context), r_("page_gpt") {}

  support::Result<std::string> Render() {
    if (auto err = writeHeader()) return err;
    auto cards = field(c_, "cards", ".cards");
    if (!cards.ok()) return cards.error();
    auto list = r_.Range(**cards, ".cards");
    if (!list.ok()) return list.error();
    int64_t number = 0;
    for (const Json* card : *list) {
      // The number is raised before the call, so cards count from 1 in list order, whatever their
      // placement.
      if (auto err = writeCard(*card, ++number)) return err;
    }
    auto lineage = field(c_, "lineage", ".lineage");
    if (!lineage.ok()) return lineage.error();
    // Lineage gets no Holds test here; WriteLineageBlock receives the value as found and writes
    // into the same buffer, after the last card.
    if (auto err = tmpl::WriteLineageBlock(r_, out_, **lineage)) return err;
    return out_.Take();
  }

 private:
  // The result wraps a pointer to the member, which is why callers write two stars after testing
  // ok(). The path in `where` starts at the page for page members, but at the card or the list
  // element for anything below them.
  support::Result<const Json*> field(const Json& receiver, std::string_view key, std::string_view where) const {
    return r_.Field(receiver, key, where);
  }
  void line(std::string_view text) { out_.Line(text); }
  void heading(std::string_view text) {
    out_.Separate();
    line(text);
  }

  support::Error writeHeader() {
    auto main = field(c_, "main_dict", ".main_dict");
    if (!main.ok()) return main.error();
    const Json& m = **main;
    line("# BI 可视化页面详情");
    line("(layout 说明: x/y 为栅格坐标, w 为宽度, 栅格共 12 列; 布局时每行尽量占满)");
    line("");
    auto name = field(m, "name", ".main_dict.name");
    if (!name.ok()) return name.error();
    line("页面标题: " + Value(**name));
    struct Item {
      std::string_view key, label;
    };
    // Table order is print order. A new entry needs only its key and label, as the loop derives
    // the path from the key.
    static constexpr Item kItems[] = {{"pgId", "页面ID: "},          {"pgType", "页面类型: "},
                                      {"parentDirId", "父目录ID: "}, {"dirPathFormatted", "目录路径: "},
                                      {"ctime", "创建时间: "},       {"utime", "更新时间: "}};
    for (const Item& item : kItems) {
      auto v = field(m, item.key, ".main_dict." + std::string(item.key));
      if (!v.ok()) return v.error();
      if (Holds(**v)) {
        line(std::string(item.label) + Value(**v));
      } else if (item.key == "pgId") {
        line("");
      }
    }
    auto description = field(m, "description", ".main_dict.description");
    if (!description.ok()) return description.error();
    // The description takes a line even when there is none, so the header keeps its spacing.
    line(Holds(**description) ? Value(**description) : std::string());
    auto type = field(m, "uniformResourceType", ".main_dict.uniformResourceType");
    if (!type.ok()) return type.error();
    if (Holds(**type)) line("UniformResourceType: " + Value(**type));
    line("");
    return {};
  }

  // Placement is read before anything is printed because the heading needs its marker; the
  // position line further down uses the same value.
  support::Error writeCard(const Json& card, int64_t number) {
    auto placement = field(card, "placement", ".placement");
    if (!placement.ok()) return placement.error();
    auto name = field(card, "name", ".name");
    if (!name.ok()) return name.error();
    line("");
    line("# Card " + std::to_string(number) + std::string(placementMarker(**placement)) + ": " + Value(**name));
    auto id = field(card, "id", ".id");
    if (!id.ok()) return id.error();
    line("**ID:** " + Value(**id));
    line("");
    auto type = field(card, "type", ".type");
    if (!type.ok()) return type.error();
    line("**Type:** " + Value(**type));
    line("");
    if (Holds(**placement)) {
      line("**位置:** " + std::string(placementLabel(**placement)));
      line("");
    }
    auto description = field(card, "description", ".description");
    if (!description.ok()) return description.error();
    if (Holds(**description) && !support::JsonIsText(**description, "")) {
      line("**Description:** " + Value(**description));
      line("");
    }
    auto layout = field(card, "layout", ".layout");
    if (!layout.ok()) return layout.error();
    if (Holds(**layout)) {
      std::string text = "**Layout:** {";
      // The fixed key list sets the output order, whatever the order in the map. Sizes 4 and 6 at
      // 0, 2 give {"h":4,"w":6,"x":0,"y":2}.
      for (const char* key : {"h", "w", "x", "y"}) {
        auto v = field(**layout, key, ".layout." + std::string(key));
        if (!v.ok()) return v.error();
        // The text ends in '{' only before the first pair, so the later ones get the comma.
        if (text.back() != '{') text += ",";
        text += "\"" + std::string(key) + "\":" + Value(**v);
      }
      line(text + "}");
      line("");
    }
    // The order of these calls is the order of the sections. Each writer returns an empty error
    // both when it printed and when it had nothing to print.
    if (auto err = writeDataset(card)) return err;
    if (auto err = writeFormats(card)) return err;
    if (auto err = writeSelector(card)) return err;
    if (auto err = writeInteractions(card)) return err;
    return writeMalloy(card);
  }

  support::Error writeDataset(const Json& card) {
    auto info = field(card, "datasetInfo", ".datasetInfo");
    if (!info.ok()) return info.error();
    if (!Holds(**info)) return {};
    heading("## 数据集信息");
    auto dsId = field(**info, "dsId", ".datasetInfo.dsId");
    if (!dsId.ok()) return dsId.error();
    // The ID line is printed whenever the section is, while the facts from the table below appear
    // only if they pass Holds.
    line("- 数据集ID: " + Value(**dsId));
    struct Item {
      std::string_view key, label, unit;
    };
    static constexpr Item kItems[] = {{"name", "- 数据集名称: ", ""},
                                      {"displayType", "- 数据集类型: ", ""},
                                      {"rowCount", "- 数据行数: ", " 行"},
                                      {"colCount", "- 字段列数: ", " 列"}};
    for (const Item& item : kItems) {
      auto v = field(**info, item.key, ".datasetInfo." + std::string(item.key));
      if (!v.ok()) return v.error();
      // The unit follows the value directly and carries its own space: a rowCount of 2000 prints
      // "- 数据行数: 2000 行".
      if (Holds(**v)) line(std::string(item.label) + Value(**v) + std::string(item.unit));
    }
    return {};
  }

  support::Error writeFormats(const Json& card) {
    auto zones = field(card, "zones", ".zones");
    if (!zones.ok()) return zones.error();
    // Testing for a format before the heading keeps a card whose zones have none from getting an
    // empty section.
    if (!Holds(**zones) || !hasNumberFormat(**zones)) return {};
    heading("## 字段格式化信息");
    auto list = r_.Range(**zones, ".zones");
    if (!list.ok()) return list.error();
    for (const Json* z : *list) {
      auto format = field(*z, "numberFormat", ".numberFormat");
      if (!format.ok()) return format.error();
      if (!Holds(**format)) continue;
      auto name = field(*z, "name", ".name");
      if (!name.ok()) return name.error();
      line("**" + Value(**name) + "**");
      // These members are read as text without the reader, so this loop has no error to pass on;
      // an empty result just drops the line.
      for (const char* key : {"specifier", "prefix", "prefixUnit", "suffix"}) {
        if (std::string v = support::JsonTextMember(**format, key); !v.empty())
          line("  - " + std::string(key) + ": " + v);
      }
      // Goes through Holds and Value rather than the text lookup above, so it is not limited to
      // text members.
      if (const Json& divide = support::JsonMemberOrNull(**format, "divideDataBy"); Holds(divide)) {
        line("  - divideDataBy: " + Value(divide));
      }
      line("");
    }
    return {};
  }

  support::Error writeSelector(const Json& card) {
    auto config = field(card, "filterConfig", ".filterConfig");
    if (!config.ok()) return config.error();
    if (!Holds(**config)) return {};
    const Json& cfg = **config;
    heading("## 筛选器配置");
    auto type = field(cfg, "type", ".filterConfig.type");
    if (!type.ok()) return type.error();
    line("- 类型: " + Value(**type));
    auto multi = field(cfg, "multiSelect", ".filterConfig.multiSelect");
    if (!multi.ok()) return multi.error();
    // Holds serves as the truth test, so a value it rejects prints as "false" rather than dropping
    // the line.
    line(std::string("- 多选: ") + (Holds(**multi) ? "true" : "false"));
    auto fields = field(cfg, "fields", ".filterConfig.fields");
    if (!fields.ok()) return fields.error();
    auto names = r_.Range(**fields, ".filterConfig.fields");
    if (!names.ok()) return names.error();
    std::string joined;
    for (const Json* n : *names) joined += (joined.empty() ? "" : ", ") + Value(*n);
    line("- 广播字段: " + joined);
    auto defaultType = field(cfg, "defaultType", ".filterConfig.defaultType");
    if (!defaultType.ok()) return defaultType.error();
    // Default values are read only when there is a default type. Type T with values a and b prints
    // "- 默认值: [T] a, b".
    if (Holds(**defaultType)) {
      std::string text = "- 默认值: [" + Value(**defaultType) + "]";
      auto values = field(cfg, "defaultValues", ".filterConfig.defaultValues");
      if (!values.ok()) return values.error();
      auto list = r_.Range(**values, ".filterConfig.defaultValues");
      if (!list.ok()) return list.error();
      bool first = true;
      for (const Json* v : *list) {
        text += (first ? " " : ", ") + Value(*v);
        first = false;
      }
      // For these two types the actual value is settled at run time, so a note says how it is
      // picked. MAX with an empty value list prints "- 默认值: [MAX] 运行态取最新日期".
      if (support::JsonIsText(**defaultType, "FIRST_PICK")) text += " 运行态取首个候选值";
      if (support::JsonIsText(**defaultType, "MAX")) text += " 运行态取最新日期";
      line(text);
    }
    line("");
    line("### 影响的目标卡片");
    auto autoLink = field(card, "hasAutoLink", ".hasAutoLink");
    if (!autoLink.ok()) return autoLink.error();
    // Both members are fetched before the choice, so an error in reading the targets ends the
    // rendering even when automatic linking is on.
    auto targets = field(card, "filterTargets", ".filterTargets");
    if (!targets.ok()) return targets.error();
    // Automatic linking wins: explicit targets are then not listed. With neither, the section
    // still says "- 无".
    if (Holds(**autoLink)) {
      line("- 启用自动联动（根据字段名自动匹配）");
    } else if (Holds(**targets)) {
      auto list = r_.Range(**targets, ".filterTargets");
      if (!list.ok()) return list.error();
      for (const Json* t : *list) {
        line("");
        for (auto [key, label] :
             {std::pair<std::string_view, std::string_view>{"name", "- Card名称: "}, {"cdId", "- Card ID: "}}) {
          auto v = field(*t, key, "." + std::string(key));
          if (!v.ok()) return v.error();
          line(std::string(label) + Value(**v));
        }
        auto source = field(*t, "sourceField", ".sourceField");
        if (!source.ok()) return source.error();
        auto target = field(*t, "targetField", ".targetField");
        if (!target.ok()) return target.error();
        line("- 字段映射: " + Value(**source) + " -> " + Value(**target));
      }
    } else {
      line("- 无");
    }
    return {};
  }

  // Each entry is read from two nested maps: listenTo names the source and the event, effect holds
  // the type and the field mappings. Only the hint is tested with Holds; the other members are
  // printed as Value gives them.
  support::Error writeInteractions(const Json& card) {
    auto interactions = field(card, "interactions", ".interactions");
    if (!interactions.ok()) return interactions.error();
    if (!Holds(**interactions)) return {};
    heading("## 交互联动");
    line("此卡片监听以下筛选器:");
    auto list = r_.Range(**interactions, ".interactions");
    if (!list.ok()) return list.error();
    for (const Json* it : *list) {
      line("");
      auto sourceName = field(*it, "sourceCardName", ".sourceCardName");
      if (!sourceName.ok()) return sourceName.error();
      line("- 筛选器名称: " + Value(**sourceName));
      auto listen = field(*it, "listenTo", ".listenTo");
      if (!listen.ok()) return listen.error();
      auto sourceID = field(**listen, "sourceId", ".listenTo.sourceId");
      if (!sourceID.ok()) return sourceID.error();
      line("- 筛选器ID: " + Value(**sourceID));
      auto on = field(**listen, "on", ".listenTo.on");
      if (!on.ok()) return on.error();
      line("- 事件类型: " + Value(**on));
      auto effect = field(*it, "effect", ".effect");
      if (!effect.ok()) return effect.error();
      auto effectType = field(**effect, "type", ".effect.type");
      if (!effectType.ok()) return effectType.error();
      line("- 效果类型: " + Value(**effectType));
      line("- 字段映射:");
      auto mappings = field(**effect, "mappings", ".effect.mappings");
      if (!mappings.ok()) return mappings.error();
      auto maps = r_.Range(**mappings, ".effect.mappings");
      if (!maps.ok()) return maps.error();
      for (const Json* m : *maps) {
        auto source = field(*m, "sourceField", ".sourceField");
        if (!source.ok()) return source.error();
        auto target = field(*m, "targetField", ".targetField");
        if (!target.ok()) return target.error();
        auto hint = field(*m, "hint", ".hint");
        if (!hint.ok()) return hint.error();
        std::string text = "  * " + Value(**source) + " -> " + Value(**target);
        // Source a, target b and hint h print "  * a -> b [h]"; without a hint the brackets go
        // too.
        if (Holds(**hint)) text += " [" + Value(**hint) + "]";
        line(text);
      }
    }
    return {};
  }

  // Warnings belong to the query: they are read only after it has been printed, so a card without
  // a query shows none.
  support::Error writeMalloy(const Json& card) {
    auto malloy = field(card, "malloy", ".malloy");
    if (!malloy.ok()) return malloy.error();
    if (!Holds(**malloy)) return {};
    heading("## Malloy 查询语法");
    line("```malloy");
    line(Value(**malloy));
    line("```");
    auto warnings = field(card, "malloyWarnings", ".malloyWarnings");
    if (!warnings.ok()) return warnings.error();
    if (Holds(**warnings)) {
      auto list = r_.Range(**warnings, ".malloyWarnings");
      if (!list.ok()) return list.error();
      line("**注意:**");
      for (const Json* w : *list) line("- " + Value(*w));
    }
    return {};
  }

  const Json& c_;
  tmpl::Reader r_;
  // Shared by all the writers, so the order of their calls is the order of the text.
  tmpl::Lines out_;
};

}  // namespace

// The writer is a temporary that dies with this statement; the returned string owns its text, so
// nothing refers back to the writer.
support::Result<std::string> RenderPageContentForGpt(const Json& context) { return PageDigestWriter(context).Render(); }

}  // namespace tessvar::render
