// The parts of `metric batch-query` that need no server: the adaptation of a
// chart reply, the runner's stop rules and the business-failure reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cmdcore/metric/batch/batch.h"
#include "fakebi/metric_batch.h"
#include "support/context.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {
namespace {

using support::Json;
using ::testing::HasSubstr;

// Feeds hand-built replies and callbacks straight into the batch code and compares exact results.
// The adaptation tests build a reply with chart() and an item with batchItem(), pass them with
// this detail to adaptMetricBatchCardData, and check either the written page or the error text.
// The runner tests hand executeMetricBatchStored one callback that runs an item and, except in the
// last, one that stores its result, then read the run's error and slots. The remaining tests cover
// format names, sort columns, failure bodies and timestamps.
const Json kBatchDetail = Json{{"id", "bm-1"}, {"name", "订单量"}};

// The arguments are pasted in as raw JSON text, so the caller must pass valid JSON. An empty
// fields string leaves the "fields" key out altogether, which the adapter treats differently from
// a list. The one specifier ",.1f" applies to the metric values: 1.50 formats as "1.5" and 2 as
// "2.0".
std::string chart(const std::string& fields, const std::string& dimRows, const std::string& headers,
                  const std::string& metricRows) {
  return R"({"result": "ok", "response": {"data": {"chartMain": {"row": {)" +
         (fields.empty() ? std::string() : R"("fields": )" + fields + ", ") + R"("data": )" + dimRows +
         R"(}, "column": {"data": )" + headers +
         R"(, "metricFieldFormat": {"numberFormat": [{"specifier": ",.1f"}]}}, "data": )" + metricRows + "}}}}";
}

// 50 rows: 城市 k and the value 100 - k (a tie between rows 10 and 11).
std::string fiftyRows() {
  std::string dims = "[", values = "[";
  // Row 11 gets 90 where 100 - k would give 89, so it ties with row 10; the sort tests below rely
  // on this one pair.
  for (int k = 1; k <= 50; ++k) {
    dims += std::string(k > 1 ? "," : "") + R"([{"title": "c)" + std::to_string(k) + R"("}])";
    values += std::string(k > 1 ? "," : "") + "[" + std::to_string(k == 11 ? 90 : 100 - k) + "]";
  }
  return chart(R"([{"title": "城市"}])", dims + "]", R"([[{"title": "值"}]])", values + "]");
}

struct AdaptCase {
  std::string name;
  std::string reply;
  metricBatchItem item;
  std::string want;  // the written result, or the error message
  // Decides how want is read: as the error message when true, as the written result when false.
  bool fails = false;
};

// The edit runs after the defaults, so it can replace the ID too. An unedited item sets no format,
// sort or page, and the expected results show what it then gets: raw values, offset 0 and limit
// 50.
metricBatchItem batchItem(std::function<void(metricBatchItem&)> edit = {}) {
  metricBatchItem it;
  it.ID = "a";
  it.MetricID = "bm-1";
  if (edit) edit(it);
  return it;
}

TEST(MetricBatchAdapt, ChartRepliesBecomeNamedColumnsAndPagedRows) {
  // A header group is named by its last usable title: 父/子 gives 子, and the group with 金额 skips the
  // empty alias and the bare 7. Metric cells come both as objects with v and as plain values, and
  // the two kinds may mix between rows.
  const std::string simple = chart(R"([{"title": "城市"}])", R"([[{"title": "北京"}], [{"title": "上海"}]])",
                                   R"([[{"title": "父"}, {"title": "子"}], [{"title": "金额"}, {"alias": ""}, 7]])",
                                   R"([[{"v": 1.50}, {"v": null}], [2, "x"]])");
  // 1.50 keeps its trailing zero, so raw numbers must pass through as they were spelled and not as
  // a parsed double.
  const std::string simpleRows =
      R"("columns":[{"name":"城市","role":"dimension"},{"name":"子","role":"metric"},{"name":"金额","role":"metric"}],)"
      R"("rows":[["北京",1.50,null],["上海",2,"x"]])";
  // Two metric rows against no dimension rows. This is accepted only because there are no fields
  // and the item asks for no dimensions; with fields present, "unequal rows" below is refused.
  const std::string noFields = chart("", "[]", R"([[{"title": "值"}]])", "[[1], [2]]");
  const auto withDims = [](metricBatchItem& it) { it.Dimensions = std::vector<std::string>{"城市"}; };
  // A reply that is itself a JSON string is decoded once more and gives the same result.
  // Formatting turns null into <nil>, written with escaped angle brackets, and leaves the text "x"
  // alone. "both" keeps the raw rows and adds formattedRows beside them.
  const std::vector<AdaptCase> cases = {
      {"plain", simple, batchItem(),
       R"({"resultMode":"inline","valueFormat":"raw",)" + simpleRows + R"(,"rowCount":2,"offset":0,"limit":50})"},
      {"inside a JSON string", Json(simple).dump(), batchItem(),
       R"({"resultMode":"inline","valueFormat":"raw",)" + simpleRows + R"(,"rowCount":2,"offset":0,"limit":50})"},
      {"formatted", simple, batchItem([](metricBatchItem& it) { it.ValueFormat = "Formatted"; }),
       R"({"resultMode":"inline","valueFormat":"formatted","columns":[{"name":"城市","role":"dimension"},)"
       R"({"name":"子","role":"metric"},{"name":"金额","role":"metric"}],"rows":[["北京","1.5","\u003cnil\u003e"],)"
       R"(["上海","2.0","x"]],"rowCount":2,"offset":0,"limit":50})"},
      {"both", simple, batchItem([](metricBatchItem& it) { it.ValueFormat = "both"; }),
       R"({"resultMode":"inline","valueFormat":"both",)" + simpleRows +
           R"(,"formattedRows":[["北京","1.5","\u003cnil\u003e"],["上海","2.0","x"]],"rowCount":2,"offset":0,"limit":50})"},
      {"no fields, no dimensions asked", noFields, batchItem(),
       R"({"resultMode":"inline","valueFormat":"raw","columns":[{"name":"值","role":"metric"}],"rows":[[1],[2]],)"
       R"("rowCount":2,"offset":0,"limit":50})"},
      {"no fields, dimensions asked", noFields, batchItem(withDims), "dimensionFields 缺失或类型无效", true},
      {"data null", R"({"response": {"data": null}})", batchItem(),
       "查询无数据：指标 订单量 数据响应为空（data 为 null），请检查筛选字段、维度与时间范围是否被该指标支持", true},
      {"no chartMain", R"({"data": {"extra": {}}})", batchItem(), "指标数据响应缺少 data.chartMain", true},
      {"a list cell", chart("", "[]", R"([[{"title": "值"}]])", "[[[1]]]"), batchItem(), "数据单元格类型无效", true},
      {"a cell without v", chart("", "[]", R"([[{"title": "值"}]])", R"([[{"title": 1}]])"), batchItem(),
       "数据单元格缺少值（维度 title / 指标 v）", true},
      {"a header group without a name", chart("", "[]", R"([[{"alias": ""}, 3]])", "[]"), batchItem(), "指标列名缺失",
       true},
      {"an empty header group", chart("", "[]", "[[]]", "[]"), batchItem(), "指标列头元素必须为非空数组", true},
      {"a short row", chart("", "[]", R"([[{"title": "值"}]])", "[[1, 2]]"), batchItem(), "数据行列数与字段不一致",
       true},
      {"unequal rows",
       chart(R"([{"title": "城市"}])", R"([[{"title": "北京"}]])", R"([[{"title": "值"}]])", "[[1], [2]]"), batchItem(),
       "维度与指标行数不一致", true},
      {"a field that is no object", chart(R"(["城市"])", "[]", R"([[{"title": "值"}]])", "[]"), batchItem(),
       "dimensionFields 元素必须为对象", true},
  };
  for (const AdaptCase& c : cases) {
    auto got = adaptMetricBatchCardData(c.reply, kBatchDetail, c.item);
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      // Compares the serialized text, so key order and number spelling are checked along with the
      // values.
      EXPECT_EQ(got->ToLiteral().Write(), c.want) << c.name;
    }
  }
  // Without a name in the detail the message names the metric id.
  auto nameless = adaptMetricBatchCardData(R"({"data": null})", Json{{"id", "bm-1"}}, batchItem());
  ASSERT_FALSE(nameless.ok());
  EXPECT_THAT(nameless.error().Message(), HasSubstr("指标 bm-1 数据响应为空"));
}

