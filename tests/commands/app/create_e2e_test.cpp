// app create end to end: the real binary, a template host on 127.0.0.1 and
// stand-in npm, git, sh, editors and browser on PATH.
#include <re2/re2.h>

#include "create_fixture.h"

namespace tessvar::apptest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kTop = fakebi::kAppTemplateTop;

// The permission bits including setuid, setgid and sticky, so that a test can see them being
// dropped. lstat looks at a link itself and not at what it points to. A path that cannot be read
// gives 0, a mode that no test here expects.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The success lines of a create.
std::string Created(const std::string& name, const std::string& project) {
  return "app create 执行成功\n项目名称: " + name + "\n项目路径: " + project + "\n";
}

class CreateE2E : public CreateTestBase {};

TEST_F(CreateE2E, RefusesBadNamesAndMissingSettingsBeforeAnything) {
  // The template is served and npm is present, so the empty request and call records at the end
  // show that the command stopped by itself and not for want of something to use.
  ServeTemplate();
  Tool("npm");
  const std::string settings =
      "Error: 未配置 Veloapp 模板来源: 请设置 TESSVAR_APP_TEMPLATE_HOST（模板下载源，如 https://cdn.example.com）和 "
      "TESSVAR_APP_TEMPLATE_SHA256（模板压缩包的 SHA-256，64 位十六进制）\n";
  // One refused run. env holds changes to the environment for that case alone; error is compared
  // in full, so a second message would fail the test.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;  // the whole standard error
  };
  const std::string p = parent_.path();
  std::vector<Case> cases = {
      {"blank inside", {"--name", "a b", "--path", p}, {}, "Error: --name 仅支持英文字母、汉字、数字、- 和 _\n"},
      {"a dot", {"--name", "v1.0", "--path", p}, {}, "Error: --name 仅支持英文字母、汉字、数字、- 和 _\n"},
      {"a slash", {"--name", "a/b", "--path", p}, {}, "Error: --name 仅支持英文字母、汉字、数字、- 和 _\n"},
      {"blanks only", {"--name", " \t ", "--path", p}, {}, "Error: --name 不能为空\n"},
      {"no name", {"--path", p}, {}, "Error: --name 不能为空\n"},
      {"no host", {"--name", "ok", "--path", p}, {{"TESSVAR_APP_TEMPLATE_HOST", ""}}, settings},
      {"no digest", {"--name", "ok", "--path", p}, {{"TESSVAR_APP_TEMPLATE_SHA256", " "}}, settings},
      {"plain http elsewhere",
       {"--name", "ok", "--path", p},
       {{"TESSVAR_APP_TEMPLATE_HOST", "http://cdn.example.com"}},
       "Error: TESSVAR_APP_TEMPLATE_HOST 必须使用 https（仅本机回环地址可用 http）\n"},
      {"a short digest",
       {"--name", "ok", "--path", p},
       {{"TESSVAR_APP_TEMPLATE_SHA256", std::string(63, 'a')}},
       "Error: TESSVAR_APP_TEMPLATE_SHA256 必须是 64 位十六进制的 SHA-256\n"},
  };
  // The cases share the parent folder and the configuration, so the checks after the loop cover
  // the whole series at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = Create(c.args, c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
  }
  // Neither a bad name nor a bad setting may lead to a download, a file, a remembered path or a
  // started tool.
  EXPECT_EQ(TemplateRequests(), 0u);
  EXPECT_THAT(FilesBelow(parent_.path()), IsEmpty());
  EXPECT_THAT(ConfigText(), Not(HasSubstr("app_default_path"))) << "nothing was remembered";
  EXPECT_THAT(StandInCalls(), IsEmpty());
}

