// The card group (get, preview).
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::card {

// Builds the "card" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewCardCmd(Provider provider);

}  // namespace tessvar::cmdcore::card