TEST(MetricBatchAdapt, TheClientSortAndThePage) {
  const std::string rows = fiftyRows();
  // Folds a page into one string: up to three first cells, then row count, offset and limit. A
  // failure becomes "error: ..." so that both outcomes fit in the same table.
  auto firstCells = [&](const metricBatchItem& it) -> std::string {
    auto got = adaptMetricBatchCardData(rows, kBatchDetail, it);
    if (!got.ok()) return "error: " + got.error().Message();
    std::string out;
    for (size_t i = 0; i < got->Rows.size() && i < 3; ++i) out += got->Rows[i][0].text() + " ";
    return out + "| " + std::to_string(got->RowCount) + " " + std::to_string(got->Offset) + " " +
           std::to_string(got->Limit);
  };
  struct Case {
    std::string name;
    metricBatchItem item;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"server order", batchItem([](auto& it) { it.Limit = 3; }), "c1 c2 c3 | 3 0 3"},
      {"descending by the value", batchItem([](auto& it) {
         // The values already fall from 99, so this order equals the server's; the ascending case
         // is the one that shows rows moving.
         it.SortDesc = "值";
         it.Limit = 3;
       }),
       "c1 c2 c3 | 3 0 3"},
      {"ascending by the value", batchItem([](auto& it) {
         // The blanks around the name are trimmed before it is matched to a column.
         it.SortAsc = " 值 ";
         it.Limit = 3;
       }),
       "c50 c49 c48 | 3 0 3"},
      {"descending by the resolved sort name", batchItem([](auto& it) {
         // The resolved name picks the column, while SortDesc, whose "x" matches nothing, still
         // sets the direction. City names compare as text, so c9 and c8 come before c50.
         it.resolvedSort = "城市";
         it.SortDesc = "x";
         it.Limit = 2;
       }),
       "c9 c8 | 2 0 2"},
      {"an unknown name at offset 0 keeps the order", batchItem([](auto& it) {
         // A sort name that matches no column is tolerated on the first page and leaves the rows
         // as they came.
         it.SortAsc = "无此列";
         it.Limit = 2;
       }),
       "c1 c2 | 2 0 2"},
      {"an unknown name at offset 10", batchItem([](auto& it) {
         // The same unknown name on a later page is an error, not a page cut from unsorted rows.
         it.SortAsc = "无此列";
         it.Offset = 10;
       }),
       R"(error: 分页排序字段 "无此列" 不在取数结果列中)"},
      {"offset 40, limit 20 over 50 rows", batchItem([](auto& it) {
         // Only rows 41 to 50 are left, so the count is 10: it is the size of this page, not the
         // total of 50, while the limit stays 20 as asked.
         it.SortDesc = "值";
         it.Offset = 40;
         it.Limit = 20;
       }),
       "c41 c42 c43 | 10 40 20"},
      {"offset 60 over 50 rows", batchItem([](auto& it) {
         // An offset past the end gives an empty page and no error; the limit shown is the default
         // of 50.
         it.SortDesc = "值";
         it.Offset = 60;
       }),
       "| 0 60 50"},
  };
  for (const Case& c : cases) EXPECT_EQ(firstCells(c.item), c.want) << c.name;
  // The tie: 值 of c10 is 90 as is c11's; ascending moves both behind the
  // 39 smaller rows and keeps c10 first.
  auto tie = adaptMetricBatchCardData(rows, kBatchDetail, batchItem([](auto& it) { it.SortAsc = "值"; }));
  ASSERT_TRUE(tie.ok());
  // The values below 90 belong to c12 to c50, which is 39 rows at indexes 0 to 38. The last of
  // them is c12 with 88, and the tied pair follows at 39 and 40 in its original order, which needs
  // a stable sort.
  EXPECT_EQ(tie->Rows[38][0].text(), "c12");
  EXPECT_EQ(tie->Rows[39][0].text(), "c10");
  EXPECT_EQ(tie->Rows[40][0].text(), "c11");
}

