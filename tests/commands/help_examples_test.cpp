// The examples of the help texts can be pasted into a shell: the words a
// shell makes of an example keep every back-quoted name (a table name in
// SQL, say), where inside double quotes the shell would run it as a command
// and leave an empty name in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/root.h"
#include "testutil/testutil.h"

namespace tessvar::commands {
namespace {

struct Example {
  std::string command;  // the command whose help shows it
  std::string line;     // from "tessvar" on
};

// The example lines of `cmd` and its descendants that hold a back-quote.
void collectBackQuoted(const cli::Command& cmd, std::vector<Example>& out) {
  for (const std::string* text : {&cmd.longHelp, &cmd.example}) {
    for (const std::string& line : testutil::SplitLines(*text)) {
      const size_t at = line.find("tessvar ");
      if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
      if (line.find('`') != std::string::npos) out.push_back({cmd.CommandPath(), line.substr(at)});
    }
  }
  for (const auto& child : cmd.Commands()) collectBackQuoted(*child, out);
}

// The back-quoted names of a line, back-quotes included.
std::vector<std::string> backQuotedNames(const std::string& line) {
  std::vector<std::string> names;
  for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
    const size_t close = line.find('`', open + 1);
    if (close == std::string::npos) break;
    names.push_back(line.substr(open, close - open + 1));
    open = close + 1;
  }
  return names;
}

// A placeholder such as <dsId> stands for a word the reader types: the
// line with each one replaced by its name.
std::string withoutPlaceholders(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    size_t end = i + 1;
    while (end < line.size() && (std::isalpha(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    if (line[i] == '<' && end > i + 1 && end < line.size() && line[end] == '>') {
      out += line.substr(i + 1, end - i - 1);
      i = end;
      continue;
    }
    out += line[i];
  }
  return out;
}

TEST(HelpExamples, BackQuotedNamesSurviveTheShell) {
  std::unique_ptr<cli::Command> root = BuildRootCommand();
  std::vector<Example> examples;
  collectBackQuoted(*root, examples);
  ASSERT_FALSE(examples.empty()) << "the ds execute-sql examples quote their table names";

  const std::string sh = testutil::FindProgram("sh");
  ASSERT_FALSE(sh.empty());
  // Nothing on PATH and an empty working folder: whatever the shell would
  // run or redirect finds nothing.
  testutil::TempDir empty;
  testutil::RunOptions opts;
  opts.env["PATH"] = empty.path();
  for (const Example& e : examples) {
    SCOPED_TRACE(e.command + ": " + e.line);
    const std::string words = withoutPlaceholders(e.line);
    testutil::RunResult r =
        testutil::RunProcess(sh, {"-c", "cd '" + empty.path() + "' && printf '%s\\n' " + words}, opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the shell ran or opened something";
    std::vector<std::string> printed = testutil::SplitLines(r.out);
    for (const std::string& name : backQuotedNames(e.line)) {
      bool kept = false;
      for (const std::string& word : printed) kept = kept || word.find(name) != std::string::npos;
      EXPECT_TRUE(kept) << name << " is lost; the shell made:\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace tessvar::commands
