// The form filter grammar, through `form query --filter` against the fake
// server: the condition each text sends, or the message that stops it
// before any data request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/form/filter.h"
#include "commands/form/fixture.h"

namespace tessvar::commands::form {
namespace {

using ::testing::HasSubstr;

// Checks how a textual filter of the form "column operator value" becomes the JSON condition sent
// to the server, or a message that stops the query. The main test is a table of texts run through
// the query command, comparing the recorded request bodies or the error text. Later tests cover
// several filters in one query, the operator help and the splitting of comma-separated values. The
// fake server's request log is shared by all runs within a test, so it is cleared before a run
// whose requests are counted from zero.
const std::string kOperatorList =
    "EQ, NE, IN, CONTAINS, NOT_CONTAINS, GT, GE, LT, LE, BT, OPEN_BT_OPEN, OPEN_BT_CLOSE, CLOSE_BT_OPEN, "
    "CONTAIN_ALL, CONTAIN_ANY, IS_NULL, NOT_NULL";

// Joins the parts without any escaping, so the arguments must not hold quotes or backslashes. The
// values argument is a finished JSON array, which lets callers pass [null] and [] as well as
// texts. The member order matters, since request bodies are compared as strings.
std::string cond(const std::string& fdId, const std::string& type, const std::string& filterType,
                 const std::string& values) {
  return R"({"fdId":")" + fdId + R"(","type":")" + type + R"(","filterType":")" + filterType + R"(","filterValue":)" +
         values + "}";
}

class FormFilterTest : public FormCommandTest {};

// The operator sent may differ from the one typed, depending on the column's type. IN on a text
// column goes out as EQ with several values, and CONTAINS as SINGLE_CONTAINS. IS NULL becomes
// CONTAINS [null] on a text column but IS_NULL with no values on a number. Combinations the
// backend would misread are refused with the reason.
TEST_F(FormFilterTest, EachTextGivesItsConditionOrItsMessage) {
  // Operator words match in any case and may be joined by spaces or underscores: "OPEN_BT open
  // 1,2" gives OPEN_BT_OPEN with the values 1 and 2. Runs of whitespace, tabs and the ideographic
  // space included, separate words and shrink to one space inside a value. Commas split a value
  // only where the operator and column type take a list, so "订单号 eq a,b，c" stays one value while
  // "标签 EQ 红, 黄" gives two.
  struct Case {
    // The form matters because its columns decide the parse. "状态 IN EQ x" on fm-orders finds the
    // column "状态 IN" and compares it with x; fm-visits has no such column, so there it means 状态,
    // operator IN, value "EQ x". If no column matches, the words before the first operator are
    // reported as unknown, as in "未知 列 GT 1 EQ 2".
    std::string form, text;
    // Left empty for texts that must be refused.
    std::string condition;  // compact JSON of the sent condition
    // An empty message marks a text that must succeed; the loop chooses its branch by this member
    // alone.
    std::string err;        // else the whole message
  };
  // fm-orders has 订单号 STRING, 金额 NUMBER, 下单时间 DATE_TIME, 标签
  // MULTI_VALUE_CHOOSER, 状态 SINGLE_VALUE_CHOOSER, 状态 IN STRING, 明细 TABLE,
  // 备注 (empty type), 开始 时间 DATE_TIME, and the built-in c_no named 订单号.
  // fm-visits has 状态 and 备注, both STRING, and no 状态 IN.
  std::vector<Case> cases = {
      {"fm-orders", "金额 GT 100", cond("fd_amt", "NUMBER", "GT", R"(["100"])"), ""},
      {"fm-orders", "金额 BT 100, 200", cond("fd_amt", "NUMBER", "BT", R"(["100","200"])"), ""},
      {"fm-orders", "金额 BT 100", "",
       R"(筛选条件 "金额 BT 100": 操作符 BT 需要用逗号分隔的两个值（如 "金额 BT 100,200"），实际收到 1 个)"},
      {"fm-orders", "金额 BT 1,2,3", "",
       R"(筛选条件 "金额 BT 1,2,3": 操作符 BT 需要用逗号分隔的两个值（如 "金额 BT 100,200"），实际收到 3 个)"},
      {"fm-orders", "金额 OPEN_BT open 1,2", cond("fd_amt", "NUMBER", "OPEN_BT_OPEN", R"(["1","2"])"), ""},
      {"fm-orders", "订单号 EQ 张  三", cond("fd_no", "STRING", "EQ", R"(["张 三"])"), ""},
      {"fm-orders", "订单号 eq a,b，c", cond("fd_no", "STRING", "EQ", R"(["a,b，c"])"), ""},
      {"fm-orders", "备注 EQ a,b", cond("fd_note", "STRING", "EQ", R"(["a,b"])"), ""},
      {"fm-orders", "订单号 CONTAINS 张\t三", cond("fd_no", "STRING", "SINGLE_CONTAINS", R"(["张 三"])"), ""},
      {"fm-orders", "状态\u3000EQ\t新建", cond("fd_status", "SINGLE_VALUE_CHOOSER", "EQ", R"(["新建"])"), ""},
      {"fm-orders", "标签 EQ 红, 黄", cond("fd_tags", "MULTI_VALUE_CHOOSER", "EQ", R"(["红","黄"])"), ""},
      {"fm-orders", "标签 CONTAIN ANY 红,,黄", cond("fd_tags", "MULTI_VALUE_CHOOSER", "CONTAIN_ANY", R"(["红","黄"])"),
       ""},
      {"fm-orders", "标签 CONTAIN_ALL ,", "",
       R"(筛选条件 "标签 CONTAIN_ALL ,": 操作符 CONTAIN_ALL 至少需要一个值（多个值用逗号分隔）)"},
      {"fm-orders", "订单号 CONTAIN_ANY a", "",
       "字段 订单号（类型 STRING）不支持操作符 CONTAIN_ANY: 操作符 CONTAIN_ANY 只支持 MULTI_VALUE_CHOOSER（多选）字段"},
      {"fm-orders", "标签 NE 红", "",
       "字段 标签（类型 MULTI_VALUE_CHOOSER）不支持操作符 NE: 后端 MULTI_VALUE_CHOOSER 分支未实现 NE"},
      {"fm-orders", "订单号 IN a, b", cond("fd_no", "STRING", "EQ", R"(["a","b"])"), ""},
      {"fm-orders", "状态 IN a，b", cond("fd_status", "SINGLE_VALUE_CHOOSER", "EQ", R"(["a，b"])"), ""},
      {"fm-orders", "金额 IN 1,2", "",
       "字段 金额（类型 NUMBER）不支持操作符 IN: 后端只在文本类字段上把多值 EQ 解释成 IN；NUMBER / DATE_TIME "
       "会静默忽略第二个之后的值，多选字段则是集合相等"},
      {"fm-orders", "订单号 GT 1", "",
       "字段 订单号（类型 STRING）不支持操作符 GT: 操作符 GT 只支持 NUMBER / DATE_TIME 字段"},
      {"fm-orders", "订单号 NOT CONTAINS a", "",
       "字段 订单号（类型 STRING）不支持操作符 NOT_CONTAINS: 后端只在 NUMBER / DATE_TIME 分支实现了 NOT "
       "LIKE；文本/多选字段的 NOT_CONTAINS 会退化成\"不等于\"，如需排除精确值请改用 NE"},
      {"fm-orders", "下单时间 NOT_CONTAINS 01", cond("fd_time", "DATE_TIME", "NOT_CONTAINS", R"(["01"])"), ""},
      {"fm-orders", "备注 IS NULL", cond("fd_note", "STRING", "CONTAINS", "[null]"), ""},
      {"fm-orders", "备注 is_null", cond("fd_note", "STRING", "CONTAINS", "[null]"), ""},
      {"fm-orders", "标签 IS_NULL", cond("fd_tags", "MULTI_VALUE_CHOOSER", "CONTAINS", "[null]"), ""},
      {"fm-orders", "金额 IS NULL", cond("fd_amt", "NUMBER", "IS_NULL", "[]"), ""},
      {"fm-orders", "下单时间 not null", cond("fd_time", "DATE_TIME", "NOT_NULL", "[]"), ""},
      {"fm-orders", "备注 NOT NULL", cond("fd_note", "STRING", "NE", "[null]"), ""},
      {"fm-orders", "标签 NOT NULL", "",
       "字段 标签（类型 MULTI_VALUE_CHOOSER）不支持操作符 NOT_NULL: 后端 MULTI_VALUE_CHOOSER 分支未实现 "
       "NOT_NULL（会退化成恒真条件）"},
      {"fm-orders", "备注 IS_NULL x", "", R"(筛选条件 "备注 IS_NULL x": 操作符 IS_NULL 不接受值，但收到 "x")"},
      {"fm-orders", "订单号 EQ", "", R"(筛选条件 "订单号 EQ": 操作符 EQ 需要一个值)"},
      {"fm-orders", "订单号 STARTSWITH a", "",
       R"(筛选条件 "订单号 STARTSWITH a": 表单后端未实现 STARTSWITH，请改用 CONTAINS（注意语义更宽：匹配任意位置的子串）)"},
      {"fm-orders", "订单号 not startswith a", "",
       R"(筛选条件 "订单号 not startswith a": 表单后端未实现 NOT_STARTSWITH)"},
      {"fm-orders", "abc", "", R"(筛选条件格式错误: "abc"（应为 "列名 操作符 [值]"）)"},
      {"fm-orders", "  ", "", R"(筛选条件格式错误: "  "（应为 "列名 操作符 [值]"）)"},
      {"fm-orders", "a b c", "", R"(筛选条件 "a b c" 中没有可识别的操作符（支持: )" + kOperatorList + "）"},
      {"fm-orders", "开始   时间 GE 2026-01-01", cond("fd_start", "DATE_TIME", "GE", R"(["2026-01-01"])"), ""},
      {"fm-orders", "状态 IN EQ x", cond("fd_status_in", "STRING", "EQ", R"(["x"])"), ""},
      {"fm-visits", "状态 IN EQ x", cond("fd_v_status", "STRING", "EQ", R"(["EQ x"])"), ""},
      {"fm-orders", "fd_amt LE 5", cond("fd_amt", "NUMBER", "LE", R"(["5"])"), ""},
      {"fm-orders", "订单号 EQ x", cond("fd_no", "STRING", "EQ", R"(["x"])"), ""},
      {"fm-orders", "c_no EQ x", cond("c_no", "STRING", "EQ", R"(["x"])"), ""},
      {"fm-orders", "明细 EQ x", "", "字段 明细 是子表字段（TABLE），不能作为筛选列；请直接查询子表 fd_items"},
      {"fm-orders", "未知 列 EQ 1", "", "未知字段: 未知 列"},
      {"fm-orders", "EQ EQ 1", "", "未知字段: EQ"},
      // Operator words inside a multi-word column or value: the longest
      // column that exists decides, whatever follows it.
      {"fm-orders", "开始 时间 GE 2026-01-01 eq x", cond("fd_start", "DATE_TIME", "GE", R"(["2026-01-01 eq x"])"), ""},
      {"fm-orders", "开始\t时间  not   null", cond("fd_start", "DATE_TIME", "NOT_NULL", "[]"), ""},
      {"fm-orders", "状态 IN IS NULL", cond("fd_status_in", "STRING", "CONTAINS", "[null]"), ""},
      {"fm-visits", "状态 IN IS NULL", cond("fd_v_status", "STRING", "EQ", R"(["IS NULL"])"), ""},
      {"fm-orders", "状态 IN IN a, b", cond("fd_status_in", "STRING", "EQ", R"(["a","b"])"), ""},
      {"fm-orders", "备注 CONTAINS not null", cond("fd_note", "STRING", "SINGLE_CONTAINS", R"(["not null"])"), ""},
      {"fm-orders", "金额 GT 1 LT 2 IS NULL", cond("fd_amt", "NUMBER", "GT", R"(["1 LT 2 IS NULL"])"), ""},
      {"fm-orders", "金额 IS_NULL GT 1", "", R"(筛选条件 "金额 IS_NULL GT 1": 操作符 IS_NULL 不接受值，但收到 "GT 1")"},
      {"fm-orders", "未知 列 GT 1 EQ 2", "", "未知字段: 未知 列"},
      {"fm-orders", "订单号 x EQ y", "", "未知字段: 订单号 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form + ": " + c.text);
    // Without this the bodies of earlier cases on the same form would still be in the log, and the
    // comparisons below would see them too.
    server_.ClearRequests();
    FormRun r = Run({"query", c.form, "--filter", c.text});
    if (c.err.empty()) {
      ASSERT_FALSE(r.error) << r.error.Message();
      // Comparing with a one-element list also proves that the query is sent exactly once. The
      // limit of 50 and offset of 0 are the defaults, as no case passes those flags.
      EXPECT_EQ(DataBodies(c.form), (std::vector<std::string>{R"({"filter":{"combineType":"AND","condition":[)" +
                                                              c.condition + R"(]},"limit":50,"offset":0})"}));
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error.Message(), c.err);
      EXPECT_TRUE(DataBodies(c.form).empty()) << "nothing is queried after a bad filter";
    }
  }
}

// Conditions go out in the order of the flags, whatever their columns. The combine type is trimmed
// and upper-cased first, so " or " is sent as OR.
TEST_F(FormFilterTest, FiltersCombineInFlagOrder) {
  FormRun r = Run({"query", "fm-orders", "--filter", "金额 GE 3", "--filter", "备注 IS_NULL", "--combine-type", " or ",
                   "--limit", "5", "--offset", "10"});
  ASSERT_FALSE(r.error) << r.error.Message();
  EXPECT_EQ(DataBodies("fm-orders"),
            (std::vector<std::string>{
                R"({"filter":{"combineType":"OR","condition":[)" + cond("fd_amt", "NUMBER", "GE", R"(["3"])") + "," +
                cond("fd_note", "STRING", "CONTAINS", "[null]") + R"(]},"limit":5,"offset":10})"}));

  // Given a filter, an unknown combine type is an error that stops the query before it reaches the
  // data.
  server_.ClearRequests();
  r = Run({"query", "fm-orders", "--filter", "金额 GE 3", "--combine-type", "XOR"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), "--combine-type 只支持 AND / OR，收到: XOR");
  EXPECT_TRUE(DataBodies("fm-orders").empty());

  // The same bad value passes when there is no filter to combine: the body then has no filter
  // member at all.
  server_.ClearRequests();
  r = Run({"query", "fm-orders", "--combine-type", "XOR"});
  ASSERT_FALSE(r.error) << "without filters the combine type is not looked at: " << r.error.Message();
  EXPECT_EQ(DataBodies("fm-orders"), (std::vector<std::string>{R"({"limit":50,"offset":0})"}));
  EXPECT_TRUE(server_.RequestsTo("GET", "/survey-engine/api/form/fm-orders").empty()) << "nor the schema";

  // The first bad filter is reported as it is.
  r = Run({"query", "fm-orders", "--filter", "金额 GE 3", "--filter", "x", "--filter", "y"});
  // The first filter is valid, "x" and "y" are both malformed, and only "x" appears in the
  // message.
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error.Message(), R"(筛选条件格式错误: "x"（应为 "列名 操作符 [值]"）)");
}

// The help lists the operators in the same order as the list in the "no operator" message. Names
// are padded to 15 columns, two more than the longest ones of 13 letters such as CLOSE_BT_OPEN,
// and the last line has no newline.
TEST(FormFilterHelp, OperatorLines) {
  EXPECT_EQ(formFilterOpHelp(),
            "    EQ             等于（多选字段上是集合相等，值用逗号分隔）\n"
            "    NE             不等于\n"
            "    IN             属于给定值之一（逗号分隔，仅文本类字段）\n"
            "    CONTAINS       包含子串\n"
            "    NOT_CONTAINS   不包含子串（仅 NUMBER / DATE_TIME）\n"
            "    GT             大于\n"
            "    GE             大于等于\n"
            "    LT             小于\n"
            "    LE             小于等于\n"
            "    BT             闭区间 lo,hi（lo <= x <= hi）\n"
            "    OPEN_BT_OPEN   开区间 lo,hi（lo < x < hi）\n"
            "    OPEN_BT_CLOSE  左开右闭 lo,hi（lo < x <= hi）\n"
            "    CLOSE_BT_OPEN  左闭右开 lo,hi（lo <= x < hi）\n"
            "    CONTAIN_ALL    多选字段包含全部给定选项（仅 MULTI_VALUE_CHOOSER）\n"
            "    CONTAIN_ANY    多选字段包含任一给定选项（仅 MULTI_VALUE_CHOOSER）\n"
            "    IS_NULL        为空\n"
            "    NOT_NULL       不为空");
}

TEST(FormFilterValues, CommaSplitting) {
  EXPECT_EQ(splitCommaValues(" a , ,b\u3000,"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(splitCommaValues("红，黄"), (std::vector<std::string>{"红，黄"}));
  EXPECT_TRUE(splitCommaValues(" , ").empty());
  // An operator that takes one value bypasses the comma splitting, so "a, b" stays whole.
  EXPECT_EQ(*splitFilterValues("EQ", filterArity::One, "a, b"), (std::vector<std::string>{"a, b"}));
  EXPECT_TRUE(splitFilterValues("IS_NULL", filterArity::None, "")->empty());
}

}  // namespace
}  // namespace tessvar::commands::form
