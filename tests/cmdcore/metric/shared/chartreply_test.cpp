// The chart reply of a metric card read the same way from the decoded tree
// (metric query) and from the literal-keeping one (batch-query): the same
// parts found, the same labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdcore/metric/shared/chartreply.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;
using support::LiteralValue;

// What the reader finds in a reply, written out the same for both trees.
template <class Node>
std::string described(const Node& reply) {
  // Each part the reader found adds one word in a fixed order, so a single string comparison
  // checks which parts are present and which are missing.
  const metricChartReply<Node> parts = readMetricChartReply(reply);
  std::string out = std::string(parts.data ? "data " : "") + (parts.chartMain ? "chartMain " : "");
  out += parts.dimensionFields ? "fields " : "";
  out += parts.dimensionRows ? "rows " : "";
  out += parts.valueRows ? "values " : "";
  if (parts.metricHeaders == nullptr) return out;
  out += "headers:";
  // Headers that exist but are no list end as "headers:?", as with {"data": 3}. Missing headers
  // return earlier, without the word "headers:".
  if (!chartnode::isList(*parts.metricHeaders)) return out + "?";
  for (const Node& path : chartnode::elements(*parts.metricHeaders)) {
    out += " [" + metricChartPathLabel(path, kChartLabelKeys) + "|" + metricChartPathLabel(path, kChartColumnNameKeys) +
           "]";
  }
  return out;
}

// A null "data" at the top is not found, yet a null "data" inside "row" still counts as "rows". In
// a header path the last labelled element wins, so 父 then 子 gives 子, and elements that are no
// objects are skipped. The path [|名] shows that "name" counts only for the column-name keys.
TEST(MetricChartReply, BothTreesFindTheSamePartsAndLabels) {
  const struct {
    const char* reply;
    std::string want;
  } cases[] = {
      {R"({"data": null})", ""},
      {R"({"data": {"extra": {}}})", "data "},
      {R"({"data": {"chartMain": []}})", "data "},
      {R"({"data": {"chartMain": {"row": [], "column": {"data": 3}, "data": [[1]]}}})",
       "data chartMain values headers:?"},
      {R"({"data": {"chartMain": {"row": {"fields": [], "data": null}, "column": {"data": [
          [{"title": "父"}, {"alias": "子"}], [{"name": "名"}, {"title": ""}], ["x", {"originTitle": "末"}, 7], "y"]}}}})",
       "data chartMain fields rows headers: [子|子] [|名] [末|末] [|]"},
  };
  for (const auto& c : cases) {
    auto decoded = support::ParseJson(c.reply);
    auto literal = support::ParseJsonLiteral(c.reply);
    ASSERT_TRUE(decoded.ok() && literal.ok()) << c.reply;
    EXPECT_EQ(described(*decoded), c.want) << c.reply;
    EXPECT_EQ(described(*literal), c.want) << c.reply;
  }
}

// The empty "title" and the numeric "alias" are both passed over, so "originTitle" supplies the
// label. With the keys "alias" and "name" the same field gives 名.
TEST(MetricChartReply, LabelsTakeTheFirstNonEmptyTextOfTheirKeys) {
  const char* field = R"({"title": "", "alias": 5, "originTitle": "原名", "name": "名"})";
  auto decoded = support::ParseJson(field);
  auto literal = support::ParseJsonLiteral(field);
  ASSERT_TRUE(decoded.ok() && literal.ok());
  EXPECT_EQ(metricChartLabel(*decoded, kChartLabelKeys), "原名");
  EXPECT_EQ(metricChartLabel(*literal, kChartLabelKeys), "原名");
  EXPECT_EQ(metricChartLabel(*literal, std::vector<std::string_view>{"alias", "name"}), "名");
  // A bare text has no members to look up, so the label is empty even though the text equals one
  // of the key names.
  EXPECT_EQ(metricChartLabel(Json("title"), kChartLabelKeys), "");
  EXPECT_EQ(metricChartNoDataError("订单量").Message(),
            "查询无数据：指标 订单量 数据响应为空（data 为 null），请检查筛选字段、维度与时间范围是否被该指标支持");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
