// The metric group.
#pragma once

#include <istream>
#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::metric {

// Builds the "metric" command group. Its handlers obtain their runtime from
// `provider` when they run; `batch-query --input -` reads `in`.
std::unique_ptr<cli::Command> NewMetricCmd(Provider provider, std::istream& in);

}  // namespace tessvar::cmdcore::metric