TEST(MetricBatchAdapt, ValueFormatsAndSortColumns) {
  // Names are trimmed and matched without regard to case, and a blank one means raw.
  for (const auto& [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "raw"}, {"  ", "raw"}, {" BOTH ", "both"}, {"Formatted", "formatted"}, {"RAW", "raw"}}) {
    auto got = normalizeMetricBatchValueFormat(given);
    ASSERT_TRUE(got.ok()) << given;
    EXPECT_EQ(*got, want);
  }
  auto bad = normalizeMetricBatchValueFormat("csv");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), R"(valueFormat 仅支持 formatted、raw 或 both，当前为 "csv")");

  // Two columns differ only in case, so " AMOUNT " fits both and the first one wins.
  const std::vector<std::string> columns = {"城市", "Amount", "amount"};
  EXPECT_EQ(metricBatchResultSortColumn(columns, batchItem([](auto& it) { it.SortAsc = " AMOUNT "; })), "Amount");
  // The asked name matches no column here, so the resolved name supplies it.
  EXPECT_EQ(metricBatchResultSortColumn(columns, batchItem([](auto& it) {
                                          it.SortAsc = "无";
                                          it.resolvedSort = "城市";
                                        })),
            "城市");
  // An empty string means that no column matched; it is not an error at this level.
  EXPECT_EQ(metricBatchResultSortColumn(columns, batchItem([](auto& it) { it.SortDesc = "无"; })), "");
}

