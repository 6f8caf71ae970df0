#pragma once

namespace tessvar::commands {

// Runs the command line and ends the process with exit code 1 when the
// command failed; returns normally on success.
void Execute(int argc, char** argv);

}  // namespace tessvar::commands
