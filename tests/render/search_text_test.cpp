/*
 * Checks the plain-text listing of search results: a header with the total, an optional scope
 * line, then one or two lines for each item. Whole outputs are compared, so spacing, separators
 * and the order of the parts are all fixed here. The search type selects the header wording, while
 * an item's own resourceType decides whether run and schedule data appear. Separate tests cover
 * ETL schedules and the directory path cleaning that the listing also relies on. Malformed members
 * are expected to be skipped or read as empty, not to fail the call.
 */
#include "render/search_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessvar::render {
namespace {

using support::Json;

// Keyword and directory default to empty, which is the plain listing whose header says 全部.
std::string render(const Json& results, std::string_view type, std::string_view keyword = "",
                   std::string_view dir = "") {
  auto r = RenderSearchResultsAsText(results, type, keyword, dir);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : std::string();
}

TEST(RenderSearchResultsAsText, GlobalResultsWithEverySection) {
  // Each item exercises a fallback: parentDir is used only when path is empty, created only when
  // updated is no usable text, and the text "null" counts as no value. The bare 5 stands where an
  // item belongs.
  Json results = Json::parse(R"({
    "count": 120,
    "searchPath": "根 > DirectoryName(销售)\n> 报表",
    "items": [
      {"id": "e1", "name": "日报\n清洗  流程", "resourceType": "ETL", "displayType": "SQL", "status": "RUNNING",
       "path": "A > DirectoryName(B) > C", "parentDir": "ignored", "description": "null", "owners": "张三,李四",
       "executions": 10, "successes": 9, "schedule": "CRON", "cronType": "DAILY",
       "cronValue": "{\"hours\":\"8\",\"minute\":\"30\"}", "enableSchedule": true,
       "updated": "2024-05-06 07:08:09", "created": "2023-01-01"},
      5,
      {"id": "c1", "name": "  卡片  ", "resourceType": "CARD", "status": "PAUSED", "path": "",
       "parentDir": "目录\t一", "updated": "null", "created": "2023-02-03T04:05:06"},
      {"id": "x", "name": "n", "resourceType": "", "updated": 1700000000000, "created": "短"},
      {"id": 7, "name": "p", "resourceType": "MALL", "status": "ODD", "displayType": ""}
    ]})");
  // Width 61: the 28th wide character would pass 57 and ends the cut, even
  // though narrow characters follow.
  results["items"][2]["description"] = "ab一二三四五六七八九十一二三四五六七八九十一二三四五六七八cde";
  // Items keep their position in the array, so after the skipped 5 the numbers go from [1] to [3],
  // and the page count of 5 still includes it. The rate is 9 of 10 runs, printed as 90.0%. Dates
  // are cut to the day, but the shorter 短 is printed whole. Unknown codes such as MALL and ODD
  // appear as they are, and an empty type becomes 资源.
  std::string want =
      "🔍 BI 资源搜索 \"订单\"（%关键词% 模糊匹配名称/描述）: 120 条（本页 5 条）\n"
      "范围: 根>销售>报表\n"
      "[1] 日报 清洗 流程 (e1) [ETL|SQL|运行中]\n"
      "    A>B>C | 负责人 张三,李四 | 执行10次(90.0%成功) | 每日 8:30 | 更新 2024-05-06\n"
      "[3]   卡片   (c1) [卡片|已暂停]\n"
      "    目录 一 | ab一二三四五六七八九十一二三四五六七八九十一二三四五六七... | 创建 2023-02-03\n"
      "[4] n (x) [资源]\n"
      "    创建 短\n"
      "[5] p () [MALL|ODD]\n";
  EXPECT_EQ(render(results, "GLOBAL", "订单"), want);
}

TEST(RenderSearchResultsAsText, HeaderCountsAndHints) {
  struct Case {
    const char* name;
    const char* results;
    const char* type;
    const char* keyword;
    const char* dir;
    const char* want;
  };
  // The total is count cut to a whole number, unless that gives 0 while items exist; then the
  // items are counted. So 1.9 with one item reads as 1, equals the page and adds no page note. An
  // empty page has two messages: with a count of 3 the offset is blamed, with 0 the search itself.
  // Items without a name keep the separating space, which is why "[1]  (1)" has two.
  const Case cases[] = {
      {"count 0 with items uses the item count", R"({"count": 0, "items": [{"id": "1"}, {"id": "2"}]})", "DATA_SET", "",
       "", "🔍 数据集搜索（全部）: 2 条\n[1]  (1)\n[2]  (2)\n"},
      {"count equal to the page gives no page note", R"({"count": 1.9, "items": [{"id": "1", "name": "a"}]})", "ETL",
       "k", "d9", "🔍 ETL搜索 \"k\"（%关键词% 模糊匹配名称/描述）: 1 条，目录 d9\n[1] a (1)\n"},
      {"empty page with a count", R"({"count": 3, "items": []})", "PAGE", "报 \"表\"", "",
       "🔍 页面搜索 \"报 \\\"表\\\"\"（按名称/路径过滤）: 3 条\n"
       "当前页为空（共 3 条匹配）：offset 超出范围，请调整 --offset/--limit 翻页。\n"},
      {"empty page without a count", R"({"items": "x"})", "GLOBAL", "", "",
       "🔍 BI 资源搜索（全部）: 0 条\n未找到匹配的资源。请尝试调整搜索条件。\n"},
      {"a text count counts as 0", R"({"count": "12"})", "GLOBAL", "", "",
       "🔍 BI 资源搜索（全部）: 0 条\n未找到匹配的资源。请尝试调整搜索条件。\n"},
      {"not an object at all", R"([1])", "DATA_SET", "", "",
       "🔍 数据集搜索（全部）: 0 条\n未找到匹配的资源。请尝试调整搜索条件。\n"},
      {"scope without the marker stays; description of width 60 is whole",
       R"({"searchPath": "A > B", "items": [{"id": "i", "name": "n", "description": "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"}]})",
       "DATA_SET", "", "",
       "🔍 数据集搜索（全部）: 1 条\n范围: A > B\n[1] n (i)\n    "
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(Json::parse(c.results), c.type, c.keyword, c.dir), c.want);
  }
}

