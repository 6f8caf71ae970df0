// The metric_attribution logic against the in-process fake transport: the
// headers of the calls on a tree and the order of the result rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/fake_transport.h"
#include "cmdcore/metricattribution/api.h"
#include "cmdcore/metricattribution/subtree.h"
#include "cmdcore/metricattribution/tables.h"
#include "support/encoding.h"

namespace tessvar::cmdcore::metricattribution {
namespace {

using support::Json;
using ::testing::ElementsAre;
using testing::FakeRuntime;
using ::testing::HasSubstr;

// Checks the attribution helpers in process, with canned answers from a fake transport wherever a
// helper makes a call. Most tests walk a table of inputs and wanted results. The sort test goes
// through two local helpers: contributions become a JSON answer, then an index table, which the
// transform reorders and cuts in place, and the names left in the first column show the new order.
// The header and contract tests also count the calls that reached the transport, so a needless or
// refused request shows up even when the returned value is right.
TEST(AttributionHeaders, RefererOnlyWithABaseURLContextFromTheProfile) {
  struct Case {
    std::string baseURL, domain, login;
    std::string view;
    HeaderMap want;
    // Wanted number of profile requests, which also decides whether the fake gets a profile
    // answer. It is 0 once a domain is set, even with a blank login, and 1 when both are blank.
    size_t profileReads;
  };
  const std::string dom = support::Base64Encode("dom-9"), user = support::Base64Encode("bob@example.com");
  // The tree id "a/b c" must be percent-encoded in the Referer as a%2Fb%20c, and a blank view
  // falls back to dimension. In the second case the domain is set without a login, so user-id is
  // left out instead of being looked up.
  const Case cases[] = {
      {"",
       "acme",
       "alice",
       "dimension",
       {{"user-id", support::Base64Encode("alice")}, {"x-dom-id", support::Base64Encode("acme")}},
       0},
      {"https://bi.example.com",
       "acme",
       "",
       "",
       {{"Referer", "https://bi.example.com/metrics-store/hierarchy/a%2Fb%20c/edit/dimension"},
        {"x-dom-id", support::Base64Encode("acme")}},
       0},
      {"https://bi.example.com",
       "",
       "",
       "metric",
       {{"Referer", "https://bi.example.com/metrics-store/hierarchy/a%2Fb%20c/edit/metric"},
        {"user-id", user},
        {"x-dom-id", dom}},
       1},
      {"", "", "", "metric", {{"user-id", user}, {"x-dom-id", dom}}, 1},
  };
  for (const Case& c : cases) {
    FakeRuntime fake;
    if (c.profileReads > 0) {
      fake.transport->answer("GET /api/user/profile",
                             R"({"response":{"domId":"dom-9","loginId":"","email":"bob@example.com"}})");
    }
    Runtime rt = fake.runtime();
    rt.BaseURL = c.baseURL;
    rt.Domain = c.domain;
    rt.LoginID = c.login;
    EXPECT_EQ(metricAttributionHeaders(rt, "a/b c", c.view), c.want) << c.baseURL << c.domain;
    EXPECT_EQ(fake.transport->calls().size(), c.profileReads);
  }
  // A failed profile read sends the call without context headers.
  FakeRuntime failing;
  failing.transport->answerStatus("GET /api/user/profile", 500);
  Runtime rt = failing.runtime();
  EXPECT_EQ(metricAttributionHeaders(rt, "t", "dimension"), HeaderMap{});
}

TEST(AttributionContract, RefusesCallsOutsideTheGroupsEndpoints) {
  FakeRuntime fake;
  fake.transport->answer("GET /api/metric-platform/metric-tree/t1", "{}");
  Runtime rt = fake.runtime().WithContract(MetricAttributionContract());
  rt.Domain = "acme";
  EXPECT_TRUE(getMetricAttributionTree(rt, "t1").ok());
  // Right path, wrong method: the contract matches both. The GET on the drill path below fails the
  // same way, since drills are POSTs.
  auto refused = rt.Do("DELETE", "/api/metric-platform/metric-tree/t1", "");
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(rt.Do("GET", "/api/metric-platform/metric-tree/t1/drill", "").ok());
  // A count of one shows that the two refused calls were stopped before the transport. It must
  // hold before element 0 is read.
  ASSERT_EQ(fake.transport->calls().size(), 1u);
  EXPECT_TRUE(fake.transport->calls()[0].parallelSafe);
}

// Builds an index table whose row names record the input position, m1 being the first
// contribution. A null contribution gets the rate -40%, and the others get a null rate, so a row
// has one possible source for its score.
render::TabularData indexTable(const std::vector<Json>& contributions) {
  Json values = Json::array();
  for (size_t i = 0; i < contributions.size(); ++i) {
    values.push_back({{"metricInfo", {{"name", "m" + std::to_string(i + 1)}}},
                      {"contributionValue", contributions[i]},
                      {"contributionRate", contributions[i].is_null() ? Json("-40%") : Json()}});
  }
  return buildMetricAttributionIndexTabular("t", Json::object(), Json{{"data", {{"values", values}}}});
}

// Relies on the index table keeping the sub-metric name in its first column.
std::vector<std::string> names(const render::TabularData& table) {
  std::vector<std::string> out;
  for (const auto& row : table.Rows) out.push_back(row[0]);
  return out;
}

TEST(AttributionSort, ByAbsoluteContributionElseSignedRateUnscoredLast) {
  struct Case {
    std::vector<Json> contributions;
    std::string sort;
    int limit;
    std::vector<std::string> want;
  };
  // A blank sort acts as desc, and a limit of 0 or below cuts nothing. With a null, 10 and -10,
  // desc scores the rows -40, 10 and 10: the tie keeps its input order and m1 comes last, where an
  // absolute rate would have put it first. The text "12.5%" scores 12.5 and so beats 3. The limit
  // applies after sorting, which leaves 8, 7 and 6 of eight.
  const Case cases[] = {
      {{-30, 20, 5}, "desc", 0, {"m1", "m2", "m3"}},
      {{5, -30, 20}, "", 0, {"m2", "m3", "m1"}},
      {{-30, 20, 5}, "asc", 0, {"m3", "m2", "m1"}},
      // The empty contribution scores by its rate, -40, sign kept.
      {{Json(), 10, -10}, "desc", 0, {"m2", "m3", "m1"}},
      {{Json(), 10, -10}, "asc", 0, {"m1", "m2", "m3"}},
      // Texts that are no finite decimal give no score: after the others,
      // in their order, both ways.
      {{"NaN", 3, "inf", "0x10", "12.5%", 1}, "desc", 0, {"m5", "m2", "m6", "m1", "m3", "m4"}},
      {{"NaN", 3, "inf", "0x10", "12.5%", 1}, "asc", 0, {"m6", "m2", "m5", "m1", "m3", "m4"}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, "desc", 3, {"m8", "m7", "m6"}},
      {{1, 2, 3}, "desc", -1, {"m3", "m2", "m1"}},
  };
  for (const Case& c : cases) {
    // The transform changes the table it is given, so a fresh one is built for each case.
    render::TabularData table = indexTable(c.contributions);
    applyMetricAttributionResultTransforms(table, "index", c.sort, c.limit);
    EXPECT_EQ(names(table), c.want) << c.sort << " " << c.contributions.size();
  }
  // The scan target ignores the limit: eight rows go in with a limit of 3 and eight come out.
  render::TabularData scan = indexTable({1, 2, 3, 4, 5, 6, 7, 8});
  applyMetricAttributionResultTransforms(scan, "scan", "desc", 3);
  EXPECT_EQ(scan.Rows.size(), 8u);
}

TEST(AttributionCells, NumbersAndRowsOfAResult) {
  // The header 贡献值 appears twice on purpose. The cell under test sits in the first such column and
  // "2" in the last, so the wanted values hold only if the first match wins.
  const std::vector<std::string> headers = {"贡献值", "x", "贡献值"};
  // Outer blanks and one percent sign are dropped, and a dot may lead or trail. 1e400 is well
  // formed but too large for a double, so it gives no value, like the comma-grouped 1,000.
  const std::pair<std::string, std::optional<double>> cells[] = {{"12.5%", 12.5},
                                                                 {" -3e2 ", -300},
                                                                 {"+.5", 0.5},
                                                                 {"1%%", std::nullopt},
                                                                 {"", std::nullopt},
                                                                 {"1e400", std::nullopt},
                                                                 {"Infinity", std::nullopt},
                                                                 {"1,000", std::nullopt},
                                                                 {"5.", 5}};
  for (const auto& [cell, want] : cells) {
    EXPECT_EQ(metricAttributionCellAsFloat(headers, {cell, "1", "2"}, "贡献值"), want) << cell;
  }
  EXPECT_EQ(metricAttributionCellAsFloat(headers, {"1"}, "贡献率"), std::nullopt);

  // The bare 7 among the values is no row but still takes a position, so the row after it has rank
  // 3. The 7 inside a dimension path is no text and leaves an empty part, giving "华东/".
  const Json result = Json::parse(R"({"data": {"values": [
      {"dimensionValue": ["华东", "上海"], "currentValue": 1234.5000001, "comparisonValue": 0.1234567,
       "changeValue": 1500, "changeRate": null, "contributionValue": true, "contributionRate": "12.5%"},
      7,
      {"dimensionValue": ["华东", 7], "currentValue": null}]}})");
  const auto rows = metricAttributionScanRows("区域", result);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], ElementsAre("区域", "华东/上海", "1234.5", "0.123457", "1500", "", "true", "12.5%", "1"));
  EXPECT_THAT(rows[1], ElementsAre("区域", "华东/", "", "", "", "", "", "", "3"));
  // When values is an object instead of an array, the result is no rows and no failure.
  EXPECT_TRUE(metricAttributionScanRows("区域", Json::parse(R"({"data": {"values": {}}})")).empty());
  const auto empty = buildMetricAttributionIndexTabular("t", Json::object(), Json::object());
  EXPECT_TRUE(empty.Rows.empty());
  // An answer without data still yields the seven column titles.
  EXPECT_EQ(empty.Headers.size(), 7u);
}

