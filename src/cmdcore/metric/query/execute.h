// The two roads of a metric query from the prepared context to the reply:
// the card road (the metric's saved chart card opened in an edit session,
// its working copy set to the query's dimensions and sorting, then its
// data) and the generic road (one request to the metric data API with an
// advanced calculation).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metric/query/query.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The conditions of a plan with exactly one group; otherwise none.
std::vector<filter::FilterCondition> metricQueryConditions(const metricFilterPlan& plan);

// The generic road: body, request, table, output.
support::Error runMetricGenericQuery(cli::Command& cmd, const metricQueryContext& ctx, const metricOptions& opts);
// The card road: prepare, session, edit, data, table, output.
support::Error runMetricCardQuery(cli::Command& cmd, const metricQueryContext& ctx, const metricOptions& opts);

// {"projectId", "metricItems": [{"name", "alias", "advCalc"}], "limit",
// "dimensions"?, "filters"?, "sorting"?}. The metric id is not sent: the
// metric is named by project and name.
support::Result<support::Json> buildMetricQueryDataV2Body(std::string_view metricID, const support::Json& detail,
                                                          const std::vector<std::string>& dims,
                                                          const std::vector<filter::FilterCondition>& conditions,
                                                          const filter::FieldMap& fieldInfo,
                                                          const std::optional<support::Json>& advCalc,
                                                          const metricOptions& opts);

// Everything the card road needs before its first request.
struct preparedMetricCardQuery {
  support::Json detail;
  std::string cardID;
  std::string cardKind;  // "chart" or "value"
  std::vector<std::string> dimensionNames;
  std::vector<support::Json> resolvedDimensions;
  std::vector<support::Json> sorting;  // card rule, possibly empty
  support::Json body;                  // {"limit"? (above 0), "filters"?, "combineType"? (with filters)}
};

// Card, dimensions, card-rule sorting and data body; sends nothing.
// `combineType` is the normalised "AND" or "OR".
support::Result<preparedMetricCardQuery> prepareMetricCardQuery(
    const support::Json& detail, const std::vector<std::string>& dims, std::string_view sortAsc,
    std::string_view sortDesc, int64_t limit, const std::vector<filter::FilterCondition>& conditions,
    const filter::FieldMap& fieldInfo, std::string_view combineType);

struct metricCardQueryExecution {
  std::string sessionID;
  std::string dataText;  // the data reply, unchanged
};

// Opens the card's edit session: the reply text of the session request.
using metricCardSessionOpener = std::function<support::Result<std::string>(const Runtime& rt, std::string_view cardID)>;

// Session (with `openSession`, else GET "/api/card/{cdId}/edit/session"),
// the edit write when there are dimensions or a sort, then the data request
// of that session.
support::Result<metricCardQueryExecution> executeMetricCardQuery(const Runtime& rt,
                                                                 const preparedMetricCardQuery& query,
                                                                 const metricCardSessionOpener& openSession = {});

// Reads the card's edit configuration, checks a bare sort target against
// its saved columns, sets "row" to the dimensions and "sorting" to the sort
// (an empty list with dimensions only), and posts the configuration,
// otherwise as it was read, to the session's modify endpoint.
support::Error applyMetricQueryEditMeta(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                                        const support::Json& detail, const std::vector<std::string>& dims,
                                        const std::vector<support::Json>& sorting);

}  // namespace tessvar::cmdcore::metric
