// form query and form schema against the form fixtures: the request, the
// tables, local sorting and column picking, the envelope, and id checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apiclient/api_error.h"
#include "commands/form/fixture.h"
#include "commands/form/internal.h"
#include "fakebi/conformance.h"
#include "testutil/testutil.h"

namespace tessvar::commands::form {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs query and schema commands through the inherited Run against a fake server, then compares
// the returned error, the captured r.out and r.err, and the requests the server recorded. The
// request log and routes in server_ outlive a single Run, so a test that checks requests after
// several runs must clear the log in between. The long help text is checked at the end by calling
// its builder directly, with no server involved.
class FormQueryTest : public FormCommandTest {};

// The counts below rely on the final newline adding no empty entry: a header and 50 rows give 51
// lines.
std::vector<std::string> lines(const std::string& text) { return testutil::SplitLines(text); }

TEST_F(FormQueryTest, APageOfRowsWithoutFilter) {
  FormRun r = Run({"query", "fm-orders", "-f", "csv"});
  ASSERT_FALSE(r.error) << r.error.Message();
  // Comparing the whole vector also fixes the number of data requests at one, besides the default
  // limit of 50 and offset of 0.
  EXPECT_EQ(DataBodies("fm-orders"), (std::vector<std::string>{R"({"limit":50,"offset":0})"}));
  EXPECT_TRUE(server_.RequestsTo("GET", "/survey-engine/api/form/fm-orders").empty()) << "no schema without --filter";
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 51u);
  // A column without a name is headed by its fdId; 3.0 is a whole number,
  // a list is compact JSON, null and absent cells are empty.
  EXPECT_EQ(out[0], "rowId,订单号,金额,下单时间,标签,状态,fd_note");
  // The list cell contains commas and quotes, so CSV wraps it in quotes and doubles the inner
  // ones. The comma at the end of the line is the empty fd_note cell.
  EXPECT_EQ(out[1], R"(r001,ORD-001,1.5,2026-01-01,"[""红"",""黄""]",新建,)");
  EXPECT_EQ(out[2], "r002,ORD-002,3,2026-01-02,,完成,备注2");
  EXPECT_EQ(out[50], "r050,ORD-050,75,2026-01-22,,完成,备注50");
}

TEST_F(FormQueryTest, SummaryOfThePage) {
  FormRun r = Run({"query", "fm-orders", "--limit", "2", "--offset", "118", "-f", "table"});
  ASSERT_FALSE(r.error) << r.error.Message();
  // Offset 118 of 120 rows leaves exactly two, r119 and r120. The total is the number of matching
  // rows, not the number returned.
  EXPECT_THAT(r.out, StartsWith("  fmId: fm-orders\n  总行数: 120\n  返回行: 2\n  偏移: 118\n  限制: 2\n\n"));
  EXPECT_THAT(r.out, HasSubstr("r119"));
  EXPECT_THAT(r.out, HasSubstr("r120"));
}

