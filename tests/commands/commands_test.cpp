// Start-up pieces of the command layer, in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "commands/execute.h"
#include "commands/profile_fixture.h"
#include "commands/root.h"
#include "commands/usage.h"
#include "fakebi/cards.h"
#include "fakebi/conformance.h"
#include "fakebi/server.h"
#include "requestmeta/requestmeta.h"
#include "testutil/testutil.h"

namespace tessvar::commands {
namespace {

using support::Error;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::EnvGuard;

// The two words must come in this order, though flags may stand between them. Once they do, the
// flags are rewritten wherever they are, even before "ds": "-sql=select 1" becomes "--sql=select
// 1", and a separate value is left alone. Names match in full, so "-sqlx" and "-input" keep their
// single dash.
TEST(NormalizeExecuteSQLTest, RewritesOnlyWhenExecuteSQLFollowsDs) {
  using V = std::vector<std::string>;
  struct Case {
    V in, want;
  } cases[] = {
      {{"ds", "execute-sql", "-sql=select 1", "-inputs", "a,b"},
       {"ds", "execute-sql", "--sql=select 1", "--inputs", "a,b"}},
      {{"-sql", "x", "ds", "execute-sql", "-inputs=a"}, {"--sql", "x", "ds", "execute-sql", "--inputs=a"}},
      {{"ds", "-v", "execute-sql", "-sql", "q"}, {"ds", "-v", "execute-sql", "--sql", "q"}},
      {{"ds", "preview", "x", "-sql", "q"}, {"ds", "preview", "x", "-sql", "q"}},
      {{"execute-sql", "ds", "-sql"}, {"execute-sql", "ds", "-sql"}},
      {{"ds", "execute-sql", "--sql", "q", "--inputs=a", "-sqlx", "-s", "-input"},
       {"ds", "execute-sql", "--sql", "q", "--inputs=a", "-sqlx", "-s", "-input"}},
      {{"dss", "execute-sql", "-sql"}, {"dss", "execute-sql", "-sql"}},
      {{}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalizeExecuteSQLSingleDashFlags(c.in), c.want) << ::testing::PrintToString(c.in);
}

TEST(ProgNameTest, EnvironmentThenBaseNameOfTheFirstArgument) {
  EnvGuard env;
  // A value set on the machine running the test would hide the fallback to the path.
  env.Set("TESSVAR_PROG_NAME", std::nullopt);
  // What follows the last slash counts, and an extension such as ".exe" is kept.
  EXPECT_EQ(progName("/usr/local/bin/tessvar"), "tessvar");
  EXPECT_EQ(progName("C/tools/tessvar.exe"), "tessvar.exe");
  EXPECT_EQ(progName("bi"), "bi");
  env.Set("TESSVAR_PROG_NAME", "");
  EXPECT_EQ(progName("/x/tessvar2"), "tessvar2") << "an empty variable does not count";
  env.Set("TESSVAR_PROG_NAME", " my bi ");
  EXPECT_EQ(progName("/x/tessvar"), " my bi ") << "taken as it is";
}

// A small tree for the name replacement and the group guard.
struct Tree {
  // The root owns the whole tree. The plain pointers below refer to commands inside it and are
  // valid as long as the Tree is.
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("tessvar", "root short tessvar");
  cli::Command* ds;
  cli::Command* nested;
  cli::Command* leafWithRun;
  std::ostringstream out, err;
  Tree() {
    root->longHelp = "tessvar long, tessvar again";
    root->SetOut(&out);
    root->SetErr(&err);
    auto d = std::make_unique<cli::Command>("ds", "数据集 tessvar");
    d->longHelp = "use tessvar ds get";
    d->example = "  tessvar ds get 1";
    ds = root->AddCommand(std::move(d));
    // The names serve the suggestion cases: the capital in "Search" tests matching without regard
    // to case, and the "<id>" part belongs to the use line and not to the name.
    for (const char* name : {"get <id>", "preview <id>", "Search", "execute-sql"}) {
      auto c = std::make_unique<cli::Command>(name, "x");
      c->run = [](cli::Command&, const std::vector<std::string>&) -> Error { return {}; };
      ds->AddCommand(std::move(c));
    }
    // "prune" shares the prefix "pr" with "preview", so a suggestion list that forgot to skip
    // hidden commands would show it.
    auto hiddenCmd = std::make_unique<cli::Command>("prune", "hidden");
    hiddenCmd->hidden = true;
    hiddenCmd->run = [](cli::Command&, const std::vector<std::string>&) -> Error { return {}; };
    ds->AddCommand(std::move(hiddenCmd));
    // A group inside a group, without a handler, to show that the guard goes below the first
    // level.
    auto n = std::make_unique<cli::Command>("schedule", "nested group");
    n->AddCommand(std::make_unique<cli::Command>("get", "x"));
    nested = ds->AddCommand(std::move(n));
    // A group that has both a child and a handler. The handler returns an error of its own, which
    // lets a test recognise that it ran.
    auto r = std::make_unique<cli::Command>("own", "group with its own handler");
    r->run = [](cli::Command&, const std::vector<std::string>&) -> Error { return support::NewError("own ran"); };
    r->AddCommand(std::make_unique<cli::Command>("child", "x"));
    leafWithRun = root->AddCommand(std::move(r));
    // This command has neither children nor a handler. It must stay the last one added, because
    // tests reach it through Commands().back().
    auto empty = std::make_unique<cli::Command>("empty", "no subcommands");
    empty->example = "tessvar empty";
    root->AddCommand(std::move(empty));
  }
};

TEST(ReplaceProgNameTest, RewritesLongHelpAndExamplesOnly) {
  Tree t;
  replaceProgNameInTree(*t.root, "bi");
  // Both occurrences in one text must be replaced, not just the first.
  EXPECT_EQ(t.root->longHelp, "bi long, bi again");
  EXPECT_EQ(t.root->shortHelp, "root short tessvar");
  EXPECT_EQ(t.root->use, "tessvar") << "the root's use line is Execute's business";
  EXPECT_EQ(t.ds->longHelp, "use bi ds get");
  // The indent of the example has to survive the replacement.
  EXPECT_EQ(t.ds->example, "  bi ds get 1");
  EXPECT_EQ(t.ds->shortHelp, "数据集 tessvar");
  EXPECT_EQ(t.root->Commands().back()->example, "bi empty");
}

// Suggestions are visible subcommands that begin with the typed word, in any case: "S" gives
// Search and schedule. A transposed "gte" gets none, since spelling distance plays no part, and
// "h" does not bring up "help".
TEST(GroupGuardTest, BareGroupPrintsHelpAndUnknownWordFails) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: succeeds with help
  } cases[] = {
      {{"ds"}, ""},
      {{"ds", "nope"}, "unknown command \"nope\" for \"tessvar ds\"\nRun 'tessvar ds --help' for usage."},
      {{"ds", "g"},
       "unknown command \"g\" for \"tessvar ds\"\n\nDid you mean this?\n\tget\nRun 'tessvar ds --help' for usage."},
      {{"ds", "S"},
       "unknown command \"S\" for \"tessvar ds\"\n\nDid you mean this?\n\tSearch\n\tschedule\nRun 'tessvar ds --help' "
       "for usage."},
      {{"ds", "gte"}, "unknown command \"gte\" for \"tessvar ds\"\nRun 'tessvar ds --help' for usage."},
      {{"ds", "pr"},
       "unknown command \"pr\" for \"tessvar ds\"\n\nDid you mean this?\n\tpreview\nRun 'tessvar ds --help' for "
       "usage."},
      {{"ds", "schedule", "x"},
       "unknown command \"x\" for \"tessvar ds schedule\"\nRun 'tessvar ds schedule --help' for usage."},
      {{"ds", "h"}, "unknown command \"h\" for \"tessvar ds\"\nRun 'tessvar ds --help' for usage."},
  };
  for (const auto& c : cases) {
    // Each case needs a new tree, as the guard changes the commands and the streams keep what
    // earlier runs wrote.
    Tree t;
    rejectUnknownSubcommands(*t.root);
    t.root->SetArgs(c.args);
    cli::ExecuteResult r = t.root->Execute();
    EXPECT_EQ(r.err.Message(), c.err) << ::testing::PrintToString(c.args);
    if (c.err.empty()) {
      // A bare group succeeds with its help on the output stream. The "[flags]" usage line is
      // there because the guard has made the group runnable.
      EXPECT_EQ(t.out.str().rfind("use tessvar ds get\n\nUsage:\n  tessvar ds [flags]\n  tessvar ds [command]\n", 0),
                0u)
          << t.out.str();
      EXPECT_EQ(t.err.str(), "");
    } else {
      // The message is printed once, after "Error: ", with no usage text following it.
      EXPECT_EQ(t.err.str(), "Error: " + c.err + "\n");
    }
  }
}

TEST(GroupGuardTest, OnlyGroupsWithoutAHandlerGetTheGuard) {
  Tree t;
  rejectUnknownSubcommands(*t.root);
  // Having been given a handler by the guard is what makes these groups runnable; the tree builds
  // them without one.
  EXPECT_TRUE(t.root->Runnable());
  EXPECT_TRUE(t.ds->Runnable());
  EXPECT_TRUE(t.nested->Runnable());
  EXPECT_FALSE(t.root->Commands().back()->Runnable()) << "no subcommands: left alone";
  // "zzz" is no child of "own", but a group with its own handler receives unknown words as
  // arguments, so the guard must not replace that handler.
  t.root->SetArgs({"own", "zzz"});
  EXPECT_EQ(t.root->Execute().err.Message(), "own ran") << "an existing handler is kept";
}

TEST(RootCommandTest, LongHelpExampleColumns) {
  std::string help = RootLongHelp();
  std::istringstream in(help);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Lines without "# " are headings or plain text and are not counted.
    size_t hash = line.find("# ");
    if (hash == std::string::npos) continue;
    ++n;
    // The width is measured in display columns and not in bytes, and 1 is added to count from one.
    // For "tessvar version" 46 columns stand before the mark, which gives 47. The server-version
    // line is one column further right.
    int column = cli::DisplayWidth(line.substr(0, hash)) + 1;
    EXPECT_EQ(column, line.find("server-version") != std::string::npos ? 48 : 47) << line;
  }
  // Without this count the loop would also pass on a help text that has lost its examples.
  EXPECT_EQ(n, 7);
  EXPECT_THAT(help, HasSubstr("\n\n使用示例:\n  tessvar auth login "));
  const std::string last = "  tessvar version                             # 查看版本";
  // The sizes are unsigned, so a shorter help text would make the subtraction below wrap around.
  ASSERT_GE(help.size(), last.size());
  EXPECT_EQ(help.substr(help.size() - last.size()), last) << "no line end after the last example";
}

