// The filter plan of a metric query and its dry-run plan: `--filter`,
// `--filter-json` or `--filter-file` turned into one filter tree (the root)
// and its OR of AND condition groups, public-dimension names rewritten to
// the metric's own field names, and every field refused that the server
// would silently ignore, before any data request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

struct metricFilterPlan {
  filter::StructuredNode Root;
  // Joined by OR; the conditions of one group by AND. No filter, no group.
  std::vector<std::vector<filter::FilterCondition>> Groups;
};

// From the file (when its path is not blank), else the structured texts,
// else the `--filter` texts with the combine type; `fields` is the filter
// field-information map.
support::Result<metricFilterPlan> buildMetricFilterPlan(const std::vector<std::string>& filterTexts,
                                                        const std::vector<std::string>& structuredTexts,
                                                        const std::string& filterFile, const support::Json& detail,
                                                        std::string_view combineType, const filter::FieldMap& fields);

// The field name to filter on: the name itself when a field (or the metric)
// has it as its "name", else the one physical dimension of a public
// dimension of that name, else the name unchanged.
std::string metricQueryCanonicalFilterFieldName(const support::Json& detail, std::string_view name);
void normalizeMetricFilterPlanPublicDimensions(metricFilterPlan& plan, const support::Json& detail);
// Every leaf must be a key of `fields`; `structured` picks the code.
support::Error validateMetricFilterPlanFields(const metricFilterPlan& plan, const support::Json& detail,
                                              const filter::FieldMap& fields, bool structured);

// {"name", "alias", "fdId", "fdType", "dsId", "parentFdName", "granularity"}
// of each dimension object, empty members left out but "name".
support::LiteralValue metricQueryResolvedDimensionContracts(const std::vector<support::Json>& resolvedDims);

// The "metric.query.plan" envelope on the runtime's output. `genericPath`
// says whether the query would go through the generic data API.
support::Error writeMetricQueryDryRun(const Runtime& rt, std::string_view metricID, const support::Json& detail,
                                      const std::vector<std::string>& dims, const metricFilterPlan& plan,
                                      const std::vector<support::Json>& resolvedDims, bool genericPath);

}  // namespace tessvar::cmdcore::metric
