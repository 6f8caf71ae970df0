// app list and app download end to end: the real binary against the fake
// server's open-app routes.
#include "fixture.h"
#include "support/encoding.h"

namespace tessvar::apptest {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2024-06-01 08:00:00 in UTC+8, in milliseconds.
constexpr int64_t kJune1 = 1717200000000;

// Entries that strain the listing: one that is no object, missing fields, a numeric id and
// version, a text in place of a time, a time before 1970 and a Boolean where a name belongs. Five
// of the six are apps, the count the tests expect.
std::vector<json> ListFixture() {
  return {
      json{
          {"appId", "app-1"}, {"appName", "my-app"}, {"version", "1.2.0"}, {"utime", kJune1}, {"updaterName", "alice"}},
      json{{"appId", "app-2"}, {"appName", "Army"}, {"ctime", kJune1 + 999}, {"description", "军"}},
      json{{"appId", "app-3"}, {"appName", "m y"}},
      json{{"appId", "a-twenty-seven-characters-x"}, {"appName", "长编号"}, {"utime", "昨天"}},
      "not an app",
      json{{"appId", 12345}, {"appName", "数字"}, {"version", 2.5}, {"utime", -1}, {"creatorName", true}},
  };
}

class ListE2E : public AppTestBase {};

// Ids are padded to 26 columns and followed by a space, so the id of 27 characters pushes its own
// name one column right instead of being cut. Parts that are missing are left out of the line, and
// app-2 shows no time because it has only a creation time.
TEST_F(ListE2E, TextLines) {
  fakebi::AppFixtureOptions opts;
  opts.apps = ListFixture();
  ServeApps(opts);
  auto r = Run({"app", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The time of -1 ms is rounded down to the second: one millisecond before 08:00:00 local time
  // prints as 07:59:59, where cutting towards zero would give 08:00:00. A time that is text is
  // printed as it came.
  EXPECT_EQ(r.out,
            "Veloapp: 5 个\n"
            "  app-1                      my-app  v1.2.0  更新 2024-06-01 08:00:00  by alice\n"
            "  app-2                      Army\n"
            "  app-3                      m y\n"
            "  a-twenty-seven-characters-x 长编号  更新 昨天\n"
            "  12345                      数字  v2.5  更新 1970-01-01 07:59:59\n");
  auto calls = Calls("POST", "/api/open-apps/list");
  // One request is enough here, and its body shows the limit used when no --limit is given.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "{\"limit\":200,\"offset\":0}");
}

TEST_F(ListE2E, NameFilterAndJson) {
  fakebi::AppFixtureOptions opts;
  opts.apps = ListFixture();
  ServeApps(opts);
  // The filter is trimmed and ignores case, so " MY " finds "my" in both "my-app" and "Army". It
  // does not find "m y", as blanks inside a name count.
  auto r = Run({"app", "list", "--name", " MY ", "-f", "json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Keys keep a fixed order and absent fields are omitted instead of printed as null. The 999 ms
  // in app-2's creation time are dropped, so both times read 08:00:00.
  EXPECT_EQ(r.out,
            "[\n"
            "  {\n"
            "    \"appId\": \"app-1\",\n"
            "    \"appName\": \"my-app\",\n"
            "    \"version\": \"1.2.0\",\n"
            "    \"updaterName\": \"alice\",\n"
            "    \"utime\": \"2024-06-01 08:00:00\"\n"
            "  },\n"
            "  {\n"
            "    \"appId\": \"app-2\",\n"
            "    \"appName\": \"Army\",\n"
            "    \"description\": \"军\",\n"
            "    \"ctime\": \"2024-06-01 08:00:00\"\n"
            "  }\n"
            "]\n");
  // A filter of blanks only is empty after trimming and so selects everything, the same five apps
  // as without it.
  auto blanks = Run({"app", "list", "--name", "   "});
  EXPECT_THAT(blanks.out, HasSubstr("Veloapp: 5 个\n"));
  auto digits = Run({"app", "list", "--name", "数"});
  EXPECT_THAT(digits.out, HasSubstr("  12345 ")) << "a numeric id prints as its digits";

  // With no match, JSON output is still a valid empty array, so a script can parse it, while text
  // output says so in words.
  auto none = Run({"app", "list", "--name", "zzz", "-f", "json"});
  EXPECT_EQ(none.out, "[]\n");
  auto noneText = Run({"app", "list", "--name", "zzz"});
  EXPECT_EQ(noneText.out, "没有 Veloapp\n");
}

TEST_F(ListE2E, LimitsShapesAndFailures) {
  ServeApps();
  // Zero and negative limits fall back to 200 instead of being sent on or refused. Only 7 reaches
  // the server as given.
  for (const char* limit : {"0", "-1", "7"}) {
    // Without clearing, index 0 below would be the request of the first run in every round.
    server_.ClearRequests();
    auto r = Run({"app", "list", "--limit", limit});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = std::string(limit) == "7" ? "7" : "200";
    EXPECT_EQ(Calls("POST", "/api/open-apps/list")[0].body, "{\"limit\":" + want + ",\"offset\":0}");
  }

  // A top-level "result" is read when "response" is no object; anything
  // else that is no list gives no apps.
  server_.Route("POST", "/api/open-apps/list",
                fakebi::JSON(R"({"response":"x","result":[{"appId":"t","appName":"top"}]})"));
  EXPECT_EQ(Run({"app", "list"}).out, "Veloapp: 1 个\n  t                          top\n");
  // Here "response" is an object, so its own "result" is the one read. That is a single app and
  // not a list, which gives an empty listing and no error.
  server_.Route("POST", "/api/open-apps/list", fakebi::JSON(R"({"response":{"result":{"appId":"t"}}})"));
  EXPECT_EQ(Run({"app", "list"}).out, "没有 Veloapp\n");

  // A refusal by the server keeps the API's status, route and message, with a hint about sign-in
  // or rights put before them.
  server_.Route("POST", "/api/open-apps/list", fakebi::ErrorBody(403, 403, "无权限"));
  auto denied = Run({"app", "list"});
  EXPECT_EQ(denied.exitCode, 1);
  EXPECT_THAT(denied.err,
              HasSubstr("Error: list 失败: 认证失效或无发布权限: API 403 Forbidden (POST /api/open-apps/list): "
                        "businessStatus=403, message=无权限\n"));
  // A reply that is not JSON at all is an error, unlike JSON of an unexpected shape, which merely
  // lists no apps.
  server_.Route("POST", "/api/open-apps/list", fakebi::Text("oops"));
  EXPECT_THAT(Run({"app", "list"}).err, HasSubstr("Error: list 失败: 解析 list 响应失败: 无法解析 JSON 响应\n"));
  auto csv = Run({"app", "list", "-f", "csv"});
  EXPECT_THAT(csv.err, HasSubstr("Error: app list 仅支持 -f auto 或 -f json\n"));
}

class DownloadE2E : public AppTestBase {
 protected:
  // The digest is worked out from the bytes the fake server hands out, so a match shows that the
  // command hashed the whole package.
  std::string Sha256Hex(const std::string& bytes) { return support::HexEncode(support::Sha256(bytes)); }
};

// Without --output the file is named after the trimmed id and placed in the working folder. Name
// and version come from the app listing, while size, entry count and digest describe the
// downloaded package.
TEST_F(DownloadE2E, WritesAndChecksThePackage) {
  ServeApps();
  const std::string served = fakebi::OpenAppArchive("app-sales-board");
  const std::string path = work_.Join("app-sales-board.zip");
  auto r = Run({"app", "download", " app-sales-board "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "app download 执行成功\n"
            "appId: app-sales-board\n"
            "名称: sales-board\n"
            "版本: 1.2.0\n"
            "输出: " +
                path + "\n大小: " + std::to_string(served.size()) +
                " 字节\n"
                "条目: 2 个\n"
                "sha256: " +
                Sha256Hex(served) + "\n");
  EXPECT_EQ(ReadFile(path), served);
  auto calls = Calls("GET", "/api/open-apps/download");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].query, "appId=app-sales-board");
  EXPECT_EQ(calls[0].Header("Accept"), "*/*");
  EXPECT_EQ(calls[0].body, "");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A rename keeps the mode of the temporary file, so the mode is checked on the final path, where
  // a private temporary file would show.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The folder "out" does not exist yet and is created by the download. The relative path is
  // reported as an absolute one.
  auto json = Run({"app", "download", "app-inventory", "-f", "json", "--output", "out/pkg.zip"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const std::string inventory = fakebi::OpenAppArchive("app-inventory");
  EXPECT_EQ(json.out,
            "{\n"
            "  \"appId\": \"app-inventory\",\n"
            "  \"appName\": \"库存助手\",\n"
            "  \"version\": \"0.3.1\",\n"
            "  \"output\": \"" +
                work_.Join("out/pkg.zip") + "\",\n  \"bytes\": " + std::to_string(inventory.size()) +
                ",\n"
                "  \"entries\": 2,\n"
                "  \"sha256\": \"" +
                Sha256Hex(inventory) + "\"\n}\n");
}

// Syncing the file before the rename keeps a crash from leaving the final name on incomplete
// contents, and syncing the folder afterwards makes the rename itself last. An empty answer from
// the log check means that this order was kept.
TEST_F(DownloadE2E, ThePackageIsSyncedBeforeItsRenameAndTheFolderAfterIt) {
  ServeApps();
  const std::string log = config_.Join("sync.log");
  auto r = Run({"app", "download", "app-inventory", "--output", "out/pkg.zip"}, testutil::SyncLogEnvironment(log));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(work_.Join("out/pkg.zip")), fakebi::OpenAppArchive("app-inventory"));
  EXPECT_EQ(testutil::DurableRenameProblem(ReadFile(log), work_.Join("out/pkg.zip")), "");
}

TEST_F(DownloadE2E, OutputPaths) {
  fakebi::AppFixtureOptions opts;
  // The app is added to the fixture's default ones, so app-inventory stays available for the table
  // below.
  opts.apps.push_back(json{{"appId", 42}, {"appName", "numeric"}});
  ServeApps(opts);
  fs::create_directories(work_.Join("existing"));
  struct Case {
    std::vector<std::string> args;
    std::string file;  // below the working folder
  };
  // A trailing slash marks a folder even if it does not exist yet, and an existing folder is
  // recognised without one. Both receive "<id>.zip". Any other path is the file itself, trimmed
  // and with no extension added. In the last case "abs" does not exist, so the ".." has to be
  // resolved in the text of the path and not by the file system.
  std::vector<Case> cases = {
      {{"--output", "new-dir/"}, "new-dir/app-inventory.zip"},
      {{"--output", "existing"}, "existing/app-inventory.zip"},
      {{"--output", " plain-name "}, "plain-name"},
      {{"--output", work_.Join("abs/../abs2/x.zip")}, "abs2/x.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args = {"app", "download", "app-inventory"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("输出: " + work_.Join(c.file) + "\n"));
    EXPECT_EQ(ReadFile(work_.Join(c.file)), fakebi::OpenAppArchive("app-inventory"));
  }
  auto numeric = Run({"app", "download", "42"});
  ASSERT_EQ(numeric.exitCode, 0) << numeric.err;
  EXPECT_TRUE(fs::exists(work_.Join("42.zip"))) << "a numeric id matches as its digits";
}

// The id is looked up in the listing before anything is downloaded or created, so an unknown one
// leaves neither a request to the download route nor the folder "never". The count of 3 is the two
// default apps and the one added here.
TEST_F(DownloadE2E, UnknownIdsAndIdsThatCannotNameAFile) {
  fakebi::AppFixtureOptions opts;
  opts.apps.push_back(json{{"appId", "../evil"}, {"appName", "evil"}});
  ServeApps(opts);
  auto unknown = Run({"app", "download", "nope", "--output", "never/"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, HasSubstr("Error: appId \"nope\" 在当前环境不存在（共 3 个 Veloapp）。先执行 tessvar app "
                                     "list 查看可用 appId\n"));
  EXPECT_EQ(Calls("GET", "/api/open-apps/download").size(), 0u);

  // This id does exist, but as a default file name it would become "../evil.zip", outside the
  // working folder. The refusal concerns only the name: with --output the same app downloads.
  auto evil = Run({"app", "download", "../evil"});
  EXPECT_EQ(evil.exitCode, 1);
  EXPECT_THAT(evil.err, HasSubstr("Error: appId \"../evil\" 不能用作文件名，请用 --output 指定输出文件路径\n"));
  auto named = Run({"app", "download", "../evil", "--output", "evil.zip"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  // The slash is escaped in the query, so the server receives the id whole. The last recorded
  // request is taken because it belongs to the run just made.
  EXPECT_EQ(Calls("GET", "/api/open-apps/download").back().query, "appId=..%2Fevil");

  auto blank = Run({"app", "download", "  "});
  EXPECT_THAT(blank.err, HasSubstr("Error: appId 不能为空\n"));
  auto csv = Run({"app", "download", "x", "-f", "csv"});
  EXPECT_THAT(csv.err, HasSubstr("Error: app download 仅支持 -f auto 或 -f json\n"));
  auto two = Run({"app", "download", "a", "b"});
  EXPECT_THAT(two.err, HasSubstr("Error: accepts 1 arg(s), received 2\n"));
  EXPECT_THAT(FilesBelow(work_.path()), ElementsAre("evil.zip")) << "nothing else was written";
}

// A reply that was accepted but is no usable package stays on disk for inspection, although the
// command fails. An error status from the server is different: nothing was delivered, so no file
// is made.
TEST_F(DownloadE2E, BrokenPackagesAreKeptWithAHint) {
  fakebi::AppFixtureOptions opts;
  opts.apps = {json{{"appId", "html"}}, json{{"appId", "end-only"}}, json{{"appId", "empty"}}, json{{"appId", "json"}},
               json{{"appId", "denied"}}};
  opts.downloads = {{"html", fakebi::AppDownload::LoginPage},
                    {"end-only", fakebi::AppDownload::EmptyArchive},
                    {"empty", fakebi::AppDownload::Empty},
                    {"json", fakebi::AppDownload::JSONError},
                    {"denied", fakebi::AppDownload::Forbidden}};
  ServeApps(opts);
  // Only the HTML and JSON cases end in this text. The empty file and the archive without entries
  // have hints of their own.
  const std::string kept = "，可能是登录态失效或无 STATIC_OPEN_APP 更新权限；文件已保留供排查";
  struct Case {
    std::string id;
    std::string error;
    bool fileKept;
  };
  // 22 bytes is the size of a ZIP end record alone, which makes a valid archive with no entries,
  // so it needs a check apart from "not a ZIP". The kind of wrong content is told from the bytes
  // received.
  std::vector<Case> cases = {
      {"html",
       "下载到的不是合法 zip(92 字节): " + work_.Join("html.zip") + "（内容是 HTML 页面，通常是被重定向到了登录页）" +
           kept,
       true},
      {"end-only", "下载到的 zip 没有任何条目(22 字节): " + work_.Join("end-only.zip") + "，服务端可能返回了空包",
       true},
      {"empty", "下载到 0 字节: " + work_.Join("empty.zip") + "（服务端未返回内容，请重试或确认 appId）", true},
      {"json",
       "下载到的不是合法 zip(58 字节): " + work_.Join("json.zip") + "（内容是 JSON，多半是服务端返回的错误体）" + kept,
       true},
      {"denied",
       "download 失败: 认证失效或缺少 STATIC_OPEN_APP 更新权限（该端点要求 UPDATE，只读账号不可用）: API 403 Forbidden "
       "(GET "
       "/api/open-apps/download): businessStatus=403, message=无 STATIC_OPEN_APP 更新权限",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = Run({"app", "download", c.id});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.error + "\n"));
    EXPECT_EQ(fs::exists(work_.Join(c.id + ".zip")), c.fileKept);
  }
}

TEST_F(DownloadE2E, ASlowPackageTimesOutWithoutAPartialFile) {
  fakebi::AppFixtureOptions opts;
  opts.apps = {json{{"appId", "slow"}}};
  opts.downloads = {{"slow", fakebi::AppDownload::Slow}};
  ServeApps(opts);
  // The limit of one second is shorter than the slow reply takes. The output folder is created
  // before the transfer, so it remains, while the partly written file has to be removed.
  auto r = Run({"app", "download", "slow", "--output", "dl/"}, {{"TESSVAR_DOWNLOAD_TIMEOUT", "1"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err,
              HasSubstr("Error: download 超时: 包较大或网络较慢，可用 TESSVAR_DOWNLOAD_TIMEOUT=<秒> 调大后重试: "));
  EXPECT_THAT(FilesBelow(work_.path()), ElementsAre("dl")) << "the folder was made, but no file is left in it";
}

// A lookup reads the listing page by page until a page comes back short. With 600 apps the first
// page is full and the second is not, so a missing id costs two requests and its message can give
// the full total.
TEST_F(DownloadE2E, LookupsPageThroughLargeListings) {
  fakebi::AppFixtureOptions opts;
  opts.apps = fakebi::NumberedApps(600);
  ServeApps(opts);
  auto found = Run({"app", "download", "app-0550"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_THAT(found.out, HasSubstr("名称: 应用-0550\n版本: 1.0.550\n"));

  server_.ClearRequests();
  auto missing = Run({"app", "download", "app-9999"});
  EXPECT_THAT(missing.err, HasSubstr("（共 600 个 Veloapp）"));
  EXPECT_EQ(Calls("POST", "/api/open-apps/list").size(), 2u) << "the second page is short";
}

// This server sends the same apps whatever the offset, so waiting for a short page might go on
// forever. The lookup also stops when a page adds no new id, and repeated apps are counted once,
// which keeps the total at 600.
TEST_F(DownloadE2E, AServerThatIgnoresTheOffsetEndsTheLookup) {
  fakebi::AppFixtureOptions opts;
  opts.apps = fakebi::NumberedApps(600);
  opts.pagedListing = false;
  ServeApps(opts);
  auto missing = Run({"app", "download", "app-9999"});
  EXPECT_THAT(missing.err, HasSubstr("（共 600 个 Veloapp）"));
  EXPECT_EQ(Calls("POST", "/api/open-apps/list").size(), 2u) << "the second page brought nothing new";
}

}  // namespace
}  // namespace tessvar::apptest
