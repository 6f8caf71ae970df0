// The concurrent detail stage of `metric search --with-detail`, and the
// bounded worker pool it shares with the detail fetch of `metric by-dataset`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/runtime.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The most tasks of one stage that run at the same time.
inline constexpr size_t kMetricStageWorkers = 8;

using metricStageTask = std::function<support::Error(size_t index)>;

// Runs `task` for the indices 0 to n-1 on min(n, 8) workers, handing the
// indices out one at a time in ascending order. Once a task has failed, the
// indices handed out after that are skipped without running; tasks already
// running finish and their errors are dropped. Returns the first failure in
// time. Every worker has ended when it returns, also on failure.
support::Error runMetricSearchDetailStage(size_t n, const metricStageTask& task);
// The same, telling `skipped` (from a worker thread) of each index dropped
// because a failure was already recorded.
support::Error runMetricStageObserved(size_t n, const metricStageTask& task,
                                      const std::function<void(size_t index)>& skipped);

// One found metric's detail bundle, in the order of "contents"; an item
// without an id keeps the empty entry.
struct metricSearchDetailResult {
  std::string MetricID;
  std::optional<support::Json> Detail;       // normalised, with "查询加速"
  support::Json Raw;                         // the detail object as the server sent it
  std::vector<support::Json> Accelerations;  // the records, as the server sent them
};

// Refuses only when the transport reports a positive request budget that
// the stage would overrun.
support::Error validateMetricSearchDetailRequestBudget(const Runtime& rt, const support::Json& result, bool lineage);

// Accelerations, details and (with `lineage`) lineages of every item of
// "contents" with an id. Writes "accelerateQueries" and
// "contractAccelerateQueries" into each such item of `result`. The first
// failure ends it: "指标 %s: %w" or "指标 %s 查询加速: %w".
support::Result<std::vector<metricSearchDetailResult>> fetchMetricSearchDetailsConcurrent(const Runtime& rt,
                                                                                          support::Json& result,
                                                                                          bool lineage);

struct metricSearchLineageProbe {
  int64_t index = -1;     // the probed position, -1 for none
  bool fallback = false;  // the primary lineage endpoint is missing
};
// Reads the detail and primary lineage of the first item with an id.
support::Result<metricSearchLineageProbe> probeMetricSearchLineage(const Runtime& rt,
                                                                   const std::vector<std::string>& ids,
                                                                   std::vector<std::optional<support::Json>>& details,
                                                                   bool lineage,
                                                                   std::vector<std::optional<support::Json>>& lineages);
// The primary lineages of every other item, then the fallback lineage of
// every item that needs it (all of them when the probe said so).
support::Error fetchMetricSearchLineages(const Runtime& rt, const std::vector<std::string>& ids,
                                         const std::vector<std::optional<support::Json>>& details,
                                         const metricSearchLineageProbe& probe,
                                         std::vector<std::optional<support::Json>>& lineages);
std::vector<metricSearchDetailResult> buildMetricSearchDetailResults(
    const support::Json& items, const std::vector<std::string>& ids,
    const std::vector<std::optional<support::Json>>& details,
    const std::vector<std::optional<support::Json>>& lineages);

// The table, then per metric with a detail a line break and its digest (or
// its display object as indented JSON when the digest cannot be made), and
// with `lineageText` its lineage section. For a `terminal` the table is
// escaped before it is measured and the digests after they are made.
std::string renderMetricSearchWithDetails(const render::TabularData& table,
                                          const std::vector<metricSearchDetailResult>& results, std::string_view format,
                                          bool lineageText, bool terminal = false);

}  // namespace tessvar::cmdcore::metric
