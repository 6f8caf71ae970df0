// Advanced calculations of `metric query` on the generic data path: the
// checks of the calculation flags, the "advCalc" object, the date-range
// filter of --recent-base and the name of the result column. Each operation
// reads the query's options record; texts are trimmed before every test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/metric/shared/group.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// True when any calculation flag sends the query to the generic data API
// (--recent-base alone does not).
bool metricQueryUsesGenericAPI(const metricOptions& opts);

// The flag combinations; nothing is checked with --adv-calc-json.
support::Error validateMetricQueryGenericParameters(const metricOptions& opts);

// The calculation object, or none when no calculation flag applies.
support::Result<std::optional<support::Json>> buildMetricQueryAdvCalc(const metricOptions& opts,
                                                                      const support::Json& detail,
                                                                      const std::vector<std::string>& dims);
support::Result<support::Json> buildMetricQueryCompareAdvCalc(const metricOptions& opts, const support::Json& detail);
support::Result<support::Json> buildMetricQueryXTDAdvCalc(const metricOptions& opts);
support::Result<support::Json> buildMetricQueryLastAdvCalc(const support::Json& detail);
support::Result<support::Json> buildMetricQueryRecentAdvCalc(const metricOptions& opts, const support::Json& detail,
                                                             const std::vector<std::string>& dims);
support::Result<support::Json> buildMetricQueryPercentageAdvCalc(const metricOptions& opts,
                                                                 const support::Json& detail);
support::Result<support::Json> buildMetricQueryRankAdvCalc(const metricOptions& opts, const support::Json& detail);

// The "fdId" of the detail's "timeDim".
support::Result<std::string> metricQueryTimeDimFDID(const support::Json& detail);

struct metricQueryRecent {
  int64_t count = 0;
  std::string granularity;  // YEAR, QUARTER, MONTH, WEEK or DAY
  char unit = 0;            // y, q, m, w or d
};
// --recent as N and a unit letter ("7d", "+2q").
support::Result<metricQueryRecent> metricQueryRecentSpec(const metricOptions& opts);

// The finest granularity among the queried dimensions on the time field, or "".
std::string metricQueryRecentActualFinestGranularity(const support::Json& detail, const std::vector<std::string>& dims);

// The BT filter over the window of --recent periods ending with the period
// of --recent-base (UTC calendar dates); none without --recent-base.
support::Result<std::optional<support::Json>> metricQueryRecentBaseFilter(const metricOptions& opts,
                                                                          const support::Json& detail);

// The metric's name followed by the suffix of the active calculation.
std::string metricQueryAdvancedAlias(const metricOptions& opts, const support::Json& detail);

}  // namespace tessvar::cmdcore::metric
