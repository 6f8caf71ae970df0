// `metric by-dataset <ds_id>`: the metrics that depend on a dataset, from
// the server's by-dataset endpoint or, on servers without it, from a scan
// of every metric project (atomic metrics' details read concurrently, their
// fields and lineage checked for the dataset, downstream lineage walked).
// The detail and lineage readers it shares with the search detail stage
// are in shared/readers.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

std::unique_ptr<cli::Command> newMetricByDatasetCmd(Provider provider, std::shared_ptr<metricOptions> opts);

// One metric of the result. The id lists, Detail, Lineage and Normalized
// are null until filled.
struct metricByDatasetItem {
  std::string ID;
  std::string MatchedBy;
  support::Json UpstreamMetricIDs;    // list of texts, or null
  support::Json DownstreamMetricIDs;  // list of texts, or null
  support::Json Detail;
  support::Json Lineage;
  support::Json Normalized;
};

struct metricByDatasetResult {
  std::string DatasetID;
  std::string TopicID;
  std::vector<metricByDatasetItem> Metrics;
  int64_t Scanned = 0;
};

struct metricAtomicDetail {
  std::string ID;
  support::Json Detail;
};

// The fast road, and the scan after a 404 or an endpoint-unavailable error.
support::Result<metricByDatasetResult> fetchMetricsByDataset(const Runtime& rt, const std::string& datasetID,
                                                             const std::string& topicID);
bool shouldFallbackMetricByDataset(const support::Error& err);
support::Result<metricByDatasetResult> fetchMetricsByDatasetFast(const Runtime& rt, const std::string& datasetID,
                                                                 const std::string& topicID);
support::Result<metricByDatasetResult> fetchMetricsByDatasetLegacy(const Runtime& rt, const std::string& datasetID,
                                                                   const std::string& topicID);
metricByDatasetItem buildMetricByDatasetItemFromSearch(const support::Json& item);
// "DATASET" (any case, trimmed) and "" give "数据集血缘", "DOWNSTREAM" gives
// "下游血缘", anything else comes back as it came.
std::string formatMetricByDatasetMatchedBy(const std::string& text);

// The details of `ids` in the same order, read by at most 8 workers; the
// first failure in time is returned and nothing else.
support::Result<std::vector<metricAtomicDetail>> fetchMetricDetailsConcurrent(const Runtime& rt,
                                                                              const std::vector<std::string>& ids);
// Detail and lineage; a missing lineage endpoint leaves the lineage out.
support::Result<metricByDatasetItem> fetchMetricByDatasetItem(const Runtime& rt, const std::string& metricID);

metricByDatasetItem buildMetricByDatasetItem(const std::string& metricID, const support::Json& detail,
                                             const support::Json* lineage);

bool metricDetailReferencesDataset(const support::Json& detail, std::string_view datasetID);
bool containsDatasetID(const support::Json& v, std::string_view datasetID);
bool metricLineageReferencesDataset(const support::Json& lineage, std::string_view datasetID);
bool lineageNodesContainDataset(const support::Json& nodes, std::string_view datasetID);
bool lineageLinksContainDataset(const support::Json& links, std::string_view datasetID);
bool lineageTypeLooksLikeDataset(std::initializer_list<std::string_view> types);
bool lineageTypeLooksLikeMetric(std::initializer_list<std::string_view> types);
// The metric ids of one direction ("backwardAtlas" or "forwardAtlas") in the
// order they are found; null for no lineage or an atlas that is no object.
support::Json metricLineageMetricIDs(const support::Json& lineage, std::string_view atlasKey);
void collectMetricIDsFromNodes(const support::Json& nodes, std::vector<std::string>& ids);
void collectMetricIDsFromLinks(const support::Json& links, std::vector<std::string>& ids);

// The table "数据集关联指标" and the JSON document of a result.
render::TabularData buildMetricByDatasetTabular(const metricByDatasetResult& result);
support::Json buildMetricByDatasetJSON(const metricByDatasetResult& result);
// "名称 (数据集ID)", the name alone or the id alone; "" for no object.
std::string metricDatasetSummary(const support::Json& dataset);
// The result record under its field names, lists and objects never filled
// as null.
support::OrderedJson metricByDatasetResultRecord(const metricByDatasetResult& result);

}  // namespace tessvar::cmdcore::metric