TEST(AttributionSubtree, DeepChainsStopAtTheLevelBudget) {
  // A chain one level deeper than the budget allows, then one that fits.
  for (int levels : {201, 200}) {
    Json list = Json::array();
    // The configuration is a flat list linked by parentId: c0 has a blank parent and c1 points to
    // c0. With at most 201 nodes, the limit of 10000 nodes cannot be the one that trips.
    for (int i = 0; i < levels; ++i) {
      list.push_back({{"metricId", "c" + std::to_string(i)}, {"parentId", i == 0 ? "" : "c" + std::to_string(i - 1)}});
    }
    const Json detail = {{"metricTreeId", "t"},
                         {"metricId", "c0"},
                         {"config", {{"metricDecompositionContent", {{"metricRelationTree", list}}}}}};
    FakeRuntime fake;
    // Answers any request with the same name, since a name may be asked for each metric of the
    // chain. It has to be in place before the runtime is made from the fake.
    fake.transport = std::make_shared<testing::FakeTransport>(
        [](const testing::Call&) -> support::Result<std::string> { return std::string(R"({"name":"n"})"); });
    auto result = buildMetricAttributionSubtree(fake.runtime(), detail, "", "");
    // The limit is inclusive: 200 levels pass and 201 fail.
    if (levels > kSubtreeMaxDepth) {
      ASSERT_FALSE(result.ok());
      EXPECT_THAT(result.error().Message(), HasSubstr("指标拆解子树过大（超过 10000 个节点或 200 层）"));
    } else {
      ASSERT_TRUE(result.ok()) << result.error().Message();
      EXPECT_EQ(result->TotalNodes, 200);
      EXPECT_THAT(renderMetricAttributionSubtreeText(*result), HasSubstr("- 节点数: 200\n"));
    }
  }
}

}  // namespace
}  // namespace tessvar::cmdcore::metricattribution
