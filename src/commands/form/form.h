// The `form` command group: the data-entry forms of the form service.
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/common/context.h"

namespace tessvar::commands::form {

// The group with `list`, `schema`, `query`, `add`, `update` and `delete`,
// ready to be attached to the root.
std::unique_ptr<cli::Command> NewFormCmd(Context ctx);

}  // namespace tessvar::commands::form
