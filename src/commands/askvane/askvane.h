// The `askvane` command group: the platform's chat service on the command
// line. `list-theme` lists the themes, `query` asks a question and waits
// for the answer, `insight` starts an analysis and polls until it is ready;
// each prints the answer as Markdown.
#pragma once

#include <memory>

#include "askvane/client.h"
#include "cli/command.h"
#include "commands/common/context.h"
#include "support/error.h"

namespace tessvar::commands::askvane {

// The group with its three subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> NewAskvaneCmd(Context ctx);

// The chat client of the selected profile (or of the external OIDC
// environment), ready to call; sends nothing.
support::Result<::tessvar::askvane::Client> newAskvaneClient(const Context& ctx);

}  // namespace tessvar::commands::askvane
