// The program end to end: the real binary run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/command.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunOptions;
using testutil::RunTessvar;

// Runs the binary without any server and pins what it prints for help, versions and rejected
// arguments, with the exit code and the split between stdout and stderr. Help text is cut up by
// lines, and listedCommands builds on that to get the command names. RunOptions changes the
// environment or the path the child is started by, which is how the program's displayed name and
// defaults are varied. Most expected texts are exact, so a changed help or error wording has to be
// changed here too.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets a closing line break yield a last empty line: "a\n" gives "a" and "", after which
  // start is 3, past the size of 2, and the loop ends. An empty text gives one empty line.
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The lines between "Available Commands:" and the next blank line.
std::vector<std::string> listedCommands(const std::string& help) {
  std::vector<std::string> names;
  bool in = false;
  for (const std::string& l : lines(help)) {
    if (l == "Available Commands:") {
      in = true;
      continue;
    }
    if (!in) continue;
    // Stops at the end of the block, so that flags listed later are not taken for commands.
    if (l.empty()) break;
    // Names are indented by two blanks and end at the next one: in "  card   ..." the search from
    // 2 finds 6, and 6 - 2 gives the four letters of card.
    std::string name = l.substr(2, l.find(' ', 2) - 2);
    names.push_back(name);
  }
  return names;
}

