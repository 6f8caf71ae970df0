// The search's match functions, its table and records, the worker pool of
// the detail stage and the stage itself over an in-process transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cmdcore/fake_transport.h"
#include "cmdcore/metric/search/search.h"
#include "cmdcore/metric/search/searchtable.h"
#include "cmdcore/metric/search/stage.h"
#include "cmdcore/metric/shared/api.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;
using testing::Call;
using ::testing::ElementsAre;
using testing::FakeRuntime;
using ::testing::HasSubstr;
using testing::ParseJsonOrFail;

// ---- match functions ---------------------------------------------------------

TEST(MetricSearchMatch, FuzzyKeywordsSplitTrimAndDropRepeats) {
  // Both full-width separators, "，" and "、", split a string, and repeats are found across strings:
  // GMV comes from both inputs but is kept once, at its first position.
  EXPECT_THAT(normalizeMetricSearchFuzzyKeywords({"收入，GMV", "GMV、毛利"}), ElementsAre("收入", "GMV", "毛利"));
  // Splitting gives " a ", "", "[]", " b", "" and "a". Pieces are trimmed before they are
  // compared, so the last "a" counts as a repeat, and a bare "[]" is dropped like a blank.
  EXPECT_THAT(normalizeMetricSearchFuzzyKeywords({" a ,,[], b，，a", "", " "}), ElementsAre("a", "b"));
  EXPECT_TRUE(normalizeMetricSearchFuzzyKeywords({"", "[]", "、"}).empty());
}

