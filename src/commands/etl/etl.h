// The `etl` command group: the ETL directory tree, the ETL search and the
// ETL flow digest with each node's equivalent SQL and the schedule status.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/json.h"

namespace tessvar::commands::etl {

// The group with `tree`, `search`, `get` and `preview`, ready to be attached
// to the root.
std::unique_ptr<cli::Command> NewETLCmd(const Context& ctx);

// The digest of one ETL flow's detail object, with its lineage when there is
// one (nullptr otherwise). A detail without nodes, or one whose digest cannot
// be written, comes back as the detail in indented JSON. Never fails.
std::string renderETLDetail(const support::Json& detail, const support::Json* lineage);

}  // namespace tessvar::commands::etl