// Runs the real tree in process with an extra command attached.
struct InProcess {
  // Must be declared before root, because members are initialised in this order and
  // BuildRootCommand takes it. Tests reach the tree's global flags and its session through it.
  std::shared_ptr<UsageStats> usage = std::make_shared<UsageStats>();
  std::unique_ptr<cli::Command> root = BuildRootCommand(usage);
  std::ostringstream out, err;
  std::string ranPath;
  InProcess() {
    root->SetOut(&out);
    root->SetErr(&err);
  }
  // The handler keeps a pointer to this object and notes the full path of the command it ran as.
  // An empty ranPath means that no attached command has run. The object must stay in place for as
  // long as the tree may run.
  cli::Command* Attach(cli::Command& parent, const std::string& use) {
    auto c = std::make_unique<cli::Command>(use, "test command");
    c->run = [this](cli::Command& self, const std::vector<std::string>&) -> Error {
      ranPath = self.CommandPath();
      return {};
    };
    return parent.AddCommand(std::move(c));
  }
  // Looks at the direct children of the root and gives null when none has the name. Callers that
  // dereference the result at once rely on the command being there.
  cli::Command* Find(const std::string& name) {
    for (const auto& c : root->Commands())
      if (c->Name() == name) return c.get();
    return nullptr;
  }
  // Run expects the program name in front, as in argv, so tests pass just the words after it. The
  // namespace is needed because this member hides the free function of the same name.
  cli::ExecuteResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "tessvar");
    return commands::Run(*root, args);
  }
  // The request metadata of the last run's session.
  const requestmeta::Metadata& meta() const { return usage->globals->session->RequestMetadata(); }
};

