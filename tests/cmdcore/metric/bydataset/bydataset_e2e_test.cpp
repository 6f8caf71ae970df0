// `metric by-dataset` through the real binary against the fake BI server:
// the by-dataset endpoint, the scan of servers without it, and the three
// outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/metric/json_text.h"
#include "cmdcore/metric/server_fixture.h"
#include "fakebi/conformance.h"
#include "fakebi/metric_search.h"
#include "support/json.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using Json = support::Json;
using testutil::RunResult;

using metrictest::parseJSON;

// Runs the real binary against server_ and checks exit code, output text and the requests the
// server recorded. Install picks how the by-dataset endpoint behaves: when served, its answer is
// printed without reading the projects; when absent, the command scans listings, details and
// lineages instead; when forbidden, it fails at once. The last test uses a bulk fixture to watch
// the scan's concurrency. Recorded requests pile up across runs, so a test calls ClearRequests
// before a run whose counts must stand alone.
class MetricByDatasetE2E : public metrictest::MetricServerTest {
 protected:
  // May be called again on the same server, as the loop over the two modes without the endpoint
  // does.
  void Install(fakebi::MetricByDatasetMode mode) {
    fakebi::MetricSearchFixtureOptions options;
    options.byDataset = mode;
    fakebi::AddMetricSearchFixtures(server_, options);
  }

  // "指标ID:关联方式" of each metric of a -f json document, in order.
  static std::vector<std::string> Matches(const Json& doc) {
    std::vector<std::string> out;
    for (const Json& m : doc["指标"])
      out.push_back(m["指标ID"].get<std::string>() + ":" + m["关联方式"].get<std::string>());
    return out;
  }
};

