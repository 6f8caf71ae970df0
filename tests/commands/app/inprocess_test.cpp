// The app package in process: the project-path rule, the app address, the
// child-process helper, the archive writer, and the overwrite prompt at a
// console (through the console seam).
#include <signal.h>
#include <sys/stat.h>

#include "commands/app/app.h"
#include "commands/app/internal.h"
#include "commands/app/ziplib.h"
#include "config/config.h"
#include "fixture.h"
#include "keyring/keyring.h"

namespace tessvar::apptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace app = commands::app;

// Resolves libzip through the dynamic loader by library name and checks the three possible ends: a
// complete library, one that is not installed, and one that loads but lacks the needed functions.
TEST(ZipLibraryTest, ResolvesTheInstalledLibraryAndRefusesOthers) {
  auto installed = app::OpenZipLibrary("libzip.so.4");
  ASSERT_TRUE(installed.ok()) << installed.error().Message();
  EXPECT_NE((*installed)->source_function, nullptr);

  auto missing = app::OpenZipLibrary("libtessvar-no-such-zip.so.4");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Message(), StartsWith("无法加载 libtessvar-no-such-zip.so.4: "));

  // A library that loads but is not libzip is refused as a whole.
  auto wrong = app::OpenZipLibrary("libz.so.1");
  // zlib exports none of libzip's functions, so the message names whichever symbol the loader
  // reports as missing. Changing which symbol is looked up first would change this text.
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Message(), "libz.so.1 缺少函数 zip_close");

  // An error object tests true when it holds a failure, so ASSERT_FALSE means the library was
  // found. It is required before ZipErrorText is asked for libzip's own wording.
  ASSERT_FALSE(app::RequireZipLibrary());
  EXPECT_EQ(app::ZipErrorText(ZIP_ER_NOENT), "No such file");
}

