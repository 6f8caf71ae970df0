// The hidden workflow group.
#pragma once

#include <memory>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::workflow {

// Builds the "workflow" command group. Its handlers obtain their runtime from
// `provider` when they run.
std::unique_ptr<cli::Command> NewWorkflowCmd(Provider provider);

// The endpoints the workflow commands may call.
const Contract& WorkflowContract();

}  // namespace tessvar::cmdcore::workflow
