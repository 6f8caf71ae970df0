// The structured error line of fetch and the "apiError" member of a batch
// answer.
#include "commands/structerr/structerr.h"
#include "commands/fetch/fixture.h"
#include "testutil/rawserver.h"

namespace tessvar::fetchtest {
namespace {

using support::Json;
using ::testing::HasSubstr;
using testutil::RunResult;

// Runs the real program against a server and checks how a failed API call is reported in
// machine-readable form: as one prefixed JSON line ahead of the readable error for a single fetch,
// and as a member of each failed answer in a batch. Both forms depend on the environment variable
// TESSVAR_STRUCTURED_ERROR, which each test passes to the run. Standard error is split into lines,
// and the client's hint is filtered out where whole lines are compared. The last test replaces the
// shared fake server with a raw one, because it needs control over the bytes of the status line.
constexpr const char* kMissingLine =
    R"(TESSVAR_API_ERROR_V1:{"statusCode":404,"status":"404 Not Found","businessStatus":40401,"message":"no such thing","method":"GET","path":"/api/fetch/missing","details":{"hint":"check \u003cid\u003e"},"source":"tessvar"})";

// The lines of standard error that are not the client's not-found hint.
std::vector<std::string> ErrLines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : SplitLines(err))
    if (line.rfind("💡", 0) != 0) out.push_back(line);
  return out;
}

// The switch is compared as text, with no trimming or number parsing: " 1" and "01" leave it off
// just as an unset variable does. The readable error is the same in every case, and the query
// "?q=1" appears neither in it nor in the path of the JSON line.
TEST_F(FetchE2E, TheLineIsWrittenBeforeTheErrorOnlyWhenTheSwitchIsExactlyOne) {
  const std::string error =
      "Error: API 调用失败: API 404 Not Found (GET /api/fetch/missing): businessStatus=40401, message=no such thing, "
      "details={\"hint\":\"check \\u003cid\\u003e\"}";
  struct Case {
    std::optional<std::string> value;
    bool line;
  };
  const std::vector<Case> cases = {{"1", true},   {"true", false}, {" 1", false},
                                   {"01", false}, {"", false},     {std::nullopt, false}};
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    // An unset case adds no entry to the map, which keeps it distinct from the case that sets the
    // variable to empty text.
    if (c.value) env["TESSVAR_STRUCTURED_ERROR"] = *c.value;
    RunResult r = Run({"fetch", "get", "/api/fetch/missing?q=1"}, env);
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> expected = {error};
    if (c.line) expected.insert(expected.begin(), kMissingLine);
    EXPECT_EQ(ErrLines(r.err), expected) << c.value.value_or("(unset)");
  }
}

// The limit counts the bytes of the details written as JSON and is inclusive: 2048 still fits,
// 2049 does not. Details over the limit are left out entirely, never cut, so the payload stays
// valid JSON and its other members survive.
TEST_F(FetchE2E, DetailsAreEmbeddedUpTo2048BytesAndDroppedWhole) {
  for (int n : {2048, 2049}) {
    RunResult r = Run({"fetch", "get", "/api/fetch/details/" + std::to_string(n)}, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
    std::vector<std::string> lines = ErrLines(r.err);
    // Exactly two lines are needed, the payload and then the error; the assertion also guards the
    // indexing below.
    ASSERT_EQ(lines.size(), 2u) << r.err;
    const std::string prefix = "TESSVAR_API_ERROR_V1:";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u);
    Json payload = Json::parse(lines[0].substr(prefix.size()));
    EXPECT_EQ(payload["statusCode"], 400);
    EXPECT_EQ(payload["businessStatus"], 4001);
    EXPECT_EQ(payload["message"], "details of a fixed size");
    if (n == 2048) {
      ASSERT_TRUE(payload.contains("details")) << n;
      EXPECT_EQ(support::WriteJson(payload["details"]).size(), 2048u);
    } else {
      EXPECT_FALSE(payload.contains("details")) << n;
    }
  }
}

