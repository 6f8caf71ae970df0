// The gateway group (invoke).
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::gateway {

// Builds the "gateway" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewGatewayCmd(Provider provider);

}  // namespace tessvar::cmdcore::gateway