// Each input passes through trimming, home expansion, resolution against the working directory and
// a check of what is there. The order shows in the messages, which name the resolved absolute path
// and not the raw input.
TEST(AppPathTest, NormalizeAndValidate) {
  testutil::TempDir home, work;
  testutil::EnvGuard env;
  env.Set("HOME", home.path());
  fs::create_directories(home.Join("proj"));
  fs::create_directories(work.Join("rel/sub"));
  work.WriteFile("file.txt", "x");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Relative inputs resolve against the working directory, which belongs to the whole process. The
  // previous one is kept in cwd and put back at the end, so that later tests do not run inside a
  // removed temporary folder.
  ASSERT_EQ(chdir(work.path().c_str()), 0);

  struct Case {
    std::string in;
    std::string want;   // the path, when it is accepted
    std::string error;  // else the message
  };
  // The tilde stands for HOME only alone or before a slash, so "~proj" is looked up as a plain
  // name in the working folder. The embedded null needs the explicit length 3, since a bare
  // literal would end after "a" and test a missing folder. "file.txt/x" fails with "not a
  // directory" and not "no such file", so it reports a failed check and not a missing folder.
  std::vector<Case> cases = {
      {"", "", "--path 不能为空"},
      {" \t ", "", "--path 不能为空"},
      {std::string("a\0b", 3), "", "--path 不能包含空字符"},
      {"~", home.path(), ""},
      {" ~/proj/ ", home.path() + "/proj", ""},
      {"~proj", "", "--path 对应的目录不存在: " + work.path() + "/~proj"},
      {"rel/sub/../sub", work.path() + "/rel/sub", ""},
      {work.path() + "//rel/./", work.path() + "/rel", ""},
      {"missing", "", "--path 对应的目录不存在: " + work.path() + "/missing"},
      {"file.txt", "", "--path 必须是目录: " + work.path() + "/file.txt"},
      {"file.txt/x", "", "检查 --path 失败: stat " + work.path() + "/file.txt/x: not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ExpectOutcome(app::normalizeAndValidateAppPath(c.in), c.want, c.error);
  }
  // An empty HOME is treated like an unset one. This comes after the table because the tilde cases
  // there need a real home.
  env.Set("HOME", "");
  auto noHome = app::normalizeAndValidateAppPath("~");
  EXPECT_EQ(noHome.error().Message(), "解析 --path 失败: $HOME is not defined");
  ASSERT_EQ(chdir(cwd), 0);
}

// Trailing slashes of the base address are dropped, however many, while its path is kept. The id
// is escaped as one path segment: a space becomes %20 and a slash %2F, so "x/y" cannot turn into
// two segments.
TEST(AppURLTest, BuildOpenAppURL) {
  EXPECT_EQ(app::buildOpenAppURL("https://bi.example.com//", "a b"), "https://bi.example.com/open-apps/a%20b/");
  EXPECT_EQ(app::buildOpenAppURL("https://bi.example.com/base", "x/y"), "https://bi.example.com/base/open-apps/x%2Fy/");
}

// With sh -c, the arguments after the script become $0 and $1, so the last echo prints "a b" and
// "; rm -rf /" as plain text. Had the helper joined the arguments into a shell line, they would
// have been split or run. The missing "got-input" shows that the child's standard input is at its
// end.
TEST(AppProcessTest, RunsWithAnArgvInAFolderAndRelaysBothStreams) {
  testutil::TempDir dir;
  std::ostringstream out;
  // The script prints on both streams in turn, shows its folder, reads its
  // standard input and exits with 3.
  support::Error err = app::runProcess(app::processSpec{
      .program = "/bin/sh",
      .args = {"-c", "echo one; echo two >&2; pwd; if read -r x; then echo got-input; fi; echo \"$0|$1\"; exit 3",
               "a b", "; rm -rf /"},
      .dir = dir.path(),
      .output = &out});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "exit status 3");
  // The exact order of "one" and "two" holds because both streams arrive in the one sink in the
  // order they were written.
  EXPECT_EQ(out.str(), "one\ntwo\n" + dir.path() + "\na b|; rm -rf /\n") << "arguments reach the program untouched";

  EXPECT_FALSE(app::runProcess(app::processSpec{.program = "/bin/sh", .args = {"-c", "echo hidden; exit 0"}}));
  // Three kinds of failure stay distinguishable by message: a nonzero exit status, a program that
  // could not be started, and a death by signal. In the script below, $$ is the shell's own
  // process id, so the shell kills itself.
  support::Error missing = app::runProcess(app::processSpec{.program = dir.Join("nope")});
  EXPECT_EQ(missing.Message(), "fork/exec " + dir.Join("nope") + ": no such file or directory");
  support::Error killed = app::runProcess(app::processSpec{.program = "/bin/sh", .args = {"-c", "kill -9 $$"}});
  EXPECT_EQ(killed.Message(), "signal: killed");
}

// A program that leaves a process behind holding its output (a setup
// script's background job) is waited for, not what it left.
TEST(AppProcessTest, EndsWithTheProgramNotWithWhatItLeftRunning) {
  testutil::TempDir dir;
  // The background sleep inherits the output stream and keeps it open, so a helper that read until
  // end of file would hang for ten minutes. The script records the sleep's process id so that the
  // test can end it afterwards.
  const std::string script = "sleep 600 & echo $! > left.pid; echo started";
  // Captured and relayed output are both tried, since either could wait for the stream to close.
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "captured" : "relayed");
    std::ostringstream out;
    std::string captured;
    app::processSpec spec{.program = "/bin/sh", .args = {"-c", script}, .dir = dir.path()};
    if (capture) {
      spec.capture = &captured;
    } else {
      spec.output = &out;
    }
    EXPECT_FALSE(app::runProcess(spec));
    EXPECT_EQ(capture ? captured : out.str(), "started\n");
    std::string left = support::TrimmedCopy(ReadFile(dir.Join("left.pid")));
    // std::stol throws on an empty string, so a missing process id stops the test here.
    ASSERT_FALSE(left.empty());
    ::kill(static_cast<pid_t>(std::stol(left)), SIGKILL);
  }
}

