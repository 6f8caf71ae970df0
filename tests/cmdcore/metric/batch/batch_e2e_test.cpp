// `metric batch-query` end to end: the real binary against the fake BI
// server, with the spool's temporary directory set to one of the test's own.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "cmdcore/metric/json_text.h"
#include "commands/progress_expect.h"
#include "commands/signed_in_server.h"
#include "fakebi/metric_batch.h"
#include "fakebi/metric_query.h"
#include "support/json.h"
#include "testutil/testutil.h"

namespace tessvar::metrictest {
namespace {

using support::Json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the real "metric batch-query" command on lists of items and checks the reply text, the
// requests the fake server saw and what is left in the temporary directory. Batch writes the JSON
// to a file and goes through RunBatch, which sets up the environment for every run; item and list
// build the input text. Tests that need control over timing register the batch fixtures again with
// callbacks that hold or delay the data answers. Replies are read both as parsed JSON and as raw
// text, because member order and the spelling of numbers show only in the text.
class MetricBatchE2E : public commandtest::SignedInServerTest {
 protected:
  void SetUp() override {
    SignedInServerTest::SetUp();
    fakebi::AddMetricQueryFixtures(server_);
    fakebi::AddMetricBatchFixtures(server_);
  }

  // Puts the input in q.json, passes it with --input and appends the extra flags. Runs that need
  // no --input, or one that is not a file, call RunBatch directly.
  testutil::RunResult Batch(const std::string& input, std::vector<std::string> extra = {},
                            testutil::RunOptions opts = {}) {
    std::vector<std::string> args = {"metric", "batch-query", "--input", inputs_.WriteFile("q.json", input)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunBatch(args, std::move(opts));
  }

  // Takes opts by value, so the settings made here stay out of the caller's copy.
  testutil::RunResult RunBatch(const std::vector<std::string>& args, testutil::RunOptions opts = {}) {
    opts.configDir = dir_.path();
    // emplace leaves a value the caller has already set, whereas the TMPDIR assignment below
    // replaces one.
    opts.env.emplace("DBUS_SESSION_BUS_ADDRESS", "");
    // The spool has to land in the test's own directory, or ExpectNoSpoolLeft would be looking in
    // the wrong place.
    opts.env["TMPDIR"] = spoolDir_.path();
    return testutil::RunTessvar(args, opts);
  }

  // The spool's directory holds nothing once a run has returned.
  void ExpectNoSpoolLeft() { EXPECT_THAT(testutil::DirEntries(spoolDir_.path()), IsEmpty()); }

  size_t Calls(const std::string& method, const std::string& path) const {
    return server_.RequestsTo(method, path).size();
  }
  // Counts recorded requests of any method whose path starts with prefix and ends with suffix. An
  // empty suffix matches every path, so the prefix alone decides.
  size_t CallsUnder(const std::string& prefix, const std::string& suffix) const {
    size_t n = 0;
    for (const auto& r : server_.Requests()) {
      // The length test comes before the subtraction: with a path shorter than the suffix the
      // unsigned difference would wrap to a huge position.
      if (r.path.rfind(prefix, 0) == 0 && r.path.size() >= suffix.size() &&
          r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++n;
      }
    }
    return n;
  }

  testutil::TempDir inputs_;
  // Kept apart from inputs_, so that the q.json written by Batch is not taken for a leftover
  // spool.
  testutil::TempDir spoolDir_;
};

// Pastes its arguments into the JSON text without escaping, which lets a test pass malformed
// members on purpose. The text in more is one or more whole members: item("a", "bm-1", "\"limit\":
// 0") gives {"id": "a", "metricId": "bm-1", "limit": 0}.
std::string item(const std::string& id, const std::string& metric, const std::string& more = "") {
  return R"({"id": ")" + id + R"(", "metricId": ")" + metric + "\"" + (more.empty() ? "" : ", " + more) + "}";
}

// Joins the items in the order given; an empty vector gives "[]".
std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + items[i];
  return out + "]";
}

// Returns a reference into reply, so reply must outlive it. A missing id is recorded as a failure
// and the caller gets a null value instead of a dangling reference.
const Json& resultOf(const Json& reply, const std::string& id) {
  // Static, because a reference to it is returned.
  static const Json none;
  for (const Json& r : reply["results"]) {
    if (r.value("id", "") == id) return r;
  }
  ADD_FAILURE() << "no result " << id;
  return none;
}

// Faults of the list as a whole end the run with exit code 1 and no reply, unlike faults of one
// item, which the next tests cover.
TEST_F(MetricBatchE2E, TheInputIsCheckedBeforeAnythingElse) {
  const std::string ok = list({item("a", "bm-1")});
  // Valid JSON of exactly 1 MiB: the list padded with blanks.
  const std::string mib = ok + std::string((1 << 20) - ok.size(), ' ');
  struct Case {
    std::string name;
    std::optional<std::string> input;  // none: no --input at all
    std::vector<std::string> extra;
    // Matched as a part of standard error. The rows for invalid JSON stop at the colon, since the
    // parser's own detail follows it.
    std::string error;  // empty: the run succeeds
  };
  // The oversized row adds one blank to the input that passes, so it is valid JSON of 1048577
  // bytes and only its size can refuse it. Ids are compared after trimming but with their case: "
  // a" and "a" collide, "A" and "a" do not. The last row has two faults and shows that the list is
  // checked before the output format.
  const std::vector<Case> cases = {
      {"no input", std::nullopt, {}, "Error: 必须提供 --input <file.json|->"},
      {"1 MiB passes", mib, {}, ""},
      {"one byte more", mib + " ", {}, "Error: batch-query 输入不能超过 1 MiB"},
      {"a trailing value", ok + " {}", {}, "Error: 查询列表后不能有额外 JSON 内容"},
      {"trailing bad syntax", ok + " ]", {}, "Error: 查询列表后不能有额外 JSON 内容"},
      {"null", "null", {}, "Error: 每批至少包含 1 项"},
      {"an empty list", "[] ", {}, "Error: 每批至少包含 1 项"},
      {"null limit in item 1",
       list({item("a", "bm-1", R"("limit": null)")}),
       {},
       "Error: 第 1 项 limit 不能为 null；请省略该字段或提供有效值"},
      {"null dimensions in item 2",
       list({item("a", "bm-1"), item("b", "bm-1", R"("dimensions": null)")}),
       {},
       "Error: 第 2 项 dimensions 不能为 null；请省略该字段或提供有效值"},
      {"null filters fail only the item", list({item("a", "bm-1", R"("filters": null)")}), {}, ""},
      {"blanks around an id repeat it",
       list({item(" a", "bm-1"), item("a", "bm-2")}),
       {},
       "Error: 第 2 项 id 为空或重复"},
      {"a blank id", list({item(" ", "bm-1")}), {}, "Error: 第 1 项 id 为空或重复"},
      {"ids differing in case", list({item("A", "bm-1"), item("a", "bm-2")}), {}, ""},
      {"an unknown key", list({item("a", "bm-1", R"("children": [])")}), {}, "Error: 查询列表 JSON 无效: "},
      {"metricID spelt with a capital D", R"([{"id": "a", "metricID": "bm-1"}])", {}, ""},
      {"a fraction for an integer", list({item("a", "bm-1", R"("limit": 1.0)")}), {}, "Error: 查询列表 JSON 无效: "},
      {"a text for an integer", list({item("a", "bm-1", R"("offset": "1")")}), {}, "Error: 查询列表 JSON 无效: "},
      {"a number for a text", R"([{"id": 7, "metricId": "bm-1"}])", {}, "Error: 查询列表 JSON 无效: "},
      {"not a list", R"({"id": "a"})", {}, "Error: 查询列表 JSON 无效: "},
      {"bad syntax", "[{", {}, "Error: 查询列表 JSON 无效: "},
      {"csv", ok, {"-f", "csv"}, "Error: batch-query 仅输出版本化 JSON；不支持 --raw 或其他格式"},
      {"JSON in capitals", ok, {"-f", "JSON"}, "Error: batch-query 仅输出版本化 JSON；不支持 --raw 或其他格式"},
      {"raw", ok, {"--raw"}, "Error: batch-query 仅输出版本化 JSON；不支持 --raw 或其他格式"},
      {"json", ok, {"-f", "json"}, ""},
      {"raw after a bad input", "[] ", {"--raw"}, "Error: 每批至少包含 1 项"},
  };
  // Requests are not cleared between cases, so the count after the loop is a sum: one detail read
  // for the 1 MiB list, two for the ids differing in case, one for metricID and one for json, 5 in
  // all. The item with null filters passes the list checks but fails before its read.
  for (const Case& c : cases) {
    std::vector<std::string> extra = c.extra;
    // Planning is enough to show that an input was accepted, and it sends no data queries.
    extra.push_back("--dry-run");
    // The case without a value leaves out --input altogether, which Batch cannot do.
    testutil::RunResult r = c.input ? Batch(*c.input, extra) : RunBatch({"metric", "batch-query", "--dry-run"});
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
      EXPECT_EQ(parseJSON(r.out).value("command", ""), "metric.batch-query") << c.name;
    } else {
      EXPECT_EQ(r.exitCode, 1) << c.name;
      EXPECT_THAT(r.err, HasSubstr(c.error)) << c.name;
      // A refused input must not leave part of a reply on standard output.
      EXPECT_THAT(r.out, IsEmpty()) << c.name;
    }
  }
  // Nothing was planned for a refused input: the passing cases read one
  // detail per item, the refused ones none.
  EXPECT_EQ(CallsUnder("/api/metric-platform/metrics/", ""), 5u);
  ExpectNoSpoolLeft();
}

