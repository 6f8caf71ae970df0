// metric_attribution get: the digest of one metric tree's saved
// configuration, as JSON with Chinese keys or as a Markdown-like text.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

std::unique_ptr<cli::Command> newMetricAttributionGetCmd(Provider provider);

// The six-member digest of a tree detail ("response" already taken).
support::Json buildMetricAttributionDetailJSON(const support::Json& detail);
support::Json buildMetricAttributionTimeComparison(const support::Json& config);
support::Json buildMetricAttributionDimensionDecomposition(const support::Json& config);
std::string metricAttributionOffsetText(const support::Json& advValue);
support::Json metricAttributionDrillDownLevels(const support::Json& value);
support::Json metricAttributionMetricRelationTree(const support::Json& value);

// The text form; reads only the digest.
std::string renderMetricAttributionDetailText(const support::Json& digest);
// A text list joined with "、", true "是", false "否", a text as it is,
// anything else empty.
std::string metricAttributionDisplayValue(const support::Json& value);

}  // namespace tessvar::cmdcore::metricattribution