TEST(MetricSearchMatch, ExactnessPriorityAndMatchedByText) {
  // An item is exact when a trimmed value of the field it names equals one of these keywords. The
  // item's own matchedKeyword need not equal that value: below, "月收入" and "收" both come with exact
  // items.
  const std::vector<std::string> fuzzy{"收入"};
  struct Case {
    const char* item;
    bool exact;
    int64_t priority;
    int64_t display;
    const char* matchedBy;
  };
  // With fuzzy keywords present, an inexact item shows its priority plus 3 (2 becomes 5, "4"
  // becomes 7), while an exact one keeps its own. Numeric strings are read and 1.9 is cut to 1.
  // For 9223372036854775806 the addition would overflow int64_t, so the shown value is
  // kMetricSearchNoRank instead of a wrapped negative that would sort first.
  const Case cases[] = {
      {R"({"matchedBy": "desc", "matchedKeyword": "收入", "desc": "收入", "matchPriority": 2})", true, 2, 2,
       "matched by desc"},
      {R"({"matchedBy": "desc", "matchedKeyword": "收入", "desc": "月收入", "matchPriority": 2})", false, 2, 5,
       "liked by desc"},
      // The name is not what "matchedBy" names.
      {R"({"matchedBy": "DESC", "matchedKeyword": "收入", "name": "收入", "desc": "x", "matchPriority": "4"})", false,
       4, 7, "liked by DESC"},
      {R"({"matchedBy": "bizAttr", "matchedKeyword": "月收入", "bizAttrs": [{"values": [" 收入 ", 3]}]})", true,
       kMetricSearchNoRank, kMetricSearchNoRank, "matched by bizAttr"},
      {R"({"matchedByText": "matched by  name", "matchedKeyword": "收", "name": "收入", "matchPriority": 1.9})", true,
       1, 1, "matched by name"},
      {R"({"matchedByText": "  ", "matchPriority": 9223372036854775806})", false, 9223372036854775806,
       kMetricSearchNoRank, "  "},
      {R"("not an object")", false, kMetricSearchNoRank, kMetricSearchNoRank, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Json item = ParseJsonOrFail(c.item);
    EXPECT_EQ(metricSearchExactMatch(item, fuzzy), c.exact);
    EXPECT_EQ(metricSearchMatchPriority(item), c.priority);
    EXPECT_EQ(metricSearchDisplayMatchPriority(item, fuzzy), c.display);
    EXPECT_EQ(metricSearchDisplayMatchedByText(item, fuzzy), c.matchedBy);
  }
  // Without fuzzy keywords nothing is exact and the verb is "matched".
  Json plain =
      ParseJsonOrFail(R"({"matchedBy": "desc", "matchedKeyword": "收入", "desc": "月收入", "matchPriority": 2})");
  EXPECT_FALSE(metricSearchExactMatch(plain, {}));
  // The same item showed 5 and "liked by desc" above. The shift and the verb "liked" depend on
  // there being fuzzy keywords, not on inexactness alone.
  EXPECT_EQ(metricSearchDisplayMatchPriority(plain, {}), 2);
  EXPECT_EQ(metricSearchDisplayMatchedByText(plain, {}), "matched by desc");
}

TEST(MetricSearchMatch, KeywordRankFollowsTheFirstRelatedKeyword) {
  // The rank is an index into this list as given. The blank entry relates to nothing but still
  // takes position 0, so GMV is 1.
  const std::vector<std::string> fuzzy{" ", "GMV", "收入", "月收入"};
  // Containment in either direction makes a keyword related: "月收入" contains "收入" at index 2, which
  // wins over the equal entry at index 3, and below "G" lies within "GMV". An empty matchedKeyword
  // is contained in any string, so it needs its own rule and gets no rank.
  EXPECT_EQ(metricSearchFuzzyKeywordRank(ParseJsonOrFail(R"({"matchedKeyword": "月收入"})"), fuzzy), 2);
  EXPECT_EQ(metricSearchFuzzyKeywordRank(ParseJsonOrFail(R"({"matchedKeyword": "G"})"), fuzzy), 1);
  EXPECT_EQ(metricSearchFuzzyKeywordRank(ParseJsonOrFail(R"({"matchedKeyword": ""})"), fuzzy), kMetricSearchNoRank);
  EXPECT_EQ(metricSearchFuzzyKeywordRank(ParseJsonOrFail(R"({"matchedKeyword": "利润"})"), fuzzy), kMetricSearchNoRank);
}

TEST(MetricSearchMatch, SortPutsExactFirstThenPriorityThenRankAndIsStable) {
  // "exact" leads despite its priority of 9. "rank-1" and "rank-0" tie on priority 1, and their
  // keywords' places in the list {"收入", "GMV"} reverse the input order. "odd", "plain-1" and
  // "plain-2" have neither priority nor rank, so they keep their input order at the end.
  Json items = ParseJsonOrFail(R"([
    "odd",
    {"id": "plain-1"},
    {"id": "rank-1", "matchedKeyword": "GMV", "matchedBy": "name", "name": "GMV总额", "matchPriority": 1},
    {"id": "rank-0", "matchedKeyword": "收入", "matchedBy": "name", "name": "月收入", "matchPriority": 1},
    {"id": "exact", "matchedKeyword": "收入", "matchedBy": "name", "name": "收入", "matchPriority": 9},
    {"id": "plain-2"},
    {"id": "prio-0", "matchPriority": 0}])");
  std::vector<Json> list(items.begin(), items.end());
  sortMetricSearchContents(list, {"收入", "GMV"});
  std::vector<std::string> order;
  for (const Json& item : list) order.push_back(item.is_object() ? item.value("id", "") : item.get<std::string>());
  EXPECT_THAT(order, ElementsAre("exact", "prio-0", "rank-0", "rank-1", "odd", "plain-1", "plain-2"));
}

// ---- table and records ---------------------------------------------------------