TEST_F(FormQueryTest, SortingOnlyOrdersThePageAndSaysSo) {
  FormRun r = Run({"query", "fm-orders", "--sort-desc", "金额", "--columns", "rowId,金额", "-f", "csv"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(DataBodies("fm-orders"), (std::vector<std::string>{R"({"limit":50,"offset":0})"})) << "no sort parameter";
  // The warning depends on the counts: 120 rows match but only 50 were fetched, so the highest
  // value may lie outside the page.
  EXPECT_EQ(r.err,
            "警告: --sort-* 只对当前页排序（后端不支持排序参数）。本次筛选共命中 120 行，仅取回 50 行，按 \"金额\" "
            "的排序结果只在这 50 行内有效，不是全表 Top-N。如需全表排序，请先用 --limit/--offset "
            "取回全部数据再排序。\n");
  std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 51u);
  EXPECT_EQ(out[0], "rowId,金额");
  // Compared as text in descending order, a value such as 9 would come before 75.
  EXPECT_EQ(out[1], "r050,75") << "numbers compare as numbers";
  EXPECT_EQ(out[50], "r001,1.5");

  // Every matching row fetched: no warning.
  r = Run({"query", "fm-visits", "--sort-asc", "状态", "-f", "csv"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.err, "");
  // v1 and v3 have the same status and v1 is expected first, so a sort that swaps equal rows fails
  // here. The status 已拜访 (E5 B7 ..) precedes 待定 (E5 BE ..) in byte order.
  EXPECT_EQ(r.out, "rowId,状态,备注\nv1,已拜访,首次\nv3,已拜访,复访\nv2,待定,\n");
}

TEST_F(FormQueryTest, BothSortFlagsFailBeforeAnyRequest) {
  // The filter is there on purpose: resolving it needs the schema, so a count of zero shows that
  // the flag conflict is found before that step.
  FormRun r = Run({"query", "fm-orders", "--sort-asc", "金额", "--sort-desc", "金额", "--filter", "金额 GT 1"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "--sort-asc 和 --sort-desc 互斥，只能指定一个");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(FormQueryTest, ColumnPicking) {
  // The flag may be repeated, and one value may hold several names. Columns come out in the order
  // asked for, and ROWID matches without regard to case but is headed with the column's own
  // spelling, rowId.
  FormRun some =
      Run({"query", "fm-orders", "--limit", "1", "--columns", "金额,没有", "--columns", "ROWID", "-f", "csv"});
  ASSERT_FALSE(some.error) << some.error.Message();
  EXPECT_EQ(some.out, "金额,rowId\n1.5,r001\n");
  EXPECT_EQ(some.err, "⚠ --columns 中不存在的列已忽略: 没有\n");

  // Some unknown names only cause a warning, but when no name matches, the run fails and lists the
  // columns that do exist.
  FormRun none = Run({"query", "fm-visits", "--columns", "甲,乙"});
  ASSERT_TRUE(none.error);
  EXPECT_EQ(none.error.Message(), "--columns 指定的列均不存在: 甲, 乙\n可用列: rowId, 状态, 备注");
  EXPECT_EQ(none.out, "") << "no table after the error";
}

TEST_F(FormQueryTest, SubFormRowsShowTheirSubId) {
  FormRun r = Run({"query", "fd_items", "-f", "csv"});
  ASSERT_FALSE(r.error) << r.error.Message();
  // r001 appears twice, so rowId alone does not identify a sub-form row; subId tells s1 from s2.
  EXPECT_EQ(r.out, "rowId,subId,SKU,数量\nr001,s1,A-1,2\nr001,s2,B-7,1\nr002,s3,A-1,5\n");
}

TEST_F(FormQueryTest, RawAndAnswersThatAreNoTable) {
  // The same form without --raw fails in TheEnvelope below; here the error code passes through as
  // plain output.
  FormRun raw = Run({"query", "fm-code-500", "--raw"});
  ASSERT_FALSE(raw.error) << "--raw does not read the envelope";
  EXPECT_EQ(raw.out, "{\"code\":500,\"msg\":\"服务繁忙\"}\n");

  // Here data is a list of rows where a table answer is expected, so the whole envelope is printed
  // as JSON and the run still succeeds.
  FormRun list = Run({"query", "fm-list-data"});
  ASSERT_FALSE(list.error) << list.error.Message();
  EXPECT_EQ(list.out, "{\"code\":0,\"msg\":\"ok\",\"data\":[{\"rowId\":\"x1\"}]}\n");
}

TEST_F(FormQueryTest, TheEnvelope) {
  struct Case {
    std::string form;
    std::string err;  // empty: success
    std::string out;
  };
  // Both code-500 forms must give the same message, while a code that is no number is shown with
  // its JSON quotes. The form with nothing to tabulate prints its envelope as JSON even though csv
  // was requested.
  std::vector<Case> cases = {
      {"fm-code-500", "API 错误 (code=500): 服务繁忙", ""},  {"fm-code-500-text", "API 错误 (code=500): 服务繁忙", ""},
      {"fm-code-err", R"(API 错误 (code="ERR"): 坏了)", ""}, {"fm-not-object", "解析响应失败: JSON 值不是对象", ""},
      {"fm-unknown", "API 错误 (code=404): 表单不存在", ""}, {"fm-code-0-text", "", "rowId,名称\nr1,甲\n"},
      {"fm-code-none", "", "rowId,名称\nr1,甲\n"},           {"fm-no-data", "", "{\"code\":0,\"msg\":\"ok\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    FormRun r = Run({"query", c.form, "-f", "csv"});
    if (c.err.empty()) {
      ASSERT_FALSE(r.error) << r.error.Message();
      EXPECT_EQ(r.out, c.out);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error.Message(), c.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(FormQueryTest, FailedRequests) {
  server_.Route("POST", "/survey-engine/api/form/fm-orders/data", fakebi::ErrorBody(500, 500, "内部错误"));
  FormRun r = Run({"query", "fm-orders"});
  ASSERT_TRUE(r.error);
  EXPECT_THAT(r.error.Message(), StartsWith("查询数据失败: API 500"));
  EXPECT_THAT(r.error.Message(), HasSubstr("内部错误"));
  // The added message prefix must not hide the status: callers can still test the wrapped error
  // for it.
  EXPECT_TRUE(apiclient::IsStatusCode(r.error, 500));

  r = Run({"query", "fm-unknown", "--filter", "a EQ 1"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "获取表单结构失败 (需要解析筛选条件): API 错误 (code=404): 表单不存在");

  server_.Route("GET", "/survey-engine/api/form/fm-orders", fakebi::ErrorBody(403, 1030, "无权限"));
  // The first run already posted to fm-orders, so without this the check for no data requests at
  // the end would fail.
  server_.ClearRequests();
  r = Run({"query", "fm-orders", "--filter", "金额 GT 1"});
  ASSERT_TRUE(r.error);
  // Two prefixes are stacked, the command's outside and the schema call's inside, and the business
  // code 1030 stays readable beneath both.
  EXPECT_THAT(r.error.Message(), StartsWith("获取表单结构失败 (需要解析筛选条件): 获取表单详情失败: API 403"));
  EXPECT_TRUE(apiclient::IsBusinessStatus(r.error, 1030));
  EXPECT_TRUE(DataBodies("fm-orders").empty());
}

TEST_F(FormQueryTest, IdsAreCheckedBeforeAnyRequest) {
  struct Case {
    std::string id, err;
  };
  std::vector<Case> cases = {
      {"", "fmId 不能为空"},
      {"a/b", "fmId 包含非法字符: a/b"},
      {"a?b", "fmId 包含非法字符: a?b"},
      {"a&b", "fmId 包含非法字符: a&b"},
      {"a#b", "fmId 包含非法字符: a#b"},
      {".", R"(无效的资源 ID: ".")"},
      {"..", R"(无效的资源 ID: "..")"},
  };
  for (const std::string sub : {"query", "schema"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(sub + " " + c.id);
      server_.ClearRequests();
      // With a filter, query would need the schema as well as the data, so zero requests covers
      // both calls.
      FormRun r = sub == "query" ? Run({sub, c.id, "--filter", "金额 GT 1"}) : Run({sub, c.id});
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error.Message(), c.err);
      EXPECT_EQ(server_.RequestCount(), 0u);
    }
  }

  // Anything else is one escaped path segment.
  server_.ClearRequests();
  FormRun r = Run({"query", "a b%"});
  ASSERT_TRUE(r.error) << "the fixture knows no such form";
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  // target holds the path as sent: the space becomes %20 and the percent sign %25, so the id
  // cannot be read as an escape of its own.
  EXPECT_EQ(sent[0].target, "/survey-engine/api/form/a%20b%25/data");
}

TEST(FormQueryHelp, TheLongHelp) {
  std::string help = formQueryLongHelp();
  EXPECT_THAT(help, StartsWith("查询表单数据，支持分页和筛选。\n\n筛选条件 (--filter，可重复；服务端执行):\n"
                               "  格式: \"列名 操作符 [值]\"\n"));
  EXPECT_THAT(help, HasSubstr("\n  操作符:\n" + formFilterOpHelp() +
                              "\n\n  比较与区间操作符（GT/GE/LT/LE/BT 系列）只支持 NUMBER 和 DATE_TIME 字段；\n"));
  EXPECT_THAT(help, HasSubstr("\n  \"--limit 50 --sort-desc 金额\" 得到的是\"这 50 行里最大的\"，不是\"全表最大的 50 "
                              "行\"。\n\n示例:\n  tessvar form query <fmId>\n"));
  EXPECT_THAT(help, ::testing::EndsWith("--filter \"备注 IS_NULL\"\n  tessvar form query <fmId> -f json"));
  // A new filter operator lengthens formFilterOpHelp() and so changes this total, while the
  // substring check above follows along by itself.
  EXPECT_EQ(lines(help).size(), 46u) << "9 lines, the 17 operators, 11 lines, 9 examples";
}

}  // namespace
}  // namespace tessvar::commands::form
