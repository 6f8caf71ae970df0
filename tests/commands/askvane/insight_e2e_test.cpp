// `askvane insight` through the real binary: the start, the polls and
// their end, within one deadline.
#include <gmock/gmock.h>

#include "commands/askvane/fixture.h"

namespace tessvar::askvane_e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Whole text expected on stdout when a case sets no finalPoll of its own. Output is compared byte
// for byte, so the table, the blank lines and the closing newline all count.
const char* kInsightAnswer =
    "## 销售额分析\n\n| 城市 | 销售额 |\n| --- | --- |\n| 上海 | 12,345.7万 |\n| 北京 | 9.9万 |\n\n上海领先。\n";

TEST_F(AskvaneCommandTest, InsightPollsUntilTheAnswerIsReady) {
  writeProfiles({passwordProfile()});
  fakebi::AskvaneFixtureOptions opts;
  // One poll answered "not found" and one "waiting" come before the answer, which gives the 1 + 1
  // + 1 = 3 polls counted below.
  opts.notFoundPolls = 1;
  opts.waitingPolls = 1;
  serve(opts);

  // The theme is given by name, so the program has to look up its id first. That is why one list
  // request is expected, and why the start and the polls carry th-sales, which is not on this
  // command line.
  auto r = run({"askvane", "insight", "--theme-name", "经营主题", "--message", "为什么", "--poll-interval-ms", "50",
                "--analysis-expert-id", "ex-1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kInsightAnswer);
  EXPECT_EQ(r.err, "");

  auto lists = service->RequestsTo("/theme/list-theme");
  ASSERT_EQ(lists.size(), 1u);
  // Bodies are compared as text and not as parsed JSON, so a change in key order or spacing fails
  // here too.
  EXPECT_EQ(lists[0].body, R"({"filter_enable":true,"is_insight":true,"list_type":"CHAT"})");
  auto starts = service->RequestsTo("/chat/send-message");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].body,
            R"({"attachments":[],"config":{"analysis_expert_id":"ex-1"},"is_insight":1,"message":"为什么",)"
            R"("theme_id":"th-sales"})");
  EXPECT_EQ(starts[0].Header("Device-ID"), "tessvar_askvane");
  // "Message not found.", then "waiting", then the answer.
  auto polls = service->RequestsTo("/chat/get-agent-answer");
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.query, "message_id=msg-1&theme_id=th-sales");
    EXPECT_FALSE(p.HasHeader("Device-ID"));
    EXPECT_FALSE(p.HasHeader("Content-Type"));
  }
}

// One insight run per case against a fresh service.
struct InsightCase {
  const char* name;
  std::vector<std::string> flags;
  // Left empty, the service ends with its standard answer, kInsightAnswer.
  std::optional<json> finalPoll;
  int waitingPolls = 0;
  int pollDelayMs = 0;
  int startDelayMs = 0;
  std::string out;  // empty: fails with `error`
  std::string error;
};

// Runs a table of insight cases against one server, with the chat service rebuilt for each case.
class InsightRuns : public AskvaneCommandTest {
 protected:
  void runCases(const std::vector<InsightCase>& cases) {
    writeProfiles({passwordProfile()});
    for (const InsightCase& c : cases) {
      // The server outlives the cases, so the old routes and recorded requests are dropped before
      // serve installs the next service.
      server.ClearRoutes();
      server.ClearRequests();
      fakebi::AskvaneFixtureOptions opts;
      opts.finalPoll = c.finalPoll;
      opts.waitingPolls = c.waitingPolls;
      opts.pollDelayMs = c.pollDelayMs;
      opts.startDelayMs = c.startDelayMs;
      serve(opts);
      std::vector<std::string> args = {"askvane",   "insight", "--theme-id",         "th-sales",
                                       "--message", "q",       "--poll-interval-ms", "50"};
      // Case flags follow the defaults, so a case can repeat --poll-interval-ms and have its 60000
      // replace the 50 given above.
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      auto r = run(args);
      if (c.out.empty()) {
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.err, "Error: " + c.error + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
      } else {
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
      }
    }
  }
};

// A missing detail falls back to a fixed error text, and a success without an answer prints its
// detail trimmed. A time-out of 0 must not end the run at once: it still gets through two waiting
// polls to the answer.
TEST_F(InsightRuns, TheFinalPollDecides) {
  runCases({
      {"failure with detail", {}, json{{"status", "failure"}, {"detail", "数据源不可用"}}, 0, 0, 0, "", "数据源不可用"},
      {"stopped without detail", {}, json{{"status", "stopped"}}, 0, 0, 0, "", "Insight request failed"},
      {"success without answer", {}, json{{"status", "success"}, {"detail", " 仅有说明 "}}, 0, 0, 0, "仅有说明\n", ""},
      {"time-out 0 is 120 s", {"--timeout-ms", "0"}, std::nullopt, 2, 0, 0, kInsightAnswer, ""},
  });
}

// The error tells where the deadline struck. During the wait between polls it names the limit,
// 6000ms; with a request in flight, such as a reply held for 4000 ms against a limit of 1500, it
// is the general request time-out. "Success" with a capital is not taken as an end, so that run
// goes on waiting.
TEST_F(InsightRuns, OneDeadlineOverTheStartAndThePolls) {
  runCases({
      // The deadline passes during the wait after the first poll; it is far
      // enough away that a loaded machine answers the start and the first
      // poll before it.
      {"always waiting",
       {"--timeout-ms", "6000", "--poll-interval-ms", "60000"},
       std::nullopt,
       1000000,
       0,
       0,
       "",
       "Insight request timed out after 6000ms"},
      {"a status other than the three",
       {"--timeout-ms", "6000", "--poll-interval-ms", "60000"},
       json{{"status", "Success"}},
       0,
       0,
       0,
       "",
       "Insight request timed out after 6000ms"},
      // The deadline passes while a request is in flight.
      {"a poll past the deadline", {"--timeout-ms", "1500"}, std::nullopt, 0, 4000, 0, "", "Askvane request timed out"},
      {"a start past the deadline",
       {"--timeout-ms", "1500"},
       std::nullopt,
       0,
       0,
       4000,
       "",
       "Askvane request timed out"},
  });
}

}  // namespace
}  // namespace tessvar::askvane_e2e