TEST(RenderSearchResultsAsText, EtlRunsAndSchedules) {
  struct Case {
    const char* item;  // members added to an ETL item
    const char* want;  // its second line
  };
  // Only a boolean true in enableSchedule turns the schedule on; the text "true" does not. A time
  // is added when cronValue parses and both hours and minute have content, in either order, so the
  // text cut off after "8" leaves plain 每日. HOURLY ignores the time. Counts are cut to whole
  // numbers before the rate: 3 runs with 1 success give 33.3%, but 0.9 becomes 0 runs and shows no
  // rate, which avoids dividing by zero.
  const Case cases[] = {
      {R"({})", "执行0次 | 未调度"},
      {R"({"schedule": "CRON", "cronType": "DAILY", "cronValue": "{\"hours\":\"8\",\"minute\":\"30\"}"})",
       "执行0次 | 未调度"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "DAILY", "cronValue": "{\"hours\":\"8\"}"})",
       "执行0次 | 每日"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "DAILY", "cronValue": "{\"hours\":\"\",\"minute\":\"30\"}"})",
       "执行0次 | 每日"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "DAILY", "cronValue": "{\"minute\":\"5\",\"hours\":\"8"})",
       "执行0次 | 每日"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "HOURLY", "cronValue": "{\"hours\":\"8\",\"minute\":\"30\"}"})",
       "执行0次 | 每小时"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "WEEKLY", "cronValue": "{\"minute\":\"05\",\"hours\":\"23\"}"})",
       "执行0次 | 每周 23:05"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "MONTHLY"})", "执行0次 | 每月"},
      {R"({"enableSchedule": true, "schedule": "CRON", "cronType": "YEARLY", "cronValue": "{}"})", "执行0次 | YEARLY"},
      {R"({"enableSchedule": true, "schedule": "CRON"})", "执行0次 | 定时调度"},
      {R"({"enableSchedule": true, "schedule": "EVENT"})", "执行0次 | 事件触发"},
      {R"({"enableSchedule": true, "schedule": "MANUAL"})", "执行0次 | 手动执行"},
      {R"({"enableSchedule": true, "schedule": "OTHER"})", "执行0次 | OTHER"},
      {R"({"enableSchedule": true})", "执行0次 | "},
      {R"({"executions": 3, "successes": 1})", "执行3次(33.3%成功) | 未调度"},
      {R"({"executions": 0.9, "successes": 1})", "执行0次 | 未调度"},
      {R"({"executions": "5", "successes": 1, "enableSchedule": "true"})", "执行0次 | 未调度"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // The case supplies only the run members; id, name and type are set afterwards, so the first
    // line is the same for every case and a difference points at the second.
    Json item = Json::parse(c.item);
    item["id"] = "e";
    item["name"] = "流";
    item["resourceType"] = "ETL";
    Json results = {{"items", Json::array({item})}};
    EXPECT_EQ(render(results, "ETL"), std::string("🔍 ETL搜索（全部）: 1 条\n[1] 流 (e)\n    ") + c.want + "\n");
  }
}

// The item is a DATA_SET inside an ETL search. Its run data is ignored and, with nothing else to
// show, the second line is left out entirely.
TEST(RenderSearchResultsAsText, RunDataOnlyForEtlItems) {
  Json results = Json::parse(R"({"items": [
    {"id": "d", "name": "表", "resourceType": "DATA_SET", "executions": 4, "successes": 4, "enableSchedule": true}]})");
  EXPECT_EQ(render(results, "ETL"), "🔍 ETL搜索（全部）: 1 条\n[1] 表 (d)\n");
}

TEST(CleanDirectoryPath, StripsDirectoryMarkers) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Spaces around the separators go away only when a marker is found: "A > B" is returned
  // unchanged, whereas the first path closes up to "A>B>C". A marker without its closing bracket
  // stays in the text, and an empty one leaves nothing before the separator.
  const Case cases[] = {
      {"A > DirectoryName(B) > C", "A>B>C"},
      {"A > B", "A > B"},
      {"DirectoryName(X)", "X"},
      {" DirectoryName() >\tDirectoryName(Y ", ">DirectoryName(Y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanDirectoryPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessvar::render
