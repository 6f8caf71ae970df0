// fetch in single mode: one request, an upload or a download, and the
// refusals that stop it before anything is sent.
#include <sys/stat.h>

#include "commands/fetch/fixture.h"

namespace tessvar::fetchtest {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;

// Each expected output is compared in full and ends in one line break that is not part of the
// body, so an empty body still prints "\n". Only the string route expects decoded text.
TEST_F(FetchE2E, BodiesArePrintedAsTheServerSentThemUnlessTheyAreOneJSONString) {
  struct Case {
    std::string path, out;
  };
  const std::vector<Case> cases = {
      {"/api/fetch/string", std::string(fakebi::kFetchStringText) + "\n"},
      {"/api/fetch/object", std::string(fakebi::kFetchObjectBody) + "\n"},
      {"/api/fetch/binary", fakebi::FetchBinaryBody() + "\n"},
      {"/api/fetch/empty", "\n"},
  };
  for (const Case& c : cases) {
    // --raw and --format change nothing here.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--raw", "-f", "table"}}) {
      std::vector<std::string> args = {"fetch", "get", c.path};
      args.insert(args.end(), extra.begin(), extra.end());
      RunResult r = Run(args);
      // ASSERT leaves the whole test at the first failing run, while the EXPECT lines below let
      // the remaining cases go on.
      ASSERT_EQ(r.exitCode, 0) << c.path << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.path;
      EXPECT_EQ(r.err, "") << c.path;
    }
  }
  for (const auto& req : FetchRequests()) EXPECT_EQ(req.method, "GET");
}

TEST_F(FetchE2E, MethodIsUpperCasedAndBodyAndHeadersAreSent) {
  // The echo route answers with the request it received, so the checks below read what was really
  // sent. The two spellings of X-Later show that replacement ignores the case of the name.
  RunResult r = Run({"fetch", "pAtCh", "/api/fetch/echo/a?x=1", R"({"k":"v"})", "--header", "X-Eq=b=c", "--header",
                     "  X-Trim =v", "--header", "X-Later=first", "--header", "x-later=second", "--header", "X-Empty="});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json echo = Json::parse(r.out);
  EXPECT_EQ(echo["method"], "PATCH");
  EXPECT_EQ(echo["target"], "/api/fetch/echo/a?x=1");
  EXPECT_EQ(echo["body"], R"({"k":"v"})");
  // No --header names a content type, so the command adds it for the body. A request without a
  // body carries none, as the upload test checks at its end.
  EXPECT_EQ(echo["headers"]["content-type"], "application/json");
  EXPECT_EQ(echo["headers"]["x-eq"], "b=c") << "cut at the first \"=\"";
  EXPECT_EQ(echo["headers"]["x-trim"], "v") << "the name is trimmed";
  EXPECT_EQ(echo["headers"]["x-later"], "second") << "a later value replaces an earlier one";
  EXPECT_FALSE(echo["headers"].contains("x-empty")) << "an empty value sets nothing";
  // No flag sets a cookie here; it comes from the signed-in profile of the fixture.
  EXPECT_EQ(echo["headers"]["cookie"], "uIdToken=tok-1");
}