TEST_F(CreateE2E, RemembersTheParentFolderAndReusesIt) {
  ServeTemplate();
  const std::string p = parent_.path();
  // Taken before the first run, to be compared after the command has rewritten the configuration.
  const json profilesBefore = json::parse(ConfigText())["profiles"];

  // Without a remembered path the option is required. The next run passes an empty value, which
  // gets its own message.
  auto first = Create({"--name", "first"});
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.err, "Error: 未指定 --path，且当前没有默认路径，请通过 --path 指定项目路径\n");
  auto empty = Create({"--name", "first", "--path", ""});
  EXPECT_EQ(empty.err, "Error: --path 不能为空\n") << "an empty --path is given, not left out";
  EXPECT_EQ(TemplateRequests(), 0u);

  // The trailing "/./" must vanish: the message, the project path and the stored default all use
  // the cleaned form.
  auto given = Create({"--name", "first", "--path", p + "/./"});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_THAT(given.out, StartsWith("已将默认路径保存到配置: " + p + "\n" + Created("first", p + "/first")));
  json cfg = json::parse(ConfigText());
  EXPECT_EQ(cfg["app_default_path"], p);
  EXPECT_EQ(cfg["profiles"], profilesBefore) << "the profiles survive the save";

  // No --path this time: the remembered folder is used and named in the first line, so the user
  // can see where the project went.
  auto reused = Create({"--name", "second"});
  ASSERT_EQ(reused.exitCode, 0) << reused.err;
  EXPECT_THAT(reused.out, StartsWith("未指定 --path，已选择默认路径: " + p + "\n" + Created("second", p + "/second")));
  auto same = Create({"--name", "third", "--path", p});
  EXPECT_THAT(same.out, StartsWith("已将默认路径保存到配置: " + p + "\n")) << "also when nothing had to be saved";
  // One download for each of the three projects; the two refused runs at the start added none.
  EXPECT_EQ(TemplateRequests(), 3u);

  auto existing = Create({"--name", "second"});
  EXPECT_EQ(existing.exitCode, 1);
  EXPECT_EQ(existing.err, "Error: 目标目录已存在: " + p + "/second\n");
  EXPECT_EQ(TemplateRequests(), 3u) << "an existing project folder is found before any download";

  // A default written by hand with "~/" is stored back absolute once used.
  fs::create_directories(home_.Join("projects"));
  // Read again because the runs above have rewritten the file; just the default path is changed,
  // and the rest goes back as it was.
  cfg = json::parse(ConfigText());
  cfg["app_default_path"] = "~/projects";
  std::ofstream(config_.Join("config.json")) << cfg.dump(2);
  // "~/" must resolve to the test's own home directory, both for the project's place and for the
  // path that is stored afterwards.
  auto tilde = Create({"--name", "fourth"});
  ASSERT_EQ(tilde.exitCode, 0) << tilde.err;
  EXPECT_THAT(tilde.out, StartsWith("未指定 --path，已选择默认路径: " + home_.Join("projects") + "\n"));
  EXPECT_EQ(json::parse(ConfigText())["app_default_path"], home_.Join("projects"));
  EXPECT_TRUE(fs::is_directory(home_.Join("projects/fourth")));

  // A remembered folder can disappear between runs. The error then asks for a new --path and adds
  // the reason, and the folder is not created again.
  fs::remove_all(home_.Join("projects"));
  auto deleted = Create({"--name", "fifth"});
  EXPECT_EQ(deleted.exitCode, 1);
  EXPECT_EQ(deleted.err, "Error: 当前默认路径不可用，请重新通过 --path 指定项目路径: --path 对应的目录不存在: " +
                             home_.Join("projects") + "\n");
  // The fourth project accounts for the one extra request; the run with the deleted folder stopped
  // before downloading.
  EXPECT_EQ(TemplateRequests(), 4u);
}

