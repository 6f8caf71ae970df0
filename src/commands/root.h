// The root command, its global flags and the command tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "commands/common/context.h"
#include "requestmeta/requestmeta.h"

namespace tessvar::commands {

inline constexpr std::string_view kProgramName = "tessvar";

// The program's version: printed by `version`, sent as the client version.
inline constexpr std::string_view version = "1.0.61";

// The values of the global flags, process-wide, filled when the command line
// is parsed.
GlobalOptions& Globals();

// The root command record with its global flags and pre-run hook, no
// subcommands.
std::unique_ptr<cli::Command> NewRootCmd();

// The root's long help; the example comments are aligned by display width.
std::string RootLongHelp();

// The `version` command.
std::unique_ptr<cli::Command> NewVersionCmd();

// The whole command tree, every group attached in its documented order.
std::unique_ptr<cli::Command> BuildRootCommand();

// The request metadata of a running command: client "tessvar", `version`
// and the command's dotted path; for `fetch` with the environment overrides.
requestmeta::Metadata requestMetadataForCommand(const cli::Command& cmd);

// The root's persistent pre-run hook: silences usage from here on, records
// the request metadata and rejects an unknown --format.
support::Error rootPersistentPreRun(cli::Command& cmd, const std::vector<std::string>& args);

// The runtime provider handed to every command-core group.
support::Result<std::shared_ptr<cmdcore::Runtime>> cmdCoreProvider(cli::Command& cmd);

}  // namespace tessvar::commands