// Only the message member is left out; status, business status, method and path stay, so a reader
// of the line can still tell which call failed and how.
TEST_F(FetchE2E, ALongMessageIsDroppedToKeepTheLineShort) {
  RunResult r = Run({"fetch", "get", "/api/fetch/long-message/9000"}, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
  std::vector<std::string> lines = ErrLines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(
      lines[0],
      R"(TESSVAR_API_ERROR_V1:{"statusCode":500,"status":"500 Internal Server Error","businessStatus":5001,"method":"GET","path":"/api/fetch/long-message/9000","source":"tessvar"})");
  EXPECT_THAT(lines[1], HasSubstr(std::string(9000, 'm'))) << "the error itself keeps the message";
}

// Both failures happen before there is any API answer: one has no stored profile, the other a
// malformed header. Comparing the whole of standard error proves that no payload line was added
// although the switch is on.
TEST_F(FetchE2E, NoLineForFailuresThatAreNotAPIAnswers) {
  testutil::TempDir empty;
  testutil::RunOptions opts = Options({{"TESSVAR_STRUCTURED_ERROR", "1"}});
  opts.configDir = empty.path();
  RunResult r = testutil::RunTessvar({"fetch", "get", "/api/fetch/string"}, opts);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: API 调用失败: 未找到配置 ''，请先执行 auth login\n");
  r = Run({"fetch", "get", "/x", "--header", "bad"}, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
  EXPECT_EQ(r.err, "Error: --header 格式错误，应为 key=value: \"bad\"\n");
}

TEST_F(FetchE2E, BatchCarriesThePayloadOnlyWithTheSwitchOn) {
  const std::string input = R"({"id":"m","method":"GET","path":"/api/fetch/missing"}
{"id":"p","method":"GET","path":"/api/fetch/plain-error"}
{"id":"l","method":"GET","path":"/api/fetch/long-message/9000"}
)";
  RunResult on = Batch(input, {}, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
  ASSERT_EQ(on.exitCode, 0) << on.err;
  std::vector<std::string> lines = SplitLines(on.out);
  ASSERT_EQ(lines.size(), 3u);
  // Adding 21 skips "TESSVAR_API_ERROR_V1:", leaving the bare JSON object, so a batch carries the
  // same payload as the single fetch. The closing brace after it pins apiError as the last member
  // of the answer.
  EXPECT_THAT(lines[0], HasSubstr(std::string(",\"apiError\":") + (kMissingLine + 21) + "}"));
  // No business status: none written.
  EXPECT_THAT(
      lines[1],
      HasSubstr(
          R"(,"apiError":{"statusCode":500,"status":"500 Internal Server Error","message":"upstream exploded","method":"GET","path":"/api/fetch/plain-error","source":"tessvar"}})"));
  // No 8192-byte limit in a batch answer.
  EXPECT_EQ(Json::parse(lines[2])["apiError"]["message"], std::string(9000, 'm'));
  EXPECT_THAT(on.err, ::testing::Not(HasSubstr("TESSVAR_API_ERROR_V1"))) << "no line on standard error in a batch";

  // The text "true" does not turn the switch on here either. The batch exits with 0 both times, as
  // failed requests are reported in their answers.
  RunResult off = Batch(input, {}, {{"TESSVAR_STRUCTURED_ERROR", "true"}});
  ASSERT_EQ(off.exitCode, 0) << off.err;
  EXPECT_THAT(off.out, ::testing::Not(HasSubstr("apiError")));
}

// The status is the reason phrase exactly as the answer's status line sent it.
TEST(FetchReasonE2E, StatusIsTheServersOwnReasonPhrase) {
  // "Gone Fishing" is not the standard phrase for 404, so a client that looked the text up from
  // the code would print "Not Found" and fail here.
  testutil::RawServer raw([](const testutil::RawRequest&) {
    const std::string body = R"({"message":"gone"})";
    return "HTTP/1.1 404 Gone Fishing\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  testutil::TempDir dir;
  ASSERT_FALSE(
      commandtest::SaveProfilesIn(dir.path(), {commandtest::AcmeProfile("prod", raw.BaseURL(), "password", "tok-1")}));
  testutil::RunOptions opts;
  opts.configDir = dir.path();
  opts.env = {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"TESSVAR_STRUCTURED_ERROR", "1"}};
  RunResult r = testutil::RunTessvar({"fetch", "get", "/api/lake"}, opts);
  EXPECT_EQ(r.exitCode, 1);
  // The body has neither a business status nor details, so both members are absent. The newline
  // inside the expected text pins the error directly below the payload line.
  EXPECT_THAT(
      r.err,
      HasSubstr("TESSVAR_API_ERROR_V1:{\"statusCode\":404,\"status\":\"404 Gone Fishing\",\"message\":\"gone\","
                "\"method\":\"GET\",\"path\":\"/api/lake\",\"source\":\"tessvar\"}\nError: API 调用失败: API 404 Gone "
                "Fishing (GET /api/lake): gone\n"));
}

}  // namespace
}  // namespace tessvar::fetchtest