// Templates that must not become a project: nothing is left in the parent
// folder and nothing of them runs.
TEST_F(CreateE2E, RefusedTemplatesLeaveTheParentAsItWas) {
  // All of these would be recorded if they were started, which gives the last check of this test
  // its meaning.
  Tool("npm");
  Tool("git");
  Tool("sh");
  Tool("cursor");
  const std::string top = kTop + "/";
  const std::vector<fakebi::ArchiveEntry> good = fakebi::StartupTemplateEntries();
  // Adds one bad entry to an otherwise complete template, so that the refusal can be put down to
  // that entry alone. The list is copied, so each case starts from the same good entries.
  auto with = [&good](fakebi::ArchiveEntry extra) {
    std::vector<fakebi::ArchiveEntry> entries = good;
    entries.push_back(std::move(extra));
    return fakebi::BuildZipArchive(entries);
  };
  const std::string goodBytes = fakebi::BuildZipArchive(good);
  // One archive with the answer it is served with. The status and digest defaults describe a
  // download that succeeds, so a case names just what differs.
  struct Case {
    const char* label;
    std::string bytes;
    int status = 200;
    std::string digest;  // the expected digest; empty: that of the bytes
    std::string error;   // the whole standard error
  };
  // A ZIP archive without entries consists of its end record alone: a four-byte signature and 18
  // bytes of zero, 22 in total.
  const std::string emptyArchive = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  std::vector<Case> cases = {
      {"not found", goodBytes, 404, "", "Error: 下载模板项目失败: HTTP 404\n"},
      {"another archive than expected", goodBytes, 200, fakebi::HexSHA256("another"),
       "Error: 下载模板项目失败: 模板压缩包 SHA-256 不匹配（期望 " + fakebi::HexSHA256("another") + "，实际 " +
           fakebi::HexSHA256(goodBytes) + "）\n"},
      {"a name climbing out", with({"../evil", "x"}), 200, "",
       "Error: 解压模板项目失败: 压缩包包含非法路径: ../evil\n"},
      {"a name climbing out from inside", with({top + "a/../../evil", "x"}), 200, "",
       "Error: 解压模板项目失败: 压缩包包含非法路径: " + top + "a/../../evil\n"},
      {"an absolute name", with({"//etc/evil", "x"}), 200, "",
       "Error: 解压模板项目失败: 压缩包包含非法路径: //etc/evil\n"},
      {"a symbolic link", with({top + "link", "/etc/passwd", S_IFLNK | 0777}), 200, "",
       "Error: 解压模板项目失败: 压缩包包含符号链接: " + top + "link\n"},
      {"a named pipe", with({top + "pipe", "", S_IFIFO | 0644}), 200, "",
       "Error: 解压模板项目失败: 压缩包包含特殊文件: " + top + "pipe\n"},
      {"no entries", emptyArchive, 200, "", "Error: 解压模板项目失败: 模板内容为空\n"},
      {"a file on top", fakebi::BuildZipArchive({{"README.md", "x"}}), 200, "",
       "Error: 解压模板项目失败: 模板顶层不是目录: README.md\n"},
  };
  // A file of the user's own, which must survive each refusal.
  parent_.WriteFile("keep.txt", "mine");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ServeTemplateBytes(c.bytes, c.status);
    // This has to follow ServeTemplateBytes, so that the wrong digest is the one in force when the
    // command runs.
    if (!c.digest.empty()) digest_ = c.digest;
    // A fresh name for each case: a folder left by one refusal could otherwise make the next fail
    // for another reason.
    const std::string name = "p" + std::to_string(n++);
    auto r = Create({"--name", name, "--path", parent_.path()});
    EXPECT_EQ(r.exitCode, 1);
    // The parent folder is remembered before the download starts, so this line appears even though
    // no project is created.
    EXPECT_EQ(r.out, "已将默认路径保存到配置: " + parent_.path() + "\n");
    EXPECT_EQ(r.err, c.error);
    // The exact listing also catches a leftover archive, a work folder or an entry that was
    // unpacked before the bad one was reached.
    EXPECT_THAT(FilesBelow(parent_.path()), ElementsAre("keep.txt"));
  }
  EXPECT_EQ(ReadFile(parent_.Join("keep.txt")), "mine");
  EXPECT_THAT(StandInCalls(), IsEmpty()) << "nothing of a refused template ran";
}

