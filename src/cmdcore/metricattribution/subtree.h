// metric_attribution subtree: the part of a metric tree's saved
// decomposition that hangs below one metric.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metricattribution/group.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

std::unique_ptr<cli::Command> newMetricAttributionSubtreeCmd(Provider provider,
                                                             std::shared_ptr<attributionOptions> opts);

// Shared metrics are expanded once per occurrence, so a configuration of
// repeated diamonds grows exponentially; a subtree past either bound is
// refused before anything is printed.
inline constexpr int64_t kSubtreeMaxNodes = 10000;
inline constexpr int64_t kSubtreeMaxDepth = 200;

struct metricAttributionRelationRecord {
  std::string MetricID;
  std::string ParentID;
  std::string Operation;
  std::string DecomposeMode;
  int64_t Order = 0;
};

struct metricAttributionSubtreeNode {
  std::string MetricID;
  std::string MetricName;
  std::string Operation;
  std::string DecomposeMode;
  std::vector<metricAttributionSubtreeNode> Children;
};

struct metricAttributionSubtreeResult {
  std::string MetricTreeID;
  std::string MetricTreeName;
  std::string RootMetricID;
  std::string RootMetricName;
  metricAttributionSubtreeNode Start;
  int64_t TotalNodes = 0;

  support::Json JSON() const;
};

using attributionMetricNames = std::map<std::string, std::string>;

support::Result<std::string> resolveMetricAttributionTreeIDByName(const Runtime& rt, std::string_view name);
std::string metricAttributionTreeCandidates(const std::vector<const support::Json*>& trees);
std::vector<metricAttributionRelationRecord> metricAttributionRelationRecords(const support::Json& detail);
support::Result<attributionMetricNames> fetchMetricAttributionMetricNames(const Runtime& rt,
                                                                          const std::vector<std::string>& ids);
support::Result<std::string> resolveMetricAttributionSubtreeMetricIDByName(
    const std::vector<metricAttributionRelationRecord>& records, const attributionMetricNames& names,
    std::string_view name);
// The start is the trimmed metric id, or the one named, or the tree's root.
support::Result<metricAttributionSubtreeResult> buildMetricAttributionSubtree(const Runtime& rt,
                                                                              const support::Json& detail,
                                                                              std::string_view metricID,
                                                                              std::string_view metricName);
int64_t metricAttributionSubtreeCount(const metricAttributionSubtreeNode& node);
std::string renderMetricAttributionSubtreeText(const metricAttributionSubtreeResult& result);
support::Json metricAttributionSubtreeNodeJSON(const metricAttributionSubtreeNode& node);

}  // namespace tessvar::cmdcore::metricattribution
