// etl preview: the poller's schedule and outcomes and the duration text in
// process, the command end to end against the fake server's preview task.
#include "commands/etl/preview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "commands/progress_expect.h"
#include "commands/signed_in_server.h"
#include "fakebi/serverruns.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar {
namespace {

using commands::etl::formatDuration;
using commands::etl::pollTaskResult;
using commands::etl::taskPollHooks;
using support::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::RunResult;
using namespace std::chrono_literals;

// The cases sit on the edges of each form. Below a second the text is whole milliseconds, cut
// rather than rounded, so 999999us gives "999ms". From a second on it has one decimal, and from a
// minute on whole seconds. The unit is chosen after rounding: 59.94 s stays "59.9s", but 59.96 s
// would round to 60.0 and so becomes "1m0s". In the same way 119.6 s rounds to 120 s and prints
// "2m0s", not "1m60s".
TEST(ETLPreviewDuration, RoundsToWhatItPrints) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  for (const Case& c : {Case{950ms, "950ms"}, Case{999999us, "999ms"}, Case{1s, "1.0s"}, Case{12340ms, "12.3s"},
                        Case{59940ms, "59.9s"}, Case{59960ms, "1m0s"}, Case{119600ms, "2m0s"}, Case{125s, "2m5s"}}) {
    EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
  }
}

// A status sequence for the poller; the pauses it asks for are recorded.
struct ScriptedTask {
  // Must hold at least one answer before the poller runs: the index below is computed from size()
  // - 1, which wraps on an empty vector.
  std::vector<Json> answers;
  // Both the index of the next answer and the count of requests made. It goes on rising after the
  // answers have run out.
  size_t asked = 0;
  std::vector<int64_t> pauses;
  // Called after the pause has been recorded, so the callback finds the current pause already
  // counted in `pauses`. May be left empty.
  std::function<void()> duringPause;

  // The hooks capture `this`, so the ScriptedTask has to stay in place for as long as they are
  // used. The sleep hook only records the length it was asked for, which lets the tests check
  // seconds of waiting without spending them.
  taskPollHooks hooks() {
    taskPollHooks h;
    h.fetchStatus = [this](std::string_view id) -> support::Result<Json> {
      EXPECT_EQ(id, "t-1");
      // The index stops at the last entry, so a script of one RUNNING answer is a task that never
      // ends.
      return answers[std::min(asked++, answers.size() - 1)];
    };
    h.sleep = [this](std::chrono::milliseconds d) {
      pauses.push_back(d.count());
      if (duringPause) duringPause();
    };
    return h;
  }
};

// Seven RUNNING answers and a FINISHED one make eight requests with seven pauses between them; a
// pause before the first request would show up as an eighth. Each pause is one and a half times
// the one before, from 1000 ms to 3375 ms. The next would be 5062.5 ms and is held at 5000 ms,
// where it stays.
TEST(ETLPreviewPoll, AsksAtOnceThenBacksOffToFiveSeconds) {
  ScriptedTask task;
  for (int i = 0; i < 7; ++i) task.answers.push_back(Json{{"status", "RUNNING"}});
  task.answers.push_back(Json{{"status", "FINISHED"}, {"result", Json{{"data", Json::array()}}}});
  auto result = pollTaskResult(support::Context::Background(), "t-1", task.hooks());
  ASSERT_TRUE(result.ok()) << result.error().Message();
  EXPECT_EQ(*result, (Json{{"data", Json::array()}}));
  EXPECT_EQ(task.asked, 8u);
  EXPECT_EQ(task.pauses, (std::vector<int64_t>{1000, 1500, 2250, 3375, 5000, 5000, 5000}));
}