TEST(MetricSearchTable, ColumnsCellsAndSummary) {
  // The three entries cover a full item, a non-object that must give no row, and a sparse item.
  // The last one names attribute A twice, first with a plain string and then with a list, and its
  // cell must end up as "last".
  Json result = ParseJsonOrFail(R"({"count": 30, "offset": 5, "limit": 2, "contents": [
    {"id": "m1", "status": "PUBLISHED", "name": "销售额", "subType": "ATOMIC", "desc": "合计", "utime": "t1",
     "bizAttrs": [{"name": "A", "values": ["x", "y"]}],
     "accelerateQueries": [{"加速指标ID": "acc-1", "优先级": "2"}, "skip"],
     "statisticsData": {"referenceAllCnt": 12, "viewCnt": 3.6}},
    7,
    {"status": "DRAFT", "subType": "RATIO", "matchPriority": 2, "matchedBy": "name", "matchedKeyword": "销",
     "bizAttrs": [{"name": "B", "values": ["b"]}, {"name": "A", "values": "first"}, {"name": "A", "values": ["last"]}]}]})");
  render::TabularData t = buildMetricSearchTabular(result, "销售", {}, "p1");
  // Attribute columns are gathered over all items in order of first appearance, so A from the
  // first item precedes B from the last. The three match columns appear because one item has match
  // data; the other row leaves them blank.
  EXPECT_THAT(t.Headers, ElementsAre("指标ID", "状态", "名称", "类型", "业务口径", "A", "B", "命中条件", "命中优先级",
                                     "命中关键词", "查询加速数", "查询加速", "最近修改时间", "引用数", "访问数"));
  ASSERT_EQ(t.Rows.size(), 2u);
  // Known codes are translated, as PUBLISHED to 在线 and ATOMIC to 原子指标. The string "skip" is not
  // counted as an acceleration, hence "1", and a viewCnt of 3.6 is rounded to 4.
  EXPECT_THAT(t.Rows[0], ElementsAre("m1", "在线", "销售额", "原子指标", "合计", "x、y", "", "", "", "", "1",
                                     "acc-1(优先级2)", "t1", "12", "4"));
  // DRAFT and RATIO come out as they are. A missing acceleration list gives "0" and "无", whereas
  // missing statistics give empty cells, so unknown counts are not shown as zero.
  EXPECT_THAT(t.Rows[1], ElementsAre("", "DRAFT", "", "RATIO", "", "last", "b", "matched by name", "2", "销", "0", "无",
                                     "", "", ""));
  // Pairs let one matcher check keys, values and order together. The result count is 2, the rows
  // kept, not the 3 entries in contents; the total of 30 comes from the reply's count.
  std::vector<std::pair<std::string, std::string>> summary;
  for (const auto& s : t.Summary) summary.emplace_back(s.Key, s.Value);
  EXPECT_THAT(
      summary,
      ElementsAre(std::pair<std::string, std::string>{"结果", "2"}, std::pair<std::string, std::string>{"总数", "30"},
                  std::pair<std::string, std::string>{"偏移", "5"}, std::pair<std::string, std::string>{"限制", "2"},
                  std::pair<std::string, std::string>{"主题", "p1"},
                  std::pair<std::string, std::string>{"关键词", "销售"}));

  // No match information and no fuzzy keywords: no match columns; a count
  // equal to the rows gives no total. Fuzzy keywords bring the columns back.
  Json plain = ParseJsonOrFail(R"({"count": 1, "contents": [{"id": "m1"}]})");
  render::TabularData none = buildMetricSearchTabular(plain, "", {}, "");
  EXPECT_THAT(none.Headers, ElementsAre("指标ID", "状态", "名称", "类型", "业务口径", "查询加速数", "查询加速",
                                        "最近修改时间", "引用数", "访问数"));
  ASSERT_EQ(none.Summary.size(), 1u);
  render::TabularData fuzzy = buildMetricSearchTabular(plain, "", {"收入", "GMV"}, "");
  // The ten columns above plus the three match columns, although the item itself holds no match
  // data.
  EXPECT_EQ(fuzzy.Headers.size(), 13u);
  EXPECT_EQ(fuzzy.Summary.back().Key, "模糊搜索");
  EXPECT_EQ(fuzzy.Summary.back().Value, "收入、GMV");
}

