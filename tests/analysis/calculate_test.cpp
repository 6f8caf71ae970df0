/*
 * Checks Calculate, which appends one computed column to a table from two operand fields, and
 * ParseFloatLiteral, the text-to-double parser tested directly at the end. Most cases go through
 * One, which builds a single row via Calc and turns the outcome into one string, so values and
 * failures are compared the same way. Cases about later rows, option order or column names call
 * Calc or Calculate directly, because One shows only the first row's output cell.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/ops.h"
#include "helpers.h"

namespace tessvar::analysis {
namespace {

using ::testing::ElementsAre;
using testing::Grid;
using testing::Make;
using testing::Rows;

support::Result<Table> Calc(std::vector<std::vector<std::string>> rows, const std::string& op,
                            const std::string& zero = "null", const std::string& nulls = "propagate") {
  return Calculate(Make({"l", "r"}, rows), op, "l", "r", "out", zero, nulls);
}

// Column 2 is the output, after l and r. A failure comes back as "error: " plus its message, so it
// cannot pass for a shown cell.
std::string One(std::string l, std::string r, const std::string& op, const std::string& zero = "null",
                const std::string& nulls = "propagate") {
  auto res = Calc({{l, r}}, op, zero, nulls);
  if (!res.ok()) return "error: " + res.error().Message();
  return testing::Show(res->At(0, 2));
}

TEST(Calculate, Operators) {
  EXPECT_EQ(One("7", "2", "add"), "f:9");
  EXPECT_EQ(One("7", "2", "subtract"), "f:5");
  EXPECT_EQ(One("7", "2", "multiply"), "f:14");
  EXPECT_EQ(One("7", "2", "divide"), "f:3.5");
  // The sum is plain double arithmetic, with no decimal rounding of the result.
  EXPECT_EQ(One("0.1", "0.2", "add"), "f:0.30000000000000004");
  // Number literals and padded text mix: 1.5e2 is 150, and " 12 " counts as 12, giving 162.
  EXPECT_EQ(One("n:1.5e2", "s: 12 ", "add"), "f:162");
  auto res = Calc({{"1", "2"}}, "add");
  ASSERT_TRUE(res.ok());
  EXPECT_THAT(res->Columns(), ElementsAre("l", "r", "out"));
}

TEST(Calculate, NullAndZeroPolicies) {
  EXPECT_EQ(One("null", "5", "add"), "null");
  EXPECT_EQ(One("null", "5", "add", "null", "zero"), "f:5");
  // A propagated null wins over the zero divisor, so even the error policy yields null here.
  EXPECT_EQ(One("null", "0", "divide", "error", "propagate"), "null");
  EXPECT_EQ(One("5", "0", "divide", "null"), "null");
  EXPECT_EQ(One("5", "0", "divide", "error"), "error: 第 1 行字段 \"r\" 为 0，无法执行除法");
  EXPECT_EQ(One("5", "-0", "divide", "error"), "error: 第 1 行字段 \"r\" 为 0，无法执行除法");
  EXPECT_EQ(One("5", "-0", "divide", ""), "null");
  // Under the zero policy the null divisor becomes 0 first and then meets the zero-divisor policy,
  // hence an error rather than null.
  EXPECT_EQ(One("null", "null", "divide", "error", "zero"), "error: 第 1 行字段 \"r\" 为 0，无法执行除法");
  EXPECT_EQ(One("null", "null", "divide", "null", "zero"), "null");
  EXPECT_EQ(One("null", "null", "add", "null", "zero"), "f:0");
}

TEST(Calculate, OperandErrors) {
  EXPECT_EQ(One("1,000", "1", "add"), "error: 第 1 行字段 \"l\": 值 \"1,000\" 不是数值");
  EXPECT_EQ(One("inf", "1", "add"), "error: 第 1 行字段 \"l\": 值 inf 不是有限数值");
  EXPECT_EQ(One(" NaN", "1", "add"), "error: 第 1 行字段 \"l\": 值  NaN 不是有限数值");
  // Overflowing text is refused as not numeric, whereas "inf" parses and is then refused as not
  // finite.
  EXPECT_EQ(One("1e400", "1", "add"), "error: 第 1 行字段 \"l\": 值 \"1e400\" 不是数值");
  EXPECT_EQ(One("b:true", "1", "add"), "error: 第 1 行字段 \"l\": 类型 bool 不是数值");
  // Both operands are bad; the left one is reported.
  EXPECT_EQ(One("x", "y", "add"), "error: 第 1 行字段 \"l\": 值 \"x\" 不是数值");
  EXPECT_EQ(One("1", "y", "add"), "error: 第 1 行字段 \"r\": 值 \"y\" 不是数值");
  // Each operand is finite, but the product 1e616 exceeds the double range, so the message names
  // the row and no field.
  EXPECT_EQ(One("1e308", "1e308", "multiply"), "error: 第 1 行计算结果不是有限数值");
  auto lit = One("n:1e400", "1", "add");
  EXPECT_EQ(lit.rfind("error: 第 1 行字段 \"l\": ", 0), 0u) << lit;
  // One bad row fails the whole call, and rows are counted from 1.
  auto second = Calc({{"1", "2"}, {"3", "x"}}, "add");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "第 2 行字段 \"r\": 值 \"x\" 不是数值");
}

TEST(Calculate, OptionChecksComeFirst) {
  Table t = Make({"l", "r"}, {{"x", "y"}});
  auto err = [&](const std::string& lf, const std::string& rf, const std::string& of, const std::string& op,
                 const std::string& z, const std::string& n) {
    auto r = Calculate(t, op, lf, rf, of, z, n);
    return r.ok() ? std::string("ok") : r.error().Message();
  };
  // Each call repairs the leftmost remaining fault and leaves the later ones in place, so the
  // message proves the order of the checks.
  EXPECT_EQ(err("L", "R", "", "bad", "bad", "bad"), "左操作数字段 \"L\" 不存在");
  EXPECT_EQ(err("l", "R", "", "bad", "bad", "bad"), "右操作数字段 \"R\" 不存在");
  EXPECT_EQ(err("l", "r", " \t", "bad", "bad", "bad"), "输出字段不能为空");
  EXPECT_EQ(err("l", "r", "l", "bad", "bad", "bad"), "输出字段 \"l\" 已存在；请使用新字段名，避免覆盖输入");
  EXPECT_EQ(err("l", "r", "o", "ADD", "bad", "bad"), "不支持的计算操作 \"ADD\"，可选: add, subtract, multiply, divide");
  EXPECT_EQ(err("l", "r", "o", "add", "bad", "bad"), "不支持的零除数策略 \"bad\"，可选: null, error");
  EXPECT_EQ(err("l", "r", "o", "add", "", "bad"), "不支持的空值策略 \"bad\"，可选: propagate, zero");
  // The row values are only read after every option passed.
  EXPECT_EQ(err("l", "r", "o", "add", "", ""), "第 1 行字段 \"l\": 值 \"x\" 不是数值");

  // One field may serve as both operands, and the output name keeps its surrounding spaces.
  auto blank = Calculate(Make({"a"}, {{"1"}}), "add", "a", "a", " sum ", "", "");
  ASSERT_TRUE(blank.ok());
  EXPECT_THAT(blank->Columns(), ElementsAre("a", " sum "));
  auto empty = Calculate(Make({"a", "b"}, {}), "divide", "a", "b", "c", "error", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_THAT(empty->Columns(), ElementsAre("a", "b", "c"));
  EXPECT_EQ(empty->RowCount(), 0u);
}

// Underscores must sit between digits or after the hex prefix, and hex needs a p exponent:
// 0X_1.8P1 is 1.5 times 2, or 3, while 0x10 fails. Overflow is refused, but underflow gives 0.
TEST(Calculate, FloatLiteralGrammar) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"5.", true, 5},        {".5", true, 0.5},   {"+1e3", true, 1000},     {"-2E-2", true, -0.02},
      {"1_000", true, 1000},  {"0x1p4", true, 16}, {"0X_1.8P1", true, 3},    {"0x10", false, 0},
      {"1__0", false, 0},     {"_1", false, 0},    {"1_", false, 0},         {"1_.5", false, 0},
      {"1e", false, 0},       {".", false, 0},     {"", false, 0},           {"1e400", false, 0},
      {"-1e400", false, 0},   {"1e-400", true, 0}, {"4e-320", true, 4e-320}, {"0x1p-1080", true, 0},
      {"0x1p2000", false, 0}, {"1 2", false, 0},   {"12a", false, 0},        {"--1", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a success that leaves d unwritten is caught.
    double d = -99;
    EXPECT_EQ(ParseFloatLiteral(c.text, d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.value) << c.text;
    }
  }
  double d = 0;
  ASSERT_TRUE(ParseFloatLiteral("-Infinity", d));
  EXPECT_TRUE(std::isinf(d) && d < 0);
  ASSERT_TRUE(ParseFloatLiteral("INF", d));
  EXPECT_TRUE(std::isinf(d) && d > 0);
  ASSERT_TRUE(ParseFloatLiteral("nAn", d));
  EXPECT_TRUE(std::isnan(d));
  // Infinity takes a sign, NaN does not.
  EXPECT_FALSE(ParseFloatLiteral("-nan", d));
  EXPECT_FALSE(ParseFloatLiteral("nan(1)", d));
}

}  // namespace
}  // namespace tessvar::analysis
