// fetch --batch: JSON Lines in, one answer line per request out, strictly
// in order and over one connection.
#include "commands/fetch/fixture.h"

namespace tessvar::fetchtest {
namespace {

using support::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::RunResult;

// Values are told apart by their JSON and not by lines: two share one line, blank lines count for
// nothing, and the last has no newline after it. That gives nine values and nine answers.
TEST_F(FetchE2E, BatchDecodesEachValueAndAnswersInOrder) {
  const std::string dl = work_.Join("dl/out.bin");
  const std::string input =
      "\n\n"
      R"({"id":"s","method":"get","path":"/api/fetch/string","extra":[1,2]})"
      "\n\n"
      R"({"id":"o","method":"GET","path":"/api/fetch/object"} {"id":"e","method":" post ","path":"/api/fetch/echo/p?q=1","body":"{\"a\":1}","headers":{"X-One":"1"}})"
      "\n"
      R"({"ID":"k","Method":"get","PATH":"/api/fetch/echo/keys"})"
      "\n"
      R"({"id":"blank","method":"GET","path":"   "})"
      "\n"
      "null\n"
      R"({"id":"d","method":"GET","path":"/api/fetch/binary","output":")" +
      dl + "\"}\n" +
      R"({"id":"m","method":"GET","path":"/api/fetch/missing"})"
      "\n"
      R"({"id":"n","method":"GET","path":"/api/fetch/empty"})";
  RunResult r = Batch(input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], R"({"id":"s","ok":true,"body":"line one\n\"quoted\" \u003cb\u003e\u0026"})");
  EXPECT_EQ(lines[1], R"({"id":"o","ok":true,"body":"{\"z\":1,  \"a\":\"\u003cx\u003e\",\"n\":1.50}"})");
  // Parsed twice: the answer line is JSON, and its body is a text that holds JSON of its own.
  Json echo = Json::parse(Json::parse(lines[2])["body"].get<std::string>());
  EXPECT_EQ(echo["method"], "POST") << "trimmed and upper-cased";
  EXPECT_EQ(echo["target"], "/api/fetch/echo/p?q=1");
  EXPECT_EQ(echo["body"], R"({"a":1})");
  EXPECT_EQ(echo["headers"]["x-one"], "1");
  Json keys = Json::parse(lines[3]);
  EXPECT_EQ(keys["id"], "k") << "keys match ignoring case";
  EXPECT_EQ(Json::parse(keys["body"].get<std::string>())["method"], "GET");
  EXPECT_EQ(lines[4], R"({"id":"blank","ok":false,"error":"invalid batch request: method and path are required"})");
  // A null decodes to a request with nothing set, so it fails like the blank path does, with an
  // empty id.
  EXPECT_EQ(lines[5], R"({"id":"","ok":false,"error":"invalid batch request: method and path are required"})");
  EXPECT_EQ(lines[6], R"({"id":"d","ok":true})") << "a download reports no body";
  EXPECT_EQ(testutil::ReadFile(dl), fakebi::FetchBinaryBody());
  // Searching backwards from position 0 can only match at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(
      lines[7].rfind(R"({"id":"m","ok":false,"error":"API 调用失败: API 404 Not Found (GET /api/fetch/missing): )", 0),
      0u)
      << lines[7];
  EXPECT_THAT(lines[7], ::testing::Not(HasSubstr("apiError"))) << "only with the switch on";
  EXPECT_EQ(lines[8], R"({"id":"n","ok":true})") << "an empty body is left out";
  EXPECT_EQ(FetchRequests().size(), 7u) << "nothing sent for the two invalid requests";
}

// The failure of r2 is an answer and not an error of the command, which still exits with 0. Each
// later request gets its own skipped line naming r2, an empty id if it had none, and only the
// first two requests reach the server.
TEST_F(FetchE2E, BatchStopOnErrorSkipsEverythingAfterTheFirstFailure) {
  const std::string input = R"({"id":"r1","method":"GET","path":"/api/fetch/string"}
{"id":"r2","method":"GET","path":"/api/fetch/plain-error"}
{"id":"r3","method":"GET","path":"/api/fetch/string"}
{"method":"GET","path":"/api/fetch/missing"}
)";
  RunResult r = Batch(input, {"--stop-on-error"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"id\":\"r1\",\"ok\":true,\"body\":\"line one\\n\\\"quoted\\\" \\u003cb\\u003e\\u0026\"}\n"
            "{\"id\":\"r2\",\"ok\":false,\"error\":\"API 调用失败: API 500 Internal Server Error (GET "
            "/api/fetch/plain-error): upstream exploded\"}\n"
            "{\"id\":\"r3\",\"ok\":false,\"error\":\"skipped: aborted after request r2 failed (--stop-on-error)\","
            "\"skipped\":true}\n"
            "{\"id\":\"\",\"ok\":false,\"error\":\"skipped: aborted after request r2 failed (--stop-on-error)\","
            "\"skipped\":true}\n");
  EXPECT_EQ(FetchRequests().size(), 2u);
}