TEST_F(FetchE2E, StdinReplacesTheThirdArgument) {
  // The empty braces are the environment; the text after them is standard input. Its final line
  // break is expected in the body too, so the input must be sent untrimmed.
  RunResult r = Run({"fetch", "post", "/api/fetch/echo/s", "ignored", "--stdin"}, {}, "{\"from\":\"stdin\"}\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["body"], "{\"from\":\"stdin\"}\n");
}

TEST_F(FetchE2E, MalformedFlagValuesStopTheCommandBeforeAnythingIsSent) {
  // The file exists, so a case that names it can only fail on the form of its flags, not on
  // opening the file.
  std::string file = work_.WriteFile("data.csv", "a,b\n1,2\n");
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The messages quote the flag value as it was typed: "  =x" has an empty name once trimmed, but
  // the blanks still appear in the error.
  const std::vector<Case> cases = {
      {{"--header", "=x"}, R"(--header 格式错误，应为 key=value: "=x")"},
      {{"--header", "x"}, R"(--header 格式错误，应为 key=value: "x")"},
      {{"--header", "  =x"}, R"(--header 格式错误，应为 key=value: "  =x")"},
      {{"--upload", "=" + file}, "--upload 格式错误，应为 key=/path/to/file: \"=" + file + "\""},
      {{"--upload", "f="}, R"(--upload 格式错误，应为 key=/path/to/file: "f=")"},
      {{"--upload", "f"}, R"(--upload 格式错误，应为 key=/path/to/file: "f")"},
      {{"--upload", "f=" + file, "--field", "=v"}, R"(--field 格式错误，应为 key=value: "=v")"},
      // Every --upload is checked before the first --field.
      {{"--field", "=v", "--upload", "f=" + file, "--upload", "g="},
       R"(--upload 格式错误，应为 key=/path/to/file: "g=")"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"fetch", "post", "/api/fetch/upload"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // The server keeps its requests for the whole test, so this one check after the loop covers
  // every case.
  EXPECT_TRUE(FetchRequests().empty());
}

TEST_F(FetchE2E, UploadSendsFilesAndFieldsAndIgnoresBodyAndOutput) {
  std::string file = work_.WriteFile("data.csv", "a,b\n1,2\n");
  std::string output = work_.Join("never.bin");
  RunResult r = Run({"fetch", "post", "/api/fetch/upload", "the body", "--upload", "file0=" + file, "--field",
                     "note=", "--field", "kind=csv", "--output", output});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json parts = Json::parse(r.out)["parts"];
  // One file and two fields make three parts; "the body" adds none. The count is asserted first
  // because the lines below index into the array.
  ASSERT_EQ(parts.size(), 3u) << r.out;
  EXPECT_EQ(parts[0]["name"], "file0");
  // Only the last component of the path is sent as the file name, not the directory it was read
  // from.
  EXPECT_EQ(parts[0]["filename"], "data.csv");
  EXPECT_EQ(parts[0]["content"], "a,b\n1,2\n");
  // The file must come first, but the fields are gathered into a map, so their order is left open.
  // The empty note must still arrive as a part, unlike an empty header value, which is dropped.
  std::map<std::string, std::string> fields;
  for (size_t i = 1; i < parts.size(); ++i) fields[parts[i]["name"]] = parts[i]["content"];
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"kind", "csv"}, {"note", ""}}));
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(output)) << "--output is not used by an upload";

  // --field without --upload: a plain request without the fields.
  r = Run({"fetch", "post", "/api/fetch/echo/plain", "--field", "a=b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Json echo = Json::parse(r.out);
  EXPECT_EQ(echo["body"], "");
  EXPECT_FALSE(echo["headers"].contains("content-type"));
}

TEST_F(FetchE2E, DownloadWritesTheFileAtomicallyAndOnlyOnSuccess) {
  // Neither sub nor sub/dir exists yet, so the command has to create both folders before it can
  // write.
  std::string output = work_.Join("sub/dir/out.bin");
  RunResult r = Run({"fetch", "get", "/api/fetch/binary", "--output", output});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The summary goes to standard error, which leaves standard output empty for a download.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "已下载 " + std::to_string(fakebi::FetchBinaryBody().size()) + " 字节到 " + output + "\n");
  EXPECT_EQ(testutil::ReadFile(output), fakebi::FetchBinaryBody());
  struct stat st {};
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file with mode 0100644 compares as 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(testutil::DirEntries(work_.Join("sub/dir")), std::vector<std::string>{"out.bin"}) << "no .part- file left";

  // A 404 writes nothing: the file from before keeps its content.
  r = Run({"fetch", "get", "/api/fetch/missing", "--output", output});
  EXPECT_EQ(r.exitCode, 1);
  // Only the beginning is matched, because the server's own error text follows the colon.
  EXPECT_THAT(r.err, HasSubstr("Error: API 下载失败: API 404 Not Found (GET /api/fetch/missing): "));
  EXPECT_EQ(testutil::ReadFile(output), fakebi::FetchBinaryBody());
  EXPECT_EQ(testutil::DirEntries(work_.Join("sub/dir")), std::vector<std::string>{"out.bin"});
}

