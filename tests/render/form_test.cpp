// The tables of the form commands and the text of a form cell.
#include <gtest/gtest.h>

#include "formparser/schema.h"
#include "render/form.h"
#include "support/json.h"

namespace tessvar::render {
namespace {

using support::Json;

// A parse failure is recorded with EXPECT rather than ASSERT, since ASSERT cannot be used in a
// function that returns a value. The caller then goes on with a default Json, so a bad literal
// shows up here first and usually again in the expectations that follow.
Json parseJson(std::string_view text) {
  auto j = support::ParseJson(text);
  EXPECT_TRUE(j.ok()) << j.error().Message();
  return j.ok() ? *j : Json();
}

// Flattens the summary to "key=value" texts in their stored order. Comparing the whole vector
// therefore checks the order and also that no further entry was added, which a lookup by key would
// miss.
std::vector<std::string> summaryLines(const TabularData& t) {
  std::vector<std::string> out;
  for (const auto& item : t.Summary) out.push_back(item.Key + "=" + item.Value);
  return out;
}

TEST(FormatCellValue, EachKindOfValue) {
  struct Case {
    std::string json, want;
  };
  // Numbers are the delicate part. A whole value drops its fraction, so 3.0 gives "3" and 1e15
  // prints all its digits, while 1e20 takes an exponent. 9223372036854775807 is the largest signed
  // 64-bit value and stays exact; one more is expected as 9.223372036854776e+18. Small values
  // switch between 0.0001 and 1e-05. Text appears without quotes, but arrays and objects print as
  // compact JSON with sorted keys.
  std::vector<Case> cases = {
      {"null", ""},
      {"3.0", "3"},
      {"-0.0", "0"},
      {"2.5", "2.5"},
      {"12", "12"},
      {"1234567.5", "1.2345675e+06"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"1e15", "1000000000000000"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9.223372036854776e+18"},
      {"1e20", "1e+20"},
      {"\"a <b>\"", "a <b>"},
      {"true", "true"},
      {"false", "false"},
      {R"(["a","b"])", R"(["a","b"])"},
      {R"({"z":1,"a":[null,2.50]})", R"({"a":[null,2.5],"z":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(formatCellValue(parseJson(c.json)), c.want);
  }
}

TEST(BuildFormDataTabular, MainFormRows) {
  // The input mixes good and bad elements on purpose: "junk" among the columns and 7 among the
  // rows must vanish without shifting their neighbours. A column whose name is empty or absent
  // takes its fdId as the header.
  TabularData t = BuildFormDataTabular(parseJson(R"({
      "columns": [{"fdId": "f_name", "name": "名称"}, "junk", {"fdId": "f_amt", "name": ""}, {"fdId": "f_tags"}],
      "data": [{"rowId": "r1", "f_name": "甲", "f_amt": 3.0, "f_tags": ["a", "b"]},
               7,
               {"rowId": 2, "f_name": null, "f_amt": 2.5, "subId": 9}],
      "count": 120.9, "limit": 50, "offset": 0})"),
                                       "fm1");
  EXPECT_EQ(t.Title, "");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"rowId", "名称", "f_amt", "f_tags"}));
  ASSERT_EQ(t.Rows.size(), 2u) << "elements that are no objects are skipped";
  EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"r1", "甲", "3", R"(["a","b"])"}));
  EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"", "", "2.5", ""})) << "a subId that is no text is no sub-row";
  // The total comes from count, cut from 120.9 to 120, whereas the returned rows are those kept: 2
  // of the 3 data elements. An offset of 0 adds no entry, but the limit of 50 does.
  EXPECT_EQ(summaryLines(t), (std::vector<std::string>{"fmId=fm1", "总行数=120", "返回行=2", "限制=50"}));
}

// One row with a text subId is enough to give the whole table the extra column, and a row without
// one gets an empty cell there, so cells stay aligned with the headers. Here offset 20 is listed
// and limit 0 is left out, the reverse of the main form case.
TEST(BuildFormDataTabular, SubFormRowsGetASubIdColumn) {
  TabularData t = BuildFormDataTabular(parseJson(R"({
      "columns": [{"fdId": "f_qty", "name": "数量"}],
      "data": [{"rowId": "p1", "subId": "s1", "f_qty": 2}, {"rowId": "p1", "f_qty": 1}],
      "count": 2, "offset": 20, "limit": 0})"),
                                       "sub1");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"rowId", "subId", "数量"}));
  EXPECT_EQ(t.Rows[0], (std::vector<std::string>{"p1", "s1", "2"}));
  EXPECT_EQ(t.Rows[1], (std::vector<std::string>{"p1", "", "1"}));
  EXPECT_EQ(summaryLines(t), (std::vector<std::string>{"fmId=sub1", "总行数=2", "返回行=2", "偏移=20"}));
}

// Wrong kinds must not fail the command: an object for columns leaves just the rowId header, a
// text for data gives no rows, and the text "9" for count reads as 0.
TEST(BuildFormDataTabular, MembersOfTheWrongKindReadAsEmpty) {
  TabularData t = BuildFormDataTabular(parseJson(R"({"columns": {}, "data": "x", "count": "9"})"), "fm1");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"rowId"}));
  EXPECT_TRUE(t.Rows.empty());
  EXPECT_EQ(summaryLines(t), (std::vector<std::string>{"fmId=fm1", "总行数=0", "返回行=0"}));
}

