// What `metric search` prints of a search result: the table of found
// metrics and the "metric.search" records with their match record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cmdcore/metric/search/stage.h"
#include "cmdcore/metric/shared/envelope.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The table "指标搜索结果" of a search result ("contents", "count", "offset",
// "limit"); `projectFilter` is the --dir-id value, shown as "主题".
render::TabularData buildMetricSearchTabular(const support::Json& result, const std::string& keyword,
                                             const std::vector<std::string>& fuzzyKeywords,
                                             const std::string& projectFilter);
// Whether any item object carries match information.
bool metricSearchHasMatchInfo(const support::Json& items);

// The match record of a search item; none when it has no field, no keyword
// and no priority.
std::optional<metricContractMatch> metricContractMatchValue(const support::Json& item,
                                                            const std::vector<std::string>& fuzzyKeywords);
// One record per object of "contents", from the detail-stage result of the
// same id (`details` may be null: the stage did not run) or the item itself.
support::Result<std::vector<metricContractMetric>> metricSearchContractItems(
    const support::Json& result, const std::vector<metricSearchDetailResult>* details,
    const std::vector<std::string>& fuzzyKeywords);

}  // namespace tessvar::cmdcore::metric
