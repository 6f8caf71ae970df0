/*
 * Runs a tree of commands: it picks the command that the argument words name, parses its flags,
 * checks the arguments and calls its handler. Execute drives this in a fixed order, first find,
 * which removes the command words but leaves flags in place, then executeFound on the chosen
 * command with what remains. Both steps read flags through mergedFlags, so they agree on which
 * flags a command knows and which take a value. Parent pointers carry inherited flags, writers and
 * pre-run hooks downwards, and the suggestion helpers at the end serve the message for an unknown
 * word.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cli {

using support::Error;
using support::NewError;
using support::Quote;

namespace {

ArgsRule makeRule(std::function<Error(const Command&, const std::vector<std::string>&)> f) {
  ArgsRule r;
  r.check = std::move(f);
  return r;
}

std::string n(size_t v) { return std::to_string(v); }

bool isBoolFlag(const Flag* f) { return f != nullptr && !f->TakesValue(); }

}  // namespace

ArgsRule NoArgs() {
  return makeRule([](const Command& c, const std::vector<std::string>& a) -> Error {
    // Reports just the first argument, even when several were given.
    if (!a.empty()) return NewError("unknown command " + Quote(a[0]) + " for " + Quote(c.CommandPath()));
    return {};
  });
}

ArgsRule ArbitraryArgs() {
  return makeRule([](const Command&, const std::vector<std::string>&) -> Error { return {}; });
}

ArgsRule ExactArgs(int want) {
  return makeRule([want](const Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) != want) return NewError("accepts " + n(want) + " arg(s), received " + n(a.size()));
    return {};
  });
}

ArgsRule MaximumNArgs(int max) {
  return makeRule([max](const Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) > max)
      return NewError("accepts at most " + n(max) + " arg(s), received " + n(a.size()));
    return {};
  });
}

ArgsRule MinimumNArgs(int min) {
  return makeRule([min](const Command&, const std::vector<std::string>& a) -> Error {
    if (static_cast<int>(a.size()) < min)
      return NewError("requires at least " + n(min) + " arg(s), only received " + n(a.size()));
    return {};
  });
}

ArgsRule RangeArgs(int min, int max) {
  return makeRule([min, max](const Command&, const std::vector<std::string>& a) -> Error {
    int got = static_cast<int>(a.size());
    if (got < min || got > max)
      return NewError("accepts between " + n(min) + " and " + n(max) + " arg(s), received " + n(a.size()));
    return {};
  });
}

// ---- tree ----

std::unique_ptr<Command> NewGroupCommand(std::string use, std::string shortHelp, std::string longHelp) {
  auto cmd = std::make_unique<Command>(std::move(use), std::move(shortHelp));
  cmd->longHelp = std::move(longHelp);
  return cmd;
}

// The parent owns the child. The returned pointer stays valid when more children are added,
// because the vector moves the owning pointers and not the commands.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

const Command* Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

std::string Command::Name() const {
  // Without a space, find gives npos and substr returns the whole use line.
  size_t end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::CommandPath() const {
  if (parent_) return parent_->CommandPath() + " " + Name();
  return Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";  // -h/--help at least
  return line;
}

bool Command::HasNameOrAlias(std::string_view name) const {
  if (Name() == name) return true;
  return std::find(aliases.begin(), aliases.end(), name) != aliases.end();
}

bool Command::IsAvailable() const { return !hidden && !isHelpCommand_; }

std::ostream& Command::Out() const {
  // The nearest writer set on the way up wins, so setting one on the root redirects the commands
  // below it that have none of their own.
  for (const Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return std::cerr;
}

// ---- flags ----

std::vector<Flag*> Command::mergedFlags() const {
  // The first flag seen under a name wins, so a command's own flag hides an ancestor's persistent
  // flag of that name. The order also settles shorthand clashes, since byShort takes the first
  // match.
  std::vector<Flag*> out;
  std::set<std::string> seen;
  auto addSet = [&](const FlagSet& fs) {
    for (const auto& f : fs.All())
      if (seen.insert(f->Name()).second) out.push_back(f.get());
  };
  addSet(flags_);
  addSet(persistentFlags_);
  for (const Command* p = parent_; p; p = p->parent_) addSet(p->persistentFlags_);
  // The implicit flag is left out when a flag named "help" is already there. It goes last, so a
  // flag that uses the shorthand "h" for itself is found before it.
  if (!seen.count("help")) {
    if (helpSet_.Empty()) helpSet_.Bool(&helpFlag_, "help", "h", false, "help for " + Name());
    out.push_back(helpSet_.All().front().get());
  }
  return out;
}

Flag* Command::LookupFlag(std::string_view name) const {
  for (Flag* f : mergedFlags())
    if (f->Name() == name) return f;
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  // An unknown name reads as not given, so a misspelled name here or in an exclusive group goes
  // unnoticed.
  return f != nullptr && f->Changed();
}

namespace {

Flag* byName(const std::vector<Flag*>& fs, std::string_view name) {
  for (Flag* f : fs)
    if (f->Name() == name) return f;
  return nullptr;
}

Flag* byShort(const std::vector<Flag*>& fs, std::string_view sh) {
  // Flags without a shorthand hold an empty one and are passed over.
  for (Flag* f : fs)
    if (!f->Shorthand().empty() && f->Shorthand() == sh) return f;
  return nullptr;
}

std::string flagDisplay(const Flag& f) {
  if (!f.Shorthand().empty()) return "-" + f.Shorthand() + ", --" + f.Name();
  return "--" + f.Name();
}

// Adds the flag's display form to the parse failure, for example: invalid argument "x" for "-n,
// --limit" flag: parsing "x": invalid syntax.
Error setFlag(Flag& f, std::string_view value) {
  Error e = f.Set(value);
  if (e)
    return NewError("invalid argument " + Quote(value) + " for " + Quote(flagDisplay(f)) + " flag: " + e.Message());
  return {};
}

// Index of the first argument that may name a subcommand, skipping flags and
// the values of flags that take one; -1 when there is none.
int firstWord(const std::vector<Flag*>& flags, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") return -1;
    if (s.size() > 2 && s.compare(0, 2, "--") == 0) {
      // An unknown flag counts as taking a value, so the argument after it is skipped too. With a
      // value flag --out, the arguments "--out x card" give index 2, while "--out=x card" gives 1.
      if (s.find('=') == std::string::npos && !isBoolFlag(byName(flags, s.substr(2)))) ++i;
      continue;
    }
    if (!s.empty() && s[0] == '-') {
      // Just the two-character form skips the next argument; in a longer one such as -fjson the
      // value may be attached. A lone "-" falls through to the continue and is not taken for a
      // command word.
      if (s.size() == 2 && !isBoolFlag(byShort(flags, s.substr(1)))) ++i;
      continue;
    }
    if (!s.empty()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Sets flags as it meets them, so a failure further on leaves the earlier ones set. Flags and
// positional arguments may be mixed until "--".
Error Command::parseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional, bool& help) {
  std::vector<Flag*> flags = mergedFlags();
  // The flag object outlives one parse, so a help request from an earlier run has to be cleared.
  helpFlag_ = false;
  size_t i = 0;
  while (i < args.size()) {
    // From here on i points at the argument after s, which is where a flag without an attached
    // value reads it.
    const std::string& s = args[i++];
    // An empty argument and a lone "-" are positional.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {  // "--" ends the flags
        positional.insert(positional.end(), args.begin() + static_cast<long>(i), args.end());
        break;
      }
      std::string_view body(s);
      body.remove_prefix(2);
      // Refuses "---x" and "--=x"; body has at least one character here, because a bare "--" was
      // handled above.
      if (body[0] == '-' || body[0] == '=') return NewError("bad flag syntax: " + s);
      size_t eq = body.find('=');
      std::string name(body.substr(0, eq));
      Flag* f = byName(flags, name);
      if (!f) return NewError("unknown flag: --" + name);
      std::string value;
      // "--name=" sets an empty value. A flag that takes no value leaves the next argument
      // positional, so "--all false" sets all to true. A flag that needs one takes the next
      // argument even if it begins with a dash.
      if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
      else if (!f->TakesValue()) value = "true";
      else if (i < args.size()) value = args[i++];
      else return NewError("flag needs an argument: " + s);
      if (Error e = setFlag(*f, value)) return e;
      continue;
    }
    // One or more shorthands: -v, -vb, -fjson, -f json, -f=json.
    std::string_view shorts(s);
    shorts.remove_prefix(1);
    // Each pass uses up one letter. With v taking no value and f taking one, -vfjson sets v to
    // "true", leaves "fjson", and then sets f to "json".
    while (!shorts.empty()) {
      std::string c(1, shorts[0]);
      Flag* f = byShort(flags, c);
      if (!f) return NewError("unknown shorthand flag: '" + c + "' in -" + std::string(shorts));
      std::string value;
      std::string_view rest = shorts.substr(1);
      // The "=" needs something after it to count as a separator: in "-f=" a value flag gets "="
      // itself as its value.
      if (rest.size() > 1 && rest[0] == '=') {
        value = std::string(rest.substr(1));
        rest = {};
      } else if (!f->TakesValue()) {
        value = "true";
      } else if (!rest.empty()) {
        value = std::string(rest);
        rest = {};
      } else if (i < args.size()) {
        value = args[i++];
      } else {
        return NewError("flag needs an argument: '" + c + "' in -" + std::string(shorts));
      }
      if (Error e = setFlag(*f, value)) return e;
      shorts = rest;
    }
  }
  // Read from the variable, so "--help=false" does not ask for help.
  help = helpFlag_;
  return {};
}

// ---- finding and running ----

support::Result<Command::Found> Command::find(const std::vector<std::string>& args) {
  Command* cur = this;
  std::vector<std::string> rest = args;
  while (true) {
    // Looked up again at each level, because a child knows other flags than its parent. A flag
    // that the current level does not know is taken to need a value, so it matters whether it
    // stands before or after the command word.
    int idx = firstWord(cur->mergedFlags(), rest);
    if (idx < 0) break;
    Command* next = nullptr;
    for (const auto& child : cur->children_)
      if (child->HasNameOrAlias(rest[static_cast<size_t>(idx)])) {
        next = child.get();
        break;
      }
    if (!next) break;
    // Removes the command word alone, so flags in front of it still reach the chosen command. Each
    // pass shortens the list, which ends the loop.
    rest.erase(rest.begin() + idx);
    cur = next;
  }
  // The root rejects a first word that names none of its subcommands.
  if (cur->parent_ == nullptr && !cur->args && cur->HasSubCommands()) {
    int idx = firstWord(cur->mergedFlags(), rest);
    if (idx >= 0) {
      const std::string& word = rest[static_cast<size_t>(idx)];
      return NewError(UnknownCommandMessage(*cur, word, SuggestionsFor(*cur, word)));
    }
  }
  return Found{cur, std::move(rest)};
}

Error Command::executeFound(const std::vector<std::string>& args, bool& helpShown) {
  std::vector<std::string> positional;
  bool help = false;
  if (Error e = parseFlags(args, positional, help)) return e;
  // Comes before the argument rule and the required flags, so --help works on an otherwise
  // incomplete command line.
  if (help || !Runnable()) {
    Help();
    helpShown = true;
    return {};
  }
  if (this->args) {
    if (Error e = this->args.check(*this, positional)) return e;
  }
  // Stops at the nearest hook; hooks further up do not run as well. The hook receives the command
  // being run, not the one that defines it.
  for (Command* c = this; c; c = c->parent_) {
    if (c->persistentPreRun) {
      if (Error e = c->persistentPreRun(*this, positional)) return e;
      break;
    }
  }
  // Checked after the hook, so a hook that sets a required flag through Flag::Set satisfies it.
  std::vector<std::string> missing;
  for (const Flag* f : mergedFlags())
    if (f->Required() && !f->Changed()) missing.push_back("\"" + f->Name() + "\"");
  if (!missing.empty()) return NewError("required flag(s) " + support::Join(missing, ", ") + " not set");
  for (const auto& group : exclusiveGroups_) {
    std::vector<std::string> set;
    // Counts flags given on the command line, not those that merely have a default.
    for (const std::string& name : group)
      if (Changed(name)) set.push_back(name);
    if (set.size() > 1) {
      return NewError("if any flags in the group [" + support::Join(group, " ") +
                      "] are set none of the others can be; [" + support::Join(set, " ") + "] were all set");
    }
  }
  return run(*this, positional);
}

void Command::ensureHelpCommand() {
  if (!HasSubCommands()) return;
  // Keeps a help command that the program added itself, and keeps a second Execute from adding
  // another.
  for (const auto& c : children_)
    if (c->Name() == "help" || c->isHelpCommand_) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->longHelp = "Help provides help for any command in the application.\nSimply type " + Name() +
                   " help [path to command] for full details.";
  help->isHelpCommand_ = true;
  help->run = [](Command& self, const std::vector<std::string>& args) -> Error {
    Command* root = self.Root();
    auto found = root->find(args);
    // The second test covers a root whose own argument rule lets unknown words through find. Words
    // left over below a found command are ignored, so the help of the deepest match is shown.
    if (!found.ok() || (found->cmd == root && !args.empty())) {
      std::string topic = "[";
      for (size_t i = 0; i < args.size(); ++i) topic += (i ? " `" : "`") + args[i] + "`";
      self.Out() << "Unknown help topic " << topic << "]\n" << root->UsageString();
      return {};
    }
    found->cmd->Help();
    return {};
  };
  AddCommand(std::move(help));
}

ExecuteResult Command::Execute() {
  // Must come before find, or "help" would not be among the children yet.
  ensureHelpCommand();
  auto found = find(argsToRun_);
  // No command was chosen, so the result names this one. The usage text is not printed here.
  if (!found.ok()) {
    Err() << "Error: " << support::ForTerminal(Err(), found.error().Message()) << "\n";
    return {this, found.error()};
  }
  Command* cmd = found->cmd;
  bool helpShown = false;
  Error err = cmd->executeFound(found->args, helpShown);
  if (err) {
    // Messages quote server texts and ids as they came: on a terminal their
    // control characters are shown, not obeyed.
    cmd->Err() << "Error: " << support::ForTerminal(cmd->Err(), err.Message()) << "\n";
    // Read after the run, so a hook or handler can still silence usage for its own failures. The
    // chosen command and the root are asked; a group between them has no say.
    if (!cmd->silenceUsage_ && !Root()->silenceUsage_) cmd->Out() << cmd->UsageString() << "\n";
  }
  return {cmd, err};
}

// ---- suggestions ----

int EditDistance(std::string_view a, std::string_view b) {
  std::vector<char32_t> s = support::DecodeRunes(support::ToLower(a));
  std::vector<char32_t> t = support::DecodeRunes(support::ToLower(b));
  // Two rows are enough, as a cell needs its left, upper and upper-left neighbours. The first row
  // is the cost of inserting the first j characters of the second text.
  std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); ++i) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      // Takes the cheapest of deletion, insertion and substitution. Swapped letters cost two:
      // "crad" to "card" replaces both middle characters.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev. For an empty first text this is still the initial
  // row, which gives the length of the second.
  return prev[t.size()];
}

namespace {

std::vector<const Command*> sortedChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.Commands()) out.push_back(c.get());
  // Sorts a list of plain pointers, so the insertion order in the command stays. Children with
  // equal names keep their relative order.
  std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

}  // namespace

std::vector<std::string> PrefixSuggestions(const Command& cmd, std::string_view word) {
  std::vector<std::string> out;
  std::string lw = support::ToLower(word);
  for (const Command* c : sortedChildren(cmd))
    if (c->IsAvailable() && support::HasPrefix(support::ToLower(c->Name()), lw)) out.push_back(c->Name());
  return out;
}

std::vector<std::string> SuggestionsFor(const Command& cmd, std::string_view word) {
  std::vector<std::string> out;
  std::string lw = support::ToLower(word);
  for (const Command* c : sortedChildren(cmd)) {
    if (!c->IsAvailable()) continue;
    // The prefix test catches short beginnings of long names: "da" is five edits from "dataset"
    // but still suggests it.
    if (EditDistance(word, c->Name()) <= 2 || support::HasPrefix(support::ToLower(c->Name()), lw))
      out.push_back(c->Name());
  }
  return out;
}

std::string UnknownCommandMessage(const Command& cmd, std::string_view word,
                                  const std::vector<std::string>& suggestions) {
  std::string msg = "unknown command " + Quote(word) + " for " + Quote(cmd.CommandPath());
  if (!suggestions.empty()) msg += "\n\nDid you mean this?\n\t" + support::Join(suggestions, "\n\t");
  return msg + "\nRun '" + cmd.CommandPath() + " --help' for usage.";
}

}  // namespace tessvar::cli