TEST(AppProcessTest, LookPathTakesExecutablesFromAbsoluteFolders) {
  testutil::TempDir a, b;
  a.WriteFile("tool", "#!/bin/sh\n");  // not executable
  b.WriteFile("tool", "#!/bin/sh\n");
  fs::permissions(b.Join("tool"), fs::perms(0755));
  fs::create_directories(a.Join("dir-tool"));
  testutil::EnvGuard env;
  // The search must pass a relative entry, a "tool" without the execute bit and an empty entry
  // before it reaches the usable file in b.
  env.Set("PATH", "relative:" + a.path() + "::" + b.path());
  auto found = app::lookPath("tool");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(*found, b.Join("tool"));
  // A folder normally carries execute bits too, so testing permissions alone would wrongly accept
  // dir-tool. The last check gives a full path, which comes back unchanged without a search.
  EXPECT_EQ(app::lookPath("dir-tool").error().Message(), "exec: \"dir-tool\": executable file not found in $PATH");
  EXPECT_EQ(*app::lookPath(b.Join("tool")), b.Join("tool"));
}

// With the last argument false, the settings file directly in dist is left out whatever its letter
// case, while one of the same name in a subfolder is packed. The old archive is not even a ZIP, so
// reading entries back proves it was replaced and not extended.
TEST(AppArchiveTest, ReplacesTheOldArchiveAndRefusesSpecialFiles) {
  testutil::TempDir project;
  fs::create_directories(project.Join("dist/sub"));
  project.WriteFile("dist/index.html", "<html>");
  project.WriteFile("dist/sub/SETTINGS.json", "{}");
  project.WriteFile("dist/settings.JSON", "{}");
  const std::string archive = project.Join("dist.1.zip");
  project.WriteFile("dist.1.zip", "an old archive");
  // The mask is process-wide and decides the mode of new files: 0666 without 022 gives 0644. It is
  // restored before the first assertion, so a failed one cannot leave it changed.
  mode_t old = ::umask(022);
  support::Error err = app::zipDistDirectory(project.path(), archive, false);
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto entries = ReadZip(ReadFile(archive));
  ASSERT_TRUE(entries);
  EXPECT_THAT(EntryNames(*entries), ElementsAre("dist/index.html", "dist/sub/SETTINGS.json"));

  // Opening a pipe for reading blocks until a writer appears, so packing has to refuse it by file
  // type instead of trying to read it.
  ASSERT_EQ(::mkfifo(project.Join("dist/pipe").c_str(), 0644), 0);
  err = app::zipDistDirectory(project.path(), archive, true);
  EXPECT_EQ(err.Message(), "生成压缩包失败: dist/pipe 不是普通文件，只打包普通文件");
  EXPECT_THAT(FilesBelow(project.path()), ElementsAre("dist", "dist/index.html", "dist/pipe", "dist/settings.JSON",
                                                      "dist/sub", "dist/sub/SETTINGS.json"))
      << "the old archive is gone and no new one was left";
}

TEST(AppArchiveTest, DistContainsSettings) {
  testutil::TempDir p;
  fs::create_directories(p.Join("dist"));
  EXPECT_FALSE(*app::distContainsSettings(p.path()));
  fs::create_directories(p.Join("dist/settings.json"));
  EXPECT_FALSE(*app::distContainsSettings(p.path())) << "a folder is no settings file";
  fs::remove(p.Join("dist/settings.json"));
  fs::create_directories(p.Join("dist/Settings.Json"));
  EXPECT_FALSE(*app::distContainsSettings(p.path()));
  // The folder Settings.Json is still there, so two entries now match the name without regard to
  // case. The scan has to go on past the folder to find the regular file.
  p.WriteFile("dist/SETTINGS.JSON", "{}");
  EXPECT_TRUE(*app::distContainsSettings(p.path()));
  testutil::TempDir none;
  // A missing dist folder is an error and not a plain "no settings file", so a caller must check
  // the result before reading its value.
  EXPECT_THAT(app::distContainsSettings(none.path()).error().Message(),
              StartsWith("检查 dist/settings.json 失败: open " + none.path() + "/dist: no such file"));
}

// app publish run in process, with standard input and the console test
// under the test's control.
class PublishInProcess : public AppTestBase {
 protected:
  // The base set-up comes first because it saves the profile in config_, which the environment and
  // the file keyring then point to. The keyring's callback holds its own copy of the path and does
  // not refer to this fixture.
  void SetUp() override {
    AppTestBase::SetUp();
    env_.Set("TESSVAR_CONFIG_DIR", config_.path());
    std::string dir = config_.path();
    previous_ = config::SetDefaultKeyring(std::make_shared<keyring::FileKeyring>([dir] { return dir; }));
  }
  void TearDown() override {
    // The default keyring is shared by the process, so the one that was in force before is put
    // back for later tests.
    config::SetDefaultKeyring(previous_);
    AppTestBase::TearDown();
  }

