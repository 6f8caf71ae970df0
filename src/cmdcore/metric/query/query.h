// `metric query <metric_id>`: the command with its flags, the flag checks,
// the prepared query context, the dry-run dispatch and the card choice.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metric/query/filterplan.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The prepared query, built once per command and not changed afterwards.
struct metricQueryContext {
  std::shared_ptr<Runtime> rt;
  std::string metricID;                     // the argument, unchanged
  support::Json detail;                     // the detail reply's "response" object, else the reply
  std::vector<std::string> dims;            // normalised --dim specs
  std::vector<support::Json> resolvedDims;  // one dimension object per spec
  filter::FieldMap fieldInfo;               // the metric's fields and its own name
  metricFilterPlan filterPlan;
};

// The command; its flags are bound to `opts`.
std::unique_ptr<cli::Command> newMetricQueryCmd(Provider provider, std::shared_ptr<metricOptions> opts);

// Flag checks, the context, then the dry run or the query.
support::Error runMetricQuery(cli::Command& cmd, const std::string& metricID, const Provider& provider,
                              metricOptions& opts);
// Checks the flags in their fixed order; --value-format and --combine-type
// are normalised in place.
support::Error validateMetricQueryFlags(const cli::Command& cmd, metricOptions& opts);
support::Result<metricQueryContext> prepareMetricQueryContext(cli::Command& cmd, const std::string& metricID,
                                                              const Provider& provider, const metricOptions& opts);

// With --raw and an --output, an explicitly given --format must be json.
support::Error validateMetricRawFormat(const cli::Command& cmd, const Runtime& rt);

struct metricQueryCard {
  std::string id;
  std::string kind;  // "chart" or "value"
};
// "metricChartConfig"."metricChartCdId", else its "metricValueCdId".
support::Result<metricQueryCard> chooseMetricQueryCard(const support::Json& detail);

}  // namespace tessvar::cmdcore::metric