TEST(PreRunHookTest, RecordsRequestMetadataOfTheRunningCommand) {
  InProcess p;
  // The "<cd_id>" placeholder must not become part of the recorded command name.
  p.Attach(*p.Find("card"), "probe <cd_id>");
  auto r = p.Run({"card", "probe", "c1", "-f", "csv"});
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(p.ranPath, "tessvar card probe");
  // The command name is the path without the program, joined by dots: "tessvar card probe" becomes
  // "card.probe".
  EXPECT_EQ(p.meta(), (requestmeta::Metadata{"tessvar", "1.0.61", "card.probe"}));
  EXPECT_EQ(requestmeta::Headers(p.meta()).at("X-Orvelle-Command"), "card.probe");
  EXPECT_TRUE(p.root->SilenceUsage()) << "the hook silences usage for later failures";

  InProcess v;
  ASSERT_TRUE(v.Run({"version"}).err.ok());
  EXPECT_EQ(v.out.str(), "1.0.61\n");
  EXPECT_EQ(v.meta().Command, "version");
}

TEST(PreRunHookTest, EnvironmentOverridesApplyToFetchOnly) {
  EnvGuard env;
  env.Set("ORVELLE_REQUEST_CLIENT", "agent");
  // An overridden client without a version must not be paired with this program's own version. The
  // field stays empty, and the header is left out instead of being sent blank.
  env.Set("ORVELLE_REQUEST_CLIENT_VERSION", std::nullopt);
  env.Set("ORVELLE_REQUEST_COMMAND", "agent.step");
  // The real fetch: the hook runs before its handler, which then stops for
  // want of a profile in the empty configuration directory.
  testutil::TempDir config;
  env.Set("TESSVAR_CONFIG_DIR", config.path());

  InProcess p;
  // The failure is expected and beside the point; the metadata was recorded before it.
  EXPECT_FALSE(p.Run({"fetch", "GET", "/api/x"}).err.ok());
  EXPECT_EQ(p.meta(), (requestmeta::Metadata{"agent", "", "agent.step"}));
  EXPECT_EQ(requestmeta::Headers(p.meta()).count("X-Orvelle-Client-Version"), 0u);

  env.Set("ORVELLE_REQUEST_CLIENT_VERSION", "3.1");
  InProcess q;
  EXPECT_FALSE(q.Run({"fetch", "GET", "/api/x"}).err.ok());
  EXPECT_EQ(q.meta(), (requestmeta::Metadata{"agent", "3.1", "agent.step"}));

  // The variables are still set here, so the plain values show that commands other than fetch
  // ignore them, as `version` does.
  InProcess other;
  ASSERT_TRUE(other.Run({"version"}).err.ok());
  EXPECT_EQ(other.meta(), (requestmeta::Metadata{"tessvar", "1.0.61", "version"}));
}