// The script never finishes, so only the context can end the polling. Cancelling it from inside a
// pause plays the part of a deadline that passes at a known moment, with no real clock involved.
TEST(ETLPreviewPoll, TheDeadlineIsSeenOnlyBeforeTheNextRequest) {
  auto [ctx, cancel] = support::WithCancel(support::Context::Background());
  ScriptedTask task;
  task.answers = {Json{{"status", "RUNNING"}}};
  // The deadline passes during the second pause: that pause is still taken
  // in full, and no third request is made.
  task.duringPause = [&task, cancel = cancel] {
    // The second pause is already in the list here, so the cancel falls within it. The poller then
    // has to notice the ended context before it asks a third time.
    if (task.pauses.size() == 2) cancel();
  };
  auto result = pollTaskResult(ctx, "t-1", task.hooks());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(task.asked, 2u);
  EXPECT_EQ(task.pauses, (std::vector<int64_t>{1000, 1500}));

  // An expired deadline: not one request.
  auto [past, release] = support::WithTimeout(support::Context::Background(), 0s);
  ScriptedTask none;
  none.answers = {Json{{"status", "RUNNING"}}};
  auto expired = pollTaskResult(past, "t-1", none.hooks());
  // A zero timeout has expired before polling starts, and the caller must be able to tell this
  // from other failures, so the kind of error is checked and not its text.
  EXPECT_TRUE(support::Is(expired.error(), support::ErrDeadlineExceeded()));
  EXPECT_EQ(none.asked, 0u);
  release();
}

// Each case is a task whose first answer is already final. A failed or cancelled task is reported
// with its status and errorMessage, even if a result is there too. With an empty or absent message
// the result is shown instead, an object as map[k:1] and an absent one as <nil>. A finished task
// may carry its result as an object or as a text that parses to one. A text such as "[1]" parses,
// but to an array, and counts as no result.
TEST(ETLPreviewPoll, EndStates) {
  struct Case {
    const char* name;
    Json task;
    std::string wantError;  // empty: a result
    // Compared only when wantError is empty; the failing cases leave it null.
    Json wantResult;
  };
  const std::vector<Case> cases = {
      {"failed with a message", Json{{"status", "FAILED"}, {"errorMessage", "节点报错"}, {"result", "x"}},
       "任务FAILED: 节点报错", nullptr},
      {"cancelled, result absent", Json{{"status", "CANCELLED"}}, "任务CANCELLED: <nil>", nullptr},
      {"failed, result shown", Json{{"status", "FAILED"}, {"errorMessage", ""}, {"result", Json{{"k", 1}}}},
       "任务FAILED: map[k:1]", nullptr},
      {"result in a JSON text", Json{{"status", "FINISHED"}, {"result", R"({"data":[[1]]})"}}, "",
       Json{{"data", Json::array({Json::array({1})})}}},
      {"finished without a result", Json{{"status", "FINISHED"}}, "任务完成但无结果数据", nullptr},
      {"finished with a text that is no object", Json{{"status", "FINISHED"}, {"result", "[1]"}},
       "任务完成但无结果数据", nullptr},
  };
  for (const Case& c : cases) {
    ScriptedTask task;
    task.answers = {c.task};
    auto result = pollTaskResult(support::Context::Background(), "t-1", task.hooks());
    if (c.wantError.empty()) {
      ASSERT_TRUE(result.ok()) << c.name;
      EXPECT_EQ(*result, c.wantResult) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().Message(), c.wantError) << c.name;
    }
  }
}

// How long an interrupted preview may run before the test gives up on it.
constexpr int kInterruptedRunLimitMs = 60000;

