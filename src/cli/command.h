// The command tree: nested commands with aliases, persistent and local flags,
// argument-count rules, generated help and usage text, suggestions for
// mistyped commands, hidden commands and a persistent pre-run hook.
//
// Executing the root finds the command named by the leading words of the
// arguments (flags may come anywhere), parses the flags that command knows
// (its own, its persistent ones and those its ancestors made persistent),
// checks the arguments, runs the nearest persistent pre-run hook, checks
// required flags and runs the handler. A failure is printed as "Error: " and
// the message on the error writer; failures found before the pre-run hook
// also print the command's usage on the output writer unless usage is
// silenced.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "support/error.h"

namespace tessvar::cli {

class Command;

using RunFunc = std::function<support::Error(Command&, const std::vector<std::string>&)>;

// An argument-count rule. A default-constructed rule is the framework's
// fallback: the root rejects an unknown first word, any other command takes
// any arguments.
struct ArgsRule {
  std::function<support::Error(const Command&, const std::vector<std::string>&)> check;
  explicit operator bool() const { return static_cast<bool>(check); }
};

// "unknown command %q for %q" on any argument.
ArgsRule NoArgs();
ArgsRule ArbitraryArgs();
// "accepts %d arg(s), received %d"
ArgsRule ExactArgs(int n);
// "accepts at most %d arg(s), received %d"
ArgsRule MaximumNArgs(int n);
// "requires at least %d arg(s), only received %d"
ArgsRule MinimumNArgs(int n);
// "accepts between %d and %d arg(s), received %d"
ArgsRule RangeArgs(int min, int max);

// What Execute ran: the command that was chosen (the root when none was
// found) and its error.
struct ExecuteResult {
  Command* command = nullptr;
  support::Error err;
};

class Command {
 public:
  Command() = default;
  explicit Command(std::string use, std::string shortHelp = {})
      : use(std::move(use)), shortHelp(std::move(shortHelp)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The use line; its first word is the command's name.
  std::string use;
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  bool hidden = false;
  // Replaces the generated help of this command and of its descendants that
  // have none of their own (for --help, the help command and a bare group).
  std::function<void(const Command&)> helpFunc;
  ArgsRule args;
  // The handler; a command without one prints its help.
  RunFunc run;
  // Runs before the handler of this command and of every descendant that has
  // no hook of its own.
  RunFunc persistentPreRun;

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistentFlags_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistentFlags_; }
  // A flag this command accepts: local, own persistent, then inherited.
  Flag* LookupFlag(std::string_view name) const;
  // Whether the named flag (of any of the above) was given on the command line.
  bool Changed(std::string_view name) const;
  // Refuses, before the handler runs, a command line that sets more than one
  // of these flags.
  void MarkFlagsMutuallyExclusive(std::vector<std::string> names) { exclusiveGroups_.push_back(std::move(names)); }

  Command* AddCommand(std::unique_ptr<Command> child);
  // Children in insertion order (help lists them sorted by name).
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  bool HasSubCommands() const { return !children_.empty(); }
  Command* Parent() const { return parent_; }
  Command* Root();
  const Command* Root() const;
  bool Runnable() const { return static_cast<bool>(run); }

  std::string Name() const;
  // The program name followed by the names down to this command ("tessvar card get").
  std::string CommandPath() const;
  // The command path's parent part plus this command's use line, with
  // " [flags]" when the command has flags.
  std::string UseLine() const;
  // True when `name` is the name or one of the aliases.
  bool HasNameOrAlias(std::string_view name) const;

  // Writers, inherited from the parent; standard output/error at the root.
  std::ostream& Out() const;
  std::ostream& Err() const;
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }

  void SetSilenceUsage(bool s) { silenceUsage_ = s; }
  bool SilenceUsage() const { return silenceUsage_; }

  // Arguments for Execute (without the program name).
  void SetArgs(std::vector<std::string> args) { argsToRun_ = std::move(args); }

  std::string UsageString() const;
  std::string HelpString() const;
  // Prints the help text on the output writer.
  void Help() const;

  // Runs the tree from this (root) command with the arguments of SetArgs and
  // prints a failure as described above.
  ExecuteResult Execute();

  // Subcommands that may be listed and suggested: not hidden and not the
  // built-in help command.
  bool IsAvailable() const;
  bool IsHelpCommand() const { return isHelpCommand_; }

 private:
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
  };
  support::Result<Found> find(const std::vector<std::string>& args);
  support::Error parseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional, bool& help);
  support::Error executeFound(const std::vector<std::string>& args, bool& beforeHook);
  std::vector<Flag*> mergedFlags() const;
  std::vector<const Flag*> localFlagsForHelp() const;
  std::vector<const Flag*> inheritedFlagsForHelp() const;
  void ensureHelpCommand();

  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool silenceUsage_ = false;
  bool isHelpCommand_ = false;
  // The implicit -h/--help flag, made on first use so that it names the
  // command as it is called then.
  mutable bool helpFlag_ = false;
  mutable FlagSet helpSet_;
  std::vector<std::string> argsToRun_;
  std::vector<std::vector<std::string>> exclusiveGroups_;
};

// A command group record: use line, short and long help, no handler (help
// is what a group shows when called bare).
std::unique_ptr<Command> NewGroupCommand(std::string use, std::string shortHelp, std::string longHelp);

// "unknown command %q for %q" + "\n\nDid you mean this?\n\t" + names joined
// by "\n\t" (when there are any) + "\nRun '%s --help' for usage.", with the
// command's full path.
std::string UnknownCommandMessage(const Command& cmd, std::string_view word,
                                  const std::vector<std::string>& suggestions);

// Visible subcommands whose lower-cased name begins with the lower-cased word.
std::vector<std::string> PrefixSuggestions(const Command& cmd, std::string_view word);
// Visible subcommands whose name begins with the word or is within two edits
// of it (case ignored): the framework's suggestions for an unknown first word.
std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view word);

// Levenshtein distance over characters, case ignored.
int EditDistance(std::string_view a, std::string_view b);

// Display width of a text: East Asian wide and full-width characters count two.
int DisplayWidth(std::string_view s);

}  // namespace tessvar::cli