TEST_F(FetchE2E, FailuresNameTheirKindOfCall) {
  std::string file = work_.WriteFile("data.csv", "x");
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  // The first two cases call the same route and differ only in --output, which alone changes the
  // wording from a call to a download. The upload case stops at a file that does not exist, and
  // its prefix leaves the system's reason open.
  const std::vector<Case> cases = {
      {{"fetch", "get", "/api/fetch/plain-error"},
       "Error: API 调用失败: API 500 Internal Server Error (GET "
       "/api/fetch/plain-error): upstream exploded\n"},
      {{"fetch", "get", "/api/fetch/plain-error", "--output", work_.Join("o.bin")},
       "Error: API 下载失败: API 500 Internal Server Error (GET /api/fetch/plain-error): upstream exploded\n"},
      {{"fetch", "post", "/api/fetch/plain-error", "--upload", "f=" + work_.Join("missing.csv")},
       "Error: API 上传失败: 打开文件 " + work_.Join("missing.csv") + " 失败: "},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.prefix;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the error begins with the prefix.
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(work_.Join("o.bin")));

  // A configuration error is reported the same way.
  testutil::TempDir empty;
  testutil::RunOptions opts = Options();
  // Options() points at the signed-in configuration; replacing it with an empty folder makes the
  // lookup of the profile fail.
  opts.configDir = empty.path();
  RunResult r = testutil::RunTessvar({"fetch", "get", "/api/fetch/string"}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: API 调用失败: 未找到配置 ''，请先执行 auth login\n");
}

TEST_F(FetchE2E, ArgumentsAndHelp) {
  // The count covers what follows "fetch": the method, the path and an optional body. "get" alone
  // is therefore 1, and "get /a b c" is 4.
  RunResult r = Run({"fetch", "get"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: accepts between 2 and 3 arg(s), received 1\n"));
  r = Run({"fetch", "get", "/a", "b", "c"});
  EXPECT_THAT(r.err, HasSubstr("Error: accepts between 2 and 3 arg(s), received 4\n"));
  // Two positional arguments would pass the count of 2 to 3, so this refusal comes from --batch
  // itself.
  r = Run({"fetch", "--batch", "get", "/api/fetch/string"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: --batch 模式从 stdin 读取请求，不接受位置参数\n"));
  EXPECT_TRUE(FetchRequests().empty());

  // Only the first list spells out its type: the element type of the outer braces is deduced from
  // it, and the second list is converted to it.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"fetch", "--help"}, {"help", "fetch"}}) {
    r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "fetch is an internal command and is not part of the public CLI help.\n");
    EXPECT_EQ(r.err, "");
  }
  r = Run({"--help"});
  EXPECT_THAT(r.out, Not(HasSubstr("fetch"))) << "hidden from the command list";
}

// Paths that would lead the request, and the profile's credentials, to
// another address are refused in every mode before anything is sent.
TEST_F(FetchE2E, PathsMustStayOnTheProfilesServer) {
  // A second running server, whose port goes into several of the paths, would record any request
  // that was led away from the profile's server.
  fakebi::Server other;
  std::string file = work_.WriteFile("data.csv", "x");
  const std::vector<std::string> paths = LeavingPaths(other);
  // The empty list is the plain call; the others are a download and an upload. Each path runs once
  // in each mode, so 8 paths give 24 runs.
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--output", work_.Join("dl.bin")}, {"--upload", "f=" + file}};
  for (const std::string& path : paths) {
    for (const auto& mode : modes) {
      std::vector<std::string> args = {"fetch", "get", path};
      args.insert(args.end(), mode.begin(), mode.end());
      // With this variable set, an error answer from the server puts a TESSVAR_API_ERROR_V1 line
      // ahead of the message. A refused path has no answer behind it, so the exact comparison
      // below allows the message alone.
      RunResult r = Run(args, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
      EXPECT_EQ(r.exitCode, 1) << path;
      EXPECT_EQ(r.err, "Error: API 路径必须以单个 \"/\" 开头且不能改变服务器地址: " + support::Quote(path) + "\n")
          << "no structured line either";
      EXPECT_EQ(r.out, "");
    }
  }
  // The other server must have seen no request of any kind, while the profile's own server is
  // checked only for the fetch routes, since sign-in checks may reach it.
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_TRUE(FetchRequests().empty());
  EXPECT_FALSE(std::filesystem::exists(work_.Join("dl.bin")));
}

}  // namespace
}  // namespace tessvar::fetchtest
