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

class UsageStats;

// The root command record with its global flags bound to `globals` and its
// pre-run hook, no subcommands. The command keeps `globals` alive.
std::unique_ptr<cli::Command> NewRootCmd(std::shared_ptr<GlobalOptions> globals);

// The root's long help; the example comments are aligned by display width.
std::string RootLongHelp();

// The `version` command.
std::unique_ptr<cli::Command> NewVersionCmd();

// The whole command tree, every group attached in its documented order. The
// tree owns its global flags; each group is handed them (through the
// runtime provider or a Context). `usage`, when given, is the run's usage
// observer: it learns the tree's global flags, and the login and profile
// commands report their overrides to it.
std::unique_ptr<cli::Command> BuildRootCommand(const std::shared_ptr<UsageStats>& usage = nullptr);

// The request metadata of a running command: client "tessvar", `version`
// and the command's dotted path; for `fetch` with the environment overrides.
requestmeta::Metadata requestMetadataForCommand(const cli::Command& cmd);

// The root's persistent pre-run hook, after the root has started the run's
// session with its request metadata (requestMetadataForCommand): silences
// usage from here on, reads --format into `globals` and rejects an unknown
// one.
support::Error rootPersistentPreRun(cli::Command& cmd, GlobalOptions& globals);

// The runtime provider handed to every command-core group: each call builds
// the runtime of the selected profile from `globals` as the command line set
// them, over the run's one configuration and client (`globals->session`).
cmdcore::Provider cmdCoreProvider(std::shared_ptr<const GlobalOptions> globals);

}  // namespace tessvar::commands
