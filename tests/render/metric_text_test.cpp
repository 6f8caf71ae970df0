/*
 * Checks the text that RenderMetricDetailForGpt builds from a metric's JSON, comparing whole
 * outputs so that blank lines and section order count too. One test fills every section, and
 * others leave members out or give them the wrong kind. Together they fix the line between input
 * that is tolerated, printing nothing, an empty value or 无, and input that makes the call return
 * an error. Successful cases go through the render helper; the failing ones call the function
 * directly.
 */
#include "render/metric_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::render {
namespace {

using support::Json;

std::string render(const Json& detail) {
  // The streamed message is evaluated only when the expectation fails, so error() is not read on a
  // successful result.
  auto r = RenderMetricDetailForGpt(detail);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : std::string();
}

// Odd elements sit among good ones to show that each list treats them in its own way. The "x" in
// the top-level 适用维度 prints a line with empty parts and "odd" in 查询加速 prints a bare dash, but the
// 4 in an acceleration's 适用维度 disappears.
TEST(RenderMetricDetailForGpt, FullDetailWithEverySection) {
  Json detail = Json::parse(R"({
    "名称": "销售额", "指标ID": "m1", "状态": "在线", "类型": "原子指标", "主题ID": "p1", "主题名称": "销售主题",
    "目录路径": ["A", "B", "C"], "目录ID": "dir1",
    "资源类型": "METRIC_ATOMIC", "业务口径": "",
    "创建时间": "2024-01-01", "最近修改时间": "",
    "是否有草稿": false,
    "业务负责人": {"姓名": "张三", "用户ID": ""},
    "创建人": {"姓名": "李四", "用户ID": "u2"},
    "统计信息": {"引用数": "12", "访问数": "4"},
    "权限": {"可管理": true, "可使用": false},
    "聚合方式": "SUM",
    "时间维度": {"名称": "日期", "字段ID": "f1", "字段类型": "DATE"},
    "指标字段": [{"名称": "金额", "字段ID": "f2", "字段类型": "DOUBLE", "字段角色": "MEASURE"}],
    "适用维度": [{"名称": "城市", "字段ID": "f3", "字段类型": "STRING", "字段角色": "DIMENSION"}, "x"],
    "数据集": {"名称": "订单", "数据集ID": "ds1"},
    "查询加速": [
      {"加速指标ID": "a1", "优先级": "1", "数据集": {"名称": "宽表", "数据集ID": "ds2"}, "聚合方式": "SUM",
       "指标字段": [{"名称": "金额", "字段ID": "f2"}, {"字段ID": "zz"}, {"名称": "数量", "字段ID": ""}],
       "适用维度": [{"名称": "城市", "字段ID": "f3"}, 4],
       "时间维度": {"名称": "日期", "字段ID": "f1"}},
      {"加速指标ID": "a2", "优先级": 3, "数据集": {}, "指标字段": []},
      "odd"
    ],
    "自定义属性": [{"名称": "口径", "类型": "TEXT", "值": ["x", "y"]}, {"名称": "空", "类型": "TEXT", "值": null}]
  })");
  // Empty texts such as 业务口径 and 最近修改时间 drop their lines, and 目录ID is not shown because 目录路径 has
  // entries. In the acceleration's 指标字段 the nameless "zz" still takes its place, hence the two
  // separators in "金额 (f2)、、数量". Priority "1" is printed as a text, while the number 3 of a2 is
  // left out, as is its empty 数据集.
  std::string want =
      "# 指标: 销售额\n"
      "\n## 基本信息\n"
      "- 指标ID: m1\n"
      "- 状态: 在线\n"
      "- 类型: 原子指标\n"
      "- 主题ID: p1 (销售主题)\n"
      "- 目录路径: A / B / C\n"
      "- 资源类型: METRIC_ATOMIC\n"
      "\n## 时间信息\n"
      "- 创建时间: 2024-01-01\n"
      "- 是否有草稿: 否\n"
      "\n## 人员信息\n"
      "- 业务负责人: 张三\n"
      "- 创建人: 李四 (u2)\n"
      "\n## 统计信息\n"
      "- 引用数: 12\n"
      "- 访问数: 4\n"
      "\n## 权限\n"
      "- 可管理: 是\n"
      "- 可使用: 否\n"
      "\n## 数据口径\n"
      "- 聚合方式: SUM\n"
      "- 时间维度: 日期 (fdId: f1) [DATE]\n"
      "- 指标字段:\n"
      "  - 金额 (fdId: f2) [DOUBLE/MEASURE]\n"
      "\n"
      "- 适用维度:\n"
      "  - 城市 (fdId: f3) [STRING/DIMENSION]\n"
      "  -  (fdId: ) [/]\n"
      "\n\n## 数据集\n"
      "- 名称: 订单\n"
      "- 数据集ID: ds1\n"
      "\n## 查询加速\n"
      "- a1 (优先级: 1) | 数据集: 宽表 (ds2) | 聚合: SUM\n"
      "  - 指标字段: 金额 (f2)、、数量\n"
      "  - 适用维度: 城市 (f3)\n"
      "  - 时间维度: 日期 (fdId: f1)\n"
      "- a2\n"
      "- \n"
      "\n\n## 自定义属性\n"
      "- 口径 [TEXT]: x、y\n"
      "- 空 [TEXT]: \n";
  EXPECT_EQ(render(detail), want);
}