TEST(MetricSearchRecords, DetailFirstThenTheItemWithMatchAndAccelerations) {
  // The first item differs from its detail on purpose: the name and the "stale" acceleration must
  // both give way to the detail's values. Its match fields exist in the search item alone, so the
  // match has to be taken from there.
  Json result = ParseJsonOrFail(R"({"contents": [
    {"id": "m1", "name": "搜索名", "matchedByText": "matched by desc ", "matchedKeyword": "收入", "desc": "收入",
     "contractAccelerateQueries": [{"id": "stale"}]},
    {"id": "m2", "name": "第二", "matchPriority": "3", "contractAccelerateQueries": [{"id": "acc-9"}, 1]},
    {"id": "m3", "name": "第三"},
    "skipped"]})");
  metricSearchDetailResult m1;
  m1.MetricID = "m1";
  m1.Raw = ParseJsonOrFail(R"({"id": "m1", "name": "详情名", "status": "PUBLISHED"})");
  m1.Accelerations = {ParseJsonOrFail(R"({"id": "acc-1", "acceleratePriority": 2})")};
  // Details pair with contents by position. The two default-constructed entries stand for items
  // without a detail, and their records are built from the search item itself.
  std::vector<metricSearchDetailResult> details{m1, {}, {}};

  auto records = metricSearchContractItems(result, &details, {"收入"});
  ASSERT_TRUE(records.ok()) << records.error().Message();
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].Name, "详情名");
  EXPECT_EQ((*records)[0].Status, "PUBLISHED");
  ASSERT_TRUE((*records)[0].Accelerations.has_value());
  ASSERT_EQ((*records)[0].Accelerations->size(), 1u);
  EXPECT_EQ((*records)[0].Accelerations->front().ID, "acc-1");
  ASSERT_TRUE((*records)[0].Match.has_value());
  EXPECT_EQ((*records)[0].Match->Field, "desc");
  EXPECT_EQ((*records)[0].Match->Mode, "exact");
  // The item has no matchPriority, and the record then carries 0, not the kMetricSearchNoRank that
  // the sort functions use.
  EXPECT_EQ((*records)[0].Match->Priority, 0);

  EXPECT_EQ((*records)[1].Name, "第二");
  // The number 1 in the item's list is not an object and is dropped, leaving acc-9.
  ASSERT_EQ((*records)[1].Accelerations->size(), 1u);
  EXPECT_EQ((*records)[1].Accelerations->front().ID, "acc-9");
  ASSERT_TRUE((*records)[1].Match.has_value());
  EXPECT_EQ((*records)[1].Match->Priority, 3);
  EXPECT_EQ((*records)[1].Match->Mode, "fuzzy");
  // Every record carries "accelerations", none leaves no match record.
  EXPECT_TRUE((*records)[2].Accelerations.has_value() && (*records)[2].Accelerations->empty());
  EXPECT_FALSE((*records)[2].Match.has_value());

  // A null details pointer is allowed and means that no details were fetched. One item without a
  // required field fails the whole conversion, and the message quotes both fields so the empty one
  // can be seen.
  Json nameless = ParseJsonOrFail(R"({"contents": [{"id": "m1"}]})");
  auto failed = metricSearchContractItems(nameless, nullptr, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), R"(指标响应缺少稳定契约必填字段: id="m1" name="")");
}

// ---- the worker pool ---------------------------------------------------------------

// Lets tasks wait for each other: counts and a condition, with a safety
// limit so that a broken pool fails the test instead of hanging it.
class Rendezvous {
 public:
  // The counter belongs to the test but changes under mu_, the lock that waitUntil holds while it
  // evaluates its predicate. The caller must not hold mu_ here, since std::mutex cannot be locked
  // twice by one thread.
  void bump(int& counter) {
    std::lock_guard lock(mu_);
    ++counter;
    cv_.notify_all();
  }
  // Returns the predicate's last value, so false means that 30 seconds passed without it becoming
  // true. The predicate runs with mu_ held and must not lock it again.
  bool waitUntil(const std::function<bool()>& ready) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), ready);
  }
  // Public so that the tests can guard their own counters and lists with the same lock.
  std::mutex mu_;
  std::condition_variable cv_;
};