TEST_F(MetricByDatasetE2E, TheEndpointAnswersWithItsOwnOrderAndCount) {
  Install(fakebi::MetricByDatasetMode::Served);
  // The blanks around the ID are trimmed: the request body checked below holds "ds-orders".
  RunResult table = Run({"metric", "by-dataset", " ds-orders ", "-f", "csv"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  // Known codes are translated, while DETAIL_FIELD and OFFLINE are printed as they stand. Missing
  // usage counts stay empty and do not turn into 0.
  EXPECT_EQ(table.out,
            "指标ID,状态,名称,类型,主题,目录路径,数据集,关联方式,最近修改时间,引用数,访问数\n"
            "m1,在线,销售额,原子指标,经营,,,数据集血缘,2024-03-01 09:30:00,12,4\n"
            "m3,在线,订单量,原子指标,经营,,,数据集血缘,2024-02-10 08:00:00,5,40\n"
            "m7,在线,营业收入,原子指标,财务 Ops,,,DETAIL_FIELD,2024-01-20 12:00:00,,\n"
            "m5,在线,销售额同比,衍生指标,经营,,,下游血缘,2024-03-02 10:00:00,,\n"
            "m6,OFFLINE,单均销售额,复合指标,经营,,,下游血缘,2024-03-03 11:00:00,,\n");
  auto calls = server_.RequestsTo("POST", "/api/metric-platform/metrics/by-dataset");
  ASSERT_EQ(calls.size(), 1u);
  // Compared as text, so the key order is fixed too. Without -d there is no projectIds key at all,
  // not an empty list.
  EXPECT_EQ(calls[0].body, R"({"dsId":"ds-orders","includeDownstream":true,"maxDepth":10})");
  // Reading the projects is where a scan would begin, so zero calls show that the endpoint's
  // answer was enough.
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/projects"), 0u);

  RunResult topic = Run({"metric", "by-dataset", "ds-orders", "-d", "p2", "-f", "table"});
  ASSERT_EQ(topic.exitCode, 0) << topic.err;
  // The first run's request is still recorded, hence back() for the latest one.
  EXPECT_EQ(server_.RequestsTo("POST", "/api/metric-platform/metrics/by-dataset").back().body,
            R"({"dsId":"ds-orders","projectIds":["p2"],"includeDownstream":true,"maxDepth":10})");
  // The heading repeats the topic ID as given, while the column shows the topic's name. Padding
  // counts a Chinese character as two cells, which keeps the separators aligned.
  EXPECT_EQ(topic.out,
            "数据集关联指标\n"
            "============================================================\n"
            "  数据集ID: ds-orders\n"
            "  结果数: 1\n"
            "  扫描指标数: 1\n"
            "  主题: p2\n"
            "\n"
            "指标ID | 状态 | 名称     | 类型     | 主题     | 目录路径 | 数据集 | 关联方式     | 最近修改时间        | "
            "引用数 | 访问数\n"
            "-------+------+----------+----------+----------+----------+--------+--------------+---------------------+"
            "--------+-------\n"
            "m7     | 在线 | 营业收入 | 原子指标 | 财务 Ops |          |        | DETAIL_FIELD | 2024-01-20 12:00:00 | "
            "       |       \n");

  RunResult json = Run({"metric", "by-dataset", "ds-orders", "-d", "p2", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The whole text is compared because the kinds of empty value matter: null for an absent owner
  // or dataset, "" for the directory ID and the counts, [] for the lists. Keys come out sorted,
  // unlike in the raw record below.
  EXPECT_EQ(json.out, R"({
  "主题ID": "p2",
  "扫描指标数": 1,
  "指标": [
    {
      "上游指标ID": [],
      "下游指标ID": [],
      "业务口径": "含销售额在内的全部营业收入",
      "业务负责人": null,
      "主题ID": "p2",
      "主题名称": "财务 Ops",
      "关联方式": "DETAIL_FIELD",
      "创建人": null,
      "名称": "营业收入",
      "指标ID": "m7",
      "指标字段": [],
      "数据集": null,
      "时间维度": null,
      "最近修改时间": "2024-01-20 12:00:00",
      "状态": "在线",
      "目录ID": "",
      "目录路径": null,
      "类型": "原子指标",
      "统计信息": {
        "引用数": "",
        "访问数": ""
      },
      "自定义属性": [
        {
          "值": "财务",
          "名称": "业务域",
          "类型": ""
        }
      ]
    }
  ],
  "数据集ID": "ds-orders",
  "结果数": 1
}
)");

  // Another spelling of json reaches the table's own json format.
  RunResult upper = Run({"metric", "by-dataset", "ds-orders", "-d", "p2", "-f", "JSON"});
  ASSERT_EQ(upper.exitCode, 0) << upper.err;
  // This format is a plain array of table rows, so the metric sits at [0]; the exact spelling json
  // gives an object with the metrics under 指标.
  EXPECT_EQ(parseJSON(upper.out)[0]["关联方式"], "DETAIL_FIELD");

  RunResult raw = Run({"metric", "by-dataset", "ds-orders", "-d", "p2", "--raw"});
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // Pins the order of the raw record's fields as text, from the dataset ID down to the start of
  // Detail.
  EXPECT_THAT(raw.out, ::testing::StartsWith("{\n  \"DatasetID\": \"ds-orders\",\n  \"TopicID\": \"p2\",\n"
                                             "  \"Metrics\": [\n    {\n      \"ID\": \"m7\",\n"
                                             "      \"MatchedBy\": \"DETAIL_FIELD\",\n"
                                             "      \"UpstreamMetricIDs\": [],\n      \"DownstreamMetricIDs\": [],\n"
                                             "      \"Detail\": {\n"));
  Json record = parseJSON(raw.out);
  EXPECT_EQ(record["Scanned"], 1);
  // No lineage is read when the endpoint answers, so the field stays null.
  EXPECT_TRUE(record["Metrics"][0]["Lineage"].is_null());
  // Detail keeps the server's own keys, matchedBy included, while Normalized holds the translated
  // ones.
  EXPECT_EQ(record["Metrics"][0]["Detail"]["matchedBy"], "DETAIL_FIELD");
  EXPECT_EQ(record["Metrics"][0]["Normalized"]["名称"], "营业收入");

  RunResult other = Run({"metric", "by-dataset", "ds-none", "--raw"});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  // A dataset without metrics is a success with Metrics null, not an empty list and not an error.
  EXPECT_EQ(metrictest::compactJSON(other.out), R"({"DatasetID":"ds-none","TopicID":"","Metrics":null,"Scanned":0})");
}

TEST_F(MetricByDatasetE2E, WithoutTheEndpointTheScanFindsTheSameMetrics) {
  // The endpoint can be missing in two ways, and both must lead to the same scan.
  for (auto mode : {fakebi::MetricByDatasetMode::NotFound, fakebi::MetricByDatasetMode::NoHandler}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Install(mode);
    // The checks below demand exactly one read per metric, so the first mode's requests must not
    // be counted into the second's.
    server_.ClearRequests();
    RunResult r = Run({"metric", "by-dataset", "ds-orders", "-f", "json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json doc = parseJSON(r.out);
    // The atomic metrics in listing order, then the downstream ones as the
    // walk found them; m7 reaches the dataset only through a deep field.
    EXPECT_EQ(Matches(doc), (std::vector<std::string>{"m1:数据集血缘", "m3:数据集血缘", "m7:详情字段", "m5:下游血缘",
                                                      "m6:下游血缘"}));
    // The count takes in the metrics reached by the walk: m1, m3 and m7 from the listing plus m5
    // and m6.
    EXPECT_EQ(doc["扫描指标数"], 5);
    // The indexes follow the order checked above: 1 is m3, 3 is m5 and 4 is m6.
    EXPECT_EQ(doc["指标"][1]["下游指标ID"], Json({"m5", "m6"}));
    EXPECT_EQ(doc["指标"][3]["上游指标ID"], Json({"m3"}));
    EXPECT_EQ(doc["指标"][4]["下游指标ID"], Json({"m5"}));
    // m6 is reached from m3 and from m5, and m5 and m6 point at each other:
    // each is read once and listed once.
    for (const char* id : {"m1", "m3", "m5", "m6", "m7"}) {
      EXPECT_EQ(CallsTo("GET", std::string("/api/metric-platform/metrics/") + id), 1u) << id;
      EXPECT_EQ(CallsTo("POST", std::string("/api/resource-atlas/") + id), 1u) << id;
    }
    // m2 is no atomic metric: never read.
    EXPECT_EQ(CallsTo("GET", "/api/metric-platform/metrics/m2"), 0u);
  }

  // Limited to one project, the listing reads only that one.
  server_.ClearRequests();
  RunResult p2 = Run({"metric", "by-dataset", "ds-orders", "-d", "p2", "-f", "csv"});
  ASSERT_EQ(p2.exitCode, 0) << p2.err;
  // The dataset column names ds-fin although ds-orders was asked for: it shows the metric's own
  // dataset, while the match came from a field in its detail.
  EXPECT_EQ(p2.out,
            "指标ID,状态,名称,类型,主题,目录路径,数据集,关联方式,最近修改时间,引用数,访问数\n"
            "m7,在线,营业收入,原子指标,财务 Ops,,财务 (ds-fin),详情字段,2024-01-20 12:00:00,,\n");
  for (const auto& r : server_.RequestsTo("POST", "/api/metric-platform/metrics")) {
    EXPECT_EQ(parseJSON(r.body)["projectId"], "p2");
  }
  RunResult unknown = Run({"metric", "by-dataset", "ds-orders", "-d", "p9"});
  EXPECT_EQ(unknown.exitCode, 1);
  // A topic that matches no project is an error, unlike a dataset that merely has no metrics.
  EXPECT_EQ(unknown.err, "Error: 获取数据集关联指标失败: 未找到可搜索的指标主题\n");
}

TEST_F(MetricByDatasetE2E, OtherRefusalsOfTheEndpointFailWithoutAScan) {
  // Only a missing endpoint starts the scan; a refusal is reported with the server's message.
  Install(fakebi::MetricByDatasetMode::Forbidden);
  RunResult r = Run({"metric", "by-dataset", "ds-orders"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: 获取数据集关联指标失败: "));
  EXPECT_THAT(r.err, HasSubstr("没有访问该数据集的权限"));
  EXPECT_EQ(CallsTo("GET", "/api/metric-platform/projects"), 0u);

  // Cleared so that the total below covers the blank ID's run alone.
  server_.ClearRequests();
  RunResult blank = Run({"metric", "by-dataset", "  "});
  EXPECT_EQ(blank.exitCode, 1);
  EXPECT_EQ(blank.err, "Error: 数据集 ID 不能为空\n");
  // The blank ID is rejected before anything is sent.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(MetricByDatasetE2E, AFailingDetailOfTheScanFailsTheCommandWithAtMostEightInFlight) {
  fakebi::MetricBulkOptions options;
  options.count = 20;
  // The delay keeps requests open long enough to overlap; without it the peak could stay low
  // whatever the limit was.
  options.delayMs = 50;
  options.failDetail = {"m5"};
  auto gauge = fakebi::AddMetricBulkFixtures(server_, options);
  RunResult r = Run({"metric", "by-dataset", "ds-bulk"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: 获取数据集关联指标失败: 获取指标 m5 详情失败: API 500 "));
  EXPECT_LE(gauge->Peak(), 8);
  // m5 is among the first eight details, so its failure must stop the reading long before m20.
  EXPECT_EQ(server_.RequestsTo("GET", "/api/metric-platform/metrics/m20").size(), 0u);
  // Not even m1 has its lineage read, although its own detail succeeds: lineages wait until the
  // details are in.
  EXPECT_EQ(server_.RequestsTo("POST", "/api/resource-atlas/m1").size(), 0u);

  // Without the failure every atomic metric is found through its lineage.
  options.failDetail.clear();
  options.delayMs = 0;
  // Installing again returns a new gauge, so the peak checked at the end belongs to the second run
  // only.
  gauge = fakebi::AddMetricBulkFixtures(server_, options);
  RunResult ok = Run({"metric", "by-dataset", "ds-bulk", "-f", "json"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  Json doc = parseJSON(ok.out);
  ASSERT_EQ(doc["指标"].size(), 20u);
  // Metrics keep the listing order although their details are fetched concurrently, so the last of
  // the 20 is m20.
  EXPECT_EQ(doc["指标"][19]["指标ID"], "m20");
  EXPECT_EQ(doc["指标"][19]["关联方式"], "数据集血缘");
  EXPECT_LE(gauge->Peak(), 8);
}

}  // namespace
}  // namespace tessvar
