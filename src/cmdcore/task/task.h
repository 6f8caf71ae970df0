// The task group (running, history, get, detail).
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::task {

// Builds the "task" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewTaskCmd(Provider provider);

}  // namespace tessvar::cmdcore::task