TEST(MetricBatchTransport, BusinessFailuresInsideSuccessfulReplies) {
  struct Case {
    std::string body;
    // Empty when the body must not be read as a business failure.
    std::optional<std::pair<std::string, int64_t>> want;  // message and business status
  };
  // The result must be the whole word "fail" in any case, so "failed" does not count. message is
  // preferred to msg, and the status is put in front of the text only when there is one. A status
  // given as a string is ignored, leaving 0 and the default text. Bodies that are no JSON object
  // yield nothing.
  const std::vector<Case> cases = {
      {R"({"result": "FAIL", "error": {"status": 1002, "msg": "不可用"}})",
       std::make_pair("businessStatus=1002, message=不可用", 1002)},
      {R"({"result": "fail", "error": {"message": "m", "msg": "n"}})", std::make_pair("m", 0)},
      {R"({"result": "Fail", "error": {"status": "1002"}})", std::make_pair("BI 返回业务失败", 0)},
      {Json(R"({"result": "fail"})").dump(), std::make_pair("BI 返回业务失败", 0)},
      {R"({"result": "failed"})", std::nullopt},
      {R"({"result": "ok", "error": {"status": 1}})", std::nullopt},
      {"[1]", std::nullopt},
      {"<html>", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = metricBatchBusinessFailure(c.body);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.body;
    // Both sides are empty here, so there is nothing to dereference.
    if (!got) continue;
    // Code stays 0 even when the body carries 1002; that number goes to BusinessStatus alone.
    EXPECT_EQ(got->Code, 0) << c.body;
    EXPECT_EQ(got->Message, c.want->first) << c.body;
    EXPECT_EQ(got->BusinessStatus, c.want->second) << c.body;
  }
}

std::vector<metricBatchItem> batchItems(int n) {
  std::vector<metricBatchItem> items;
  // The IDs follow the position, i0, i1 and so on, so a result can be traced back to its index.
  for (int i = 0; i < n; ++i) items.push_back(batchItem([i](auto& it) { it.ID = "i" + std::to_string(i); }));
  return items;
}

// Stands in for a query. It copies the item's ID, which is how the order test matches slots to
// items.
metricBatchResult succeeded(const metricBatchItem& it) {
  metricBatchResult r;
  r.ID = it.ID;
  r.MetricID = it.MetricID;
  r.Status = "success";
  return r;
}

TEST(MetricBatchRunner, AStoreFailureEndsTheRunWithItsError) {
  const std::vector<metricBatchItem> items = batchItems(30);
  // Atomic because several workers call the run callback at once. The plain counter of stores
  // relies on store calls not overlapping.
  std::atomic<int> ran{0};
  int stores = 0;
  bool stopped = false;
  const support::Error full = support::NewError("no space left on device");
  metricBatchRun run = executeMetricBatchStored(
      support::Context::Background(), items,
      [&](const metricBatchItem& it) {
        ++ran;
        return succeeded(it);
      },
      [&](size_t, const metricBatchResult&) { return ++stores == 3 ? full : support::Error(); }, 10,
      [&] { stopped = true; });
  EXPECT_TRUE(run.err == full);
  // A failed store hands back no slots at all, unlike a cancelled run, which still returns one for
  // each item.
  EXPECT_TRUE(run.slots.empty());
  EXPECT_TRUE(stopped);
  // The third store call fails and no further one may follow, even if more results are ready.
  EXPECT_EQ(stores, 3);
  // The workers stopped taking items: at most the three stored, ten queued
  // and one in the hands of each worker ever ran.
  EXPECT_LE(ran.load(), 23);
}

TEST(MetricBatchRunner, CancellationLeavesTheItemsNotRunCancelled) {
  const std::vector<metricBatchItem> items = batchItems(6);
  // The pair holds the context and the function that cancels it.
  auto scope = support::WithCancel(support::Context::Background());
  std::vector<size_t> stored;
  // The last argument allows one worker, so the items run in input order and exactly i0 to i2 are
  // finished when i3 cancels. With more workers the stored indexes would not be predictable.
  metricBatchRun run = executeMetricBatchStored(
      scope.first, items,
      [&](const metricBatchItem& it) {
        if (it.ID == "i3") scope.second();  // finishes after the end: dropped
        return succeeded(it);
      },
      [&](size_t index, const metricBatchResult&) {
        stored.push_back(index);
        return support::Error();
      },
      1);
  EXPECT_TRUE(support::Is(run.err, support::ErrCanceled()));
  EXPECT_EQ(stored, (std::vector<size_t>{0, 1, 2}));
  ASSERT_EQ(run.slots.size(), 6u);
  // i3 returned a success, but after the cancellation, so it counts as cancelled just like i4 and
  // i5, which never ran.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(run.slots[i].Status, i < 3 ? "success" : "error") << i;
    if (i >= 3) {
      ASSERT_TRUE(run.slots[i].Result && run.slots[i].Result->Error) << i;
      EXPECT_EQ(run.slots[i].Result->Error->Code, "BATCH_CANCELLED");
    }
  }
}

