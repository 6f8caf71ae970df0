/*
 * Takes the process from its arguments to its exit code. Execute has the command tree built,
 * points it at the standard streams and passes it to Run, which adjusts the program name, the
 * commands without a handler and some single-dash flags before it executes the root. Those steps
 * change the tree and the arguments in place, so they have to come before root.Execute. Afterwards
 * standard output is flushed before the usage record is made, because a failed flush can turn
 * success into an error, and both the record and the exit code are taken from that result.
 */
#include "commands/execute.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands/root.h"
#include "commands/usage.h"
#include "support/compiler.h"
#include "support/stdout.h"
#include "support/unicode.h"
#include "usagestats/usagestats.h"

namespace tessvar::commands {

using support::Error;

std::string progName(const char* argv0) {
  if (const char* env = std::getenv("TESSVAR_PROG_NAME"); env != nullptr && *env != '\0') return env;
  std::string path = argv0 ? argv0 : "";
  // The last element of the path; trailing separators do not count.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Without a usable argv0 the base is empty, and so it is for "/", which the loop above keeps;
  // both give the built-in name. "/opt/bin/tv/" loses its last slash and gives "tv".
  return base.empty() ? std::string(kProgramName) : base;
}

void replaceProgNameInTree(cli::Command& cmd, const std::string& name) {
  if (!cmd.longHelp.empty()) cmd.longHelp = support::ReplaceAll(cmd.longHelp, kProgramName, name);
  if (!cmd.example.empty()) cmd.example = support::ReplaceAll(cmd.example, kProgramName, name);
  for (const auto& child : cmd.Commands()) replaceProgNameInTree(*child, name);
}

void rejectUnknownSubcommands(cli::Command& cmd) {
  for (const auto& child : cmd.Commands()) rejectUnknownSubcommands(*child);
  // A handler that is already set is kept, so a parent command with behaviour of its own still
  // receives its arguments.
  if (!cmd.HasSubCommands() || cmd.run) return;
  cmd.run = [](cli::Command& self, const std::vector<std::string>& args) -> Error {
    if (args.empty()) {
      self.Help();
      return {};
    }
    return support::NewError(cli::UnknownCommandMessage(self, args[0], cli::PrefixSuggestions(self, args[0])));
  };
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::vector<std::string> normalizeExecuteSQLSingleDashFlags(const std::vector<std::string>& args) {
  // The order matters, but other arguments may stand between the two words: "ds -x execute-sql"
  // turns the rewrite on, "execute-sql ds" does not.
  bool sawDs = false;
  bool rewrite = false;
  for (const std::string& a : args) {
    if (a == "ds") sawDs = true;
    else if (sawDs && a == "execute-sql") {
      rewrite = true;
      break;
    }
  }
  if (!rewrite) return args;
  std::vector<std::string> out = args;
  for (std::string& a : out) {
    for (std::string_view flag : {"sql", "inputs"}) {
      std::string single = "-" + std::string(flag);
      // Comparing with the "=" included keeps longer names apart: "-sql=a" becomes "--sql=a",
      // while "-sqlfile" and "--sql" stay as they are.
      if (a == single || support::HasPrefix(a, single + "=")) {
        a = "-" + a;
        break;
      }
    }
  }
  return out;
}
TESSVAR_GCC12_STRING_BOUNDS_END

cli::ExecuteResult Run(cli::Command& root, const std::vector<std::string>& argv) {
  std::string name = progName(argv.empty() ? nullptr : argv[0].c_str());
  if (name != kProgramName) {
    root.use = name;
    replaceProgNameInTree(root, name);
  }
  rejectUnknownSubcommands(root);
  // An empty argv has no program name to step over, and begin() + 1 would then lie past the end.
  std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
  root.SetArgs(normalizeExecuteSQLSingleDashFlags(args));
  return root.Execute();
}

void Execute(int argc, char** argv) {
  auto usage = std::make_shared<UsageStats>();
  std::unique_ptr<cli::Command> root = BuildRootCommand(usage);
  root->SetOut(&std::cout);
  root->SetErr(&std::cerr);
  std::vector<std::string> args(argv, argv + argc);
  cli::ExecuteResult result = Run(*root, args);
  // What the command printed must have reached standard output: a full disk
  // or a reader that has gone fails the run, also when the command itself
  // did not look.
  if (Error err = support::FlushStdout(std::cout); err && !result.err) {
    // Reached only when the command itself succeeded, so a flush failure never replaces the
    // command's own error.
    std::cerr << "Error: " << err.Message() << "\n";
    result.err = err;
  }
  usage->Record(result.command, result.err);
  std::cerr.flush();
  const int code = result.err ? 1 : 0;
  if (usagestats::SendInFlight()) {
    // A usage send that outlived its wait still uses the HTTP stack and
    // process-wide state; end without running destructors under it.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  // std::exit does not unwind the stack, so the tree and the usage object are destroyed at scope
  // end only on success.
  if (result.err) std::exit(1);
}

}  // namespace tessvar::commands