  // err is what the command returned, while errText is what it wrote to its error stream. The
  // prompt goes to errText even when the publish succeeds.
  struct Outcome {
    support::Error err;
    std::string out, errText;
  };

  // Builds the app command itself, so the arguments start at "publish", and the format goes in
  // through the global options and not as a flag. Only the terminal test is replaced among the
  // seams. The command refers to the local streams, so it has to finish, and their text be copied,
  // before this returns.
  Outcome Publish(const std::vector<std::string>& args, const std::string& input, bool console,
                  const std::string& format = "auto") {
    commands::GlobalOptions globals;
    globals.format = format;
    commands::Context ctx = commands::NewContext(&globals);
    std::istringstream in(input);
    ctx.in = &in;
    app::Seams seams = app::DefaultSeams();
    seams.stdinIsTerminalFunc = [console] { return console; };
    auto cmd = app::NewAppCmd(ctx, seams);
    std::ostringstream out, err;
    cmd->SetOut(&out);
    cmd->SetErr(&err);
    std::vector<std::string> full = {"publish"};
    full.insert(full.end(), args.begin(), args.end());
    cmd->SetArgs(full);
    Outcome o;
    o.err = cmd->Execute().err;
    o.out = out.str();
    o.errText = err.str();
    return o;
  }

  testutil::EnvGuard env_;
  std::shared_ptr<keyring::KeyringBackend> previous_;
};

TEST_F(PublishInProcess, PromptAnswersAtAConsole) {
  const std::string prompt = "构建产物包含 settings.json，是否覆盖线上 settings.json？[y/N]: ";
  struct Case {
    std::string input;
    bool yes;
  };
  // Answers are trimmed and compared without regard to case, and a last line without a newline
  // still counts. An empty line, the end of input and any unknown word such as "ok" mean no.
  std::vector<Case> cases = {{"Y\n", true},  {" yes \n", true}, {"是\r\n", true}, {"y", true},
                             {"n\n", false}, {"\n", false},     {"ok\n", false},  {"", false}};
  ServeApps();
  bi_.SetServerVersion("8.3.2");
  std::string dir = Project("prompted", "\"1.0.0\"", {{"dist/index.html", "<html>"}, {"dist/settings.json", "{}"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The recorded requests are cleared for each answer, so the count below belongs to this run
    // alone.
    server_.ClearRequests();
    Outcome o = Publish({"--path", dir, "--skip-build", "--app-id", "app-sales-board"}, c.input, true);
    // Declining is no failure: the publish goes through and only the settings file online is kept.
    ASSERT_FALSE(o.err) << o.err.Message();
    EXPECT_EQ(o.errText, c.yes ? prompt : prompt + "未确认覆盖，保留线上 settings.json\n");
    EXPECT_THAT(o.out, HasSubstr(c.yes ? "settings.json: overwritten\n" : "settings.json: preserved\n"));
    EXPECT_EQ(Calls("GET", "/api/server-version").size(), c.yes ? 1u : 0u) << "the server is asked only after a yes";
  }
}

TEST_F(PublishInProcess, FormatIsTrimmedAndCaseFree) {
  ServeApps();
  std::string dir = Project("fmt", "\"1.0.0\"", {{"dist/index.html", "<html>"}});
  // The two successful runs use different app names, and the first reports its operation as
  // "create".
  Outcome json = Publish({"--path", dir, "--skip-build", "--app-name", "one"}, "", false, " JSON ");
  ASSERT_FALSE(json.err) << json.err.Message();
  EXPECT_THAT(json.out, StartsWith("{\n  \"operation\": \"create\",\n"));
  Outcome text = Publish({"--path", dir, "--skip-build", "--app-name", "two"}, "", false, " Auto ");
  ASSERT_FALSE(text.err) << text.err.Message();
  EXPECT_THAT(text.out, StartsWith("app publish 执行成功\n"));
  Outcome table = Publish({"--path", dir, "--skip-build"}, "", false, "table");
  EXPECT_EQ(table.err.Message(), "app publish 仅支持 -f auto 或 -f json");
}

}  // namespace
}  // namespace tessvar::apptest
