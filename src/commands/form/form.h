// The `form` command group: the data-entry forms of the form service. Rows
// are read through the form filter grammar (filter.h, parsed in time linear
// in the text) against the form's schema; a sub-row is inserted through its
// parent row, under that row's lock, and checked after the write.
#pragma once

#include <memory>

#include "cli/command.h"
#include "commands/common/context.h"

namespace tessvar::commands::form {

// The group with `list`, `schema`, `query`, `add`, `update` and `delete`,
// ready to be attached to the root.
std::unique_ptr<cli::Command> NewFormCmd(Context ctx);

}  // namespace tessvar::commands::form
