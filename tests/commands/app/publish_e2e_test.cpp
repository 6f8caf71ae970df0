// app publish end to end: the real binary, the stand-in npm and the fake
// server's open-app routes.
#include "fixture.h"

namespace tessvar::apptest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The helpers sit at the two ends of a test: Built makes a project that can be published with
// --skip-build, and UploadedEntries opens what the upload route received. UploadedEntries expects
// exactly one recorded upload, so a test that publishes several times has to call
// server_.ClearRequests() between the runs.
class PublishE2E : public AppTestBase {
 protected:
  // The archive the server received, read back.
  std::vector<ZipEntry> UploadedEntries() {
    auto uploads = Calls("POST", "/api/open-apps/upload");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. The next line therefore guards the indexing by hand.
    EXPECT_EQ(uploads.size(), 1u);
    if (uploads.empty() || uploads[0].parts.empty()) return {};
    auto entries = ReadZip(uploads[0].parts[0].content);
    EXPECT_TRUE(entries.has_value());
    // An archive that cannot be read yields an empty list, so the caller's comparison of names
    // fails as well and no empty optional is dereferenced.
    return entries.value_or(std::vector<ZipEntry>{});
  }

  // A built project whose dist holds index.html and the given files.
  std::string Built(const std::string& name, std::map<std::string, std::string> dist) {
    // The map is taken by value, so the caller's copy stays as it was. An "index.html" passed in
    // by the caller would be replaced here.
    dist["index.html"] = "<!doctype html>";
    std::map<std::string, std::string> files;
    // Keys are relative to dist: "sub/settings.json" becomes "dist/sub/settings.json".
    for (auto& [path, content] : dist) files["dist/" + path] = content;
    // The version is passed as JSON source, quotes included. Tests that use Built rely on it: they
    // look for dist.3.1.4.zip and for "3.1.4" in request bodies.
    return Project(name, "\"3.1.4\"", files);
  }
};

// Refusals that happen before anything is sent to the server.
struct RefusalCase {
  const char* label;
  std::string version;                       // the package.json "version" member
  std::map<std::string, std::string> files;  // project files besides package.json
  std::vector<std::string> extraArgs;        // after the project's --path
  std::map<std::string, std::string> env;
  // Without the "Error: " in front and the line break after it, which the check adds. Other lines
  // may surround it on standard error, such as those of the build.
  std::string error;  // the whole "Error: " line
};

