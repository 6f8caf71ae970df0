// Runs `analyze <args>` through the command group alone: the same handlers,
// loaders and writers as the program, without the rest of the command tree.
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/analyze/analyze.h"

int main(int argc, char** argv) {
  tessvar::cli::Command root("tessvar", "analyze benchmark");
  std::string format;
  root.PersistentFlags().String(&format, "format", "f", "auto", "output format");
  root.SetSilenceUsage(true);
  root.AddCommand(tessvar::commands::analyze::NewAnalyzeCmd());
  std::vector<std::string> args{"analyze"};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  root.SetArgs(args);
  return root.Execute().err ? 1 : 0;
}