// A dash in place of the file name takes the list from standard input; one planned result shows
// that the text arrived.
TEST_F(MetricBatchE2E, StandardInputIsReadWithADash) {
  testutil::RunOptions opts;
  opts.stdinText = list({item("a", "bm-1")});
  testutil::RunResult r = RunBatch({"metric", "batch-query", "--input", "-", "--dry-run"}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(parseJSON(r.out)["results"][0].value("status", ""), "planned");
}

// All faulty and valid items go into one batch, so a fault that spread to its neighbours would
// show up in their results.
TEST_F(MetricBatchE2E, ItemChecksFailTheirItemOnlyAndSendNothing) {
  const std::string orFilter =
      R"("filters": {"combineType": "OR", "conditions": [{"field": "城市", "operator": "EQ", "values": ["北京"]},
                                                          {"field": "城市", "operator": "EQ", "values": ["上海"]}]})";
  struct Case {
    std::string more;     // the item's members besides id and metricId
    std::string metric;   // "bm-1" when empty
    std::string code;     // empty: planned
    // Has two uses, decided by code: with a code it is the full error message, without one the
    // valueFormat of the plan or result.
    std::string message;  // the error message, or the plan's valueFormat
    int detailReads;      // requests this item makes
  };
  const std::string bad = "offset 必须非负，limit 必须为正且 offset+limit 不超过 10000";
  // An item without a limit is counted with the default of 50: offset 9950 gives 10000 and passes,
  // 9951 gives 10001 and is refused. Items refused on their own fields cost no request. Those with
  // one read and an error, such as the OR filter, need the metric's detail before they can be
  // refused.
  const std::vector<Case> cases = {
      {R"("offset": 9950, "sortAsc": "城市")", "", "", "raw", 1},
      {R"("offset": 9951, "sortAsc": "城市")", "", "BATCH_INVALID_QUERY", "offset+limit 不能超过 10000", 0},
      {R"("offset": 1, "limit": 10000, "sortAsc": "城市")", "", "BATCH_INVALID_QUERY", bad, 0},
      {R"("offset": 0, "limit": 10000)", "", "", "raw", 1},
      {R"("limit": 0)", "", "BATCH_INVALID_QUERY", bad, 0},
      {R"("limit": -3)", "", "BATCH_INVALID_QUERY", bad, 0},
      {R"("offset": -1)", "", "BATCH_INVALID_QUERY", bad, 0},
      {R"("offset": 10, "sortAsc": " ")", "", "BATCH_INVALID_QUERY", "offset 分页必须显式指定排序", 0},
      {R"("sortAsc": " ", "sortDesc": "城市")", "", "BATCH_INVALID_QUERY", "sortAsc 与 sortDesc 互斥", 0},
      {R"("dimensions": [])", "", "BATCH_INVALID_QUERY", "dimensions 显式提供时不能为空；省略以保留卡片默认分组", 0},
      {R"("dimensions": [" ", "，"])", "", "BATCH_INVALID_QUERY",
       "dimensions 显式提供时不能为空；省略以保留卡片默认分组", 0},
      {R"("valueFormat": "BOTH")", "", "", "both", 1},
      {R"("valueFormat": "Formatted")", "", "", "formatted", 1},
      {R"("valueFormat": "")", "", "", "raw", 1},
      {R"("valueFormat": "csv")", "", "BATCH_INVALID_QUERY",
       R"(valueFormat 仅支持 formatted、raw 或 both，当前为 "csv")", 0},
      {R"("filters": null)", "", "BATCH_INVALID_QUERY", "filters 不能为 null，请省略或提供条件树", 0},
      {orFilter, "", "FILTER_OR_EXECUTION_UNSUPPORTED",
       "[FILTER_OR_EXECUTION_UNSUPPORTED] 当前指标取数接口不能在单次请求中表达 "
       "OR/嵌套筛选；已拒绝执行以避免拆分聚合后产生错误结果",
       1},
      {"", " ", "BATCH_INVALID_QUERY", "metricId 必填", 0},
      {"", "..", "BATCH_INVALID_QUERY", R"(无效的资源 ID: "..")", 0},
      {"", "bm-case", "METRIC_RESPONSE_INVALID", "指标详情缺少或不匹配 id/name", 1},
      {R"("dimensions": ["城市"], "sortDesc": "订单量")", "bm-dotcard", "METRIC_QUERY_FAILED", R"(无效的资源 ID: "..")",
       1},
  };
  std::vector<std::string> items;
  int reads = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The id carries the row's index, so that a result can be matched to its row below.
    items.push_back(item("i" + std::to_string(i), c.metric.empty() ? "bm-1" : c.metric, c.more));
    // Adds up to 8 for this table, the number both runs are held to.
    reads += c.detailReads;
  }
  // Each failure stays in its own result; the run itself goes on.
  for (const bool dryRun : {true, false}) {
    // Both runs use the same server, so the detail reads of the first must not count towards the
    // second.
    server_.ClearRequests();
    testutil::RunResult r =
        Batch(list(items), dryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json reply = parseJSON(r.out);
    // Some items fail, yet the exit code checked above is 0: the status in the reply is what
    // reports it.
    EXPECT_EQ(reply["status"], "partial_failure");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      // Results are taken by position, and the id check below confirms that they come in input
      // order.
      const Json& res = reply["results"][i];
      EXPECT_EQ(res.value("id", ""), "i" + std::to_string(i));
      if (c.code.empty()) {
        EXPECT_EQ(res.value("status", ""), dryRun ? "planned" : "success") << i << res.dump();
        // A dry run puts its findings under "plan" and a real run under "result"; valueFormat is
        // in both, already normalised, so "BOTH" reads "both" and an empty one "raw".
        EXPECT_EQ(res[dryRun ? "plan" : "result"].value("valueFormat", ""), c.message) << i;
      } else {
        EXPECT_EQ(res.value("status", ""), "error") << i;
        EXPECT_EQ(res["error"].value("code", ""), c.code) << i << res.dump();
        EXPECT_EQ(res["error"].value("message", ""), c.message) << i;
        // These errors were not caused by an HTTP error status, so the field must be missing, not
        // zero.
        EXPECT_FALSE(res["error"].contains("httpStatus")) << i;
      }
    }
    // In a dry run the detail reads are all there is, so the reply's own count must equal them and
    // no edit session may be opened. A real run adds session and data requests, which is why only
    // its detail reads are compared.
    if (dryRun) {
      EXPECT_EQ(reply["requestCount"], reads);
      EXPECT_EQ(CallsUnder("/api/card/", "/edit/session"), 0u);
    }
    EXPECT_EQ(CallsUnder("/api/metric-platform/metrics/", ""), static_cast<size_t>(reads));
  }
  ExpectNoSpoolLeft();
}