TEST(PreRunHookTest, UnknownFormatStopsBeforeTheHandlerWithoutUsage) {
  InProcess p;
  p.Attach(*p.Find("card"), "preview <cd_id>");
  auto r = p.Run({"card", "preview", "c1", "--format", "Txt"});
  EXPECT_EQ(r.err.Message(), "不支持的输出格式 \"Txt\"，可选: auto, csv, excel, expanded, table, json");
  EXPECT_EQ(p.ranPath, "");
  // Neither a result nor the usage text may reach the output stream.
  EXPECT_EQ(p.out.str(), "");
  EXPECT_EQ(p.meta().Command, "card.preview") << "metadata is recorded before the format check";
}

TEST(RootCommandTest, GlobalFlagsBelongToTheirTree) {
  InProcess p;
  p.Attach(*p.root, "probe");
  // "-fjson" has its value attached to the short flag, which must read the same as "-f json".
  ASSERT_TRUE(p.Run({"probe", "-v", "--brief", "--raw", "--profile", "prod", "-fjson"}).err.ok());
  const GlobalOptions& g = *p.usage->globals;
  EXPECT_TRUE(g.verbose);
  EXPECT_TRUE(g.brief);
  EXPECT_TRUE(g.raw);
  EXPECT_EQ(g.profile, "prod");
  EXPECT_EQ(g.format, "json");
  EnvGuard env;
  env.Set("TESSVAR_PROFILE", "from-env");
  // This tree is built after the variable was set and is not run at all, so the profile from the
  // environment must already be taken while the tree is being built.
  InProcess q;
  EXPECT_FALSE(q.usage->globals->verbose);
  EXPECT_EQ(q.usage->globals->format, "auto");
  EXPECT_EQ(q.usage->globals->profile, "from-env");
  // g still refers to the options of the first tree. Flags kept in shared globals would have been
  // reset by building the second.
  EXPECT_TRUE(g.verbose) << "a second tree leaves the first one's flags alone";
  EXPECT_EQ(g.profile, "prod");
}

TEST(RootCommandTest, TreeHasTheDocumentedGroups) {
  InProcess p;
  struct Want {
    const char* name;
    const char* shortHelp;
    bool hidden;
  } wants[] = {
      {"card", "卡片操作", false},
      {"gateway", "请求转发接口调用（PAT 暂不支持管理接口）", false},
      {"metric", "指标相关操作", false},
      {"metric_attribution", "指标树归因相关操作", false},
      {"server-version", "查看当前 BI 版本", false},
      {"task", "任务排查相关操作", false},
      {"workflow", "工作流/数据流相关操作（高级应用）", true},
      {"version", "显示版本号", false},
  };
  for (const auto& w : wants) {
    cli::Command* c = p.Find(w.name);
    // Stops at a missing command, as the checks below dereference the pointer.
    ASSERT_NE(c, nullptr) << w.name;
    EXPECT_EQ(c->shortHelp, w.shortHelp);
    // A hidden command such as "workflow" is still part of the tree and can be found by name.
    EXPECT_EQ(c->hidden, w.hidden) << w.name;
  }
  EXPECT_EQ(p.Find("server-version")->aliases, std::vector<std::string>{"bi-version"});
  EXPECT_EQ(p.root->shortHelp, "Orvelle BI 命令行工具");
  InProcess q;
  // Called by its alias, the command still shows its real name in the usage line.
  ASSERT_TRUE(q.Run({"bi-version", "--help"}).err.ok());
  EXPECT_THAT(q.out.str(), HasSubstr("Usage:\n  tessvar server-version [flags]\n"));
}