TEST(MetricStagePool, RunsMinOfNAndEightWorkersOverEveryIndexOnce) {
  // The sizes lie below, at and above the limit of eight workers, so the wanted counts are 1, 3, 8
  // and 8.
  for (size_t n : {size_t{1}, size_t{3}, size_t{8}, size_t{20}}) {
    SCOPED_TRACE(n);
    const int wanted = static_cast<int>(std::min<size_t>(n, 8));
    Rendezvous rv;
    int started = 0;
    int running = 0;
    int peak = 0;
    std::vector<int> runs(n, 0);
    std::set<std::thread::id> threads;
    support::Error err = runMetricSearchDetailStage(n, [&](size_t i) -> support::Error {
      {
        // The inner block ends before bump() is called, because bump() takes the same mutex.
        std::lock_guard lock(rv.mu_);
        ++runs[i];
        threads.insert(std::this_thread::get_id());
        peak = std::max(peak, ++running);
      }
      rv.bump(started);
      // The first batch waits until all of it runs side by side.
      if (i < static_cast<size_t>(wanted) && !rv.waitUntil([&] { return started >= wanted; })) {
        return support::NewError("the workers never ran side by side");
      }
      std::lock_guard lock(rv.mu_);
      --running;
      return {};
    });
    EXPECT_FALSE(err) << err.Message();
    // The rendezvous forces the peak up to the wanted count, and equality also proves that it
    // never went higher. For 20 tasks this means eight threads shared all the indices, each of
    // which ran once.
    EXPECT_EQ(peak, wanted);
    EXPECT_EQ(static_cast<int>(threads.size()), wanted);
    EXPECT_EQ(runs, std::vector<int>(n, 1));
  }
  // With no tasks the stage must succeed without calling the function at all.
  int calls = 0;
  EXPECT_FALSE(runMetricSearchDetailStage(0, [&](size_t) -> support::Error {
    ++calls;
    return {};
  }));
  EXPECT_EQ(calls, 0);
}

TEST(MetricStagePool, FirstFailureInTimeWinsAndLaterIndicesAreSkipped) {
  // Ten tasks on eight workers. Index 2 fails once the whole first batch
  // runs, while the other seven hold their workers until 8 and 9 have been
  // dropped: those two can only reach the failed worker, which must skip
  // them. Index 0 fails too, but later, and its error is dropped.
  Rendezvous rv;
  int started = 0;
  int skippedCount = 0;
  std::vector<size_t> ran;
  std::vector<size_t> skipped;
  support::Error err = runMetricStageObserved(
      10,
      [&](size_t i) -> support::Error {
        {
          std::lock_guard lock(rv.mu_);
          ran.push_back(i);
        }
        rv.bump(started);
        if (i == 2) {
          // An exact 8 is enough, because indices 8 and 9 must never start and so cannot push the
          // count further.
          if (!rv.waitUntil([&] { return started == 8; })) return support::NewError("the batch never ran");
          return support::NewError("boom 2");
        }
        // Index 0 gets past this wait only after both skips, which themselves follow the failure
        // of index 2. That fixes the order in time: "boom 2" is recorded before "boom 0" exists.
        if (!rv.waitUntil([&] { return skippedCount == 2; })) return support::NewError("never released");
        if (i == 0) return support::NewError("boom 0");
        return {};
      },
      [&](size_t i) {
        {
          std::lock_guard lock(rv.mu_);
          skipped.push_back(i);
        }
        rv.bump(skippedCount);
      });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "boom 2");
  // The first eight start in whatever order the threads are scheduled, so the list is sorted
  // first. The skipped list needs no sorting: one worker drops both indices, in ascending order.
  std::sort(ran.begin(), ran.end());
  EXPECT_THAT(ran, ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  EXPECT_THAT(skipped, ElementsAre(8, 9));
}

// ---- the detail stage over an in-process transport --------------------------------