TEST_F(MetricBatchE2E, ADryRunPlansEveryItemWithOneDetailReadEach) {
  // A page that starts past the first row, with a sort and a grouping, so that the plan has all
  // its optional parts.
  const std::string sorted = R"("offset": 20, "limit": 10, "sortDesc": "订单量", "dimensions": ["城市"])";
  testutil::RunResult r = Batch(list({item("p", "bm-1", sorted), item("q", "bm-2"), item("r", "bm-3")}), {"--dry-run"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json reply = parseJSON(r.out);
  EXPECT_EQ(reply["status"], "success");
  EXPECT_EQ(reply["requestCount"], 3);
  // Covers everything under the card path, sessions and data alike: planning reads the metric's
  // detail and stops there.
  EXPECT_EQ(CallsUnder("/api/card/", ""), 0u);
  // The plan's keys come in alphabetical order.
  auto literal = support::ParseJsonLiteral(r.out);
  ASSERT_TRUE(literal.ok());
  const support::LiteralValue* plan = literal->find("results")->items()[0].find("plan");
  ASSERT_NE(plan, nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : plan->members()) keys.push_back(k);
  // The whole list is compared, so a new key in the plan fails here; note that the plan has no
  // offset.
  EXPECT_EQ(keys, (std::vector<std::string>{"cardId", "cardKind", "dimensions", "limit", "queryMode", "sorting",
                                            "usesSavedCardConfiguration", "valueFormat"}));
  const Json p = reply["results"][0]["plan"];
  // The plan fetches from the first row to the end of the page: offset 20 plus limit 10 makes 30.
  EXPECT_EQ(p["limit"], 30);
  EXPECT_EQ(p["queryMode"], "card");
  EXPECT_EQ(p["cardId"], "cd-bm-1");
  EXPECT_EQ(p["usesSavedCardConfiguration"], true);
  EXPECT_EQ(p["sorting"][0]["ordering"], "desc");
  EXPECT_EQ(p["dimensions"][0]["name"], "城市");
  // Without a page the plan fetches the default 50 rows and names no sort.
  EXPECT_EQ(reply["results"][1]["plan"]["limit"], 50);
  EXPECT_FALSE(reply["results"][1]["plan"].contains("sorting"));
}

// Blocks every data answer until `size` of them are being handled at once.
class dataBarrier {
 public:
  explicit dataBarrier(int size) : size_(size) {}
  // Called from the server's data handlers. The caller that completes the count opens the barrier
  // for everyone, and as opened_ is not reset, later callers pass without waiting.
  void arrive() {
    std::unique_lock lock(mu_);
    if (++waiting_ >= size_) opened_ = true;
    // Also wakes waiters when the barrier is still closed; they test opened_ again and go back to
    // waiting.
    cv_.notify_all();
    // A client that never reaches the size would hang here: the bound
    // turns that into a failed check below instead.
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return opened_; });
  }
  // Takes the lock because the test reads the flag while handlers may still be running.
  bool opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  // Guards waiting_ and opened_; size_ is set by the constructor and only read after that.
  std::mutex mu_;
  std::condition_variable cv_;
  int size_;
  int waiting_ = 0;
  bool opened_ = false;
};

