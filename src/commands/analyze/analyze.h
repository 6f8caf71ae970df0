// The `analyze` command group: local table normalize, align, calculate and
// topn over CSV and JSON files, printing analysis/v1 JSON documents.
#pragma once

#include <memory>

#include "cli/command.h"

namespace tessvar::commands::analyze {

// The group with its four subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> NewAnalyzeCmd();

}  // namespace tessvar::commands::analyze
