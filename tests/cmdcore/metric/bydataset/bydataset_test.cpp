// The by-dataset pieces: matched-by texts, dataset references in details and
// lineages, the lineage's metric ids and the dataset summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmdcore/fake_transport.h"
#include "cmdcore/metric/bydataset/bydataset.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;
using testing::ParseJsonOrFail;

// Calls the by-dataset helpers directly on small JSON documents. Some decide whether a detail or a
// lineage refers to a dataset, others collect metric IDs from one side of a lineage, and
// buildMetricByDatasetItem joins both sides into one item. Two more produce the texts shown for
// the match and for the dataset.
TEST(MetricByDatasetPieces, MatchedByTextsAndDatasetReferences) {
  EXPECT_EQ(formatMetricByDatasetMatchedBy(" dataset "), "数据集血缘");
  // An empty value counts as a dataset match.
  EXPECT_EQ(formatMetricByDatasetMatchedBy(""), "数据集血缘");
  EXPECT_EQ(formatMetricByDatasetMatchedBy("Downstream"), "下游血缘");
  // Text that is not recognized comes back untouched, blanks included, although known values are
  // trimmed first.
  EXPECT_EQ(formatMetricByDatasetMatchedBy(" other "), " other ");

  struct Case {
    const char* detail;
    bool refs;
  };
  // The search goes to any depth, but only below certain keys: applicableDims is passed over. The
  // ID must also stand under dsId, so a plain id does not count.
  for (const Case& c :
       {Case{R"({"dsInfo": {"dsId": "ds"}})", true},
        Case{R"({"dsInfo": {"dsId": "x"}, "fdInfos": [{"a": {"b": [{"dsId": "ds"}]}}]})", true},
        Case{R"({"timeDim": {"dsId": "ds"}})", true}, Case{R"({"formulaField": [[{"dsId": "ds"}]]})", true},
        Case{R"({"applicableDims": [{"dsId": "ds"}]})", false}, Case{R"({"dsInfo": {"id": "ds"}})", false}}) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(metricDetailReferencesDataset(ParseJsonOrFail(c.detail), "ds"), c.refs);
  }
  // An empty ID never matches, even where the detail holds an equally empty one.
  EXPECT_FALSE(metricDetailReferencesDataset(ParseJsonOrFail(R"({"dsInfo": {"dsId": ""}})"), ""));

  // Nodes nest under subNodes and links under subLinks, and the dataset sits one level down.
  Json lineage = ParseJsonOrFail(R"({
    "backwardAtlas": {"nodes": [{"resourceId": "m0", "categoryName": "metric",
                                 "subNodes": [{"resourceId": "ds", "categoryName": "data_set"}]}]},
    "forwardAtlas": {"links": [{"sourceId": "me", "sourceType": "METRIC_ATOMIC", "targetId": "m9", "targetType": "x",
                                "subLinks": [{"targetId": "m8", "targetType": "METRIC_COMPOSITE"},
                                             {"sourceId": "m9", "sourceType": "Metric"}]}]}})");
  EXPECT_TRUE(metricLineageReferencesDataset(lineage, "ds"));
  // m0 is in the lineage but as a metric, and only dataset resources count as references.
  EXPECT_FALSE(metricLineageReferencesDataset(lineage, "m0"));
  EXPECT_EQ(metricLineageMetricIDs(lineage, "backwardAtlas"), Json({"m0"}));
  // m9 first appears with type "x" and is skipped; it is collected later, from the sublink that
  // calls it "Metric", and so follows m8.
  EXPECT_EQ(metricLineageMetricIDs(lineage, "forwardAtlas"), Json({"me", "m8", "m9"}));
  // A missing side gives null, not an empty list.
  EXPECT_TRUE(metricLineageMetricIDs(lineage, "sideways").is_null());

  metricByDatasetItem item = buildMetricByDatasetItem("me", Json::object(), &lineage);
  // The metric's own ID, "me", is dropped from its downstream list, though the helper above
  // returned it.
  EXPECT_EQ(item.DownstreamMetricIDs, Json({"m8", "m9"}));
  EXPECT_EQ(item.UpstreamMetricIDs, Json({"m0"}));
}

TEST(MetricByDatasetPieces, DatasetSummary) {
  EXPECT_EQ(metricDatasetSummary(ParseJsonOrFail(R"({"名称": "订单", "数据集ID": "ds"})")), "订单 (ds)");
  // Without an ID the brackets are left out, and without a name the ID stands alone.
  EXPECT_EQ(metricDatasetSummary(ParseJsonOrFail(R"({"名称": "订单", "数据集ID": ""})")), "订单");
  EXPECT_EQ(metricDatasetSummary(ParseJsonOrFail(R"({"数据集ID": "ds"})")), "ds");
  // Anything but an object gives an empty summary instead of failing.
  EXPECT_EQ(metricDatasetSummary(ParseJsonOrFail(R"(["ds"])")), "");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
