// The metric attribution group.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::metricattribution {

// Builds the "metric_attribution" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewMetricAttributionCmd(Provider provider);

}  // namespace tessvar::cmdcore::metricattribution
