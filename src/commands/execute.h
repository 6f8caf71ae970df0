// The program's start-up and exit path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/error.h"

namespace tessvar::commands {

// Runs the command line and ends the process with exit code 1 when the
// command failed, or when what it printed could not all be written to
// standard output (reported as support::ErrStdoutWrite); returns normally
// on success.
void Execute(int argc, char** argv);

// The program name: TESSVAR_PROG_NAME when it is not empty, else the last
// path element of `argv0`, taken as it is (a trailing .exe stays).
std::string progName(const char* argv0);

// Replaces every "tessvar" in the long help and examples of `cmd` and all
// its descendants by `name`. Use lines and short help texts stay.
void replaceProgNameInTree(cli::Command& cmd, const std::string& name);

// Gives every command that has subcommands but no handler one that prints
// help when called bare and otherwise fails with "unknown command ..." and
// prefix suggestions. Children are handled before their parent.
void rejectUnknownSubcommands(cli::Command& cmd);

// When "execute-sql" follows a "ds", rewrites "-sql", "-sql=...", "-inputs"
// and "-inputs=..." to their double-dash forms throughout; else returns the
// arguments unchanged.
std::vector<std::string> normalizeExecuteSQLSingleDashFlags(const std::vector<std::string>& args);

// Prepares the tree built by BuildRootCommand for the given process
// arguments and runs it; what Execute does short of exiting.
cli::ExecuteResult Run(cli::Command& root, const std::vector<std::string>& argv);

}  // namespace tessvar::commands
