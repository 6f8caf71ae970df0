// form list (table and folder tree) and form schema against the form
// fixtures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/form/fixture.h"
#include "fakebi/conformance.h"

namespace tessvar::commands::form {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks what the list and schema commands print for the form fixtures, as a table, CSV, folder
// tree or raw answer, and how they report failures. Each test runs the command in process and
// compares its output or error message. Many first replace a route of the fake server to supply an
// odd or failing answer, and that route stays in place for the later runs of the same test. Errors
// inside a successful answer are told apart from HTTP failures by their wording.
class FormListTest : public FormCommandTest {};

// CSV output starts directly with the column names, without the title block of the table format.
// The form without a creator and update time keeps its two empty cells, so every row has five
// columns.
const std::string kAllForms =
    "fmId,名称,类型,创建者,更新时间\n"
    "fm-orders,销售订单,NORMAL,alice,2026-01-05 10:00:00\n"
    "fm-visits,拜访记录,NORMAL,bob,2026-01-06 09:30:00\n"
    "fm-sales-plan,销售计划 Plan,NORMAL,carol,2026-01-07 08:00:00\n"
    "fm-hr,员工信息,HR,,\n";

TEST_F(FormListTest, EveryListShape) {
  // The server may wrap the list of forms in different ways; the output must not depend on which
  // one it uses.
  for (fakebi::FormListShape shape :
       {fakebi::FormListShape::Contents, fakebi::FormListShape::Data, fakebi::FormListShape::Bare}) {
    SCOPED_TRACE(static_cast<int>(shape));
    fakebi::FormFixtureOptions options;
    options.listShape = shape;
    // Registers the fixtures again over those from the set-up, now with the shape under test.
    fakebi::AddFormFixtures(server_, options);
    FormRun r = Run({"list", "-f", "csv"});
    ASSERT_FALSE(r.error) << r.error.Message();
    EXPECT_EQ(r.out, kAllForms);
  }
  FormRun table = Run({"list", "-f", "table"});
  EXPECT_THAT(table.out, StartsWith("表单列表\n" + std::string(60, '=') + "\n  共: 4 个表单\n\n"));
}

// The keyword is matched against the names on the client, ignoring case: "PLAN" finds "销售计划 Plan",
// and "销售" finds two of the four forms. No match is not an error, but a count of 0 and an empty
// table.
TEST_F(FormListTest, AKeywordNarrowsByName) {
  FormRun r = Run({"list", "销售", "-f", "table"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_THAT(r.out, StartsWith("表单搜索: 销售\n" + std::string(60, '=') + "\n  共: 2 个表单\n\n"));
  EXPECT_THAT(r.out, HasSubstr("fm-orders"));
  EXPECT_THAT(r.out, HasSubstr("fm-sales-plan"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("fm-visits")));

  FormRun cased = Run({"list", "PLAN", "-f", "csv"});
  EXPECT_EQ(cased.out,
            "fmId,名称,类型,创建者,更新时间\nfm-sales-plan,销售计划 Plan,NORMAL,carol,2026-01-07 08:00:00\n");

  FormRun nothing = Run({"list", "无此表单", "-f", "table"});
  EXPECT_EQ(nothing.out, "表单搜索: 无此表单\n" + std::string(60, '=') + "\n  共: 0 个表单\n\n(no data)\n");
  // The empty query string shows that the keyword is not passed on to the server.
  EXPECT_EQ(server_.RequestsTo("GET", "/survey-engine/api/form/list")[0].query, "")
      << "the server is not asked to search";
}

TEST_F(FormListTest, RawAndFailures) {
  FormRun raw = Run({"list", "--raw"});
  ASSERT_FALSE(raw.error);
  EXPECT_THAT(raw.out, StartsWith(R"({"code":0,"data":{"contents":[)"));
  EXPECT_EQ(raw.out.back(), '\n');

  // The refusal comes as a code in the JSON envelope, so the message shows that code and text
  // without the prefix "获取表单列表失败" that the HTTP 502 below gets.
  server_.Route("GET", "/survey-engine/api/form/list", fakebi::JSON(R"({"code":403,"msg":"无权限"})"));
  FormRun denied = Run({"list"});
  ASSERT_TRUE(denied.error);
  EXPECT_EQ(denied.error.Message(), "API 错误 (code=403): 无权限");

  server_.Route("GET", "/survey-engine/api/form/list", fakebi::JSON(R"({"code":0,"data":{"total":0}})"));
  FormRun empty = Run({"list", "-f", "table"});
  ASSERT_FALSE(empty.error);
  EXPECT_EQ(empty.out, "表单列表\n" + std::string(60, '=') + "\n  共: 0 个表单\n\n(no data)\n")
      << "an object without a list holds no forms";

  server_.Route("GET", "/survey-engine/api/form/list", fakebi::ErrorBody(502, 502, "网关错误"));
  FormRun failed = Run({"list"});
  ASSERT_TRUE(failed.error);
  EXPECT_THAT(failed.error.Message(), StartsWith("获取表单列表失败: API 502"));
}

// The tree is drawn as text even when JSON is asked for, and it comes from the folder endpoint
// alone, so the plain list is not requested.
TEST_F(FormListTest, TheFolderTree) {
  FormRun r = Run({"list", "--tree", "-f", "json"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out,
            "表单目录树\n"
            "└── 📁 销售  (dir-sales)\n"
            "    ├── 📋 销售订单  (fm-orders)\n"
            "    └── 📋 销售计划 Plan  (fm-sales-plan)\n");
  EXPECT_TRUE(server_.RequestsTo("GET", "/survey-engine/api/form/list").empty());

  // The keyword hides forms but not folders, and again ignores case: "plan" leaves one form under
  // its folder.
  FormRun plan = Run({"list", "plan", "--tree"});
  EXPECT_EQ(plan.out, "表单目录树\n└── 📁 销售  (dir-sales)\n    └── 📋 销售计划 Plan  (fm-sales-plan)\n");

  FormRun nothing = Run({"list", "无此表单", "--tree"});
  EXPECT_EQ(nothing.out, "表单目录树\n└── 📁 销售  (dir-sales)\n") << "folders always show";

  FormRun raw = Run({"list", "--tree", "--raw"});
  EXPECT_THAT(raw.out, StartsWith(R"({"code":0,"data":{"child":[{"child":[)"));
  EXPECT_EQ(raw.out.back(), '\n');
}

// Entries are drawn by their exact type: "folder" in lower case is shown as a form, yet its
// children still appear below it. An entry that is not an object, here "junk", is skipped, and a
// numeric id is printed as an empty pair of brackets.
TEST_F(FormListTest, NestedFoldersAndFormsWithChildren) {
  server_.Route("GET", "/survey-engine/api/folder/list", fakebi::JSON(R"({"code":0,"data":{"child":[
      {"name":"甲","id":"d1","fileType":"FOLDER","child":[
        {"name":"乙","id":"d2","fileType":"FOLDER","child":[{"name":"表一","id":"f1","fileType":"FORM"}]},
        {"name":"表二","id":"f2","fileType":"FORM"}]},
      "junk",
      {"name":"主表","id":"f3","fileType":"folder","child":[{"name":"子表","id":7,"fileType":"FORM"}]}]}})"));
  FormRun r = Run({"list", "--tree"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out,
            "表单目录树\n"
            "├── 📁 甲  (d1)\n"
            "│   ├── 📁 乙  (d2)\n"
            "│   │   └── 📋 表一  (f1)\n"
            "│   └── 📋 表二  (f2)\n"
            "└── 📋 主表  (f3)\n"
            "    └── 📋 子表  ()\n");

  // A form that does not match hides its children too.
  FormRun one = Run({"list", "表一", "--tree"});
  // Hidden entries are removed before the lines are drawn: 甲 was followed by 主表 and had a
  // branching connector, but is now the last entry and gets the closing one.
  EXPECT_EQ(one.out, "表单目录树\n└── 📁 甲  (d1)\n    └── 📁 乙  (d2)\n        └── 📋 表一  (f1)\n");
}

TEST_F(FormListTest, TreeAnswersThatAreNoTree) {
  // Data that is not an object cannot be drawn, so the whole answer is printed as JSON and the
  // command still succeeds.
  server_.Route("GET", "/survey-engine/api/folder/list", fakebi::JSON(R"({"code":0,"data":["x"]})"));
  FormRun list = Run({"list", "--tree"});
  ASSERT_FALSE(list.error);
  EXPECT_EQ(list.out, "{\"code\":0,\"data\":[\"x\"]}\n");

  // An empty object is a valid tree without entries, so only the title is printed.
  server_.Route("GET", "/survey-engine/api/folder/list", fakebi::JSON(R"({"code":0,"data":{}})"));
  EXPECT_EQ(Run({"list", "--tree"}).out, "表单目录树\n");

  // The envelope code may be text as well as a number. Any such code counts as a failure, and it
  // is shown with its quotes.
  server_.Route("GET", "/survey-engine/api/folder/list", fakebi::JSON(R"({"code":"E1","msg":"m"})"));
  EXPECT_EQ(Run({"list", "--tree"}).error.Message(), R"(API 错误 (code="E1"): m)");

  server_.Route("GET", "/survey-engine/api/folder/list", fakebi::ErrorBody(500, 500, "内部错误"));
  EXPECT_THAT(Run({"list", "--tree"}).error.Message(), StartsWith("获取目录树失败: API 500"));
}

class FormSchemaTest : public FormCommandTest {};

// Defined fields are numbered from 1 and the built-in columns follow, marked with an asterisk. A
// field without a type, fd_note, is shown as STRING. Choices are joined by a comma and a space in
// the last column, so CSV quotes that cell. The built-in c_no is listed although it shares its
// name with fd_no.
TEST_F(FormSchemaTest, DefinedFieldsThenBuiltInColumns) {
  FormRun r = Run({"schema", "fm-orders", "-f", "csv"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(r.out,
            "#,fdId,名称,类型,必填,可编辑,备注\n"
            "1,fd_no,订单号,STRING,是,是,\n"
            "2,fd_amt,金额,NUMBER,否,是,\n"
            "3,fd_time,下单时间,DATE_TIME,否,是,\n"
            "4,fd_tags,标签,MULTI_VALUE_CHOOSER,否,是,\"红, 黄, 蓝\"\n"
            "5,fd_status,状态,SINGLE_VALUE_CHOOSER,否,否,\"新建, 完成\"\n"
            "6,fd_status_in,状态 IN,STRING,否,是,\n"
            "7,fd_items,明细,TABLE,-,(子表),子表 subFmId=fd_items\n"
            "8,fd_note,备注,STRING,否,是,\n"
            "9,fd_start,开始 时间,DATE_TIME,否,是,\n"
            "*,c_uid,创建人,STRING,(系统),(系统),\n"
            "*,c_no,订单号,STRING,(系统),(系统),\n"
            "*,c_utime,更新时间,DATE_TIME,(系统),(系统),\n");

  // The field count of 12 is the 9 defined fields plus the 3 built-in columns, and the line about
  // sub-tables appears because one field is a TABLE.
  FormRun table = Run({"schema", "fm-orders", "-f", "table"});
  EXPECT_THAT(table.out, StartsWith("表单结构: 销售订单\n" + std::string(60, '=') +
                                    "\n  fmId: fm-orders\n  名称: 销售订单\n  类型: NORMAL\n  字段数: 12\n"
                                    "  子表: 1 个 (用 schema <subFmId> 查看子表结构)\n\n"));
}

TEST_F(FormSchemaTest, ColumnsAsABareListAndColumnsThatFail) {
  FormRun visits = Run({"schema", "fm-visits", "-f", "csv"});
  ASSERT_FALSE(visits.error) << visits.error.Message();
  EXPECT_EQ(visits.out,
            "#,fdId,名称,类型,必填,可编辑,备注\n"
            "1,fd_v_status,状态,STRING,是,是,\n"
            "2,fd_v_note,备注,STRING,否,是,\n"
            "*,c_uid,创建人,STRING,(系统),(系统),\n"
            "*,c_utime,更新时间,DATE_TIME,(系统),(系统),\n");

  // For this form the request for all columns fails, so the count of 2 covers the defined fields
  // only. There is no sub-table line either, as none of them is a TABLE.
  FormRun items = Run({"schema", "fd_items", "-f", "table"});
  ASSERT_FALSE(items.error) << "the all-columns failure is not fatal: " << items.error.Message();
  EXPECT_THAT(items.out, StartsWith("表单结构: 明细\n" + std::string(60, '=') +
                                    "\n  fmId: fd_items\n  名称: 明细\n  类型: SUB_FORM\n  字段数: 2\n\n"));
  // Proves that the columns were really asked for, and once only; otherwise the run above would
  // pass without meeting the failure.
  EXPECT_EQ(server_.RequestsTo("GET", "/survey-engine/api/form/fd_items/all-columns").size(), 1u);

  // This time the failure is a code inside the answer, not an HTTP status. The output simply lacks
  // the built-in columns.
  server_.Route("GET", "/survey-engine/api/form/fm-visits/all-columns", fakebi::JSON(R"({"code":1,"msg":"x"})"));
  FormRun refused = Run({"schema", "fm-visits", "-f", "csv"});
  ASSERT_FALSE(refused.error);
  EXPECT_THAT(refused.out, ::testing::Not(HasSubstr("c_uid"))) << "an envelope error is not fatal either";
}

TEST_F(FormSchemaTest, RawAndFailures) {
  FormRun raw = Run({"schema", "fm-visits", "--raw"});
  ASSERT_FALSE(raw.error);
  EXPECT_THAT(raw.out, StartsWith(R"({"code":0,"data":{"definition":[)"));
  // Raw output is the form's own answer, so the second request for the columns is not made. This
  // must be checked before any normal schema run on fm-visits, which would add that request to the
  // log.
  EXPECT_TRUE(server_.RequestsTo("GET", "/survey-engine/api/form/fm-visits/all-columns").empty());

  FormRun unknown = Run({"schema", "fm-unknown"});
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(unknown.error.Message(), "API 错误 (code=404): 表单不存在");

  // The details must be an object; a list is reported as a format error even though the envelope
  // code is 0.
  server_.Route("GET", "/survey-engine/api/form/fm-visits", fakebi::JSON(R"({"code":0,"data":[1]})"));
  EXPECT_EQ(Run({"schema", "fm-visits"}).error.Message(), "表单详情格式异常");

  server_.Route("GET", "/survey-engine/api/form/fm-visits", fakebi::ErrorBody(404, 404, "不存在"));
  FormRun missing = Run({"schema", "fm-visits"});
  EXPECT_THAT(missing.error.Message(), StartsWith("获取表单详情失败: API 404"));
  FormRun rawMissing = Run({"schema", "fm-visits", "--raw"});
  EXPECT_THAT(rawMissing.error.Message(), StartsWith("API 404")) << "with --raw the error is not wrapped";
}

}  // namespace
}  // namespace tessvar::commands::form