TEST(MetricBatchRunner, WithoutAStoreTheSlotsKeepTheResultsInInputOrder) {
  const std::vector<metricBatchItem> items = batchItems(25);
  // The empty last argument is the store callback: without one the results are kept only in the
  // slots.
  metricBatchRun run = executeMetricBatchStored(support::Context::Background(), items, succeeded, {});
  ASSERT_FALSE(run.err);
  ASSERT_EQ(run.slots.size(), 25u);
  for (size_t i = 0; i < 25; ++i) {
    ASSERT_TRUE(run.slots[i].Result);
    // Slot i must hold item i whichever worker finished first.
    EXPECT_EQ(run.slots[i].Result->ID, "i" + std::to_string(i));
  }
}

TEST(MetricBatchTimes, UTCWithTrimmedFractions) {
  using namespace std::chrono;
  const sys_days day = year{2026} / 3 / 9;
  // A whole second is written without a decimal point.
  EXPECT_EQ(metricBatchTimestamp(day + hours(7) + minutes(5) + seconds(3)), "2026-03-09T07:05:03Z");
  // Trailing zeros of the fraction are dropped: 120 ms becomes .12 and not .120.
  EXPECT_EQ(metricBatchTimestamp(day + milliseconds(120)), "2026-03-09T00:00:00.12Z");
  // One nanosecond needs all nine digits. The cast to the system clock's duration keeps it only
  // where that clock ticks in nanoseconds.
  EXPECT_EQ(metricBatchTimestamp(time_point_cast<system_clock::duration>(day + nanoseconds(1))),
            "2026-03-09T00:00:00.000000001Z");
}

}  // namespace
}  // namespace tessvar::cmdcore::metric