// What follows the basic section when none of the other members is present. Some sections shrink
// to their heading and others say 无, so the two kinds must not be made alike. It has to begin with
// the 时间信息 heading, because SparseDetails replaces that prefix.
const char* kBareTail =
    "\n\n## 时间信息"
    "\n\n## 人员信息"
    "\n\n## 统计信息\n- 无"
    "\n\n## 权限\n- 无"
    "\n\n## 数据口径"
    "\n\n## 数据集\n- 无"
    "\n\n## 查询加速\n- 无"
    "\n\n## 自定义属性\n- 无\n";

TEST(RenderMetricDetailForGpt, SparseDetails) {
  struct Case {
    const char* name;
    const char* detail;
    const char* head;   // everything before the 时间信息 section
    const char* times;  // lines of the 时间信息 section, replacing the bare one
  };
  // Absent and null basic values print "<no value>", but an optional member that is absent or
  // empty loses its line. Numbers use a short form: 1000000 becomes 1e+06 while 12345 stays. The
  // 创建时间 of 0 counts as empty, so no line is printed for it.
  const Case cases[] = {
      {"basic keys only", R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p"})",
       "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p", nullptr},
      {"missing basic keys print the template's no-value text; numbers print in short form",
       R"({"指标ID": 1000000, "状态": 12345, "类型": true, "主题ID": null, "主题名称": ""})",
       "# 指标: <no value>\n\n## 基本信息\n- 指标ID: 1e+06\n- 状态: 12345\n- 类型: true\n- 主题ID: <no value>",
       nullptr},
      {"an empty directory path falls back to the directory id",
       R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p", "目录路径": [], "目录ID": "d7"})",
       "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p\n- 目录ID: d7", nullptr},
      {"a path of the wrong kind still takes the line, empty",
       R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p", "目录路径": "A/B", "目录ID": "d7"})",
       "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p\n- 目录路径: ", nullptr},
      {"a draft flag that is not a boolean prints the bare label",
       R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p", "是否有草稿": "x", "创建时间": 0})",
       "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p", "\n\n## 时间信息\n- 是否有草稿: "},
      {"a true draft flag",
       R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p", "是否有草稿": true, "最近修改时间": "t2"})",
       "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p",
       "\n\n## 时间信息\n- 最近修改时间: t2\n- 是否有草稿: 是"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tail = kBareTail;
    // Replaces just the leading heading, measured in bytes like the string itself. The replacement
    // must therefore bring its own blank line and heading, and the remaining sections stay
    // untouched.
    if (c.times != nullptr) tail.replace(0, std::string("\n\n## 时间信息").size(), c.times);
    EXPECT_EQ(render(Json::parse(c.detail)), std::string(c.head) + tail);
  }
}

// A member that is present but of the wrong kind keeps its section and labels, with empty values:
// 引用数 as the number 12 prints nothing after its label. The last three, "", 0 and {}, are empty
// values where lists belong and count as absent, so the call still succeeds.
TEST(RenderMetricDetailForGpt, MemberMapsOfTheWrongKindPrintEmptyValues) {
  Json detail = Json::parse(R"({"名称": "M", "指标ID": "m", "状态": "s", "类型": "t", "主题ID": "p",
    "业务负责人": "someone", "创建人": {"姓名": 5, "用户ID": 6},
    "统计信息": {"引用数": 12}, "权限": {"可管理": "yes"}, "数据集": [1],
    "时间维度": {"名称": 1}, "指标字段": "", "查询加速": 0, "自定义属性": {}})");
  std::string want =
      "# 指标: M\n\n## 基本信息\n- 指标ID: m\n- 状态: s\n- 类型: t\n- 主题ID: p"
      "\n\n## 时间信息"
      "\n\n## 人员信息\n- 业务负责人: \n- 创建人: "
      "\n\n## 统计信息\n- 引用数: \n- 访问数: "
      "\n\n## 权限\n- 可管理: \n- 可使用: "
      "\n\n## 数据口径\n- 时间维度:  (fdId: ) []"
      "\n\n## 数据集\n- 名称: \n- 数据集ID: "
      "\n\n## 查询加速\n- 无"
      "\n\n## 自定义属性\n- 无\n";
  EXPECT_EQ(render(detail), want);
}

// The counterpart of the empty values above: a list member with a non-empty value of another kind
// fails the whole call instead of printing a partial text. A top-level value that is not a map
// fails as well.
TEST(RenderMetricDetailForGpt, ListMembersThatAreNotListsFail) {
  const char* cases[] = {
      R"({"指标字段": "abc"})", R"({"适用维度": {"a": 1}})", R"({"查询加速": 3})", R"({"自定义属性": true})",
      R"("not a map")",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto r = RenderMetricDetailForGpt(Json::parse(c));
    ASSERT_FALSE(r.ok());
    // Only the mention of metric_detail is required, which leaves the rest of the message free to
    // change.
    EXPECT_NE(r.error().Message().find("metric_detail"), std::string::npos) << r.error().Message();
  }
}

}  // namespace
}  // namespace tessvar::render