// Fixture for the runs of the real command against the fake server. The tests steer the server
// through `runs_` and judge the command by its output, its exit code and the requests the server
// logged.
class ETLPreviewE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so it has to be looked
    // for here before the server is given its routes.
    if (HasFatalFailure()) return;
    runs_ = fakebi::AddServerRunFixtures(server_);
  }
  void TearDown() override {
    // A test may leave a cancel request held without an answer, so it is let go here. GoogleTest
    // calls TearDown even when SetUp failed fatally, and then runs_ is still null.
    if (runs_) fakebi::ReleaseHeldAnswers(*runs_);
  }

  // Replaces the whole list of status answers. The state is shared with the fake server, hence the
  // lock.
  void setPolls(std::vector<fakebi::Response> polls) {
    std::lock_guard<std::mutex> lock(runs_->mu);
    runs_->polls = std::move(polls);
  }

  // The body of the one submission since the log was last cleared. A test that runs the command
  // twice has to clear the log in between, or the count check fails. With no submission at all the
  // result is null.
  Json submitted() {
    auto reqs = server_.RequestsTo("POST", "/api/etl/preview-async");
    EXPECT_EQ(reqs.size(), 1u);
    if (reqs.empty()) return nullptr;
    return Json::parse(reqs[0].body);
  }
  // Counts cancel requests as they reach the server, answered or not. The tests that hold the
  // answer back depend on this to know that a cancel is under way.
  size_t cancels() {
    return server_.RequestsTo("POST", std::string("/api/task/") + fakebi::kRunTaskID + "/cancel").size();
  }
  size_t polls() { return server_.RequestsTo("GET", std::string("/api/task/") + fakebi::kRunTaskID).size(); }

  // Runs the preview of n-input in the profile's configuration; `whileRunning`
  // as testutil::RunOptions has it.
  RunResult RunInterrupted(std::function<void(pid_t)> whileRunning) {
    testutil::RunOptions opts;
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    opts.whileRunning = std::move(whileRunning);
    // A command that hangs ends with timedOut set instead of blocking the whole test program.
    opts.timeoutMs = kInterruptedRunLimitMs;
    return testutil::RunTessvar({"etl", "preview", "etl-run", "n-input"}, opts);
  }
  // Interrupts a running preview whose cancel gets no answer, once or (when
  // the cancel is under way) twice.
  RunResult InterruptWithTheCancelUnanswered(int interrupts) {
    setPolls({fakebi::TaskAnswer("RUNNING")});
    {
      std::lock_guard<std::mutex> lock(runs_->mu);
      runs_->holdCancel = true;
    }
    // Each signal waits for proof that the command has got far enough: the first for a status
    // request, the second for the cancel request. Sent back to back, two SIGINTs could merge into
    // one, since a pending standard signal is not queued.
    return RunInterrupted([this, interrupts](pid_t pid) {
      waitFor([this] { return polls() > 0; });
      ::kill(pid, SIGINT);
      // With one interrupt nothing more is sent, so the command has to end by itself.
      if (interrupts < 2) return;
      waitFor([this] { return cancels() > 0; });
      ::kill(pid, SIGINT);
    });
  }
  // Waits (generously) until `seen` holds.
  static void waitFor(const std::function<bool()>& seen) {
    // At most 3000 naps of 10 ms, about 30 s. It returns without a word when the time is up, and
    // the caller's own checks then show what did not happen.
    for (int i = 0; i < 3000 && !seen(); ++i) std::this_thread::sleep_for(10ms);
  }

  // Shared with the fake server. The fields are set under its `mu`, and the lock must be dropped
  // before the command runs so that the server can take it. Null until SetUp has finished.
  std::shared_ptr<fakebi::ServerRunState> runs_;
};

