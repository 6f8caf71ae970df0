// The generic "tree" subcommand: the authorised directory tree of one
// resource type, printed as an indented tree.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "cmdcore/contract.h"
#include "cmdcore/provider.h"

namespace tessvar::cmdcore::tree {

// Builds "tree" for `resourceType` (as "MASTER_FLOW"); its short help names
// `label`. The handler obtains its runtime from `provider` and wraps it with
// `contract`, which must list GET "/api/directory/<type>/authorized-tree".
std::unique_ptr<cli::Command> newResourceTreeCmd(Provider provider, Contract contract, std::string resourceType,
                                                 const std::string& label);

}  // namespace tessvar::cmdcore::tree