TEST(MetricSearchStage, ResultsByPositionAndItemsWithoutIdsCostNothing) {
  FakeRuntime fr;
  // Answers by the shape of the path: a further slash after the metric id means the accelerations
  // request, none means the detail. Each reply embeds the id it was asked for, so a result stored
  // at the wrong position shows up below.
  fr.transport = std::make_shared<testing::FakeTransport>([](const Call& c) -> support::Result<std::string> {
    const std::string prefix = "/api/metric-platform/metrics/";
    std::string rest = c.path.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) return R"({"response": [{"id": "acc-)" + rest.substr(0, slash) + R"("}]})";
    return R"({"response": {"id": ")" + rest + R"(", "name": "名)" + rest + R"(", "subType": "RATIO"}})";
  });
  // The group's contract sends the read-only calls as parallel-safe ones.
  Runtime rt = fr.runtime().WithContract(MetricContract());
  Json result =
      ParseJsonOrFail(R"({"contents": [{"id": "m1"}, "text", {"name": "无ID"}, {"id": "m2"}, {"id": "m3"}]})");
  auto details = fetchMetricSearchDetailsConcurrent(rt, result, true);
  ASSERT_TRUE(details.ok()) << details.error().Message();
  ASSERT_EQ(details->size(), 5u);
  // An empty string marks a position without an id, where the result stays default-constructed
  // instead of being left out. That keeps later results aligned with contents.
  const char* ids[] = {"m1", "", "", "m2", "m3"};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*details)[i].MetricID, ids[i]);
    EXPECT_EQ((*details)[i].Detail.has_value(), ids[i][0] != '\0');
    if (ids[i][0] == '\0') continue;
    EXPECT_EQ((*details)[i].Raw.value("name", ""), std::string("名") + ids[i]);
    // Raw keeps the server's field names, while Detail holds the display form with translated
    // keys.
    EXPECT_EQ((*details)[i].Detail->value("名称", ""), std::string("名") + ids[i]);
    ASSERT_EQ((*details)[i].Accelerations.size(), 1u);
    EXPECT_EQ((*details)[i].Accelerations[0].value("id", ""), std::string("acc-") + ids[i]);
    EXPECT_EQ((*details)[i].Detail->at("查询加速").size(), 1u);
    // The call also changes the reply passed to it: the fetched accelerations are stored on the
    // search item.
    EXPECT_TRUE(result["contents"][i].contains("contractAccelerateQueries"));
  }
  // Three accelerations and three details; no lineage type, no lineage call.
  auto calls = fr.transport->calls();
  EXPECT_EQ(calls.size(), 6u);
  for (const Call& c : calls) {
    EXPECT_TRUE(c.parallelSafe) << c.path;
    EXPECT_EQ(c.method, "GET") << c.path;
  }
}

TEST(MetricSearchStage, AnIdThatCannotNameAResourceFailsBeforeAnyRequest) {
  FakeRuntime fr;
  Runtime rt = fr.runtime().WithContract(MetricContract());
  // The id rule rejects ".." while the path is being built. The error then gains the failed step
  // and the metric it belongs to, which is why the id appears three times in the message.
  Json result = ParseJsonOrFail(R"({"contents": [{"id": ".."}]})");
  auto details = fetchMetricSearchDetailsConcurrent(rt, result, true);
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().Message(), R"(指标 ..: 获取指标 .. 详情失败: 无效的资源 ID: "..")");
  EXPECT_TRUE(fr.transport->calls().empty());
}

// A transport that reports a request budget.
class BudgetTransport : public testing::FakeTransport, public RequestBudgeter {
 public:
  explicit BudgetTransport(cmdcore::RequestBudget b) : budget_(b) {}
  cmdcore::RequestBudget RequestBudget() const override { return budget_; }
  // The budget check finds a transport's budget through this method.
  const RequestBudgeter* AsRequestBudgeter() const override { return this; }

 private:
  cmdcore::RequestBudget budget_;
};

TEST(MetricSearchStage, RequestBudgetRefusesOnlyAPositiveLimitItWouldOverrun) {
  // Two of the three items have an id, and the empty object costs nothing. Each id is charged two
  // requests, or three with lineage, so the stage needs 4 or 6.
  Json result = ParseJsonOrFail(R"({"contents": [{"id": "m1"}, {"id": "m2"}, {}]})");
  struct Case {
    int used, limit;
    bool lineage, refused;
  };
  // A limit of 0 means unlimited. Reaching the limit is allowed and passing it is not: 0 + 6 fits
  // 6 and 1 + 4 fits 5, but 1 + 6 and 2 + 4 are refused.
  for (const Case& c : {Case{0, 0, true, false}, Case{0, 6, true, false}, Case{1, 6, true, true},
                        Case{1, 5, false, false}, Case{2, 5, false, true}}) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<int>{c.used, c.limit, c.lineage}));
    FakeRuntime fr;
    Runtime rt = fr.runtime();
    rt.T = std::make_shared<BudgetTransport>(cmdcore::RequestBudget{c.used, c.limit});
    support::Error err = validateMetricSearchDetailRequestBudget(rt, result, c.lineage);
    EXPECT_EQ(static_cast<bool>(err), c.refused) << (err ? err.Message() : "");
  }
  // The program's own transports report none.
  FakeRuntime fr;
  EXPECT_FALSE(validateMetricSearchDetailRequestBudget(fr.runtime(), result, true));
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