TEST_F(PublishE2E, RefusalsSendNothing) {
  // A build that is good enough to publish, so a row that uses it is refused for the one thing it
  // changes elsewhere.
  const std::map<std::string, std::string> prebuilt = {{"prebuilt/index.html", "<html>"}};
  std::vector<RefusalCase> cases = {
      {"csv format", "\"1.0.0\"", prebuilt, {"-f", "csv"}, {}, "app publish 仅支持 -f auto 或 -f json"},
      {"numeric version",
       "1.5",
       prebuilt,
       {},
       {},
       "解析 package.json 失败: json: cannot unmarshal number into field version of type string"},
      {"blank version", "\" \"", prebuilt, {}, {}, "package.json 中 version 不能为空"},
      {"version with a slash", "\"a/b\"", prebuilt, {}, {}, "package.json 中 version 不能用作文件名: \"a/b\""},
      {"version with a control character",
       "\"1.0\\u001b\"",
       prebuilt,
       {},
       {},
       "package.json 中 version 不能用作文件名: \"1.0\\x1b\""},
      {"skip-build without a build",
       "\"1.0.0\"",
       prebuilt,
       {"--skip-build"},
       {},
       "dist/index.html 不存在，请确认构建成功"},
      {"a build without index.html",
       "\"1.0.0\"",
       {{"prebuilt/app.js", "x"}},
       {},
       {},
       "dist/index.html 不存在，请确认构建成功"},
      {"no npm on PATH", "\"1.0.0\"", prebuilt, {}, {{"PATH", "/nonexistent-bin"}}, "未找到 npm，请先安装 npm 后重试"},
      {"npm fails", "\"1.0.0\"", prebuilt, {}, {{"STAND_IN_NPM_EXIT", "2"}}, "npm run build 失败: exit status 2"},
      {"app id dot-dot", "\"1.0.0\"", prebuilt, {"--app-id", ".."}, {}, "无效的资源 ID: \"..\""},
      {"index.html is a folder", "\"1.0.0\"", {{"prebuilt/index.html/", ""}}, {}, {}, "dist/index.html 不是文件"},
      {"unreadable app settings",
       "\"1.0.0\"",
       {{"prebuilt/index.html", "<html>"}, {"public/settings.json", "[1]"}},
       {},
       {},
       "解析 public/settings.json 失败: json: cannot unmarshal array into an object"},
      {"app settings of the wrong kind",
       "\"1.0.0\"",
       {{"prebuilt/index.html", "<html>"}, {"public/settings.json", "{\"title\":1}"}},
       {},
       {},
       "解析 public/settings.json 失败: json: cannot unmarshal number into field title of type string"},
  };
  // The routes are in place although no row should reach them, so a publish that went on by
  // mistake would find a server that answers.
  ServeApps();
  int n = 0;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets a folder of its own, p0, p1 and so on, so that a dist built for one row cannot
    // satisfy the next.
    std::string dir = Project("p" + std::to_string(n++), c.version, c.files);
    std::vector<std::string> args = {"app", "publish", "--path", dir};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    auto r = Run(args, c.env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.error + "\n"));
    // The request record is not cleared inside the loop, so zero here covers this row and the rows
    // before it.
    EXPECT_EQ(server_.RequestCount(), 0u);
    // A row at version 1.0.0 would have left this archive behind if packing had gone ahead.
    EXPECT_FALSE(fs::exists(dir + "/dist.1.0.0.zip"));
  }

  // Project writes a package.json, so the folder without one is made by hand.
  std::string bare = work_.Join("bare");
  fs::create_directories(bare);
  auto noPackage = Run({"app", "publish", "--path", bare});
  EXPECT_THAT(noPackage.err, HasSubstr("Error: package.json 缺失: " + bare + "/package.json\n"));
  // An empty --path counts as given: it passes the check for required flags and is refused by the
  // command's own message. Leaving the flag out, as below, stops at the required-flag check with a
  // different text.
  auto empty = Run({"app", "publish", "--path", ""});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_THAT(empty.err, HasSubstr("Error: --path 不能为空\n"));
  auto missing = Run({"app", "publish"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("required flag(s) \"path\" not set"));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(PublishE2E, CreateBuildsPacksUploadsAndCreates) {
  ServeApps();
  // Each file tests one rule. The a.js beside the folder a/ fixes the sort order, 图标.svg needs the
  // UTF-8 flag, and the empty folder must leave no entry. The settings.json in prebuilt/ is
  // packed, while the one in public/ only supplies the app name, where "name" wins over "title".
  // The version and the name are padded with blanks that must be gone from the output, the archive
  // name and the request.
  std::string dir = Project("demo", "\" 1.0.0 \"",
                            {{"prebuilt/index.html", "<!doctype html><p>hi</p>"},
                             {"prebuilt/settings.json", "{\"theme\":\"dark\"}"},
                             {"prebuilt/a.js", "console.log(1)"},
                             {"prebuilt/a/x.js", "export {}"},
                             {"prebuilt/图标.svg", "<svg/>"},
                             {"prebuilt/empty/", ""},
                             {"public/settings.json", "{\"name\":\" 销售看板 \",\"title\":\"ignored\"}"}});
  // Only the owner may execute this file, yet its archive entry is expected to carry 0755, as
  // checked below.
  fs::permissions(dir + "/prebuilt/a.js", fs::perms(0700));

  auto r = Run({"app", "publish", "--path", dir, "--description", "<季度> & 报表"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string archive = dir + "/dist.1.0.0.zip";
  // The whole of standard output is compared. In the text format both streams of the build come
  // first, followed by the result, and the archive is given with its full path.
  EXPECT_EQ(r.out, "stand-in npm: build in " + dir +
                       "\n"
                       "stand-in npm: a warning on stderr\n"
                       "app publish 执行成功\n"
                       "操作: create\n"
                       "appId: app-new-1\n"
                       "app 名称: 销售看板\n"
                       "版本: 1.0.0\n"
                       "压缩包: " +
                       archive +
                       "\n"
                       "settings.json: included-for-create\n"
                       "访问地址: " +
                       server_.BaseURL() + "/open-apps/app-new-1/\n");
  // The build's warning was written to its standard error but appears in the command's standard
  // output above, so nothing is left here.
  EXPECT_EQ(r.err, "");

  // One upload, then the create; no listing and no version query.
  std::vector<std::string> seen;
  for (const auto& q : server_.Requests()) seen.push_back(q.method + " " + q.path);
  EXPECT_THAT(seen, ElementsAre("POST /api/open-apps/upload", "POST /api/open-apps/create"));

  auto upload = Calls("POST", "/api/open-apps/upload")[0];
  ASSERT_EQ(upload.parts.size(), 1u);
  EXPECT_EQ(upload.parts[0].name, "file");
  EXPECT_EQ(upload.parts[0].filename, "dist.1.0.0.zip");
  // Compares the bytes of the file on disk with those of the upload.
  EXPECT_EQ(upload.parts[0].content, ReadFile(archive)) << "the archive stays in the project and is what was sent";

  // Sorting whole paths would put "a.js" before "a/x.js", since '.' (0x2E) is below '/' (0x2F).
  // Sorting the names inside dist compares "a" with "a.js", and the shorter one comes first, so
  // the folder's content leads. 图标.svg is last because its first UTF-8 byte, 0xE5, is above every
  // ASCII letter.
  std::vector<ZipEntry> entries = UploadedEntries();
  // Folders depth first, names in byte order within each folder; no folder entries.
  EXPECT_THAT(EntryNames(entries),
              ElementsAre("dist/a/x.js", "dist/a.js", "dist/index.html", "dist/settings.json", "dist/图标.svg"));
  for (const ZipEntry& e : entries) {
    SCOPED_TRACE(e.name);
    // Even an entry as small as the six bytes of "<svg/>" is deflated and not stored.
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
    // The mode is reduced to two values on top of the regular-file bits 0100000: 0755 for the file
    // that was 0700 on disk, 0644 for the others.
    EXPECT_EQ(e.unixMode, e.name == "dist/a.js" ? 0100755u : 0100644u);
    EXPECT_EQ(e.utf8Flag, e.name == "dist/图标.svg") << "only a name beyond ASCII needs the flag";
  }
  // The indexes follow the order checked above: 3 is dist/settings.json, 2 is dist/index.html. The
  // content shows that the build's own settings file was packed and not the one in public/.
  EXPECT_EQ(entries[3].content, "{\"theme\":\"dark\"}");
  EXPECT_EQ(entries[2].content, "<!doctype html><p>hi</p>");

  auto creates = Calls("POST", "/api/open-apps/create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].body,
            "{\"appName\":\"销售看板\",\"description\":\"\\u003c季度\\u003e \\u0026 报表\","
            "\"fileKey\":\"fk-upload-1\",\"version\":\"1.0.0\"}");
}

TEST_F(PublishE2E, JsonResultAndBuildOutputOnStandardError) {
  fakebi::AppFixtureOptions opts;
  // With this option the reported id must still be app-new-1, the same as in the plain create
  // above.
  opts.createAnswersObject = true;
  ServeApps(opts);
  // The "name" is blank and is passed over, so "title" supplies the app name. The build output
  // itself holds no settings.json, which is why the action below is "not-present" in spite of the
  // file in public/.
  std::string dir =
      Project("json-app", "\"2.0.0\"",
              {{"prebuilt/index.html", "<html>"}, {"public/settings.json", "{\"name\":\" \",\"title\":\"看板\"}"}});
  // The build gets no standard input, whatever the command was handed.
  auto r = Run({"app", "publish", "--path", dir, "-f", "JSON"}, {}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The format name is accepted in upper case. "artifact" is the bare file name here, whereas the
  // text format prints the full path.
  EXPECT_EQ(r.out,
            "{\n"
            "  \"operation\": \"create\",\n"
            "  \"appId\": \"app-new-1\",\n"
            "  \"appName\": \"看板\",\n"
            "  \"version\": \"2.0.0\",\n"
            "  \"artifact\": \"dist.2.0.0.zip\",\n"
            "  \"fileKey\": \"fk-upload-1\",\n"
            "  \"url\": \"" +
                server_.BaseURL() +
                "/open-apps/app-new-1/\",\n"
                "  \"settingsAction\": \"not-present\"\n"
                "}\n");
  // In the JSON format both streams of the build move to standard error, which leaves standard
  // output as a single JSON document.
  EXPECT_EQ(r.err, "stand-in npm: build in " + dir + "\nstand-in npm: a warning on stderr\n");
}

TEST_F(PublishE2E, NameFallsBackToTheFolderAndUpdateByIdSkipsTheListing) {
  ServeApps();
  // There is no public/settings.json and no --app-name, so the folder's name is what remains for
  // the app name.
  std::string dir = Built("folder-name", {});
  auto created = Run({"app", "publish", "--path", dir, "--skip-build", "-f", "json"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_THAT(created.out, HasSubstr("\"appName\": \"folder-name\""));

  // Drops the requests of the create, so the counts below belong to the update alone.
  server_.ClearRequests();
  // The id is padded with blanks to show that it is trimmed before it is printed and sent.
  auto updated = Run({"app", "publish", "--path", dir, "--skip-build", "--app-id", " app-sales-board "});
  ASSERT_EQ(updated.exitCode, 0) << updated.err;
  EXPECT_THAT(updated.out, HasSubstr("操作: update\nappId: app-sales-board\n版本: 3.1.4\n"));
  EXPECT_THAT(updated.out, Not(HasSubstr("app 名称"))) << "no name is resolved for an update by id";
  EXPECT_EQ(Calls("POST", "/api/open-apps/list").size(), 0u);
  auto updates = Calls("POST", "/api/open-apps/update");
  ASSERT_EQ(updates.size(), 1u);
  // An update by id sends neither a name nor a description, just the id, the new file key and the
  // version.
  EXPECT_EQ(updates[0].body, "{\"appId\":\"app-sales-board\",\"fileKey\":\"fk-upload-1\",\"version\":\"3.1.4\"}");
}

// The settings decision of an update whose build output holds a settings file.
struct SettingsCase {
  const char* label;
  std::string serverVersion;
  // Empty when the user states no wish, which differs from an explicit "=false" in the message
  // printed.
  std::vector<std::string> flag;
  // Also decides which entries the archive must hold: the top-level settings file is packed only
  // for "overwritten".
  std::string action;
  std::string err;  // standard error, whole
  // The server is asked for its version only when overwriting is wanted. Without that wish the
  // settings are kept whatever the version, so the count is 0.
  size_t versionQueries;
};

TEST_F(PublishE2E, SettingsOnUpdateFollowTheWishAndTheServerVersion) {
  std::vector<SettingsCase> cases = {
      {"older server",
       "8.3.1",
       {"--overwrite-settings"},
       "preserved",
       "当前 BI 版本为 8.3.1；--overwrite-settings 仅支持 BI >= 8.3.2，默认保留线上 settings.json\n",
       1},
      {"first allowed version", "8.3.2", {"--overwrite-settings"}, "overwritten", "", 1},
      {"a longer version", "8.3.2.1", {"--overwrite-settings"}, "overwritten", "", 1},
      {"a two-digit minor", "8.10", {"--overwrite-settings"}, "overwritten", "", 1},
      {"a leading letter",
       "v9.0",
       {"--overwrite-settings"},
       "preserved",
       "当前 BI 版本为 v9.0；--overwrite-settings 仅支持 BI >= 8.3.2，默认保留线上 settings.json\n",
       1},
      {"no version",
       "  ",
       {"--overwrite-settings"},
       "preserved",
       "BI 未返回 version，默认不覆盖线上 settings.json\n",
       1},
      {"explicit no", "9.0.0", {"--overwrite-settings=false"}, "preserved", "", 0},
      {"no console", "9.0.0", {}, "preserved", "构建产物包含 settings.json；当前为非交互环境，默认不覆盖线上设置\n", 0},
  };
  ServeApps();
  // The name of the settings file is matched without regard to case, and only at the top of dist,
  // so sub/settings.json is an ordinary file. All rows share this project and so the archive name
  // dist.3.1.4.zip; a row must not send the archive left by the one before.
  std::string dir = Built("with-settings", {{"Settings.JSON", "{\"v\":1}"}, {"sub/settings.json", "{\"v\":2}"}});
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Needed in every turn: UploadedEntries accepts one upload only, and the version queries are
    // counted per row.
    server_.ClearRequests();
    bi_.SetServerVersion(c.serverVersion);
    std::vector<std::string> args = {"app", "publish", "--path", dir, "--skip-build", "--app-id", "app-sales-board"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    auto r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("settings.json: " + c.action + "\n"));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Calls("GET", "/api/server-version").size(), c.versionQueries);
    std::vector<std::string> names = EntryNames(UploadedEntries());
    if (c.action == "overwritten") {
      // Byte order again: 'S' (0x53) comes before 'i' (0x69), so Settings.JSON precedes
      // index.html.
      EXPECT_THAT(names, ElementsAre("dist/Settings.JSON", "dist/index.html", "dist/sub/settings.json"));
    } else {
      EXPECT_THAT(names, ElementsAre("dist/index.html", "dist/sub/settings.json"))
          << "only the top-level settings file stays with the platform";
    }
  }
}

TEST_F(PublishE2E, CreateWithSettingsAlwaysPacksThemWithoutAVersionQuery) {
  ServeApps();
  std::string dir = Built("new-with-settings", {{"settings.json", "{}"}});
  // The flag concerns updates. A create packs the file even when told "=false", and so has no use
  // for the server's version.
  auto r = Run({"app", "publish", "--path", dir, "--skip-build", "--overwrite-settings=false"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("settings.json: included-for-create\n"));
  EXPECT_EQ(Calls("GET", "/api/server-version").size(), 0u);
  EXPECT_THAT(EntryNames(UploadedEntries()), ElementsAre("dist/index.html", "dist/settings.json"));
}

TEST_F(PublishE2E, TakenNames) {
  fakebi::AppFixtureOptions opts;
  // "ghost" is refused by the create route but is absent from the listing, which gives the second
  // run its case.
  opts.takenNames = {"ghost"};
  ServeApps(opts);
  std::string dir = Built("taken", {});

  // The name belongs to a listed app: the error names it and its id twice.
  auto listed = Run({"app", "publish", "--path", dir, "--skip-build", "--app-name", "sales-board"});
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_THAT(listed.err, HasSubstr("Error: create 失败: app 名称 \"sales-board\" 已存在 (appId app-sales-board)。改用 "
                                    "--app-id app-sales-board 更新，或加 --update-if-exists 让本命令自动更新\n"));
  // The listing is fetched after the create was refused, to find the id for the hint; a create
  // that succeeds makes no such request.
  EXPECT_EQ(Calls("POST", "/api/open-apps/list").size(), 1u);
  EXPECT_TRUE(fs::exists(dir + "/dist.3.1.4.zip")) << "the archive stays after a failure";

  // Taken, but the listing does not show it: the server's own error.
  server_.ClearRequests();
  auto hidden = Run({"app", "publish", "--path", dir, "--skip-build", "--app-name", "ghost"});
  EXPECT_EQ(hidden.exitCode, 1);
  EXPECT_THAT(hidden.err, HasSubstr("Error: create 失败: API 400 Bad Request (POST /api/open-apps/create): "
                                    "businessStatus=10040, message=应用名称已存在\n"));

  // With --update-if-exists the listed app is updated instead.
  server_.ClearRequests();
  // With this flag the name is looked up before anything is created, so the create route is not
  // called at all.
  auto update =
      Run({"app", "publish", "--path", dir, "--skip-build", "--app-name", "sales-board", "--update-if-exists"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  // Here the name was given and resolved, so it is printed, unlike in an update by id.
  EXPECT_THAT(update.out, HasSubstr("操作: update\nappId: app-sales-board\napp 名称: sales-board\n"));
  EXPECT_EQ(Calls("POST", "/api/open-apps/create").size(), 0u);
}

TEST_F(PublishE2E, UpdateIfExistsWithAFailingListingCreatesSilently) {
  ServeApps();
  // Registered after ServeApps so that this answer takes the place of the normal listing.
  server_.Route("POST", "/api/open-apps/list", fakebi::ErrorBody(500, 500, "列表暂不可用"));
  std::string dir = Built("fresh-app", {});
  auto r = Run({"app", "publish", "--path", dir, "--skip-build", "--update-if-exists"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("操作: create\n"));
  // The failed look-up must leave no trace on standard error, since the command carries on as if
  // no app had the name.
  EXPECT_THAT(r.err, Not(HasSubstr("列表暂不可用")));
  EXPECT_EQ(Calls("POST", "/api/open-apps/create").size(), 1u);
}

TEST_F(PublishE2E, UpdateIfExistsFindsAnAppPastTheFirstPage) {
  fakebi::AppFixtureOptions opts;
  // The look-up reads pages of 500, so with 600 apps number 550 lies on the second page, which
  // starts at offset 500.
  opts.apps = fakebi::NumberedApps(600);
  ServeApps(opts);
  std::string dir = Built("p550", {});
  auto r = Run({"app", "publish", "--path", dir, "--skip-build", "--update-if-exists", "--app-name", "应用-0550"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("操作: update\nappId: app-0550\n"));
  std::vector<std::string> bodies;
  for (const auto& q : Calls("POST", "/api/open-apps/list")) bodies.push_back(q.body);
  // Two requests are enough: the second page covers the remaining 100 apps.
  EXPECT_THAT(bodies, ElementsAre("{\"limit\":500,\"offset\":0}", "{\"limit\":500,\"offset\":500}"));
}

TEST_F(PublishE2E, UploadFailures) {
  ServeApps();
  std::string dir = Built("up", {});
  server_.Route("POST", "/api/open-apps/upload", fakebi::ErrorBody(401, 401, "未登录或登录已过期"));
  auto denied = Run({"app", "publish", "--path", dir, "--skip-build"});
  EXPECT_EQ(denied.exitCode, 1);
  // A 401 puts a hint about sign-in or missing permission in front of the usual API error text.
  EXPECT_THAT(denied.err, HasSubstr("Error: upload 失败: 认证失效或无发布权限: API 401 Unauthorized (POST "
                                    "/api/open-apps/upload): businessStatus=401, message=未登录或登录已过期\n"));
  EXPECT_EQ(Calls("POST", "/api/open-apps/create").size(), 0u) << "nothing follows a failed upload";
}

// The file key is the first non-blank text of "fileKey", "response" and
// "response"."fileKey", kept as sent.
TEST_F(PublishE2E, FileKeyShapes) {
  struct Case {
    std::string answer;
    std::string key;    // empty: the publish fails
    std::string error;  // when it fails
  };
  // The rows walk down the order of preference. " k1 " wins and keeps its blanks, a blank
  // "fileKey" gives way to "response", and the number 7 is not text and is skipped. The fourth
  // answer is a JSON string that itself holds JSON and is parsed a second time. A blank key at the
  // last place means none was found, while "<html>" fails earlier, as JSON that cannot be parsed.
  std::vector<Case> cases = {
      {R"({"fileKey":" k1 ","response":"k2"})", " k1 ", ""},
      {R"({"fileKey":"  ","response":"k2"})", "k2", ""},
      {R"({"fileKey":7,"response":{"fileKey":"k3"}})", "k3", ""},
      {R"("{\"response\":{\"fileKey\":\"k4\"}}")", "k4", ""},
      {R"({"response":{"fileKey":""}})", "", "upload 失败: upload 响应中未找到 fileKey"},
      {"<html>", "", "upload 失败: 解析 upload 响应失败: 无法解析 JSON 响应"},
  };
  ServeApps();
  std::string dir = Built("keys", {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server_.ClearRequests();
    // Registered anew in each turn, so that the upload answers with this row's text.
    server_.Route("POST", "/api/open-apps/upload", fakebi::JSON(c.answer));
    // Updating by id keeps the run short, and the JSON format prints the key so that it can be
    // compared.
    auto r = Run({"app", "publish", "--path", dir, "--skip-build", "--app-id", "app-sales-board", "-f", "json"});
    if (c.key.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_THAT(r.err, HasSubstr("Error: " + c.error + "\n"));
      // Without a key there is nothing to refer to, so the publish must stop before the update.
      EXPECT_EQ(Calls("POST", "/api/open-apps/update").size(), 0u);
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // JsonQuote writes the expected key as a JSON string, with the blanks of " k1 " inside the
    // quotes.
    EXPECT_THAT(r.out, HasSubstr("\"fileKey\": " + support::JsonQuote(c.key) + ",\n"));
    auto updates = Calls("POST", "/api/open-apps/update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(json::parse(updates[0].body)["fileKey"], c.key);
  }
}

TEST_F(PublishE2E, LinksInDistAreNeverPackedOrSent) {
  ServeApps();
  std::string secret = work_.WriteFile("secret.txt", "do not upload");
  std::string dir = Built("linked", {{"a.js", "x"}});
  // The target lies outside the project. The link's name sorts after a.js and index.html, so
  // regular files come before it in packing order.
  fs::create_symlink(secret, dir + "/dist/z-link.txt");
  auto r = Run({"app", "publish", "--path", dir, "--skip-build"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 生成压缩包失败: dist/z-link.txt 是符号链接，只打包普通文件\n"));
  EXPECT_EQ(server_.RequestCount(), 0u);
  // Lists the whole project folder, so a leftover under any name, including a temporary one, would
  // show.
  EXPECT_THAT(FilesBelow(dir), ElementsAre("dist", "dist/a.js", "dist/index.html", "dist/z-link.txt", "package.json"))
      << "no archive, whole or partial, is left";
}

}  // namespace
}  // namespace tessvar::apptest