// The tree's usage observer reports the run's --profile, and what the
// profile commands of that tree told it wins over the flag.
TEST(UsageObserverTest, TakesTheTreesProfileAndItsCommandsOverrides) {
  testutil::TempDir dir;
  EnvGuard env;
  env.Set("TESSVAR_CONFIG_DIR", dir.path());
  // Without this address the run does not pick up the desktop session bus named by the environment
  // of the machine.
  env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  std::vector<std::string> profiles;
  // Stands in for the sender and keeps just the profile argument. It refers to the vector above,
  // which therefore has to outlive both trees.
  auto capture = [&](const cli::Command*, std::string_view, std::string_view profile, std::string_view,
                     std::string_view, std::string_view) { profiles.emplace_back(profile); };

  InProcess p;
  p.usage->send = capture;
  p.Attach(*p.root, "probe");
  cli::ExecuteResult r = p.Run({"probe", "--profile", "prod"});
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  p.usage->Record(r.command, r.err);
  // Exactly one entry also shows that the run itself sent nothing; the report comes from the
  // Record call.
  EXPECT_EQ(profiles, std::vector<std::string>{"prod"});

  InProcess q;
  q.usage->send = capture;
  // The error quotes the name as typed, blanks included, while the name reported later is trimmed.
  r = q.Run({"auth", "use", " ghost ", "--profile", "prod"});
  EXPECT_EQ(r.err.Message().rfind("未找到环境 ' ghost '", 0), 0u) << r.err.Message();
  q.usage->Record(r.command, r.err);  // a failed command sends nothing
  EXPECT_EQ(profiles.size(), 1u);
  // Recording the same command as a success shows which profile the run had noted: "ghost" from
  // the command, not "prod" from the flag.
  q.usage->Record(r.command, {});
  EXPECT_EQ(profiles, (std::vector<std::string>{"prod", "ghost"}));
}

// The not-found hint is said once per run: the runs of two trees and two
// runs of one tree in this process each say it once, however many of their
// requests are not found.
TEST(NotFoundHintTest, OncePerRun) {
  fakebi::Server server;
  fakebi::Conformance bi{server};
  bi.AddUIDToken("tok-1", fakebi::User{"dom-9", "alice", "alice@example.com"});
  fakebi::AddCardFixtures(server);
  testutil::TempDir dir;
  ASSERT_FALSE(commandtest::SaveProfilesIn(dir.path(),
                                           {commandtest::AcmeProfile("prod", server.BaseURL(), "password", "tok-1")}));
  EnvGuard env;
  env.Set("TESSVAR_CONFIG_DIR", dir.path());
  env.Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  const std::string hint = "💡 提示: 当前 profile=prod";
  auto hintsOfOneRun = [&](InProcess& p) {
    std::ostringstream err;
    // The hint goes to std::cerr and not to the tree's error stream, so the buffer of cerr is
    // swapped for the run. It has to be put back before the local stream is destroyed, or cerr
    // would write to a buffer that is gone.
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    cli::ExecuteResult r = p.Run({"card", "preview", "cd-nope"});
    std::cerr.rdbuf(old);
    EXPECT_FALSE(r.err.ok());
    const std::string text = err.str();
    size_t n = 0;
    // Counts each occurrence by searching on from one byte after the last match.
    for (size_t at = text.find(hint); at != std::string::npos; at = text.find(hint, at + 1)) ++n;
    return n;
  };
  InProcess first;
  EXPECT_EQ(hintsOfOneRun(first), 1u);
  // The mark that the hint was given must be cleared between runs, even though tree and process
  // are the same.
  EXPECT_EQ(hintsOfOneRun(first), 1u) << "a second run of the same tree";
  InProcess second;
  EXPECT_EQ(hintsOfOneRun(second), 1u) << "the run of another tree";
  // Three runs with two failed requests each make 6. This proves that a second hint had its chance
  // in every run, so the counts of 1 above mean it was held back.
  EXPECT_GE(
      server.RequestsTo("GET", "/api/card/cd-nope").size() + server.RequestsTo("POST", "/api/card/cd-nope/data").size(),
      6u)
      << "two requests not found in each run";
}

}  // namespace
}  // namespace tessvar::commands
