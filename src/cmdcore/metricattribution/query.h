// metric_attribution query: a contribution analysis of a saved metric tree
// by its child metrics (index), one dimension (dim) or several (scan).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metricattribution/group.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

// `opts` must not be null: it is dereferenced while the flags are bound, then shared with the
// handler.
std::unique_ptr<cli::Command> newMetricAttributionQueryCmd(Provider provider, std::shared_ptr<attributionOptions> opts);

// The tree detail ("response" when it is an object) and the whole answer.
struct attributionDetail {
  // Source for the request bodies, the tables and the root metric ID.
  support::Json detail;
  // Kept for the raw scan output, which prints the tree answer in full.
  support::Json whole;
};
support::Result<attributionDetail> fetchMetricAttributionDetail(const Runtime& rt, std::string_view treeID);
support::Result<support::Json> fetchMetricRootMetricDetail(const Runtime& rt, std::string_view metricID);

// Name is what users type and what scan results are labelled with. FdID is the identity used to
// remove duplicates and to address the dimension in requests.
struct metricAttributionDimension {
  std::string Name;
  std::string FdID;
  std::string FdType;
};
// "applicableDims" then "timeDim", each with its "subs" depth first; one
// entry per fdId.
std::vector<metricAttributionDimension> metricAttributionMetricDimensions(const support::Json& rootDetail);
filter::FieldMap metricAttributionFieldInfoMap(const std::vector<metricAttributionDimension>& dims);

// How a request compares periods; an unset `setting` is left out of the body.
struct attributionTimeComparison {
  std::optional<support::Json> setting;
  bool comparison = false;
  // Read by the dimension body; the index body sends false instead.
  bool contribution = false;
};
support::Result<attributionTimeComparison> metricAttributionResolveTimeComparison(const attributionOptions& opts,
                                                                                  const support::Json& detail);
// A successful inference gives at least 1 day, with both texts set to "DAY".
struct attributionOffset {
  int64_t days = 0;
  std::string offsetType;
  std::string granularity;
};
support::Result<attributionOffset> metricAttributionInferOffset(std::string_view period, std::string_view lastPeriod);

// Fails when no dimension has the given name.
support::Result<metricAttributionDimension> metricAttributionResolveDimension(
    std::string_view dim, const std::vector<metricAttributionDimension>& dims);
// On success the list holds at least one dimension and no repeated FdID, given that `dims` has
// none.
support::Result<std::vector<metricAttributionDimension>> metricAttributionSelectScanDimensions(
    const attributionOptions& opts, const support::Json& detail, const std::vector<metricAttributionDimension>& dims);

support::Json buildMetricAttributionIndexBody(const support::Json& detail, const attributionTimeComparison& tc,
                                              const std::vector<support::Json>& filters);
// Both callers replace a non-positive `nodeNum` with a default before calling; the value is
// written into the body unchecked.
support::Json buildMetricAttributionDimBody(const metricAttributionDimension& dim, const attributionTimeComparison& tc,
                                            const std::vector<support::Json>& filters, int64_t nodeNum,
                                            std::string_view sort);

}  // namespace tessvar::cmdcore::metricattribution