TEST_F(CreateE2E, UnpacksOnlyTheTemplateFolderWithPlainModes) {
  // The names mix "/tpl/" and "tpl/", which must count as the same top folder. No entry exists for
  // sub itself, so it has to be created for the file inside it. The last two entries lie outside
  // the top folder and must be dropped.
  ServeTemplateEntries({
      {"/tpl/", "", S_IFDIR | 0777},
      {"/tpl/run.sh", "#!/bin/sh\n", S_IFREG | 04755},
      {"/tpl/private.txt", "p", S_IFREG | 0600},
      {"tpl/sub/deep.txt", "d"},
      {"/tpl/bin/", "", S_IFDIR | 01777},
      {"other-top/x", "o"},
      {"stray.txt", "s"},
  });
  const std::string project = parent_.Join("unpacked");
  auto r = Create({"--name", "unpacked", "--path", parent_.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr(Created("unpacked", project)));
  EXPECT_THAT(FilesBelow(parent_.path()), ElementsAre("unpacked", "unpacked/bin", "unpacked/private.txt",
                                                      "unpacked/run.sh", "unpacked/sub", "unpacked/sub/deep.txt"))
      << "entries beside the top folder, the archive and the work folder are all gone";
  // The archive's modes are reduced to two: 0755 for directories and executable files, 0644 for
  // other files. The 0777 and sticky directories both become 0755, and the 0600 file becomes 0644.
  EXPECT_EQ(ModeOf(project), 0755u);
  EXPECT_EQ(ModeOf(project + "/bin"), 0755u);
  EXPECT_EQ(ModeOf(project + "/run.sh"), 0755u) << "no setuid bit from an archive";
  EXPECT_EQ(ModeOf(project + "/private.txt"), 0644u);
  EXPECT_EQ(ModeOf(project + "/sub/deep.txt"), 0644u);
  EXPECT_EQ(ReadFile(project + "/sub/deep.txt"), "d");
}

TEST_F(CreateE2E, SetupScriptTakesThePlaceOfTheNpmSteps) {
  // npm is available on purpose: the setup script must win even when the npm steps would be
  // possible. git is left out, which leads to the reminder in the output.
  ServeTemplate({.setupScript = true});
  Tool("npm");
  Tool("sh");
  const std::string project = parent_.Join("demo-app");
  auto r = Create({"--name", "demo-app", "--path", parent_.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The full output pins the order of the steps: remember the path, report the project, deal with
  // git, run the script, look for an editor.
  EXPECT_EQ(r.out, "已将默认路径保存到配置: " + parent_.path() + "\n" + Created("demo-app", project) +
                       "提醒: 当前环境未安装 git，建议安装 git 以便后续进行版本管理。\n"
                       "检测到 setup.sh，正在执行 setup.sh...\n"
                       "setup.sh ran in " +
                       project +
                       "\n"
                       "没有找到可用的 IDE 工具，请自行打开项目目录: " +
                       project + "\n");
  EXPECT_EQ(r.err, "");
  // The script is run through sh inside the project folder, and npm is not called at all.
  EXPECT_THAT(StandInCalls(), ElementsAre(StandInCall{"sh", project, {"setup.sh"}}));
  EXPECT_EQ(ReadFile(project + "/setup-ran"), "done\n");
  // The port is settled in the npm path alone, so after a setup script the .env file keeps the
  // template's value.
  EXPECT_EQ(ReadFile(project + "/.env"), "VITE_APP_TITLE=Veloapp\nVITE_DEV_PORT=5173\n") << "no port written";
  EXPECT_EQ(ModeOf(project + "/.env"), 0644u);
  EXPECT_EQ(ReadFile(project + "/package.json"),
            "{\n"
            "  \"description\": \"\\u003cVeloapp\\u003e 启动模板\",\n"
            "  \"name\": \"demo-app\",\n"
            "  \"private\": true,\n"
            "  \"scripts\": {\n"
            "    \"build\": \"mkdir -p dist \\u0026\\u0026 cp index.html dist/\",\n"
            "    \"dev\": \"node dev-server.js\"\n"
            "  },\n"
            "  \"version\": \"0.1.0\"\n"
            "}\n");
  // The lock file carries the name twice, at the top and in the entry with the empty key, and both
  // must be the project's.
  EXPECT_EQ(ReadFile(project + "/package-lock.json"),
            "{\n"
            "  \"lockfileVersion\": 3,\n"
            "  \"name\": \"demo-app\",\n"
            "  \"packages\": {\n"
            "    \"\": {\n"
            "      \"name\": \"demo-app\",\n"
            "      \"version\": \"0.1.0\"\n"
            "    }\n"
            "  },\n"
            "  \"requires\": true,\n"
            "  \"version\": \"0.1.0\"\n"
            "}\n");
  // No development server was started, so there is no log either.
  EXPECT_FALSE(fs::exists(project + "/.tessvar-dev.log"));
}

TEST_F(CreateE2E, InstallsStartsTheDevelopmentServerAndOpensTheBrowser) {
  // Declared first and therefore released last, after the rest of the test body is done.
  DevPortTurn turn;
  // Without an .env template neither creating .env nor writing the port into it can work. Both
  // failures must show up as reminders while the command carries on and ends with 0.
  ServeTemplate({.envTemplate = false});
  Tool("npm");
  Tool("git");
  Tool("browser");
  const std::string project = parent_.Join("dev-app");
  auto r = Create({"--name", "dev-app", "--path", parent_.path()},
                  {{"STAND_IN_DEV", "404"}, {"TESSVAR_BROWSER", tools_.Join("browser")}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  int port = 0;
  // The chosen port depends on what else is listening on the machine, so it is read from the
  // output and then used to build the expected text.
  ASSERT_TRUE(RE2::PartialMatch(r.out, "端口检测: (\\d+) 可用\n", &port)) << r.out;
  ASSERT_GE(port, 8000);
  ASSERT_LE(port, 8009);
  std::string busy;
  // Ports are tried upwards from 8000, and each busy one gets its own line. For 8002 that means
  // two busy lines, for 8000 and 8001, before the free one.
  for (int p = 8000; p < port; ++p) busy += "端口检测: " + std::to_string(p) + " 已占用\n";
  const std::string url = "http://localhost:" + std::to_string(port);
  EXPECT_EQ(r.out, "已将默认路径保存到配置: " + parent_.path() + "\n" + Created("dev-app", project) +
                       "提醒: 初始化 .env 失败，请稍后手动处理。错误: open " + project +
                       "/.env.template: no such file or directory\n"
                       "检测到 git，正在执行 git init...\n"
                       "stand-in git: init in " +
                       project +
                       "\n"
                       "提醒: 无默认初始化脚本，将使用 npm 进行初始化。\n"
                       "检测到 npm，正在执行 npm install...\n"
                       "npm install 执行成功\n" +
                       busy + "端口检测: " + std::to_string(port) +
                       " 可用\n"
                       "提醒: 同步 .env 中的开发端口失败，请稍后手动处理。错误: open " +
                       project +
                       "/.env: no such file or directory\n"
                       "执行命令: npm run dev -- --port " +
                       std::to_string(port) + "\n开发服务地址: " + url +
                       "\n"
                       "没有找到可用的 IDE 工具，请自行打开项目目录: " +
                       project + "\n");
  EXPECT_FALSE(fs::exists(project + "/.env"));

  // The browser is started without waiting for it.
  std::vector<StandInCall> calls;
  // Waits at most 500 times 20 ms, ten seconds, for the fourth call to be recorded, and stops as
  // soon as it is there.
  for (int i = 0; i < 500; ++i) {
    calls = StandInCalls();
    if (calls.size() >= 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // An ASSERT, because the lines below index into the list. The exact count also rules out a fifth
  // call seen by then.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (StandInCall{"git", project, {"init"}}));
  EXPECT_EQ(calls[1], (StandInCall{"npm", project, {"install"}}));
  EXPECT_EQ(calls[2], (StandInCall{"npm", project, {"run", "dev", "--", "--port", std::to_string(port)}}));
  // Only the program and its address are checked here, not the folder it was started in.
  EXPECT_EQ(calls[3].program, "browser");
  EXPECT_THAT(calls[3].args, ElementsAre(url));

  // The server outlived the command, answering into its log.
  EXPECT_THAT(ReadFile(project + "/.tessvar-dev.log"), HasSubstr("stand-in dev server on " + std::to_string(port)));
  // The server does not end with the command, so the test has to stop it, or it would keep running
  // and hold its port.
  EXPECT_TRUE(StopDevServerGroup(devPidFile()));
}

TEST_F(CreateE2E, OpensTheProjectInTheFirstEditorFound) {
  ServeTemplate({.setupScript = true});  // no npm steps: nothing else runs
  Tool("sh");
  struct Case {
    const char* label;
    // Which editors are present and what must follow. "{}" stands for the project path in line and
    // run, because the path is not known until the case gets its name.
    std::vector<std::string> editors;
    std::map<std::string, std::string> env;
    std::string line;              // the line after the preparation
    std::vector<std::string> run;  // the editor run: program, then arguments; empty for none
    int exitCode = 0;
    std::string error;
  };
  // The preference is codex, then cursor, then code. codex takes an extra "app" argument before
  // the path, the others just the path.
  std::vector<Case> cases = {
      {"second and third", {"cursor", "code"}, {}, "检测到可用 IDE，将使用 Cursor 打开项目", {"cursor", "{}"}},
      {"all three",
       {"codex", "cursor", "code"},
       {},
       "检测到可用 IDE，将使用 Codex App 打开项目",
       {"codex", "app", "{}"}},
      {"the last", {"code"}, {}, "检测到可用 IDE，将使用 VS Code 打开项目", {"code", "{}"}},
      {"none", {}, {}, "没有找到可用的 IDE 工具，请自行打开项目目录: {}", {}},
      {"a failing launcher",
       {"cursor"},
       {{"STAND_IN_EDITOR_EXIT", "3"}},
       "检测到可用 IDE，将使用 Cursor 打开项目",
       {"cursor", "{}"},
       1,
       "Error: 打开项目失败: exit status 3\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes the editors of the case before, so that just those listed for this case can be
    // found.
    for (const char* e : {"codex", "cursor", "code"}) fs::remove(tools_.Join(e));
    for (const std::string& e : c.editors) Tool(e);
    // The record is cleared too, so the calls compared below belong to this run alone.
    fs::remove(recordFile());
    const std::string name = "editor-" + std::to_string(n++);
    const std::string project = parent_.Join(name);
    auto fill = [&project](std::string s) { return support::ReplaceAll(s, "{}", project); };
    auto r = Create({"--name", name, "--path", parent_.path()}, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.error);
    std::string expected = "setup.sh ran in " + project + "\n" + fill(c.line) + "\n";
    // The setup script runs in each case, inside the project, ahead of any editor.
    std::vector<StandInCall> calls = {StandInCall{"sh", project, {"setup.sh"}}};
    if (!c.run.empty()) {
      std::vector<std::string> args;
      for (size_t i = 1; i < c.run.size(); ++i) args.push_back(fill(c.run[i]));
      expected += "stand-in " + c.run[0] + ": " + support::Join(args, " ") + "\n";
      calls.push_back(StandInCall{c.run[0], work_.path(), args});
    }
    // The lines before the setup script are pinned by another test, so just the end is compared
    // here.
    EXPECT_THAT(r.out, ::testing::EndsWith(expected));
    EXPECT_EQ(StandInCalls(), calls) << "the launcher runs in our own folder, the project as its argument";
    // This holds for the failing launcher as well: its exit status 3 makes the command end with 1,
    // but the finished project is not taken back.
    EXPECT_TRUE(fs::exists(project + "/setup-ran")) << "the project stays, prepared";
  }
}

}  // namespace
}  // namespace tessvar::apptest
