// The metric group.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::metric {

// Builds the "metric" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewMetricCmd(Provider provider);

}  // namespace tessvar::cmdcore::metric