// The temporary nodes form a chain: the filter reads from n-input, the sort reads from the filter,
// and the submission asks for the sort node, the last one. Asking for n-input itself would preview
// the rows unfiltered and unsorted.
TEST_F(ETLPreviewE2E, FiltersAndSortTravelAsTemporaryNodesBehindTheChosenOne) {
  RunResult r = Run({"etl", "preview", "etl-run", "n-input", "--filter", "city IN 上海,北京", "--filter",
                     "note IS_NULL", "--combine-type", "or", "--sort-desc", "a`b", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The notice goes to stderr, so stdout holds nothing but the CSV and can be piped on.
  EXPECT_EQ(r.err, std::string("预览任务已提交 (taskId: ") + fakebi::kRunTaskID + ")，等待结果...\n");
  EXPECT_EQ(r.out, "name,stars\ntessvar,1.5e+06\norvelle,12.5\nnone,\n");
  EXPECT_EQ(polls(), 2u);

  Json body = submitted();
  ASSERT_TRUE(body.is_object());
  EXPECT_EQ(body["dataFlowId"], "etl-run");
  EXPECT_EQ(body["dataFlowName"], "订单清洗");
  EXPECT_EQ(body["version"], 7);
  const Json& actions = body["actions"];
  // Two stored nodes, then one filter node for both --filter flags, then one sort node.
  ASSERT_EQ(actions.size(), 4u);
  // The stored nodes as fetched.
  EXPECT_EQ(actions[0]["position"]["x"], 1.5);
  EXPECT_EQ(actions[1]["id"], "n-filter");

  const Json& filterNode = actions[2];
  EXPECT_EQ(filterNode["type"], "FILTER_ROWS");
  EXPECT_EQ(filterNode["name"], "筛选数据行");
  EXPECT_EQ(filterNode["combineType"], "OR");
  EXPECT_EQ(filterNode["sources"], Json::array({"n-input"}));
  EXPECT_EQ(filterNode["position"], (Json{{"x", 0}, {"y", 0}}));
  // The id ends in digits that differ from run to run, so the later links are compared with the id
  // found here and not with a fixed text.
  EXPECT_THAT(filterNode["id"].get<std::string>(), ::testing::MatchesRegex("__tessvar_filter_[0-9]+"));
  // The value of IN is split at the comma into two entries of type VALUE. IS_NULL takes no value,
  // and its condition has no filterValue member at all.
  EXPECT_EQ(filterNode["conditions"],
            Json::parse(R"([{"name":"city","fdType":"STRING","filterType":"IN",)"
                        R"("filterValue":[{"v":"上海","type":"VALUE"},{"v":"北京","type":"VALUE"}]},)"
                        R"({"name":"note","fdType":"STRING","filterType":"IS_NULL"}])"));

  const Json& sortNode = actions[3];
  EXPECT_EQ(sortNode["type"], "SQL_SCRIPT");
  // The column is named a`b. Inside a quoted identifier a backtick is written twice, otherwise the
  // name would end at the backtick and the rest would be read as SQL.
  EXPECT_EQ(sortNode["sql"], "SELECT * FROM input1 ORDER BY `a``b` DESC");
  EXPECT_EQ(sortNode["sources"], Json::array({filterNode["id"]}));
  EXPECT_EQ(sortNode["sqlStatus"], "valid");
  EXPECT_EQ(sortNode["aliases"], Json::object());
  EXPECT_EQ(body["nodeId"], sortNode["id"]);

  // Members in key order, as the server's signature checks expect them.
  auto raw = server_.RequestsTo("POST", "/api/etl/preview-async")[0].body;
  // The offsets in the raw text show the order as it was sent.
  EXPECT_LT(raw.find("\"actions\""), raw.find("\"dataFlowId\""));
  EXPECT_LT(raw.find("\"dataFlowName\""), raw.find("\"nodeId\""));
}

TEST_F(ETLPreviewE2E, TheFetchTheSubmissionAndEveryPollShareOneConnection) {
  RunResult r = Run({"etl", "preview", "etl-run", "n-input", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(polls(), 2u);
  const auto reqs = server_.Requests();
  ASSERT_GE(reqs.size(), 4u);
  // The remote port is the client's end of the connection. Connections open side by side have
  // different ports, so one port throughout means that the definition, the submission and both
  // polls, four requests at least, travelled on the same one.
  for (const auto& req : reqs) EXPECT_EQ(req.remotePort, reqs[0].remotePort) << req.method << " " << req.target;
}

// A sort alone adds a single node that reads straight from the chosen one. With neither filter nor
// sort nothing is added, and the submission names the chosen node itself.
TEST_F(ETLPreviewE2E, WithoutFlagsTheStoredNodesGoUnchanged) {
  RunResult r = Run({"etl", "preview", "etl-run", "n-filter", "--sort-asc", "stars", "--raw"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // --raw prints the result object as the server gave it, columns included: 1500000 keeps its
  // plain digits here, where the CSV form shows 1.5e+06.
  EXPECT_EQ(r.out,
            support::WriteJsonIndent(Json::parse(R"({"columns":[{"name":"name"},{"name":"stars"}],)"
                                                 R"("data":[["tessvar",1500000],["orvelle",12.5],["none",null]]})")) +
                "\n");
  Json body = submitted();
  ASSERT_EQ(body["actions"].size(), 3u);
  EXPECT_EQ(body["actions"][2]["sql"], "SELECT * FROM input1 ORDER BY `stars` ASC");
  EXPECT_EQ(body["actions"][2]["sources"], Json::array({"n-filter"}));

  // submitted() expects exactly one submission in the log, so the first run's has to go.
  server_.ClearRequests();
  RunResult plain = Run({"etl", "preview", "etl-run", "n-filter", "-f", "csv"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  Json unchanged = submitted();
  EXPECT_EQ(unchanged["nodeId"], "n-filter");
  EXPECT_EQ(unchanged["actions"].size(), 2u);
}

// The third column entry is a bare text without a name. It has to be passed over without upsetting
// the columns around it, and --columns v then picks the second value of each row.
TEST_F(ETLPreviewE2E, TableSummaryLimitAndColumns) {
  std::string rows = "[";
  for (int i = 0; i < 50; ++i)
    rows += (i ? "," : "") + std::string("[\"r") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  rows += "]";
  setPolls({fakebi::TaskAnswer("FINISHED", R"({"columns":[{"name":"k"},{"name":"v"},"skip"],"data":)" + rows + "}")});
  RunResult r = Run({"etl", "preview", "etl-run", "n-input", "--limit", "10", "--columns", "v"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The count is of the rows received; the cut shows ten of them.
  EXPECT_THAT(r.out, HasSubstr("etlId: etl-run  nodeId: n-input  行数: 50  耗时: "));
  EXPECT_THAT(r.out, HasSubstr("[10 rows x 1 columns]"));
  EXPECT_THAT(r.out, ::testing::StartsWith("v\n0\n1\n"));

  // The same cut in CSV form, without the summary lines, which would not be valid rows for a
  // program reading the output.
  RunResult csv = Run({"etl", "preview", "etl-run", "n-input", "--limit", "2", "--columns", "v", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out, "v\n0\n1\n");
}

// 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The digits must
// therefore come from the integer itself, while the exponent form stays the one used for other
// large numbers: 2500000 gives 2.5e+06 and the largest int64 keeps all its nineteen digits.
TEST_F(ETLPreviewE2E, IntegersNoDoubleHoldsKeepTheirDigits) {
  setPolls({fakebi::TaskAnswer("FINISHED", R"({"columns":[{"name":"id"},{"name":"amount"}],"data":[)"
                                           R"([9007199254740993,2500000],[-9007199254740993,9007199254740992],)"
                                           R"([9223372036854775807,0.5]]})")});
  RunResult csv = Run({"etl", "preview", "etl-run", "n-input", "-f", "csv"});
  ASSERT_EQ(csv.exitCode, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "id,amount\n"
            "9.007199254740993e+15,2.5e+06\n"
            "-9.007199254740993e+15,9.007199254740992e+15\n"
            "9.223372036854775807e+18,0.5\n");

  RunResult json = Run({"etl", "preview", "etl-run", "n-input", "-f", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Json rows = Json::parse(json.out);
  ASSERT_EQ(rows.size(), 3u);
  // In the JSON rows these numbers are texts in the same form as the CSV cells.
  EXPECT_EQ(rows[0]["id"], "9.007199254740993e+15");
  EXPECT_EQ(rows[2]["id"], "9.223372036854775807e+18");
  EXPECT_EQ(rows[1]["amount"], "9.007199254740992e+15") << "a double holds 2^53: today's form";
}

TEST_F(ETLPreviewE2E, FailuresBeforeAndAfterSubmission) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<fakebi::Response> polls;  // empty: the default task
    std::string wantErr;
    bool submits;
    size_t wantCancels;
  };
  // The cases differ in how far the command gets. Conflicting flags and an unreadable filter stop
  // it before anything is submitted. A task that ended by itself leaves nothing to cancel. Only
  // the time-out leaves a task running on the server, so it alone sends a cancel.
  const std::vector<Case> cases = {
      {"both sorts",
       {"--sort-asc", "a", "--sort-desc", "b"},
       {},
       "Error: --sort-asc 和 --sort-desc 互斥，只能指定一个\n",
       false,
       0},
      {"bad filter", {"--filter", "name"}, {}, "Error: 解析 filter", false, 0},
      {"failed task",
       {},
       {fakebi::TaskAnswer("FAILED", "", "节点报错")},
       "Error: 获取预览结果失败: 任务FAILED: 节点报错\n",
       true,
       0},
      {"finished without result",
       {},
       {fakebi::TaskAnswer("FINISHED")},
       "Error: 获取预览结果失败: 任务完成但无结果数据\n",
       true,
       0},
      {"time-out at once",
       {"--timeout", "0"},
       {},
       "任务已取消\nError: 查询超时 (0s)，已取消任务。请简化查询或避免预览有问题的节点\n",
       true,
       1},
  };
  for (const Case& c : cases) {
    server_.ClearRequests();
    // A case without answers of its own gets a task that is still running, so it cannot end by
    // finishing.
    setPolls(c.polls.empty() ? std::vector<fakebi::Response>{fakebi::TaskAnswer("RUNNING")} : c.polls);
    std::vector<std::string> args = {"etl", "preview", "etl-run", "n-input"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    // Only a part is compared, since a run that got as far as submitting has the submission notice
    // ahead of the error.
    EXPECT_THAT(r.err, HasSubstr(c.wantErr)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(server_.RequestsTo("POST", "/api/etl/preview-async").size(), c.submits ? 1u : 0u) << c.name;
    EXPECT_EQ(cancels(), c.wantCancels) << c.name;
  }
  // --timeout 0: not one poll.
  server_.ClearRequests();
  Run({"etl", "preview", "etl-run", "n-input", "--timeout", "0"});
  EXPECT_EQ(polls(), 0u);

  server_.ClearRequests();
  // The node is looked up in the fetched definition, so a wrong id is reported without a task
  // being started.
  RunResult missing = Run({"etl", "preview", "etl-run", "n-nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "Error: 节点 n-nowhere 不存在于 ETL etl-run 中\n");
  EXPECT_TRUE(server_.RequestsTo("POST", "/api/etl/preview-async").empty());

  // Put into a URL path, ".." would point at the level above, so it is refused as an id.
  RunResult dot = Run({"etl", "preview", "..", "n-input"});
  EXPECT_EQ(dot.exitCode, 1);
  EXPECT_EQ(dot.err, "Error: 获取 ETL 定义失败: 无效的资源 ID: \"..\"\n");
}

TEST_F(ETLPreviewE2E, AFailureAnsweredAfterTheDeadlineIsNoTimeOut) {
  // The first status answer is slow and arrives after the one-second
  // deadline: it is reported as it is, and the task is not cancelled.
  fakebi::Response slow = fakebi::TaskAnswer("FAILED", "", "节点报错");
  // Eight bytes every 150 ms: seven pauses take 1050 ms, so an answer of more than about 56 bytes
  // is still arriving when the second is over.
  slow.chunkBytes = 8;
  slow.chunkDelayMs = 150;
  setPolls({slow});
  RunResult r = Run({"etl", "preview", "etl-run", "n-input", "--timeout", "1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("Error: 获取预览结果失败: 任务FAILED: 节点报错\n"));
  EXPECT_EQ(cancels(), 0u);
}

// When the server names an existing task beside the new id, the existing one is polled and the id
// "other" is never asked for.
TEST_F(ETLPreviewE2E, TheServersExistingTaskIsReused) {
  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    runs_->submit = fakebi::JSON(std::string(R"({"code":0,"response":{"taskId":"other","existingTaskId":")") +
                                 fakebi::kRunTaskID + "\"}}");
  }
  RunResult r = Run({"etl", "preview", "etl-run", "n-input", "-f", "csv"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(polls(), 2u);
  EXPECT_TRUE(server_.RequestsTo("GET", "/api/task/other").empty());

  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // An empty id with no existing task leaves nothing to poll. The command stops there and shows
    // the response it got.
    runs_->submit = fakebi::JSON(R"({"code":0,"response":{"taskId":""}})");
  }
  RunResult none = Run({"etl", "preview", "etl-run", "n-input"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "Error: 提交预览请求失败: 未获取到 taskId: map[taskId:]\n");
}

TEST_F(ETLPreviewE2E, AnInterruptCancelsTheTaskAndEndsWith130) {
  setPolls({fakebi::TaskAnswer("RUNNING")});
  testutil::RunOptions opts;
  opts.configDir = dir_.path();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  opts.whileRunning = [this](pid_t pid) {
    // Once the task has been asked about, the watcher is listening.
    for (int i = 0; i < 3000 && polls() == 0; ++i) std::this_thread::sleep_for(10ms);
    ::kill(pid, SIGINT);
  };
  RunResult r = testutil::RunTessvar({"etl", "preview", "etl-run", "n-input"}, opts);
  // 128 plus 2, the number of SIGINT, is the shell's convention for a program ended by an
  // interrupt.
  EXPECT_EQ(r.exitCode, 130);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("\n收到中断信号，正在取消任务...\n任务已取消\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Error:")));
  EXPECT_EQ(cancels(), 1u);
}

TEST_F(ETLPreviewE2E, ASecondInterruptEndsAtOnceWhileTheCancelGetsNoAnswer) {
  RunResult r = InterruptWithTheCancelUnanswered(2);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out, "");
  // The whole text is compared, so neither a success nor a failure line for the cancel may follow.
  EXPECT_EQ(r.err, std::string("预览任务已提交 (taskId: ") + fakebi::kRunTaskID +
                       ")，等待结果...\n\n收到中断信号，正在取消任务...\n")
      << "ended while the cancel was still unanswered, before its own time limit";
}

TEST_F(ETLPreviewE2E, AnUnansweredCancelEndsTheCommandWithinItsOwnTimeLimit) {
  RunResult r = InterruptWithTheCancelUnanswered(1);
  // The run's own limit (60 s) leaves the cancel's limit ample room and is
  // far below the client's 120 s.
  static_assert(commands::etl::kETLCancelTimeout * 3 <= std::chrono::milliseconds(kInterruptedRunLimitMs));
  // Tells a command that ended by itself from one stopped at the run's limit.
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out, "");
  // A failed cancel is reported but does not change the outcome: it is still an interrupt with
  // exit code 130, not an error.
  EXPECT_THAT(r.err, HasSubstr("\n收到中断信号，正在取消任务...\n取消任务失败: "));
  EXPECT_THAT(r.err, Not(HasSubstr("Error:")));
}

TEST_F(ETLPreviewE2E, APollAnsweredDuringTheCancelShowsNoRows) {
  // The second poll is under way when the interrupt comes; its finished
  // answer arrives before the cancel is answered.
  setPolls({fakebi::TaskAnswer("RUNNING"),
            fakebi::TaskAnswer("FINISHED", R"({"columns":[{"name":"k"}],"data":[["late-row"]]})")});
  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    // The two settings put the finished rows in the command's hands while its cancel is still
    // pending, with a second left over in which it could wrongly print them.
    runs_->pollsAwaitCancel = true;
    runs_->cancelAfterPollMs = 1000;
  }
  RunResult r = RunInterrupted([this](pid_t pid) {
    // An interrupt after the first poll would fall into the pause. The second poll would then not
    // be under way, and no late rows could arrive.
    waitFor([this] { return polls() >= 2; });
    ::kill(pid, SIGINT);
  });
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  EXPECT_EQ(r.out, "") << "no rows after the cancel";
  EXPECT_THAT(r.err, HasSubstr("\n收到中断信号，正在取消任务...\n任务已取消\n"));
  EXPECT_EQ(cancels(), 1u);
}

TEST_F(ETLPreviewE2E, AnInterruptTakesTheProgressLineAwayForGood) {
  // The cancel gets no answer: the command ends after the cancel's time
  // limit, seconds in which a line still drawn would tick on.
  setPolls({fakebi::TaskAnswer("RUNNING")});
  {
    std::lock_guard<std::mutex> lock(runs_->mu);
    runs_->holdCancel = true;
  }
  testutil::RunOptions opts = commandtest::ProgressRunOptions(true);
  opts.configDir = dir_.path();
  opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
  opts.timeoutMs = kInterruptedRunLimitMs;
  // The interrupt is sent once the progress line has appeared on stderr, so there is a line to
  // take away.
  opts.signalOnErr = {"\r等待预览结果: ", SIGINT};
  RunResult r = testutil::RunTessvar({"etl", "preview", "etl-run", "n-input"}, opts);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 130) << r.err;
  // The interrupt notice divides the output: the progress line has to appear before it and may not
  // be drawn again after it.
  const size_t taken = r.err.find("收到中断信号");
  ASSERT_NE(taken, std::string::npos) << r.err;
  EXPECT_THAT(r.err.substr(0, taken), HasSubstr("\r等待预览结果: ")) << "the line was drawn";
  EXPECT_THAT(r.err.substr(taken), Not(HasSubstr("等待预览结果"))) << "no line while the task is cancelled";
  // The raw text still contains the line from before the interrupt. Only the screen that results
  // from it can show that the line was wiped.
  EXPECT_THAT(testutil::ScreenText(r.err), Not(HasSubstr("等待预览结果"))) << r.err;
}

TEST_F(ETLPreviewE2E, TheWaitShowsItsSecondsOnATerminalOnly) {
  // The answers are set anew for each run. Two RUNNING answers bring pauses of 1000 and 1500 ms,
  // long enough for the line to be drawn.
  auto run = [this](bool terminal) {
    setPolls({fakebi::TaskAnswer("RUNNING"), fakebi::TaskAnswer("RUNNING"),
              fakebi::TaskAnswer("FINISHED", R"({"columns":[{"name":"k"}],"data":[["v1"]]})")});
    testutil::RunOptions opts = commandtest::ProgressRunOptions(terminal);
    opts.configDir = dir_.path();
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    return testutil::RunTessvar({"etl", "preview", "etl-run", "n-input"}, opts);
  };
  RunResult tty = run(true);
  RunResult pipe = run(false);
  ASSERT_EQ(tty.exitCode, 0) << tty.err;
  ASSERT_EQ(pipe.exitCode, 0) << pipe.err;
  // The outputs differ only in the time taken.
  EXPECT_THAT(pipe.out, HasSubstr("v1"));
  EXPECT_THAT(tty.out, HasSubstr("v1"));
  commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {"等待预览结果: "});
}

}  // namespace
}  // namespace tessvar
