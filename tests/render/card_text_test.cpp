/*
 * Compares card JSON with the complete text rendered from it, so wording, section order and blank
 * lines are all pinned down and a layout change has to be carried into the expected strings. One
 * large selector card fills the sections and mixes in entries of the wrong type. The smaller cases
 * then isolate what happens when parts are missing, empty or of another type. RenderSelectorConfig
 * is also called on its own, because it appends to a string the caller owns.
 */
#include "render/card_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::render {
namespace {

using support::Json;

// A named input (JSON text) and the text it must render to.
struct TextCase {
  const char* name;
  const char* input;
  const char* want;
};

// For dz1 the options are the fields carrying that dzId, taken zone by zone in name order. Key
// k_date occurs in both zones, so the x field wins and the one in y is dropped. Default k_amt
// marks its option, zz matches none and is listed once although given twice, and the empty key is
// ignored. For dz2 there are no options, so its defaults are listed as they come, with the second
// a kept.
TEST(RenderCardInfoAsText, SelectorCardWithEverySection) {
  // Strings and numbers among the objects are stray entries that must be skipped without failing
  // the card. An empty utime drops its line, while an empty chartType keeps it. A non-text id in
  // the path leaves empty brackets.
  Json card = Json::parse(R"({
    "name": "销售趋势", "cdId": "cd1", "cdType": "SELECTOR", "pgType": "DASHBOARD",
    "ctime": "2024-01-01", "utime": "", "pgId": "pg1", "pgIds": ["pg1", 2, 1000000],
    "pgPaths": {"origin": [{"name": "根", "id": "d0"}, "skip", {"name": "页面", "id": 5}]},
    "children": [{"name": "子1", "cdId": "c2", "cdType": "CHART"}, 3],
    "content": {
      "chartType": "",
      "dsInfo": {"name": "订单", "dsId": "ds1", "displayType": 7, "rowCount": 1234.9, "colCount": -2.5},
      "meta": {"chartMain": {
        "zoneData": {
          "y": [{"name": "金额", "alias": "销售额", "fdType": "DOUBLE", "aggrType": "SUM",
                 "dzId": "dz1", "key": "k_amt", "fdId": "f2"},
                {"name": "城市", "dzId": "dz1", "key": "k_date", "fdId": "f9"}],
          "x": [{"name": "日期", "alias": "日期", "fdType": "DATE", "dzId": "dz1", "key": "k_date", "fdId": "f1"}, 7],
          "empty": [],
          "bad": "x"
        },
        "dynamicZoneInfo": {"dzMappings": [
          {"dzId": "dz1", "name": "", "zoneId": "z1", "selectType": "SINGLE", "multiSelect": false,
           "sourceDzIds": [{"cdId": "c9", "dzId": "dzA"}, {"cdId": "c8"}, 1],
           "defaultValue": ["k_amt", "zz", "zz", ""]},
          {"dzId": "", "name": "skipped"},
          "x",
          {"dzId": "dz2", "name": "维度二", "multiSelect": "no", "defaultValue": ["a", "a", "x"]},
          {"dzId": "dz3", "name": "无默认", "sourceDzIds": []}
        ]}
      }},
      "selectorType": "DATE", "filterType": "RANGE", "multiSelect": true,
      "source": {"field": {"name": "日期", "fdType": "SUB_DATE", "granularity": "MONTH",
                           "parentFdName": "下单时间", "baseFdType": "", "fdId": "f1"},
                 "dsName": "订单"},
      "defaultValue": {"displayValue": [], "value": ["2024-01", 3, "", "2024-02"], "valueType": "LIST"}
    }
  })");
  // Counts are list lengths, so zone x says 2 fields and prints one line because its other entry
  // is a number. Zones are sorted, x before y, and empty or malformed ones get no heading. An
  // alias equal to the name is not repeated. Row and column counts lose their fraction towards
  // zero (1234.9 to 1234, -2.5 to -2), whereas the page id 1000000 prints as 1e+06.
  std::string want =
      "# Card: 销售趋势\n\n"
      "- ID: cd1\n"
      "- Type: SELECTOR\n"
      "- ChartType: \n"
      "- 创建时间: 2024-01-01\n"
      "\n## 所在页面\n"
      "- 路径: 根 (d0) > 页面 ()\n"
      "- 页面ID: pg1\n"
      "- 页面类型: DASHBOARD\n"
      "- 关联页面 (3个): pg1 2 1e+06\n"
      "\n## 数据集信息\n"
      "- 名称: 订单\n"
      "- ID: ds1\n"
      "- 行数: 1234\n"
      "- 列数: -2\n"
      "\n## 字段配置\n"
      "### x (2个字段)\n"
      "- 日期 [DATE]\n"
      "### y (2个字段)\n"
      "- 金额 (别名: 销售额) [DOUBLE] 聚合: SUM\n"
      "- 城市\n"
      "\n## 动态维度配置\n"
      "### 动态维度 (dzId: dz1)\n"
      "- zoneId: z1\n"
      "- selectType: SINGLE\n"
      "- multiSelect: false\n"
      "- 来源动态维度:\n"
      "  - sourceCdId: c9, dzId: dzA\n"
      "  - sourceCdId: c8\n"
      "- card preview: 首版不支持 sourceDzIds 动态维度来源\n"
      "- 可选项:\n"
      "  - 日期 (key: k_date) fdId: f1 zone: x [DATE]\n"
      "  - 金额 (key: k_amt) 别名: 销售额 fdId: f2 zone: y [DOUBLE] 聚合: SUM 默认\n"
      "- 默认选项未出现在可选项中:\n"
      "  - key: zz\n"
      "### 维度二 (dzId: dz2)\n"
      "- 默认选项:\n"
      "  - key: a\n"
      "  - key: a\n"
      "  - key: x\n"
      "- 说明: 未暴露完整可选项，仅展示默认值\n"
      "### 无默认 (dzId: dz3)\n"
      "\n## 筛选器配置\n"
      "- 筛选器类型: DATE\n"
      "- 筛选方式: RANGE\n"
      "- 多选: true\n"
      "\n### 源字段\n"
      "- 字段名: 日期\n"
      "- 字段类型: SUB_DATE\n"
      "- 粒度: MONTH\n"
      "- 父字段名: 下单时间\n"
      "- fdId: f1\n"
      "- 数据集: 订单\n"
      "\n### 默认值 (类型: LIST)\n"
      "- 值: 2024-01, 2024-02\n"
      "\n## 子卡片 (2个)\n"
      "- 子1 (ID: c2, Type: CHART)\n";
  EXPECT_EQ(RenderCardInfoAsText(card), want);
}