TEST_F(MetricBatchE2E, TenWorkersAndTheReplyInInputOrder) {
  // Shared with the callback the server keeps, which lives longer than this test body's own
  // variables.
  auto barrier = std::make_shared<dataBarrier>(10);
  fakebi::MetricBatchFixtureOptions o;
  // The first ten data answers wait for each other, then later items
  // answer sooner than earlier ones.
  o.beforeData = [barrier](const fakebi::Request&) { barrier->arrive(); };
  // For k from 1 to 12 this runs from 180 ms down to 15 ms, so the answers tend to finish in the
  // reverse of the input order.
  o.dataDelayMs = [](int k) { return (13 - k) * 15; };
  // Registers the batch fixtures a second time, now with the barrier and the delays.
  fakebi::AddMetricBatchFixtures(server_, o);

  std::vector<std::string> items;
  // Twelve items are two more than the limit of ten, so some must wait for a free worker. At three
  // requests each they make the 36 expected below.
  for (int k = 1; k <= 12; ++k) items.push_back(item("q" + std::to_string(k), "bm-" + std::to_string(k)));
  testutil::RunResult r = Batch(list(items));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(barrier->opened());
  // The upper bound: with twelve items at hand, no more than ten requests may be open at the same
  // time.
  EXPECT_LE(server_.MaxInFlight(), 10);

  // One line; records joined by single commas.
  ASSERT_FALSE(r.out.empty());
  // The first newline must be the last byte. The check for empty output above keeps size() - 1
  // from wrapping around.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  size_t joins = 0;
  // Counts the record starts that follow a comma. The first record has none before it, so twelve
  // records give 11.
  for (size_t at = r.out.find(",{\"id\":"); at != std::string::npos; at = r.out.find(",{\"id\":", at + 1)) ++joins;
  EXPECT_EQ(joins, 11u);
  EXPECT_EQ(r.out.find(",,"), std::string::npos);

  // Parsed this way to get the members in the order they were printed, which is part of what is
  // checked.
  auto reply = support::ParseJsonLiteral(r.out);
  ASSERT_TRUE(reply.ok());
  std::vector<std::string> header;
  for (const auto& [k, v] : reply->members()) header.push_back(k);
  EXPECT_EQ(header, (std::vector<std::string>{"schemaVersion", "command", "status", "timingScope", "durationMs",
                                              "concurrencyLimit", "requestCount", "results"}));
  const Json j = parseJSON(r.out);
  EXPECT_EQ(j["schemaVersion"], "1.0");
  EXPECT_EQ(j["status"], "success");
  EXPECT_EQ(j["timingScope"], "native");
  EXPECT_EQ(j["concurrencyLimit"], 10);
  // Detail, session and data per item: no dimensions and no sort.
  EXPECT_EQ(j["requestCount"], 36);
  // Result k - 1 must belong to item qk, although the delays let later items finish first.
  for (int k = 1; k <= 12; ++k) {
    const Json& res = j["results"][k - 1];
    EXPECT_EQ(res["id"], "q" + std::to_string(k));
    EXPECT_EQ(res["status"], "success");
    const std::string started = res.value("startedAt", ""), finished = res.value("finishedAt", "");
    // Both times end in "Z", so they are in the same zone and the text comparison below is
    // meaningful.
    EXPECT_EQ(started.back(), 'Z');
    EXPECT_EQ(finished.back(), 'Z');
    EXPECT_LE(started, finished);  // same width up to the fraction, which sorts by value
    EXPECT_TRUE(res["durationMs"].is_number_integer());
  }
  // Raw cells keep the server's spelling.
  EXPECT_THAT(r.out, HasSubstr(R"("rows":[["城市1",1.50,0.0],["城市2",2.50,10.0],["城市3",3.50,20.0]])"));
  // Matched as text to pin the order of the columns, which has to agree with the order of the
  // cells in the rows above.
  EXPECT_THAT(r.out, HasSubstr(R"("columns":[{"name":"城市","role":"dimension"},{"name":"订单量","role":"metric"},)"
                               R"({"name":"金额","role":"metric"}])"));
  ExpectNoSpoolLeft();
}