TEST(BuildFormSchemaTabular, FieldsSubTablesAndBuiltIns) {
  formparser::SchemaInfo s = formparser::ParseSchemaFromFormGet(parseJson(R"({
      "fmId": "fm1", "name": "订单", "fmType": "NORMAL",
      "definition": [
        {"fdId": "f_no", "name": "编号", "settings": {"required": true}},
        {"fdId": "f_items", "name": "明细", "type": "TABLE"},
        {"fdId": "f_tags", "name": "标签", "type": "MULTI_VALUE_CHOOSER", "settings": {"editable": false,
          "options": [{"label": "红", "value": "r"}, {"label": "黄", "value": "y"}]}}]})"));
  // The built-in c_no shares the name 编号 with the form's own f_no. Both rows are expected below,
  // so fields that differ in fdId are kept apart even when their names match.
  s.MergeBuiltIns(formparser::ParseSchemaFromColumns(parseJson(R"([
      {"fdId": "c_uid", "name": "创建人", "build-in": true}, {"fdId": "c_no", "name": "编号", "build-in": true}])")));
  // Added after the merge so that an ordinary field follows the built-in ones. Its number shows
  // whether built-ins use up the count: the rows run 1, 2, 3, *, *, 4.
  formparser::FieldDef last;
  last.FdID = "f_last";
  last.Name = "最后";
  s.AddField(last);

  TabularData t = BuildFormSchemaTabular(s);
  EXPECT_EQ(t.Title, "表单结构: 订单");
  EXPECT_EQ(t.Headers, (std::vector<std::string>{"#", "fdId", "名称", "类型", "必填", "可编辑", "备注"}));
  std::vector<std::vector<std::string>> want = {
      {"1", "f_no", "编号", "STRING", "是", "是", ""},
      {"2", "f_items", "明细", "TABLE", "-", "(子表)", "子表 subFmId=f_items"},
      {"3", "f_tags", "标签", "MULTI_VALUE_CHOOSER", "否", "否", "红, 黄"},
      {"*", "c_uid", "创建人", "STRING", "(系统)", "(系统)", ""},
      {"*", "c_no", "编号", "STRING", "(系统)", "(系统)", ""},
      {"4", "f_last", "最后", "STRING", "否", "是", ""},
  };
  EXPECT_EQ(t.Rows, want);
  // The field count of 6 includes the two built-ins and the sub-table, although the numbering in
  // the first column stops at 4.
  EXPECT_EQ(summaryLines(t), (std::vector<std::string>{"fmId=fm1", "名称=订单", "类型=NORMAL", "字段数=6",
                                                       "子表=1 个 (用 schema <subFmId> 查看子表结构)"}));

  TabularData plain = BuildFormSchemaTabular(formparser::ParseSchemaFromFormGet(parseJson(R"({"name": "空"})")));
  EXPECT_EQ(summaryLines(plain), (std::vector<std::string>{"fmId=", "名称=空", "字段数=0"}))
      << "no form type, no sub-tables";
}

// The update time is taken from uTime if that is a text with content, otherwise from utime: f2 has
// an empty uTime and f3 a number, and both fall back. A creator that is no text, like the 3 in f2,
// leaves its cell empty.
TEST(BuildFormListTabular, KeywordAndUpdateTime) {
  Json forms = parseJson(R"([
      {"fmId": "f1", "name": "销售订单", "fmType": "NORMAL", "creator": "alice", "uTime": "2026-01-05"},
      {"fmId": "f2", "name": "Sales 计划", "fmType": "NORMAL", "creator": 3, "uTime": "", "utime": "2026-01-06"},
      "junk",
      {"fmId": "f3", "name": "员工", "uTime": 17, "utime": "2026-01-07"},
      {"fmId": "f4", "name": "SALES 销售线索"}])");

  TabularData all = BuildFormListTabular(forms, "");
  EXPECT_EQ(all.Title, "表单列表");
  EXPECT_EQ(all.Headers, (std::vector<std::string>{"fmId", "名称", "类型", "创建者", "更新时间"}));
  std::vector<std::vector<std::string>> want = {
      {"f1", "销售订单", "NORMAL", "alice", "2026-01-05"},
      {"f2", "Sales 计划", "NORMAL", "", "2026-01-06"},
      {"f3", "员工", "", "", "2026-01-07"},
      {"f4", "SALES 销售线索", "", "", ""},
  };
  EXPECT_EQ(all.Rows, want);
  EXPECT_EQ(summaryLines(all), (std::vector<std::string>{"共=4 个表单"}));

  // The keyword matches names without regard to case, so "sAlEs" finds "Sales 计划" and "SALES 销售线索"
  // but not 销售订单. The title repeats it as typed, and the summary counts the matches rather than
  // all forms.
  TabularData sales = BuildFormListTabular(forms, "sAlEs");
  EXPECT_EQ(sales.Title, "表单搜索: sAlEs");
  ASSERT_EQ(sales.Rows.size(), 2u);
  EXPECT_EQ(sales.Rows[0][0], "f2");
  EXPECT_EQ(sales.Rows[1][0], "f4");
  EXPECT_EQ(summaryLines(sales), (std::vector<std::string>{"共=2 个表单"}));

  EXPECT_TRUE(BuildFormListTabular(forms, "无此表单").Rows.empty());
  // An object in place of the list yields an empty table, not an error.
  EXPECT_TRUE(BuildFormListTabular(parseJson(R"({"a": 1})"), "").Rows.empty());
}

}  // namespace
}  // namespace tessvar::render
