/*
 * Checks how numbers and decoded JSON values are turned into text, when a value counts as true,
 * how strings are quoted and how doubles become int64. The tests are tables of input and expected
 * output walked by one loop, with the input or expected text streamed into the failure message.
 * JSON inputs go through ParseJson first, so the integer or double type it picks for a literal is
 * part of what is checked. The tests share no state and can run in any order.
 */
#include "support/textfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessvar::support {
namespace {

struct FloatCase {
  double v;
  const char* want;
};

TEST(FormatFloat, ShortestWithExponentOutsideMinus4To6) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {1200, "1200"},
      {0.5, "0.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.000015, "1.5e-05"},
      {1.5e-7, "1.5e-07"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1.5e6, "1.5e+06"},
      {-0.001, "-0.001"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.789, "123456.789"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.v), c.want) << c.want;
}

// Strings come out without quotes, also inside arrays, and map keys are sorted: the input has b
// before a, the output a before b. Numbers follow the rules of FormatFloat even when the literal
// is an integer, so 1000000 becomes 1e+06.
TEST(FormatValue, DecodedValues) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"("text as is")", "text as is"},
      {"true", "true"},
      {"false", "false"},
      {"1000000", "1e+06"},  // decoded numbers behave as doubles
      {"42", "42"},
      {"-7", "-7"},
      {"2.50", "2.5"},
      {"[]", "[]"},
      {"{}", "map[]"},
      {R"([1,"a",[2,3],null])", "[1 a [2 3] <nil>]"},
      {R"({"b":1,"a":[true,{"z":null}],"中":"文"})", "map[a:[true map[z:<nil>]] b:1 中:文]"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.json);
    // The assertion leaves the test on a parse failure, so the dereference below is reached only
    // with a value.
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(FormatValue(*v), c.want) << c.json;
  }
  // A default-made Json is null. The two functions differ in the text for it at top level.
  EXPECT_EQ(FormatValue(Json()), "<nil>");
  EXPECT_EQ(FormatTemplateValue(Json()), "<no value>");
  // Only a top-level null takes the caller's text.
  EXPECT_EQ(FormatTemplateValue(Json::array({nullptr})), "[<nil>]");
  // 2^64-1: no double holds it, so its digits stay (IntegersNoDoubleHolds).
  EXPECT_EQ(FormatValue(Json(static_cast<uint64_t>(18446744073709551615ULL))), "1.8446744073709551615e+19");
}

// A double has 53 bits of precision, so 2^53+1 would turn into 2^53. Such integers keep their own
// digits, with the point after the first: 9007199254740993 has 16 digits and becomes
// 9.007199254740993e+15. An integer that a double holds exactly takes the shortest double form
// instead, so 2^60 ends in 6847e+18 rather than in its full digits.
TEST(FormatValue, IntegersNoDoubleHoldsKeepTheirDigits) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {"9007199254740993", "9.007199254740993e+15"},        // 2^53+1
      {"-9007199254740993", "-9.007199254740993e+15"},      // -(2^53+1)
      {"9223372036854775807", "9.223372036854775807e+18"},  // 2^63-1
      {"-9223372036854775807", "-9.223372036854775807e+18"},
      {"12345678901234567890", "1.234567890123456789e+19"},  // unsigned, beyond int64
      {"9007199254740993000", "9.007199254740993e+18"},      // the zeros it ends in are dropped, as for doubles
      {"[9007199254740993,{\"k\":-9007199254740993}]", "[9.007199254740993e+15 map[k:-9.007199254740993e+15]]"},
      // Integers a double holds, and every other number, keep today's form.
      {"9007199254740992", "9.007199254740992e+15"},       // 2^53
      {"1152921504606846976", "1.152921504606847e+18"},    // 2^60
      {"-9223372036854775808", "-9.223372036854776e+18"},  // -2^63
      {"2500000", "2.5e+06"},
      {"123456", "123456"},
      {"-42", "-42"},
      {"0", "0"},
      {"1234.5678", "1234.5678"},
      {"0.00001", "1e-05"},
      {"9007199254740993.0", "9.007199254740992e+15"},  // not an integer literal: a double
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(FormatValue(*v), c.want) << c.json;
  }
  // The helper gives bare digits with the sign and no exponent, and nullopt when a double holds
  // the integer. A Json that stores a double or a string also gives nullopt, whatever its digits
  // look like.
  EXPECT_EQ(InexactIntegerDigits(Json(int64_t{9007199254740993})), "9007199254740993");
  EXPECT_EQ(InexactIntegerDigits(Json(uint64_t{18446744073709551615ULL})), "18446744073709551615");
  EXPECT_EQ(InexactIntegerDigits(Json(int64_t{-9007199254740992})), std::nullopt);
  EXPECT_EQ(InexactIntegerDigits(Json(9007199254740993.0)), std::nullopt) << "a double is what it holds";
  EXPECT_EQ(InexactIntegerDigits(Json("9007199254740993")), std::nullopt);
}

// Strings, arrays and objects are judged by whether they are empty, not by what they contain: " ",
// [0] and {"a":null} are true. Numbers are false only at zero, in integer or floating form.
TEST(TemplateTruth, EmptyAndZeroAreFalse) {
  struct Case {
    const char* json;
    bool want;
  };
  const Case cases[] = {
      {"null", false},  {"false", false}, {"0", false},  {"0.0", false},          {"-0", false},
      {R"("")", false}, {"[]", false},    {"{}", false}, {"true", true},          {"1", true},
      {"-0.5", true},   {R"(" ")", true}, {"[0]", true}, {R"({"a":null})", true},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.json);
    ASSERT_TRUE(v.ok()) << c.json;
    EXPECT_EQ(TemplateTruth(*v), c.want) << c.json;
  }
}

TEST(Quote, EscapesLikePercentQ) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1f\x7f", R"("\x1f\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},  // truncated sequence: each byte on its own
      {"中文 名称", R"("中文 名称")"},
      {"全角\u3000空格", R"("全角\u3000空格")"},
      {"nb\u00a0sp", R"("nb\u00a0sp")"},
      {"line\u2028sep", R"("line\u2028sep")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"emoji 😀", R"("emoji 😀")"},
      {"private \U000F0000", R"("private \U000f0000")"},
      {"é", R"("é")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// Converting a double outside the int64 range is undefined in C++, so the limits have to be
// handled before a cast. 9223372036854775808.0 is 2^63, one above the maximum, and clamps;
// 9223372036854774784.0 is 2^63-1024, the next double below it, and converts exactly. Fractions
// are cut toward zero, so -1.9 gives -1, and NaN gives 0.
TEST(TruncToInt64, TruncatesAndClamps) {
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  struct Case {
    double v;
    int64_t want;
  };
  const Case cases[] = {
      {0, 0},
      {1.9, 1},
      {-1.9, -1},
      {-0.5, 0},
      {1e15 + 0.5, 1000000000000000},
      {std::nan(""), 0},
      {inf, max},
      {-inf, min},
      {9223372036854775808.0, max},
      {9223372036854774784.0, 9223372036854774784},
      {-9223372036854775808.0, min},
      {-1e19, min},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncToInt64(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace tessvar::support
