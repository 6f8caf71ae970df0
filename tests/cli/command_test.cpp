/*
 * Runs a small command tree end to end and checks what was parsed, printed and called. A Fixture
 * builds the tree, Run() hands it the words and executes them, and the test then reads the option
 * values, the two captured streams and the log. The cases fix an order: flag parsing and the
 * argument rule, then the root's hook, then required flags, then the handler, with an error ending
 * the sequence. The hook can switch usage text off, so an error prints usage or not depending on
 * which side of the hook it occurs. Values and logs stay in the fixture, so each Run uses a new
 * one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace tessvar::cli {
namespace {

using support::Error;
using support::NewError;
using ::testing::HasSubstr;
using ::testing::Not;

// A small tree:
//   app  (persistent: --verbose/-v, --format/-f; hook)
//   ├── get <id>     exactly one arg, local --limit/-l, --filter (array), --columns (slice), --force, -q
//   ├── list         no args
//   ├── group        (alias grp) with sub "leaf" and hidden "secret"
//   └── hid          hidden
struct Fixture {
  // Targets the flags write to through pointers. Registering a flag also supplies its default, so
  // after a run without flags format is "auto" and limit is 100, not the initial values here.
  // Being declared before root, this struct outlives the commands that point into it.
  struct Opts {
    bool verbose = false;
    std::string format;
    int64_t limit = 0;
    std::vector<std::string> filter, columns;
    bool force = false, quiet = false;
    std::string required;
  } o;
  // Owns the whole tree. The raw pointers below refer to commands held by their parents and are
  // valid only as long as root lives.
  std::unique_ptr<Command> root = std::make_unique<Command>("app", "short app help");
  Command* get = nullptr;
  Command* list = nullptr;
  Command* group = nullptr;
  std::ostringstream out, err;
  std::vector<std::string> log;  // what ran, in order
  // Stays empty when no handler stored its arguments, which tests use to show that help ran
  // nothing.
  std::vector<std::string> ranArgs;
  // A default Error means success; a test sets one of these before Run() to make that step fail.
  Error hookErr, runErr;
  bool hookSilences = true;

  // The lambdas capture this and the flags hold addresses of members, so a Fixture must stay where
  // it was built.
  Fixture() {
    root->longHelp = "Long help of app.";
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().Bool(&o.verbose, "verbose", "v", false, "verbose logs");
    root->PersistentFlags().String(&o.format, "format", "f", "auto", "output format");
    // Set on the root but called for its subcommands too, with the selected command as c, hence
    // log entries such as "hook:get".
    root->persistentPreRun = [this](Command& c, const std::vector<std::string>&) -> Error {
      log.push_back("hook:" + c.Name());
      // Set on the root so that it holds whichever subcommand was selected. It happens before
      // hookErr is returned, so the hook's own failure prints no usage either.
      if (hookSilences) c.Root()->SetSilenceUsage(true);
      return hookErr;
    };
    root->run = [this](Command&, const std::vector<std::string>& a) -> Error {
      log.push_back("run:app");
      ranArgs = a;
      return {};
    };

    auto g = std::make_unique<Command>("get <id>", "get one");
    g->args = ExactArgs(1);
    g->example = "  app get 42";
    g->aliases = {"show", "fetch"};
    g->Flags().Int64(&o.limit, "limit", "l", 100, "row limit");
    // An array flag keeps each value whole, commas included, while the slice flag below splits its
    // values at commas.
    g->Flags().StringArray(&o.filter, "filter", "", {}, "filters");
    g->Flags().StringSlice(&o.columns, "columns", "", {}, "columns");
    g->Flags().Bool(&o.force, "force", "", false, "force it");
    g->Flags().Bool(&o.quiet, "quiet", "q", false, "quiet");
    g->run = [this](Command& c, const std::vector<std::string>& a) -> Error {
      log.push_back("run:" + c.Name());
      ranArgs = a;
      return runErr;
    };
    get = root->AddCommand(std::move(g));

    auto l = std::make_unique<Command>("list", "list all");
    l->args = NoArgs();
    // Each successful run of list has to pass --must, even in tests about something else.
    l->Flags().String(&o.required, "must", "", "", "a required flag").MarkRequired();
    l->run = [this](Command& c, const std::vector<std::string>&) -> Error {
      log.push_back("run:" + c.Name());
      return {};
    };
    list = root->AddCommand(std::move(l));

    // Has no run function, so calling it without a subcommand prints its help.
    auto gr = std::make_unique<Command>("group", "a group");
    gr->aliases = {"grp"};
    auto leaf = std::make_unique<Command>("leaf", "a leaf");
    leaf->run = [this](Command& c, const std::vector<std::string>& a) -> Error {
      log.push_back("run:" + c.CommandPath());
      ranArgs = a;
      return {};
    };
    gr->AddCommand(std::move(leaf));
    auto secret = std::make_unique<Command>("secret", "hidden one");
    secret->hidden = true;
    gr->AddCommand(std::move(secret));
    group = root->AddCommand(std::move(gr));

    auto hid = std::make_unique<Command>("hid", "hidden top");
    hid->hidden = true;
    root->AddCommand(std::move(hid));
  }

  ExecuteResult Run(std::vector<std::string> args) {
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(CommandTest, FlagFormsAndInterspersedArguments) {
  // A value flag takes the next word even if it starts with a dash, as in -l -1, but a boolean
  // takes one only after an equals sign, so in --force 42 the 42 stays an argument. In -vf table
  // the last letter of the cluster takes the value. Integers follow their prefix: 0x10 is 16 and
  // 010 is 8.
  struct Case {
    std::vector<std::string> args;
    std::string format;
    int64_t limit;
    bool verbose, force, quiet;
    // What the handler receives, with flags and their values removed. A lone dash is an ordinary
    // argument, and after a double dash even -v is one.
    std::vector<std::string> positional;
  } cases[] = {
      {{"get", "42"}, "auto", 100, false, false, false, {"42"}},
      {{"get", "--limit", "5", "42"}, "auto", 5, false, false, false, {"42"}},
      {{"get", "42", "--limit=0x10"}, "auto", 16, false, false, false, {"42"}},
      {{"get", "-l", "7", "42"}, "auto", 7, false, false, false, {"42"}},
      {{"get", "-l7", "42"}, "auto", 7, false, false, false, {"42"}},
      {{"get", "-l=8", "42"}, "auto", 8, false, false, false, {"42"}},
      {{"-fjson", "get", "42"}, "json", 100, false, false, false, {"42"}},
      {{"--format", "csv", "get", "42", "-v"}, "csv", 100, true, false, false, {"42"}},
      {{"-v", "get", "--verbose=false", "42"}, "auto", 100, false, false, false, {"42"}},
      {{"get", "-vq", "42"}, "auto", 100, true, false, true, {"42"}},
      {{"get", "-vf", "table", "42"}, "table", 100, true, false, false, {"42"}},
      {{"get", "--force", "42"}, "auto", 100, false, true, false, {"42"}},
      {{"get", "--", "-v"}, "auto", 100, false, false, false, {"-v"}},
      {{"get", "-l", "-1", "42"}, "auto", -1, false, false, false, {"42"}},
      {{"get", "--limit", "010", "x"}, "auto", 8, false, false, false, {"x"}},
      {{"get", "-"}, "auto", 100, false, false, false, {"-"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.Run(c.args);
    ASSERT_TRUE(r.err.ok()) << ::testing::PrintToString(c.args) << ": " << r.err.Message();
    EXPECT_EQ(r.command, f.get);
    EXPECT_EQ(f.o.format, c.format) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.o.limit, c.limit) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.o.verbose, c.verbose) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.o.force, c.force) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.o.quiet, c.quiet) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.ranArgs, c.positional) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandTest, RepeatableFlagsAndChanged) {
  Fixture f;
  auto r = f.Run({"get", "--filter", "a,b", "--filter=c", "--columns", "x,y", "--columns", "z", "id"});
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  // The first use of a repeatable flag replaces the default and later ones append: a,b remains one
  // filter, while x,y and then z give three columns.
  EXPECT_EQ(f.o.filter, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(f.o.columns, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(f.get->Changed("filter"));
  EXPECT_TRUE(f.get->Changed("columns"));
  EXPECT_FALSE(f.get->Changed("limit"));
  // The format flag belongs to the root but can be queried through get. Changed() tells whether a
  // flag was given, not whether its value differs from the default.
  EXPECT_FALSE(f.get->Changed("format"));

  Fixture g;
  ASSERT_TRUE(g.Run({"get", "-f", "auto", "--limit", "100", "id"}).err.ok());
  EXPECT_TRUE(g.get->Changed("format")) << "a persistent flag given on the command line";
  EXPECT_TRUE(g.get->Changed("limit")) << "given with its default value";
}

TEST(CommandTest, ArgumentRuleMessages) {
  struct Case {
    ArgsRule rule;
    std::vector<std::string> args;
    std::string msg;  // empty: accepted
  } cases[] = {
      {ExactArgs(1), {}, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), {"a"}, ""},
      {ExactArgs(2), {"a", "b", "c"}, "accepts 2 arg(s), received 3"},
      {MaximumNArgs(1), {"a", "b"}, "accepts at most 1 arg(s), received 2"},
      {MaximumNArgs(1), {}, ""},
      {MinimumNArgs(2), {"a"}, "requires at least 2 arg(s), only received 1"},
      {RangeArgs(1, 2), {}, "accepts between 1 and 2 arg(s), received 0"},
      {RangeArgs(1, 2), {"a", "b"}, ""},
      {NoArgs(), {"x"}, "unknown command \"x\" for \"app list\""},
      {NoArgs(), {}, ""},
      {ArbitraryArgs(), {"a", "b", "c"}, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Replaces the NoArgs rule from the fixture, so one command serves every rule; this is also
    // why the message for an unexpected word names "app list".
    f.list->args = c.rule;
    f.list->Flags().Lookup("must")->MarkRequired();
    // The required flag is supplied so that the accepted cases do not fail on it afterwards.
    std::vector<std::string> args{"list", "--must", "x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = f.Run(args);
    // Message() is empty for a success, so the same comparison covers accepted and refused
    // arguments.
    EXPECT_EQ(r.err.Message(), c.msg) << ::testing::PrintToString(c.args);
    if (!c.msg.empty()) {
      EXPECT_EQ(f.err.str(), "Error: " + c.msg + "\n");
      EXPECT_THAT(f.out.str(), HasSubstr("Usage:\n  app list [flags]")) << "found before the hook: usage follows";
      EXPECT_TRUE(f.log.empty()) << "neither hook nor handler ran";
    }
  }
}

TEST(CommandTest, FlagErrorsPrintErrorThenUsage) {
  // In -qx the q is accepted and the message names only the rest, -x. A bad value is reported with
  // both spellings when the flag has a shorthand, as for limit, and with the long one alone for
  // force. A local flag of get is unknown to list.
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  } cases[] = {
      {{"get", "--bogus", "1"}, "unknown flag: --bogus"},
      {{"get", "-x", "1"}, "unknown shorthand flag: 'x' in -x"},
      {{"get", "-qx", "1"}, "unknown shorthand flag: 'x' in -x"},
      {{"get", "1", "--limit"}, "flag needs an argument: --limit"},
      {{"get", "1", "-l"}, "flag needs an argument: 'l' in -l"},
      {{"get", "--limit", "ten", "1"},
       "invalid argument \"ten\" for \"-l, --limit\" flag: parsing \"ten\": invalid syntax"},
      {{"get", "--force=maybe", "1"},
       "invalid argument \"maybe\" for \"--force\" flag: parsing \"maybe\": invalid syntax"},
      {{"get", "---x", "1"}, "bad flag syntax: ---x"},
      {{"list", "--limit", "1"}, "unknown flag: --limit"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.Run(c.args);
    EXPECT_EQ(r.err.Message(), c.msg);
    // The error goes to the error stream and the usage text to the output stream, so the two are
    // checked separately.
    EXPECT_EQ(f.err.str(), "Error: " + c.msg + "\n");
    EXPECT_THAT(f.out.str(), HasSubstr("Usage:"));
    EXPECT_TRUE(f.log.empty());
  }
}

TEST(CommandTest, HookRunsAfterChecksAndSilencesUsageOfLaterFailures) {
  Fixture f;
  f.runErr = NewError("handler broke");
  auto r = f.Run({"get", "1"});
  EXPECT_EQ(r.err.Message(), "handler broke");
  EXPECT_EQ(f.log, (std::vector<std::string>{"hook:get", "run:get"}));
  EXPECT_EQ(f.err.str(), "Error: handler broke\n");
  EXPECT_EQ(f.out.str(), "") << "no usage after the hook silenced it";

  Fixture h;
  h.hookErr = NewError("bad format");
  r = h.Run({"get", "1"});
  EXPECT_EQ(r.err.Message(), "bad format");
  EXPECT_EQ(h.log, (std::vector<std::string>{"hook:get"})) << "handler skipped";
  EXPECT_EQ(h.out.str(), "");

  Fixture u;  // a hook that does not silence: failures print usage as before
  u.hookSilences = false;
  u.runErr = NewError("x");
  u.Run({"get", "1"});
  EXPECT_THAT(u.out.str(), HasSubstr("Usage:"));
}

// The hook has already run and silenced usage by the time the missing flag is noticed, so only the
// error line is printed, unlike for a wrong argument count.
TEST(CommandTest, RequiredFlagIsCheckedAfterTheHook) {
  Fixture f;
  auto r = f.Run({"list"});
  EXPECT_EQ(r.err.Message(), "required flag(s) \"must\" not set");
  EXPECT_EQ(f.log, (std::vector<std::string>{"hook:list"}));
  EXPECT_EQ(f.out.str(), "");
  Fixture g;
  EXPECT_TRUE(g.Run({"list", "--must", "v"}).err.ok());
  EXPECT_EQ(g.o.required, "v");
}

TEST(CommandTest, MutuallyExclusiveFlagsAreRefusedBeforeTheHandler) {
  Fixture f;
  // The message lists the group as force, quiet although the command line gives them the other way
  // round. Only the handler is required to be absent from the log; whether the hook ran is left
  // open.
  f.get->MarkFlagsMutuallyExclusive({"force", "quiet"});
  auto both = f.Run({"get", "1", "--quiet", "--force"});
  EXPECT_EQ(both.err.Message(),
            "if any flags in the group [force quiet] are set none of the others can be; [force quiet] were all set");
  EXPECT_THAT(f.log, ::testing::Not(::testing::Contains("run:get")));
  Fixture g;
  g.get->MarkFlagsMutuallyExclusive({"force", "quiet"});
  EXPECT_TRUE(g.Run({"get", "1", "--quiet"}).err.ok());
  EXPECT_THAT(g.log, ::testing::Contains("run:get"));
}

TEST(CommandTest, DispatchByAliasAndThroughGroups) {
  Fixture f;
  // Finding the subcommand has to skip csv as the value of -f, or it would be taken for a child of
  // the group. The resulting path shows the real name, group, not the alias.
  auto r = f.Run({"-v", "grp", "-f", "csv", "leaf", "x"});
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.command->CommandPath(), "app group leaf");
  EXPECT_EQ(f.ranArgs, std::vector<std::string>{"x"});
  EXPECT_EQ(f.o.format, "csv");

  Fixture g;
  r = g.Run({"show", "7"});
  EXPECT_EQ(r.command, g.get);
  EXPECT_EQ(g.ranArgs, std::vector<std::string>{"7"});

  Fixture h;  // after "--" no word names a command
  r = h.Run({"--", "get"});
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.command, h.root.get());
  EXPECT_EQ(h.ranArgs, std::vector<std::string>{"get"});
}

// The root has a handler, yet an unknown first word never reaches it. Unlike other early errors
// this one prints no usage text; the message points to --help instead.
TEST(CommandTest, RootRejectsUnknownFirstWordWithSuggestions) {
  struct Case {
    std::string word;
    std::string suggestions;  // "" or the "Did you mean" block
  } cases[] = {
      {"nope", ""},
      {"gte", "\n\nDid you mean this?\n\tget"},          // two edits
      {"GROU", "\n\nDid you mean this?\n\tgroup"},       // prefix, any case
      {"lst", "\n\nDid you mean this?\n\tget\n\tlist"},  // both within two edits
      {"hi", ""},                                        // hidden: never suggested
      {"helpme", ""},                                    // the help command is not suggested
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.Run({c.word, "--verbose"});
    std::string want =
        "unknown command \"" + c.word + "\" for \"app\"" + c.suggestions + "\nRun 'app --help' for usage.";
    EXPECT_EQ(r.err.Message(), want);
    EXPECT_EQ(f.err.str(), "Error: " + want + "\n");
    EXPECT_EQ(f.out.str(), "");
    EXPECT_TRUE(f.log.empty());
  }
}

TEST(CommandTest, HelpListsVisibleCommandsSortedWithFlags) {
  Fixture f;
  auto r = f.Run({"--help"});
  ASSERT_TRUE(r.err.ok());
  std::string out = f.out.str();
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(out.rfind("Long help of app.\n\nUsage:\n  app [flags]\n  app [command]\n", 0), 0u) << out;
  // The line break and the two spaces tie each match to a row of the command list, so the same
  // word elsewhere in the help does not count.
  size_t g = out.find("\n  get "), gr = out.find("\n  group "), he = out.find("\n  help "), li = out.find("\n  list ");
  ASSERT_NE(g, std::string::npos);
  EXPECT_LT(g, gr);
  EXPECT_LT(gr, he);
  EXPECT_LT(he, li);
  // Covers the whole help text, so any description shown here that contains "hid" would fail the
  // test as well.
  EXPECT_THAT(out, Not(HasSubstr("hid")));
  EXPECT_THAT(out, HasSubstr("  -f, --format string   output format (default \"auto\")\n"));
  EXPECT_THAT(out, HasSubstr("  -h, --help            help for app\n"));
  EXPECT_THAT(out, HasSubstr("Use \"app [command] --help\" for more information about a command.\n"));
  EXPECT_TRUE(f.log.empty()) << "help runs neither hook nor handler";
}

TEST(CommandTest, SubcommandHelpShowsAliasesExamplesAndGlobalFlags) {
  // get -h passes no id although the command requires exactly one, so help must be handled before
  // the argument rule. The help flag and the help command come with the library; the fixture
  // registers neither.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"get", "-h"}, {"help", "get"}, {"get", "x", "--help"}}) {
    Fixture f;
    auto r = f.Run(args);
    ASSERT_TRUE(r.err.ok()) << r.err.Message();
    std::string out = f.out.str();
    EXPECT_EQ(out.rfind("get one\n\nUsage:\n  app get <id> [flags]\n\nAliases:\n  get, show, fetch\n\nExamples:\n  app "
                        "get 42\n\nFlags:\n",
                        0),
              0u)
        << out;
    // Descriptions start three spaces after the longest flag and type. That is "--filter
    // stringArray" with 20 characters, so the 13 of "--limit int64" are followed by 10 spaces.
    // Global flags are aligned separately, on "--format string".
    EXPECT_THAT(out, HasSubstr("  -l, --limit int64          row limit (default 100)\n"));
    EXPECT_THAT(out, HasSubstr("      --columns strings      columns\n"));
    EXPECT_THAT(out, HasSubstr("      --filter stringArray   filters\n"));
    EXPECT_THAT(out, HasSubstr("\n\nGlobal Flags:\n  -f, --format string   output format (default \"auto\")\n  -v, "
                               "--verbose         verbose logs\n"));
    EXPECT_TRUE(f.ranArgs.empty());
  }
}

TEST(CommandTest, GroupHelpHidesHiddenChildren) {
  Fixture f;
  f.Run({"group", "--help"});
  EXPECT_THAT(f.out.str(), HasSubstr("Available Commands:\n  leaf        a leaf\n\nFlags:"));
  EXPECT_THAT(f.out.str(), Not(HasSubstr("secret")));
  // "s" is a prefix of secret, so the empty list shows that hidden commands are left out; "LE"
  // shows that case is ignored.
  EXPECT_EQ(PrefixSuggestions(*f.group, "s"), std::vector<std::string>{});
  EXPECT_EQ(PrefixSuggestions(*f.group, "LE"), std::vector<std::string>{"leaf"});
}

TEST(CommandTest, HiddenFlagsWorkButAreNotListed) {
  Fixture f;
  std::string secret;
  // Flags may still be added after the fixture has built the tree, as long as this happens before
  // Run().
  f.get->Flags().String(&secret, "secret-opt", "", "", "not shown").MarkHidden();
  ASSERT_TRUE(f.Run({"get", "--secret-opt", "s", "1"}).err.ok());
  EXPECT_EQ(secret, "s");
  Fixture g;
  g.get->Flags().String(&secret, "secret-opt", "", "", "not shown").MarkHidden();
  g.Run({"get", "--help"});
  EXPECT_THAT(g.out.str(), Not(HasSubstr("secret-opt")));
}

TEST(CommandTest, GroupWithoutHandlerPrintsHelpAndSucceeds) {
  Fixture f;
  auto r = f.Run({"group"});
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.command, f.group);
  EXPECT_EQ(f.out.str().rfind("a group\n\nUsage:\n", 0), 0u) << f.out.str();
}

TEST(CommandTest, WritersAndPathsAreInherited) {
  Fixture f;
  // Addresses are compared because get has no stream of its own and must return the very one set
  // on the root. Setting its own stream later takes precedence.
  EXPECT_EQ(&f.get->Out(), &f.out);
  EXPECT_EQ(&f.get->Err(), &f.err);
  std::ostringstream own;
  f.get->SetOut(&own);
  EXPECT_EQ(&f.get->Out(), &own);
  EXPECT_EQ(f.get->Name(), "get");
  EXPECT_EQ(f.get->CommandPath(), "app get");
  EXPECT_EQ(f.get->UseLine(), "app get <id> [flags]");
  // Paths are put together from the parents on each call, so renaming the root shows at once in a
  // command two levels down.
  f.root->use = "bi";
  EXPECT_EQ(f.group->Commands().front()->CommandPath(), "bi group leaf");
}

TEST(CommandTest, EditDistanceAndDisplayWidth) {
  // Three edits: k to s, e to i, and an added g. Case is ignored, and whole characters are counted
  // rather than bytes, so the Chinese pair differs by 1 although each character takes three bytes
  // in UTF-8.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3);
  EXPECT_EQ(EditDistance("CARD", "card"), 0);
  EXPECT_EQ(EditDistance("", "abc"), 3);
  EXPECT_EQ(EditDistance("指标", "指示"), 1);
  EXPECT_EQ(DisplayWidth("abc"), 3);
  EXPECT_EQ(DisplayWidth("关键词"), 6);
  // Chinese characters and full-width brackets take two columns each: 3 for ETL, 1 for the space
  // and 2 x 2 for the rest make 8.
  EXPECT_EQ(DisplayWidth("ETL 详情"), 8);
  EXPECT_EQ(DisplayWidth("（）"), 4);
}

}  // namespace
}  // namespace tessvar::cli