TEST(RenderCardInfoAsText, CardsWithFewFacts) {
  // The rows show which headings depend on data. An empty zoneData object is enough for the field
  // heading, while an empty dzMappings list gives no section. A path list holding no objects
  // prints a bare path line, but an empty list prints none. A single page id adds no related-pages
  // line, and a numeric card id prints as blank.
  const TextCase cases[] = {
      {"no content, numeric id, one page id, path of non-objects",
       R"({"name": "N", "cdId": 12, "cdType": "CHART", "ctime": 5, "pgId": "", "pgIds": ["only"],
           "pgPaths": {"origin": [1, "a"]}, "children": []})",
       "# Card: N\n\n- ID: \n- Type: CHART\n\n## 所在页面\n- 路径: \n"},
      {"nothing at all", R"({"content": "x", "pgPaths": {"origin": []}, "children": "y"})",
       "# Card: \n\n- ID: \n- Type: \n\n## 所在页面\n"},
      {"empty zones still head the field section; selector members ignored on other cards",
       R"({"name": "A", "cdId": "c", "cdType": "CHART", "content": {"chartType": 3, "selectorType": "X",
           "dsInfo": {"rowCount": "9"},
           "meta": {"chartMain": {"zoneData": {}, "dynamicZoneInfo": {"dzMappings": []}}}}})",
       "# Card: A\n\n- ID: c\n- Type: CHART\n\n## 所在页面\n\n## 数据集信息\n\n## 字段配置\n"},
      {"dynamic fields without zones: options from nowhere, defaults only",
       R"({"cdType": "CHART", "content": {"meta": {"chartMain": {"dynamicZoneInfo": {"dzMappings": [
           {"dzId": "d", "defaultValue": "k"},
           {"dzId": "e", "name": "E", "defaultValue": ["k", 1]}]}}}}})",
       "# Card: \n\n- ID: \n- Type: CHART\n\n## 所在页面\n\n## 动态维度配置\n"
       "### 动态维度 (dzId: d)\n"
       "### E (dzId: e)\n- 默认选项:\n  - key: k\n- 说明: 未暴露完整可选项，仅展示默认值\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderCardInfoAsText(Json::parse(c.input)), c.want);
  }
}

