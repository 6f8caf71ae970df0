// Help and usage text.
#include <algorithm>
#include <ostream>
#include <set>

#include <utf8proc.h>

#include "cli/command.h"
#include "support/compiler.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cli {

// Counts terminal columns rather than bytes or code points: "卡片" takes six bytes in UTF-8 but
// measures 4, since each character fills two columns. Negative widths count as zero and so cannot
// shrink the sum.
int DisplayWidth(std::string_view s) {
  int w = 0;
  for (char32_t r : support::DecodeRunes(s)) {
    int cw = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
    w += cw < 0 ? 0 : cw;
  }
  return w;
}

namespace {

std::string trimRight(std::string_view s) { return std::string(support::TrimRightSpace(s)); }

// Never truncates: text as wide as the column, or wider, comes back unchanged. That test also
// keeps the difference positive before it is cast to an unsigned size.
std::string padRight(const std::string& s, int width) {
  int w = DisplayWidth(s);
  return w >= width ? s : s + std::string(static_cast<size_t>(width - w), ' ');
}

// One line per visible flag, sorted by name, usage texts aligned.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string flagUsages(std::vector<const Flag*> flags) {
  // The vector was passed by value, so sorting leaves the caller's order alone.
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t maxLen = 0;
  for (const Flag* f : flags) {
    if (f->Hidden()) continue;
    // The six blanks stand in for "  -o, ", so long names start in the same column with or without
    // a one-letter shorthand.
    std::string left = f->Shorthand().empty() ? "      --" + f->Name() : "  -" + f->Shorthand() + ", --" + f->Name();
    if (!f->TypeName().empty()) left += " " + f->TypeName();
    maxLen = std::max(maxLen, left.size());
    std::string usage = f->Usage();
    if (!f->DefaultIsZero()) {
      if (f->Kind() == FlagKind::String) usage += " (default " + support::Quote(f->DefValue()) + ")";
      else usage += " (default " + f->DefValue() + ")";
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  // The longest left part gets three blanks after it and shorter ones more: with maxLen 20, a part
  // of 12 gets 11.
  for (const auto& [left, usage] : lines) out += left + std::string(maxLen - left.size() + 3, ' ') + usage + "\n";
  return out;
}
TESSVAR_GCC12_STRING_BOUNDS_END

bool hasVisible(const std::vector<const Flag*>& flags) {
  return std::any_of(flags.begin(), flags.end(), [](const Flag* f) { return !f->Hidden(); });
}

}  // namespace

// Subtracts by name what inheritedFlagsForHelp returns, so no flag name shows up under both
// headings.
std::vector<const Flag*> Command::localFlagsForHelp() const {
  std::vector<const Flag*> out;
  std::set<std::string> inherited;
  for (const Flag* f : inheritedFlagsForHelp()) inherited.insert(f->Name());
  for (const Flag* f : mergedFlags())
    if (!inherited.count(f->Name())) out.push_back(f);
  return out;
}

// Walks from the nearest parent to the root. A name enters the result only on first sight, so the
// command's own flag hides a parent's flag of the same name, and a nearer parent hides a farther
// one.
std::vector<const Flag*> Command::inheritedFlagsForHelp() const {
  std::vector<const Flag*> out;
  std::set<std::string> own;
  for (const auto& f : flags_.All()) own.insert(f->Name());
  for (const auto& f : persistentFlags_.All()) own.insert(f->Name());
  for (const Command* p = parent_; p; p = p->parent_)
    for (const auto& f : p->persistentFlags_.All())
      if (own.insert(f->Name()).second) out.push_back(f.get());
  return out;
}

// Each optional section brings its own leading blank line, so a skipped one leaves no gap.
std::string Command::UsageString() const {
  std::vector<const Command*> listed;
  for (const auto& c : children_)
    if (c->IsAvailable() || c->IsHelpCommand()) listed.push_back(c.get());
  std::stable_sort(listed.begin(), listed.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  bool hasSubs = std::any_of(listed.begin(), listed.end(), [](const Command* c) { return c->IsAvailable(); });

  std::string s = "Usage:";
  // A command that neither runs nor has available subcommands still gets its use line, or "Usage:"
  // would stand empty.
  if (Runnable() || !hasSubs) s += "\n  " + UseLine();
  if (hasSubs) s += "\n  " + CommandPath() + " [command]";
  if (!aliases.empty())
    s += "\n\nAliases:\n  " + support::Join(
                                  [&] {
                                    std::vector<std::string> names{Name()};
                                    names.insert(names.end(), aliases.begin(), aliases.end());
                                    return names;
                                  }(),
                                  ", ");
  if (!example.empty()) s += "\n\nExamples:\n" + example;
  if (hasSubs) {
    int pad = 11;
    // The column is at least 11 wide and measured over all children, listed or not. With pad 11,
    // "preview" gets four blanks plus the separator.
    for (const auto& c : children_) pad = std::max(pad, DisplayWidth(c->Name()));
    s += "\n\nAvailable Commands:";
    for (const Command* c : listed) s += "\n  " + padRight(c->Name(), pad) + " " + c->shortHelp;
  }
  auto local = localFlagsForHelp();
  // Trimming drops the last newline of flagUsages, so exactly one blank line precedes the next
  // section.
  if (hasVisible(local)) s += "\n\nFlags:\n" + trimRight(flagUsages(local));
  auto inherited = inheritedFlagsForHelp();
  if (hasVisible(inherited)) s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  if (hasSubs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::HelpString() const {
  // Trimmed before the emptiness test, so a text of white space alone adds no blank lines above
  // the usage.
  std::string text = trimRight(longHelp.empty() ? shortHelp : longHelp);
  std::string s;
  if (!text.empty()) s = text + "\n\n";
  return s + UsageString();
}

void Command::Help() const {
  for (const Command* c = this; c != nullptr; c = c->Parent()) {
    if (c->helpFunc) {
      // The nearest helpFunc wins, starting with this command's own, and it receives the command
      // help was asked for, not the ancestor that holds the function.
      c->helpFunc(*this);
      return;
    }
  }
  Out() << HelpString();
}

}  // namespace tessvar::cli