// Unlike a failed request, a value that cannot be decoded ends the run with exit code 1, as
// nothing after it can be relied on. The message counts values from 1, so two good requests before
// the bad text give 3. A wrong type, such as a number for the method or for a header value, counts
// as undecodable too.
TEST_F(FetchE2E, BatchEndsAtAnUndecodableValueKeepingTheAnswersWritten) {
  struct Case {
    std::string input;
    size_t answers;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"{\"id\":\"a\",\"method\":\"GET\",\"path\":\"/api/fetch/empty\"}\n"
       "{\"id\":\"b\",\"method\":\"GET\",\"path\":\"/api/fetch/empty\"}\n"
       "not json\n{\"id\":\"c\",\"method\":\"GET\",\"path\":\"/api/fetch/empty\"}\n",
       2, "Error: 解析第 3 个批量请求失败: "},
      {R"({"id":"a","method":5})", 0, "Error: 解析第 1 个批量请求失败: "},
      {R"({"id":"a","method":"GET","path":"/api/fetch/empty","headers":{"X":1}})", 0,
       "Error: 解析第 1 个批量请求失败: "},
      {"[1]", 0, "Error: 解析第 1 个批量请求失败: "},
      {"{\"id\":\"a\",\"method\":\"GET\",\"path\":\"/api/fetch/empty\"}\n{\"id\":", 1,
       "Error: 解析第 2 个批量请求失败: "},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    RunResult r = Batch(c.input);
    EXPECT_EQ(r.exitCode, 1) << c.input;
    EXPECT_EQ(SplitLines(r.out).size(), c.answers) << c.input;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // One request for each answer: the good request after the bad text is never sent.
    EXPECT_EQ(FetchRequests().size(), c.answers) << c.input;
  }
  // Input with no values in it is an empty batch and not a failure.
  RunResult empty = Batch("");
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  RunResult blanks = Batch(" \n\t\n");
  EXPECT_EQ(blanks.exitCode, 0) << blanks.err;
  EXPECT_EQ(blanks.out, "");
}

// The second server is where a request would end up if one of these paths led away from the
// profile's server. Its empty log at the end shows that none did. Each path is tried with and
// without an output file, since a download must be refused as well and leave no file behind.
TEST_F(FetchE2E, BatchRefusesPathsThatLeaveTheServerAndGoesOn) {
  fakebi::Server other;
  const std::vector<std::string> paths = LeavingPaths(other);
  const std::string dl = work_.Join("never.bin");
  for (const std::string& path : paths) {
    for (bool download : {false, true}) {
      Json bad = {{"id", "bad"}, {"method", "GET"}, {"path", path}};
      if (download) bad["output"] = dl;
      std::string input = bad.dump() + "\n" + R"({"id":"next","method":"GET","path":"/api/fetch/empty"})" + "\n";
      // The structured error switch is on, yet the answer has no apiError: the path is refused
      // before there is any API call to report on.
      RunResult r = Batch(input, {"--stop-on-error"}, {{"TESSVAR_STRUCTURED_ERROR", "1"}});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out,
                "{\"id\":\"bad\",\"ok\":false,\"error\":\"invalid batch request: path must start with a single "
                "\\\"/\\\" and stay on the profile's server\"}\n"
                "{\"id\":\"next\",\"ok\":false,\"error\":\"skipped: aborted after request bad failed "
                "(--stop-on-error)\",\"skipped\":true}\n")
          << path;
      // Without --stop-on-error the refusal costs only its own request, and the next one is
      // answered normally.
      r = Batch(input);
      EXPECT_THAT(SplitLines(r.out),
                  ElementsAre(HasSubstr("\"id\":\"bad\",\"ok\":false"), R"({"id":"next","ok":true})"))
          << path;
    }
  }
  EXPECT_EQ(other.RequestCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dl));
}

// A reader that waits for each answer before it writes the next request.
TEST_F(FetchE2E, BatchAnswersEachRequestBeforeReadingTheNext) {
  auto child = testutil::StartTessvar({"fetch", "--batch"}, Options());
  for (int i = 1; i <= 3; ++i) {
    std::string id = "i" + std::to_string(i);
    ASSERT_TRUE(child->Write(R"({"id":")" + id + R"(","method":"GET","path":"/api/fetch/echo/)" + id + "\"}\n"));
    // The input is still open here. A command that read ahead for more input, or kept its output
    // buffered, would leave this line missing.
    std::optional<std::string> line = child->ReadLine();
    ASSERT_TRUE(line.has_value()) << "no answer to " << id << ": " << child->Stderr();
    Json answer = Json::parse(*line);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(Json::parse(answer["body"].get<std::string>())["target"], "/api/fetch/echo/" + id);
  }
  EXPECT_EQ(child->Wait(), 0) << child->Stderr();
  // Three requests, three lines: nothing is added when the batch ends.
  EXPECT_EQ(child->ReadLine(), std::nullopt);
}

TEST_F(FetchE2E, BatchSendsEveryRequestOverOneConnection) {
  std::string input;
  for (int i = 0; i < 20; ++i) input += R"({"method":"GET","path":"/api/fetch/echo/)" + std::to_string(i) + "\"}\n";
  RunResult r = Batch(input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SplitLines(r.out).size(), 20u);
  std::vector<fakebi::Request> reqs = FetchRequests();
  ASSERT_EQ(reqs.size(), 20u);
  // The same client port on all twenty requests shows that no connection was opened anew in
  // between.
  for (const auto& req : reqs) EXPECT_EQ(req.remotePort, reqs[0].remotePort) << req.target;
}

}  // namespace
}  // namespace tessvar::fetchtest