TEST(RenderCardInfoAsText, OptionHeadsAndMissingDefaults) {
  // An option is headed by its alias, or by its key alone when it has no name either. The field
  // with an empty key and the one belonging to another dzId are not options, yet the field section
  // still counts all four. Defaults x, x and y match nothing and are reported once each.
  Json card = Json::parse(R"({"cdType": "CHART", "content": {"meta": {"chartMain": {
    "zoneData": {"z": [
      {"dzId": "d", "key": "a", "alias": "别A"},
      {"dzId": "d", "key": "b"},
      {"dzId": "d", "key": ""},
      {"dzId": "other", "key": "a", "name": "不同维度"}]},
    "dynamicZoneInfo": {"dzMappings": [{"dzId": "d", "defaultValue": ["a", "a", "x", "x", "y"]}]}}}}})");
  std::string want =
      "# Card: \n\n- ID: \n- Type: CHART\n\n## 所在页面\n"
      "\n## 字段配置\n### z (4个字段)\n-  (别名: 别A)\n- \n- \n- 不同维度\n"
      "\n## 动态维度配置\n### 动态维度 (dzId: d)\n- 可选项:\n"
      "  - 别A (key: a) zone: z 默认\n"
      "  - key: b zone: z\n"
      "- 默认选项未出现在可选项中:\n  - key: x\n  - key: y\n";
  EXPECT_EQ(RenderCardInfoAsText(card), want);
}

TEST(RenderSelectorConfig, SourceAndDefaultVariants) {
  // Here multiSelect prints false when it is absent or not a boolean, unlike in the dynamic
  // fields, where the line is left out. Granularity and parent field are shown for the SUB_DATE
  // field above but hidden for a STRING one. The default heading depends on a non-empty list, so
  // numeric values give a heading with no value line.
  const TextCase cases[] = {
      {"empty content", R"({})", "\n## 筛选器配置\n- 多选: false\n"},
      {"plain field type hides the date lines; numeric defaults print only the heading",
       R"({"multiSelect": "yes", "source": {"field": {"name": "城市", "fdType": "STRING", "granularity": "DAY",
           "parentFdName": "P", "fdId": ""}, "dsName": ""},
           "defaultValue": {"displayValue": [1, 2], "valueType": 5}})",
       "\n## 筛选器配置\n- 多选: false\n\n### 源字段\n- 字段名: 城市\n- 字段类型: STRING\n\n### 默认值 (类型: )\n"},
      {"data set without a field; display values win over values",
       R"({"source": {"field": "f", "dsName": "订单"},
           "defaultValue": {"displayValue": ["显示"], "value": ["v"], "valueType": "TEXT"}})",
       "\n## 筛选器配置\n- 多选: false\n- 数据集: 订单\n\n### 默认值 (类型: TEXT)\n- 值: 显示\n"},
      {"empty defaults print nothing", R"({"defaultValue": {"displayValue": "x", "value": []}})",
       "\n## 筛选器配置\n- 多选: false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Text already in the string must survive, which shows that the function appends.
    std::string out = "before";
    RenderSelectorConfig(out, Json::parse(c.input));
    EXPECT_EQ(out, std::string("before") + c.want);
  }
}

}  // namespace
}  // namespace tessvar::render