TEST(EndToEndTest, VersionPrintsTheVersion) {
  auto r = RunTessvar({"version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "1.0.61\n");
  EXPECT_EQ(r.err, "");
}

TEST(EndToEndTest, RootHelpListsVisibleGroupsSortedWithGlobalFlags) {
  auto r = RunTessvar({"--help"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // rfind with position 0 can only match at the very start, so a result of 0 means the text begins
  // with this prefix.
  EXPECT_EQ(r.out.rfind("tessvar 通过直接调用 BI 系统 API 获取数据。\n\n前置条件:\n  1. 执行 tessvar auth login "
                        "配置认证信息\n\n使用示例:\n",
                        0),
            0u)
      << r.out;
  std::vector<std::string> names = listedCommands(r.out);
  // Comparing with a sorted copy checks the order without fixing the full list of commands, so a
  // new command doesn't break the test.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  for (const char* want : {"card", "gateway", "metric", "metric_attribution", "server-version", "task", "version"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_EQ(std::find(names.begin(), names.end(), "workflow"), names.end()) << "workflow is hidden";
  EXPECT_THAT(r.out, HasSubstr("  card "));
  EXPECT_THAT(r.out, HasSubstr("卡片操作\n"));
  for (const char* flag : {"      --brief   ", "  -f, --format string   ", "      --profile string   ",
                           "      --raw   ", "  -v, --verbose   "})
    EXPECT_THAT(r.out, HasSubstr(flag));
  EXPECT_THAT(r.out, HasSubstr("使用指定环境配置 (也可通过 TESSVAR_PROFILE 环境变量设置)\n"));
  EXPECT_THAT(r.out, HasSubstr("(结构以子命令契约为准) (default \"auto\")\n"));
  EXPECT_EQ(r.err, "");
}

TEST(EndToEndTest, RootExamplesLineUpByDisplayWidth) {
  auto r = RunTessvar({"--help"});
  int examples = 0;
  for (const std::string& l : lines(r.out)) {
    size_t hash = l.find("# ");
    if (l.rfind("  tessvar ", 0) != 0 || hash == std::string::npos) continue;
    ++examples;
    // The column of the # counted from 1, in terminal cells rather than bytes. In the etl search
    // example there are 21 cells before the keyword, 6 for its three wide characters and 19 of
    // padding, 46 in all, so the # is in column 47.
    int column = cli::DisplayWidth(l.substr(0, hash)) + 1;
    bool serverVersion = l.find("server-version") != std::string::npos;
    // The server-version example has its # one column further right than the others.
    EXPECT_EQ(column, serverVersion ? 48 : 47) << l;
  }
  // Guards the loop above, which would pass without checking anything if no line matched.
  EXPECT_EQ(examples, 7);
  EXPECT_THAT(r.out, HasSubstr("  tessvar etl search 关键词                   # 搜索 ETL\n"));
}

TEST(EndToEndTest, ProfileDefaultComesFromTheEnvironment) {
  RunOptions o;
  o.env["TESSVAR_PROFILE"] = " staging ";
  auto r = RunTessvar({"version", "--help"}, o);
  EXPECT_THAT(r.out, HasSubstr("环境变量设置) (default \" staging \")\n")) << "taken as it is, not trimmed";
}

TEST(EndToEndTest, ProgramNameFromEnvironmentRewritesHelp) {
  RunOptions o;
  // Replaces the name in the long help, the examples and the usage lines, while the one-line
  // command descriptions stay the same.
  o.env["TESSVAR_PROG_NAME"] = "bi";
  auto r = RunTessvar({"--help"}, o);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("bi 通过直接调用 BI 系统 API 获取数据。\n", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("  1. 执行 bi auth login 配置认证信息\n"));
  EXPECT_THAT(r.out, HasSubstr("  bi version"));
  EXPECT_THAT(r.out, HasSubstr("Usage:\n  bi [flags]\n  bi [command]\n"));
  EXPECT_THAT(r.out, HasSubstr("\n  card               卡片操作\n")) << "short help texts stay";
  // Limited to the part before the usage block, which is the long help with its examples.
  EXPECT_THAT(r.out.substr(0, r.out.find("Usage:")), Not(HasSubstr("tessvar"))) << "the whole long help";

  auto sub = RunTessvar({"server-version", "--help"}, o);
  EXPECT_EQ(
      sub.out.rfind(
          "查看当前 BI 版本\n\nUsage:\n  bi server-version [flags]\n\nAliases:\n  server-version, bi-version\n", 0),
      0u)
      << sub.out;
}

TEST(EndToEndTest, ProgramNameFromTheStartedFile) {
  testutil::TempDir dir;
  std::string link = dir.Join("tessvar.exe");
  // The link's target has another name, so the help shows that the name comes from the path the
  // program was started by, and that .exe is not stripped.
  std::filesystem::create_symlink(TESSVAR_BINARY, link);
  RunOptions o;
  o.binary = link;
  auto r = RunTessvar({"--help"}, o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("tessvar.exe 通过直接调用", 0), 0u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Usage:\n  tessvar.exe [flags]\n"));
  EXPECT_THAT(r.out, HasSubstr("  tessvar.exe server-version"));

  auto err = RunTessvar({"nope"}, o);
  EXPECT_EQ(err.err, "Error: unknown command \"nope\" for \"tessvar.exe\"\nRun 'tessvar.exe --help' for usage.\n");
}

TEST(EndToEndTest, UnknownFormatStopsInThePreRunHook) {
  // The flag comes before the command word, and the value is refused even though version has no
  // use for a format.
  auto r = RunTessvar({"-f", "xml", "version"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: 不支持的输出格式 \"xml\"，可选: auto, csv, excel, expanded, table, json\n");
  EXPECT_EQ(r.out, "");

  // Format names are matched without regard to case, and xls is accepted although the error's list
  // names only excel.
  auto ok = RunTessvar({"version", "--format=XLS"});
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "1.0.61\n");
}

// For a known command the error goes to stderr and its usage to stdout, unlike an unknown root
// word, which leaves stdout empty.
TEST(EndToEndTest, FlagAndArgumentErrorsPrintUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"version", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"version", "extra"}, "Error: unknown command \"extra\" for \"tessvar version\"\n"},
      {{"version", "--verbose=maybe"},
       "Error: invalid argument \"maybe\" for \"-v, --verbose\" flag: parsing \"maybe\": invalid syntax\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTessvar(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out, HasSubstr("Usage:\n  tessvar " + c.args[0] + " [flags]\n"));
    EXPECT_THAT(r.out, HasSubstr("Global Flags:\n"));
  }
}

TEST(EndToEndTest, GroupWithoutSubcommandWordPrintsItsHelp) {
  auto r = RunTessvar({"card"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("获取 BI 仪表板中卡片的元信息和数据。卡片 ID (cdId) 可通过 page get 命令获取。\n", 0), 0u)
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("Usage:\n  tessvar card [flags]\n"));
  EXPECT_EQ(r.err, "");

  // Hiding only takes workflow off the root list; its help can still be asked for by name.
  auto hidden = RunTessvar({"workflow", "--help"});
  EXPECT_EQ(hidden.exitCode, 0);
  EXPECT_EQ(hidden.out.rfind("查询工作流（PROCESS）和数据流（DATAFLOW/DB_DATAFLOW）的定义、详情等信息。\n", 0), 0u);
}

TEST(EndToEndTest, HelpCommandShowsTheNamedCommandsHelp) {
  auto r = RunTessvar({"help", "metric"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(
      r.out.rfind("指标相关操作，包括搜索指标、获取详情、查询数据和查看指标目录\n\nUsage:\n  tessvar metric [flags]\n",
                  0),
      0u)
      << r.out;
}

TEST(EndToEndTest, UnknownRootWordFailsWithSuggestions) {
  // Swapped letters still lead to card, and Metric matches regardless of case, also as the start
  // of metric_attribution. workflo is one letter short of a real command but gets no suggestion,
  // because workflow is hidden.
  struct Case {
    std::string word;
    std::string err;
  } cases[] = {
      {"nope", "Error: unknown command \"nope\" for \"tessvar\"\nRun 'tessvar --help' for usage.\n"},
      {"crad",
       "Error: unknown command \"crad\" for \"tessvar\"\n\nDid you mean this?\n\tcard\nRun 'tessvar --help' for "
       "usage.\n"},
      {"Metric",
       "Error: unknown command \"Metric\" for \"tessvar\"\n\nDid you mean this?\n\tmetric\n\tmetric_attribution\n"
       "Run 'tessvar --help' for usage.\n"},
      {"workflo", "Error: unknown command \"workflo\" for \"tessvar\"\nRun 'tessvar --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    auto r = RunTessvar({c.word});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tessvar