// Two good items stand around two that fail in different ways: bm-fail by HTTP status, bm-biz by a
// status inside an answer that did arrive.
TEST_F(MetricBatchE2E, FailedRequestsFailTheirItemAndTheRestSucceed) {
  const std::string dims = R"("dimensions": ["城市"], "sortDesc": "订单量")";
  testutil::RunResult r = Batch(list({item("ok1", "bm-1", dims), item("down", "bm-fail"), item("biz", "bm-biz"),
                                      item("ok2", "bm-2", R"("valueFormat": "both")")}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Json j = parseJSON(r.out);
  EXPECT_EQ(j["status"], "partial_failure");
  // 5 with dimensions and a sort, 3 for each of the others.
  EXPECT_EQ(j["requestCount"], 14);
  // Looked up by id, because this test is about what each item gets and not about its position.
  EXPECT_EQ(resultOf(j, "ok1")["status"], "success");
  EXPECT_EQ(resultOf(j, "ok2")["status"], "success");

  const Json& down = resultOf(j, "down")["error"];
  EXPECT_EQ(down["code"], "METRIC_QUERY_FAILED");
  // The HTTP status is given as a field of its own, so a caller need not parse the message.
  EXPECT_EQ(down["httpStatus"], 500);
  EXPECT_THAT(down.value("message", ""), HasSubstr("查询指标数据失败: "));

  const Json& biz = resultOf(j, "biz")["error"];
  EXPECT_EQ(biz["code"], "METRIC_QUERY_FAILED");
  EXPECT_EQ(biz["message"], "查询指标数据失败: businessStatus=1002, message=指标数据暂不可用");
  EXPECT_EQ(biz["businessStatus"], 1002);
  // Here the number is a business status, and the HTTP field must be absent so that the two kinds
  // can be told apart.
  EXPECT_FALSE(biz.contains("httpStatus"));

  // Sorted descending by the metric on the client; "both" adds the
  // formatted copy, whose unformatted cells keep their spelling.
  EXPECT_THAT(r.out, HasSubstr(R"("rows":[["城市3",3.50,20.0],["城市2",2.50,10.0],["城市1",1.50,0.0]])"));
  // This item asked for no sort, so its rows keep the server's order, while ok1 above is reversed.
  // The offset 0 and limit 50 are the defaults for an item without a page.
  EXPECT_THAT(r.out, HasSubstr(R"("formattedRows":[["城市1","1.50","0.0"],["城市2","2.50","10.0"],)"
                               R"(["城市3","3.50","20.0"]],"rowCount":3,"offset":0,"limit":50})"));
  // The first and the last occurrence are the same, so only the item that asked for "both" has
  // formatted rows; the others use the default, raw.
  EXPECT_EQ(r.out.find("\"formattedRows\""), r.out.rfind("\"formattedRows\""));
}

// With --fail-on-error the same failures change the exit code and add a line on standard error,
// but the reply must still be complete.
TEST_F(MetricBatchE2E, EveryItemFailingStillPrintsTheWholeReply) {
  const std::string input = list({item("a", "bm-fail"), item("b", "bm-biz")});
  testutil::RunResult plain = Batch(input);
  testutil::RunResult strict = Batch(input, {"--fail-on-error"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(strict.exitCode, 1);
  EXPECT_THAT(strict.err, HasSubstr("Error: batch-query 存在失败项，请查看 results 中的错误；成功项已保留"));
  Json a = parseJSON(plain.out), b = parseJSON(strict.out);
  EXPECT_EQ(a["status"], "partial_failure");
  // The same reply but for its timings.
  for (Json* reply : {&a, &b}) {
    // Timings differ between any two runs, so they are removed from the reply and from each result
    // before the two are compared.
    reply->erase("durationMs");
    for (Json& res : (*reply)["results"]) {
      for (const char* key : {"startedAt", "finishedAt", "durationMs"}) res.erase(key);
    }
  }
  EXPECT_EQ(a, b);
  // Items refused locally send nothing.
  testutil::RunResult none = Batch(list({item("a", " "), item("b", "bm-1", R"("limit": 0)")}));
  EXPECT_EQ(none.exitCode, 0);
  // Both items fail on their own fields, a blank metricId and a limit of 0, so not even a detail
  // is read.
  EXPECT_EQ(parseJSON(none.out)["requestCount"], 0);
  ExpectNoSpoolLeft();
}

// The spool while a run is in its data request: open, private, nameless.
TEST_F(MetricBatchE2E, TheSpoolIsPrivateAndNeverLeftBehind) {
  // A handshake between the server's handler and the test: arrived says that a data request is
  // being held, released lets it be answered.
  struct latch {
    std::mutex mu;
    std::condition_variable cv;
    bool arrived = false, released = false;
  };
  auto l = std::make_shared<latch>();
  fakebi::MetricBatchFixtureOptions o;
  // Holds the data answer while the test looks at the running process. The wait is bounded to 30
  // seconds, so a test that does not get to release it cannot hang the server.
  o.beforeData = [l](const fakebi::Request&) {
    std::unique_lock lock(l->mu);
    l->arrived = true;
    l->cv.notify_all();
    l->cv.wait_for(lock, std::chrono::seconds(30), [&] { return l->released; });
  };
  fakebi::AddMetricBatchFixtures(server_, o);

  std::vector<std::string> spools;
  std::vector<mode_t> modes;
  testutil::RunOptions opts;
  // Runs while the command is still alive. It waits for the held data request, records what it
  // sees of the spool, and only then lets the answer go.
  opts.whileRunning = [&](pid_t pid) {
    {
      // The lock lives in its own block and is given up before the look-around; taking the same
      // mutex again further down would otherwise deadlock.
      std::unique_lock lock(l->mu);
      l->cv.wait_for(lock, std::chrono::seconds(30), [&] { return l->arrived; });
    }
    // On Linux this directory has one link per open descriptor, which finds a file even after its
    // name has been removed.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : testutil::DirEntries(fdDir)) {
      char target[4096];
      // readlink adds no terminating zero, so the string below is built from the returned length.
      ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
      // A descriptor may be closed between the listing and this call; such an entry is passed
      // over.
      if (n <= 0) continue;
      const std::string link(target, static_cast<size_t>(n));
      if (link.find("tessvar-metric-batch-") == std::string::npos) continue;
      spools.push_back(link);
      struct stat st {};
      // Following the link reaches the open file itself, though its name is gone. The mask keeps
      // the permission bits and drops the file type.
      if (::stat((fdDir + "/" + fd).c_str(), &st) == 0) modes.push_back(st.st_mode & 0777);
    }
    // Counted during the run, so it shows that the directory is already empty then and not just
    // after the command has ended.
    spools.push_back("entries:" + std::to_string(testutil::DirEntries(spoolDir_.path()).size()));
    std::lock_guard lock(l->mu);
    // Set after all observations are made, because the command may finish and close the spool as
    // soon as it is answered.
    l->released = true;
    l->cv.notify_all();
  };
  testutil::RunResult r = Batch(list({item("a", "bm-1")}), {}, opts);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // One link to the spool and the one "entries:" line added at the end; a second descriptor on the
  // spool would make it three.
  ASSERT_EQ(spools.size(), 2u);
  EXPECT_EQ(spools[0].rfind(spoolDir_.path() + "/tessvar-metric-batch-", 0), 0u) << spools[0];
  // Linux appends " (deleted)" to the link of an open file that has no name left.
  EXPECT_THAT(spools[0], HasSubstr(".jsonl (deleted)"));
  EXPECT_EQ(spools[1], "entries:0");
  // Compares the whole list: exactly one descriptor was found, readable and writable by its owner
  // alone.
  EXPECT_EQ(modes, (std::vector<mode_t>{0600}));
  ExpectNoSpoolLeft();
}

// The reply without its timings, which differ from run to run.
Json withoutTimings(const std::string& out) {
  Json reply = parseJSON(out);
  reply.erase("durationMs");
  for (Json& res : reply["results"]) {
    // These keys are per result; the total of the whole run was removed above.
    for (const char* key : {"startedAt", "finishedAt", "durationMs"}) res.erase(key);
  }
  return reply;
}

// Slow items with standard error on a terminal, then on a pipe: the items
// done of the total on the terminal alone, gone before the reply and the
// error.
TEST_F(MetricBatchE2E, SlowItemsShowHowManyAreDoneOnATerminalOnly) {
  fakebi::MetricBatchFixtureOptions slow;
  // Item 1 is answered after 1.5 seconds and the others after 3, which leaves a stretch where the
  // progress line can say 1/3.
  slow.dataDelayMs = [](int k) { return k == 1 ? 1500 : 3000; };
  fakebi::AddMetricBatchFixtures(server_, slow);
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> flags;
    int exitCode;
    // The whole of standard error when it is a pipe: empty on success, the error line alone on
    // failure.
    std::string err;
    // Text that must be part of the progress drawn on the terminal.
    std::string drawn;
  };
  const std::vector<Case> cases = {
      {"all succeed",
       list({item("a", "bm-1"), item("b", "bm-2"), item("c", "bm-3")}),
       {},
       0,
       "",
       "正在批量查询: 已完成 1/3, "},
      {"one fails, --fail-on-error",
       list({item("a", "bm-1"), item("b", "bm-2"), item("c", "bm-fail")}),
       {"--fail-on-error"},
       1,
       "Error: batch-query 存在失败项，请查看 results 中的错误；成功项已保留\n",
       "正在批量查询: 已完成 2/3, "},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure below, including those raised inside the helper.
    SCOPED_TRACE(c.name);
    // The two runs have the same input and flags and differ in whether standard error is a
    // terminal.
    testutil::RunResult tty = Batch(c.input, c.flags, commandtest::ProgressRunOptions(true));
    testutil::RunResult pipe = Batch(c.input, c.flags, commandtest::ProgressRunOptions(false));
    EXPECT_EQ(tty.exitCode, c.exitCode) << tty.err;
    EXPECT_EQ(pipe.exitCode, c.exitCode) << pipe.err;
    EXPECT_EQ(pipe.err, c.err);
    // Progress must not touch the reply, so both runs print the same one apart from timings.
    EXPECT_EQ(withoutTimings(tty.out), withoutTimings(pipe.out));
    commandtest::ExpectProgressDrawnAndCleared(tty.err, pipe.err, {c.drawn});
    if (c.exitCode != 0) {
      // A carriage return and the code that erases to the end of the line come right before the
      // error, so it starts on a cleared line and not behind the progress text.
      EXPECT_THAT(tty.err, HasSubstr("\r\x1b[KError: "));
    }
  }
  ExpectNoSpoolLeft();
}

}  // namespace
}  // namespace tessvar::metrictest
