/*
 * Checks how numbers and other cells become text, from the format object a server sends to the
 * last printed digit. The tables parse a format object and hand the result to the value printer,
 * so they pin both steps together; later tests take the parser, the specifier helpers and the
 * number readers by themselves. The fixed-decimal printer is compared with the C library over edge
 * values and seeded random ones. Two rules run through the expectations: rounding works on the
 * exact value of the double with ties to even, and long integers keep their digits unless a format
 * scales them.
 */
#include "cmdcore/output/numfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

namespace tessvar::cmdcore::output {
namespace {

using support::Json;

// A value printed through a format object as the server sends it.
struct PrintCase {
  std::string name;
  Json value;
  Json format;  // null: no format at all
  // "raw" in any case prints the value as it is and passes over the format; the other cases here
  // use "formatted".
  std::string valueFormat;
  // Decimals for when the format sets none. -1 asks for no more digits than the value needs:
  // 123456 in 万 prints 12.3456万 with -1, but 12.345600万 with 6.
  int64_t precision;
  std::string want;
};

// No format is a null pointer, which is not the same as a format object with nothing in it. The
// second result of the parser is dropped on purpose, so a format is passed on even where the
// parser reports that it doesn't apply.
std::string printWith(const PrintCase& c) {
  if (c.format.is_null()) return formatOutputNumericValue(c.value, nullptr, c.valueFormat, c.precision);
  auto [format, applies] = parseOutputNumberFormat(c.format);
  (void)applies;
  return formatOutputNumericValue(c.value, &format, c.valueFormat, c.precision);
}

// Ties show the rounding rule: 123456789.125 is exact in binary, so two places give .12, the even
// neighbour. 2.675 is stored slightly below its decimal spelling, so it is no tie and gives 2.67.
// A percentage is scaled first: 0.125 becomes 12.5, and no places give 12%. A negative value that
// rounds to zero keeps its sign, as in -0.00.
TEST(NumberFormat, PrintsValuesByFormatObjects) {
  // There is no specifier here: the format type, the places and the separator flag together have
  // to act like one, and CURRENCY brings "$" when nothing names a symbol. 1234.5 prints as
  // $1,234.50.
  const Json currency = {{"formatType", "CURRENCY"}, {"decimalPlaces", 2}, {"useThousandsSeparator", true}};
  Json yuan = currency;
  // The symbol is the first entry of the locale's currency list and takes the place of the default
  // "$".
  yuan["locale"] = {{"currency", {"¥"}}};
  // Units in the table: 万 divides by 10^4, 亿 by 10^8 and 兆 by 10^12, and "auto" picks by size
  // without regard to sign, so -12345 gives -1.2万 and 9999 stays as it is. An explicit divisor
  // replaces the unit's own, leaving the unit as mere text: 5000 by 1000 is 5.0万. A divisor of 0
  // is ignored, and 5000 falls back to 0.5万. Hiding the unit does not undo the division.
  const std::vector<PrintCase> cases = {
      {"plain rounds to precision", 3.14159265, nullptr, "formatted", 6, "3.141593"},
      {"plain drops trailing zeros", 2.5, nullptr, "formatted", 6, "2.5"},
      {"plain whole number", 100, nullptr, "formatted", 6, "100"},
      {"plain precision 0 ties to even", 2.5, nullptr, "formatted", 0, "2"},
      {"raw keeps every digit", 0.1, nullptr, "raw", 6, "0.1"},
      {"raw ignores case and the format", 0.123456789, {{"specifier", ",.2f"}}, "RAW", 2, "0.123456789"},
      {"precision -1 never uses exponent", 1e21, nullptr, "formatted", -1, "1000000000000000000000"},
      // A decoded integer keeps every digit; a double would end in ...992.
      {"raw integer beyond 2^53", int64_t{9007199254740993}, nullptr, "raw", 6, "9007199254740993"},
      {"raw unsigned beyond int64", uint64_t{12345678901234567890u}, nullptr, "raw", 6, "12345678901234567890"},
      {"plain negative integer beyond 2^53", int64_t{-9007199254740993}, nullptr, "formatted", 2, "-9007199254740993"},
      {"integer between texts", int64_t{9007199254740993}, {{"suffix", "元"}}, "formatted", 6, "9007199254740993元"},
      {"thousands with tie to even", 123456789.125, {{"specifier", ",.2f"}}, "formatted", 6, "123,456,789.12"},
      {"negative thousands", -123456789.125, {{"specifier", ",.2f"}}, "formatted", 6, "-123,456,789.12"},
      {"percentage", 0.1234, {{"specifier", ".1%"}}, "formatted", 6, "12.3%"},
      {"currency from format type", 1234.5, currency, "formatted", 6, "$1,234.50"},
      {"currency from locale", 1234.5, yuan, "formatted", 6, "¥1,234.50"},
      {"prefix unit divides", 123456, {{"prefixUnit", "万"}, {"decimalPlaces", 2}}, "formatted", 6, "12.35万"},
      {"prefix unit hidden",
       123456,
       {{"prefixUnit", "万"}, {"decimalPlaces", 2}, {"showPrefixUnit", false}},
       "formatted",
       6,
       "12.35"},
      {"prefix unit keeps fixed precision", 123456, {{"prefixUnit", "万"}}, "formatted", 6, "12.345600万"},
      {"prefix unit shortest", 123456, {{"prefixUnit", "万"}}, "formatted", -1, "12.3456万"},
      {"auto 亿", 123456789, {{"prefixUnit", "auto"}, {"decimalPlaces", 1}}, "formatted", 6, "1.2亿"},
      {"auto negative 万", -12345, {{"prefixUnit", "auto"}, {"decimalPlaces", 1}}, "formatted", 6, "-1.2万"},
      {"auto 兆", 2.5e12, {{"prefixUnit", "auto"}, {"decimalPlaces", 0}}, "formatted", 6, "2兆"},
      {"auto below 万", 9999, {{"prefixUnit", "auto"}, {"decimalPlaces", 1}}, "formatted", 6, "9999.0"},
      {"auto hidden unit",
       123456789,
       {{"prefixUnit", "auto"}, {"decimalPlaces", 1}, {"showPrefixUnit", false}},
       "formatted",
       6,
       "1.2"},
      {"auto ignores percentage", 123456, {{"specifier", ".1%"}, {"isAuto", true}}, "formatted", 6, "12.3万"},
      {"auto off and hidden goes fixed",
       123456,
       {{"prefixUnit", "auto"}, {"isAuto", false}, {"showPrefixUnit", false}},
       "formatted",
       2,
       "123456.00"},
      {"auto off shows no unit", 123456.5, {{"prefixUnit", "auto"}, {"isAuto", false}}, "formatted", 6, "123456.5"},
      {"degraded keeps literal texts", 1234.5, {{"specifier", "¥,.2f元"}}, "formatted", 6, "¥1,234.50元"},
      {"degraded pattern", 1234.5, {{"specifier", "#,##0.00"}}, "formatted", 6, "#1,234"},
      {"currency symbol only", 1234.5, {{"currencySymbol", "¥"}}, "formatted", 6, "¥1234.5"},
      {"explicit divisor wins",
       5000,
       {{"prefixUnit", "万"}, {"divideDataBy", 1000}, {"decimalPlaces", 1}},
       "formatted",
       6,
       "5.0万"},
      {"divisor as text", 5000, {{"divideDataBy", "1000"}, {"decimalPlaces", 1}}, "formatted", 6, "5.0"},
      {"zero divisor ignored",
       5000,
       {{"prefixUnit", "万"}, {"divideDataBy", 0}, {"decimalPlaces", 1}},
       "formatted",
       6,
       "0.5万"},
      {"unknown unit shown undivided", 42, {{"prefixUnit", "件"}, {"decimalPlaces", 0}}, "formatted", 6, "42件"},
      {"prefix equal to currency once",
       7,
       {{"currencySymbol", "¥"}, {"prefix", "¥"}, {"decimalPlaces", 0}},
       "formatted",
       6,
       "¥7"},
      {"currency prefix becomes currency", 7, {{"formatType", "CURRENCY"}, {"prefix", "€"}}, "formatted", 6, "€7"},
      {"prefix before currency",
       7,
       {{"currencySymbol", "¥"}, {"prefix", "约"}, {"decimalPlaces", 0}},
       "formatted",
       6,
       "约¥7"},
      {"dollar in specifier", 3, {{"specifier", "$,d"}}, "formatted", 6, "$3"},
      {"number text formatted as number", "12.5", {{"specifier", ".2f"}}, "formatted", 6, "12.50"},
      {"other text without format texts", "n/a", {{"specifier", ".2f"}, {"suffix", "元"}}, "formatted", 6, "n/a"},
      {"text between texts in plain step", "n/a", {{"suffix", "元"}}, "formatted", 6, "n/a元"},
      {"null between texts", nullptr, {{"suffix", "元"}}, "formatted", 6, "<nil>元"},
      {"null under numeric format", nullptr, {{"specifier", ".2f"}}, "formatted", 6, "<nil>"},
      {"null raw", nullptr, {{"specifier", ".2f"}}, "raw", 6, "<nil>"},
      {"bool plain", true, nullptr, "formatted", 6, "true"},
      {"negative rounds to signed zero", -0.001, {{"specifier", ".2f"}}, "formatted", 6, "-0.00"},
      {"plain negative tiny", -0.0000001, nullptr, "formatted", 6, "-0"},
      {"inexact tie rounds down", 2.675, {{"specifier", ".2f"}}, "formatted", 6, "2.67"},
      {"percentage rounds half even",
       0.125,
       {{"formatType", "PERCENTAGE"}, {"decimalPlaces", 0}},
       "formatted",
       6,
       "12%"},
  };
  for (const auto& c : cases) {
    // The case name is the only label on a failure, so keep the names distinct when adding rows.
    EXPECT_EQ(printWith(c), c.want) << c.name;
  }
}

// A format that only groups digits and fixes decimals keeps an integer that
// no double holds whole; a format that scales computes on the double.
TEST(NumberFormat, IntegersNoDoubleHoldsUnderFormats) {
  // Should give the same result as the specifier ",.2f", but by way of the format type; the
  // "format type" case checks that this way keeps long integers too.
  const Json number2 = {{"formatType", "NUMBER"}, {"decimalPlaces", 2}, {"useThousandsSeparator", true}};
  // Doubles at this size are two apart, so the nearest ones end in 992 and 994. An odd last digit
  // in the output proves that the value did not pass through a double.
  const int64_t big = 9007199254740993;  // 2^53+1
  // Scaled cases are computed on the double: the percentage starts from ...992, which is why it
  // ends in 099,200. The same number in 兆 is 9007.199..., printed as 9007.20. A divisor of 1
  // scales nothing and so keeps the 993. In the last case the C++ literal itself has already
  // become ...992 before any printing, so 992 is right there.
  const std::vector<PrintCase> cases = {
      {"group", big, {{"specifier", ",.0f"}}, "formatted", 6, "9,007,199,254,740,993"},
      {"group and cents", big, {{"specifier", ",.2f"}}, "formatted", 6, "9,007,199,254,740,993.00"},
      {"negative", -big, {{"specifier", ",.2f"}}, "formatted", 6, "-9,007,199,254,740,993.00"},
      {"2^63-1", int64_t{9223372036854775807}, {{"specifier", ",.0f"}}, "formatted", 6, "9,223,372,036,854,775,807"},
      {"unsigned by ,d",
       uint64_t{12345678901234567890u},
       {{"specifier", ",d"}},
       "formatted",
       6,
       "12,345,678,901,234,567,890"},
      {"no grouping", big, {{"specifier", ".0f"}}, "formatted", 6, "9007199254740993"},
      {"format type", big, number2, "formatted", 6, "9,007,199,254,740,993.00"},
      {"currency", big, {{"specifier", "$,.2f"}}, "formatted", 6, "$9,007,199,254,740,993.00"},
      {"unit that does not divide", big, {{"prefixUnit", "件"}}, "formatted", 6, "9007199254740993.000000件"},
      {"negative precision", big, {{"prefixUnit", "件"}}, "formatted", -1, "9007199254740993件"},
      // Scaling formats keep their arithmetic on the double.
      {"percent", big, {{"specifier", ",.2%"}}, "formatted", 6, "900,719,925,474,099,200.00%"},
      {"unit divides", big, {{"prefixUnit", "万"}, {"decimalPlaces", 2}}, "formatted", 6, "900719925474.10万"},
      {"divisor", big, {{"divideDataBy", 1}, {"specifier", ",.0f"}}, "formatted", 6, "9,007,199,254,740,993"},
      {"auto units", big, {{"prefixUnit", "auto"}, {"decimalPlaces", 2}}, "formatted", 6, "9007.20兆"},
      // Values a double holds print as before.
      {"2^53", int64_t{9007199254740992}, {{"specifier", ",.2f"}}, "formatted", 6, "9,007,199,254,740,992.00"},
      {"small integer", 2500000, {{"specifier", ",.2f"}}, "formatted", 6, "2,500,000.00"},
      {"decimal", 1234.5678, {{"specifier", ",.2f"}}, "formatted", 6, "1,234.57"},
      {"decimal no places", 1234.5678, {{"specifier", ",.0f"}}, "formatted", 6, "1,235"},
      {"double beyond 2^53", 9007199254740993.0, {{"specifier", ",.0f"}}, "formatted", 6, "9,007,199,254,740,992"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printWith(c), c.want) << c.name;
  }
  // A literal cell takes the same road.
  auto literal = support::ParseJsonLiteral("9007199254740993");
  ASSERT_TRUE(literal.ok());
  const outputNumberFormat grouped = parseOutputNumberFormat(Json{{"specifier", ",.2f"}}).first;
  EXPECT_EQ(formatOutputNumericValue(*literal, &grouped, "formatted", 6), "9,007,199,254,740,993.00");
}

// A number literal keeps its spelling unless a format rewrites the number.
TEST(NumberFormat, PrintsLiteralCells) {
  // Texts around the number leave the spelling alone: 1.50 with a prefix and a suffix is 约1.50元,
  // trailing zero and all. A specifier rewrites it, so ",.1f" gives 1.5. In raw mode even a
  // specifier is passed over and 1e3 stays 1e3.
  struct Case {
    std::string literal;
    Json format;  // null: no format
    std::string valueFormat;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"1.50", nullptr, "formatted", "1.50"},
      {"1.50", nullptr, "raw", "1.50"},
      {"1e3", {{"specifier", ",.2f"}}, "raw", "1e3"},
      {"1.50", {{"prefix", "约"}, {"suffix", "元"}}, "formatted", "约1.50元"},
      {"1.50", {{"specifier", ",.1f"}}, "formatted", "1.5"},
      {"1234.50", {{"specifier", ",.2f"}}, "formatted", "1,234.50"},
  };
  for (const Case& c : cases) {
    auto value = support::ParseJsonLiteral(c.literal);
    ASSERT_TRUE(value.ok());
    // Declared outside the if so that the format is still alive when its address is passed below;
    // an empty optional becomes the null pointer that stands for no format.
    std::optional<outputNumberFormat> format;
    if (!c.format.is_null()) format = parseOutputNumberFormat(c.format).first;
    EXPECT_EQ(formatOutputNumericValue(*value, format ? &*format : nullptr, c.valueFormat, 6), c.want) << c.literal;
  }
  // Other kinds print as their decoded values do.
  for (const char* text : {R"("n/a")", "null", "true"}) {
    auto value = support::ParseJsonLiteral(text);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(formatOutputNumericValue(*value, nullptr, "formatted", 6),
              formatOutputNumericValue(value->ToJson(), nullptr, "formatted", 6));
  }
}

TEST(NumberFormat, ParsesFormatObjects) {
  {
    // An empty specifier that is present still counts as one: it wins over formatType, which would
    // otherwise supply a specifier, and is marked degraded because it is not a supported form.
    auto [f, applies] = parseOutputNumberFormat(Json{{"specifier", ""}, {"formatType", "NUMBER"}});
    EXPECT_TRUE(applies);
    EXPECT_TRUE(f.hasSpecifier);
    EXPECT_EQ(f.specifier, "");
    EXPECT_TRUE(f.degraded);
  }
  {
    // The digits after the last dot are read as a number, so "00" means 0 places, not two. The
    // leading "#" is taken as literal text. Together these explain why 1234.5 prints as #1,234 in
    // the table above.
    auto [f, applies] = parseOutputNumberFormat(Json{{"specifier", "#,##0.00"}});
    EXPECT_TRUE(applies);
    EXPECT_TRUE(f.thousands);
    EXPECT_TRUE(f.hasDecimals);
    EXPECT_EQ(f.decimalPlaces, 0);
    EXPECT_EQ(f.prefix, "#");
    EXPECT_TRUE(f.degraded);
  }
  {
    // Members given outright beat what the specifier implies. An empty prefix counts as given too:
    // it removes the "#" instead of letting it through.
    auto [f, applies] = parseOutputNumberFormat(Json{{"specifier", "#,##0.00"}, {"decimalPlaces", 3}, {"prefix", ""}});
    EXPECT_EQ(f.decimalPlaces, 3);
    EXPECT_EQ(f.prefix, "");
  }
  {
    // A fractional count of places is cut, not rounded: 1.9 becomes 1. The separator flag adds the
    // comma, and the parts join to ",.1%", a supported form, so nothing is degraded.
    auto [f, applies] = parseOutputNumberFormat(
        Json{{"formatType", "PERCENTAGE"}, {"decimalPlaces", 1.9}, {"useThousandsSeparator", true}});
    EXPECT_EQ(f.specifier, ",.1%");
    EXPECT_TRUE(f.percentage);
    EXPECT_FALSE(f.degraded);
  }
  {
    // With no places and no separator flag this type falls back to grouping and two places.
    auto [f, applies] = parseOutputNumberFormat(Json{{"formatType", "ADVANCED"}});
    EXPECT_EQ(f.specifier, ",.2f");
  }
  {
    // An unknown type produces no specifier and nothing else to apply. The divisor is nevertheless
    // 1, the neutral value for any object that sets none; compare the 0 that a non-object gives
    // below.
    auto [f, applies] = parseOutputNumberFormat(Json{{"formatType", "OTHER"}});
    EXPECT_FALSE(f.hasSpecifier);
    EXPECT_FALSE(applies);
    EXPECT_EQ(f.divideDataBy, 1);
  }
  {
    auto [f, applies] = parseOutputNumberFormat(Json{{"decimalPlaces", 2}});
    EXPECT_TRUE(applies);  // decimals alone still count
  }
  {
    // Members of the wrong kind count as absent.
    auto [f, applies] =
        parseOutputNumberFormat(Json{{"specifier", 5}, {"suffix", 1}, {"decimalPlaces", "2"}, {"isAuto", 1}});
    // "2" as text is not taken for decimalPlaces, although divideDataBy does accept a number in
    // text form, as the "divisor as text" case shows. Only those two members have their text form
    // tested here.
    EXPECT_FALSE(applies);
    EXPECT_FALSE(f.hasDecimals);
  }
  // Input that is no object yields the empty format, recognisable by its divisor of 0.
  for (const Json& notObject : {Json(nullptr), Json("x"), Json::array({1})}) {
    auto [f, applies] = parseOutputNumberFormat(notObject);
    EXPECT_FALSE(applies);
    EXPECT_EQ(f.divideDataBy, 0);
  }
}

TEST(NumberFormat, Specifiers) {
  // The supported forms are an optional "$", an optional comma, and then either a dot with digits
  // and "f" or "%", or a plain "d". Blanks around the whole are allowed.
  for (std::string_view s : {",.2f", ".0f", "$,.2f", ".1%", ",.0%", "d", ",d", "$,d", " .3f "}) {
    EXPECT_TRUE(isSupportedSpecifier(s)) << s;
  }
  // A dot needs digits after it, "f" and "%" need the dot part, and only one comma may appear. The
  // pattern "#,##0.00" is refused as well; it is handled as a degraded specifier instead.
  for (std::string_view s : {"", ".f", ",f", "%", ".2e", "0.00", "#,##0.00", ",,.2f", "$"}) {
    EXPECT_FALSE(isSupportedSpecifier(s)) << s;
  }
  EXPECT_EQ(decimalsFromSpecifier("#,##0.00"), 0);
  // The last dot decides: the 12 after it counts and the 5 before it is passed over.
  EXPECT_EQ(decimalsFromSpecifier("1.5.12f"), 12);
  EXPECT_EQ(decimalsFromSpecifier(",.f"), std::nullopt);
  EXPECT_EQ(decimalsFromSpecifier("d"), std::nullopt);
  using Affixes = std::pair<std::string, std::string>;
  // Literal text is what stands around the number part. "$" and the comma belong to that part, so
  // "约 $d 件" gives "约 " and " 件" with their blanks kept. Parentheses are not taken as text, and a
  // specifier with no number part has none to give.
  EXPECT_EQ(literalAffixesFromSpecifier("¥,.2f元"), (Affixes{"¥", "元"}));
  EXPECT_EQ(literalAffixesFromSpecifier("(,.2f)"), (Affixes{"", ""}));
  EXPECT_EQ(literalAffixesFromSpecifier("约 $d 件"), (Affixes{"约 ", " 件"}));
  EXPECT_EQ(literalAffixesFromSpecifier("abc"), (Affixes{"", ""}));
}

// 0.125 and 0.375 are both exact ties at two places, and each goes to the even digit: 0.12 and
// 0.38. With -1 the value prints in its shortest plain form, so 1e-7 becomes 0.0000001 and not an
// exponent.
TEST(NumberFormat, FixedNumbersAndSeparators) {
  struct Case {
    double v;
    int64_t d;
    bool thousands;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0.125, 2, false, "0.12"},
      {0.375, 2, false, "0.38"},
      {2.5, 0, false, "2"},
      {3.5, 0, false, "4"},
      {2.675, 2, false, "2.67"},
      {-0.001, 2, false, "-0.00"},
      {1234567.5, -1, true, "1234567.5"},
      {1234567.5, 1, true, "1,234,567.5"},
      {999, 0, true, "999"},
      {1e-7, -1, false, "0.0000001"},
      {0.5, 3, false, "0.500"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatFixedNumber(c.v, c.d, c.thousands), c.want) << c.v << " " << c.d;
  }
  // The length includes the leading "0.", so 1200 places make 1202 characters. By the same count
  // the 4098 below stands for a limit of 4096 places.
  EXPECT_EQ(formatFixedNumber(0.5, 1200, false).size(), 1202u);
  // An absurd precision is bounded instead of exhausting memory.
  EXPECT_EQ(formatFixedNumber(0.5, int64_t{1000000000000}, false).size(), 4098u);
  // A sign does not count as a digit, and only the part before the dot is grouped. A dot with
  // nothing after it is dropped, so "1234." becomes "1,234".
  EXPECT_EQ(addThousandsSeparatorToString("+1234"), "+1,234");
  EXPECT_EQ(addThousandsSeparatorToString("-123456.789"), "-123,456.789");
  EXPECT_EQ(addThousandsSeparatorToString("123.4567"), "123.4567");
  EXPECT_EQ(addThousandsSeparatorToString("1234."), "1,234");
}

// The fixed form is checked against the C library's "%.*f" (the "C" locale's
// rounding) with the separators put in afterwards, over values that hit the
// edges: exact ties at .5, negative zero, values rounding up to a new digit,
// the largest doubles and the smallest subnormals.
TEST(NumberFormat, FixedNumbersMatchPrintf) {
  // The first snprintf writes nothing and returns the length; the second gets one more than that,
  // because it also writes the closing zero, for which a std::string has room. Grouping is
  // borrowed from addThousandsSeparatorToString, so a mistake there would show only in the direct
  // checks of that function.
  auto reference = [](double v, int digits, bool thousands) {
    const int len = std::snprintf(nullptr, 0, "%.*f", digits, v);
    std::string out(static_cast<size_t>(len), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", digits, v);
    return thousands ? addThousandsSeparatorToString(out) : out;
  };
  // 999.5 at no places is a tie that goes up to 1000, so a new digit and a separator appear at
  // once; 99999.9999 does the same at three places or fewer. The entries around 1e308 fill 309
  // digits before the dot.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.125,
                                -0.125,
                                1.005,
                                999.5,
                                999.995,
                                -999.995,
                                9999.5,
                                99999.9999,
                                123456.785,
                                -1234567.125,
                                1e15 + 0.5,
                                9007199254740993.0,
                                1e21,
                                -1e22,
                                1.7976931348623157e308,
                                -1.7976931348623157e308,
                                4.9406564584124654e-324,
                                2.2250738585072014e-308,
                                0.1,
                                0.3,
                                100,
                                1000,
                                -1000,
                                999999.999};
  // A fixed seed: the same values on every run.
  std::mt19937_64 rng(52);
  std::uniform_real_distribution<double> exponent(-12, 16);
  // Drawing the exponent instead of the value spreads the samples evenly over the magnitudes from
  // 1e-12 to 1e16; drawn directly, nearly all would be large.
  for (int i = 0; i < 2000; ++i) {
    double v = std::pow(10.0, exponent(rng)) * (rng() % 2 ? 1 : -1);
    values.push_back(v);
    values.push_back(std::round(v * 8) / 8);  // an exact binary fraction: ties at .5 of the last digit
  }
  for (double v : values) {
    for (int digits : {0, 1, 2, 3, 6, 17, 40}) {
      for (bool thousands : {false, true}) {
        // ASSERT_ ends the test at the first mismatch, since one mistake could otherwise fail
        // thousands of times. The value is shown in hexfloat because its short decimal form may
        // hide the bits that matter for a tie.
        ASSERT_EQ(formatFixedNumber(v, digits, thousands), reference(v, digits, thousands))
            << std::hexfloat << v << " digits " << digits << " thousands " << thousands;
      }
    }
  }
  // Every exact decimal of the smallest subnormal, then the zeros that pad.
  EXPECT_EQ(formatFixedNumber(4.9406564584124654e-324, 1100, false), reference(4.9406564584124654e-324, 1100, false));
  // The smallest subnormal, 2^-1074, has exactly 1074 decimals, so the 1100 asked for above end in
  // 26 zeros. The largest double has none of its own, and all its 1100 places are padding behind a
  // grouped integer part.
  EXPECT_EQ(formatFixedNumber(-1.7976931348623157e308, 1100, true), reference(-1.7976931348623157e308, 1100, true));
  EXPECT_EQ(formatFixedNumber(-0.0, 2, true), "-0.00");
  EXPECT_EQ(formatFixedNumber(-1234.5, 0, true), "-1,234");
  // The tie at 999.5 goes to 1000, the even neighbour, and the separator has to be set after the
  // rounding. In the line above, 1234.5 stays at 1234 by the same rule.
  EXPECT_EQ(formatFixedNumber(-999.5, 0, true), "-1,000");
  EXPECT_EQ(formatFixedNumber(123456.5, 3, true), "123,456.500");
  EXPECT_EQ(formatFixedNumber(0.5, 1102, true), "0." + std::string("5") + std::string(1101, '0'));
  // These spellings differ from what printf writes for such values, so they are compared with
  // fixed texts and not with the reference.
  EXPECT_EQ(formatFixedNumber(std::nan(""), 2, true), "NaN");
  EXPECT_EQ(formatFixedNumber(-HUGE_VAL, 2, true), "-Inf");
  EXPECT_EQ(formatFixedNumber(HUGE_VAL, 0, false), "+Inf");
}

// Every decimal count up to 20 against "%.*f", over the values cells hold
// (cents, eighths, plain doubles) and the edges where the fixed form
// changes its way of working: 2^53 and beyond, results near 2^64 units of
// the last place, tiny values near 2^-120 and subnormals, any bit pattern.
TEST(NumberFormat, FixedNumbersWithFewDecimalsMatchPrintf) {
  // Like the reference above but without grouping, so this test depends on nothing but the C
  // library.
  auto reference = [](double v, int digits) {
    const int len = std::snprintf(nullptr, 0, "%.*f", digits, v);
    std::string out(static_cast<size_t>(len), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.*f", digits, v);
    return out;
  };
  // Several entries come to about 2^64 when counted in units of the last place: 1844674407.3709552
  // at 10 places is roughly 18446744073709552000 units, and 0.18446744073709552 reaches the same
  // at 20. A 64-bit count of units would overflow just there, so both sides of that edge have to
  // print alike.
  std::vector<double> values = {9007199254740991.0,
                                9007199254740992.0,
                                9007199254740994.0,
                                18446744073709551615.0,
                                1844674407370955.2,
                                1844674407.3709552,
                                0.18446744073709552,
                                1.8446744073709552e-19,
                                std::ldexp(1.0, -120),
                                std::ldexp(1.0, -121),
                                std::ldexp(3.0, -118),
                                5e-324,
                                -0.0049999999999999,
                                0.005,
                                99.995,
                                -0.045,
                                0.0625,
                                1e-5};
  std::mt19937_64 rng(61);
  for (int i = 0; i < 3000; ++i) {
    const double plain = std::uniform_real_distribution<double>(-1e7, 1e7)(rng);
    // One draw serves three times: as it is, rounded to hundredths, and rounded to eighths.
    // Eighths are exact in binary, so they produce true ties, for instance x.125 at two places,
    // while hundredths mostly only look like ties.
    values.push_back(plain);
    values.push_back(std::round(plain * 100) / 100);
    values.push_back(std::round(plain * 8) / 8);
    // Any 64 random bits read as a double, which reaches every size and also gives NaN and
    // infinities; those are skipped in the loop below.
    values.push_back(std::bit_cast<double>(rng()));
    // Shifting by 11 leaves 53 bits, all of which a double holds exactly. The scale runs from
    // 2^-130 to 2^9, so the samples lie on both sides of the 2^-120 edge.
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 140) - 130));
  }
  for (double v : values) {
    // printf spells NaN and the infinities differently, so they can't be compared with the
    // reference.
    if (!std::isfinite(v)) continue;
    for (int digits = 0; digits <= 20; ++digits) {
      ASSERT_EQ(formatFixedNumber(v, digits, false), reference(v, digits))
          << std::hexfloat << v << " digits " << digits;
    }
  }
}

// The integer reader takes numbers only. It cuts towards zero, so -7.9 gives -7, and holds values
// out of range at the limit, so 1e300 gives INT64_MAX. The float reader accepts text too, but only
// if the whole of it is a number: a leading blank or a trailing letter gives nothing, and neither
// does 1e400, which no double can hold.
TEST(NumberFormat, NumberReaders) {
  EXPECT_EQ(intFromInterface(Json(7)), 7);
  EXPECT_EQ(intFromInterface(Json(-7.9)), -7);
  EXPECT_EQ(intFromInterface(Json(1e300)), INT64_MAX);
  EXPECT_EQ(intFromInterface(Json("7")), std::nullopt);
  EXPECT_EQ(intFromInterface(Json(true)), std::nullopt);
  EXPECT_EQ(floatFromInterface(Json("12.5")), 12.5);
  EXPECT_EQ(floatFromInterface(Json("1e3")), 1000);
  EXPECT_EQ(floatFromInterface(Json(" 1")), std::nullopt);
  EXPECT_EQ(floatFromInterface(Json("1x")), std::nullopt);
  EXPECT_EQ(floatFromInterface(Json("1e400")), std::nullopt);
  EXPECT_EQ(floatFromInterface(Json(nullptr)), std::nullopt);
}

// The list has to stay in step with the entries sent, since a format is found by its position. An
// entry that is no object, or that carries nothing, is therefore kept as an empty format and not
// dropped; dropping "bad" would move 万 onto another metric.
TEST(NumberFormat, ExtractsMetricFormatsInOrder) {
  const Json chartMain = Json::parse(R"({"column":{"metricFieldFormat":{"numberFormat":[
      {"specifier":",.2f"}, "bad", {"formatType":"OTHER"}, {"prefixUnit":"万"}]}}})");
  const auto formats = extractMetricValueFormats(chartMain);
  ASSERT_EQ(formats.size(), 4u);
  EXPECT_EQ(formats[0].specifier, ",.2f");
  EXPECT_EQ(formats[1].divideDataBy, 0);
  // The parser itself gives this entry a divisor of 1 and reports that it doesn't apply. The 0
  // here shows that such a result is exchanged for the empty format.
  EXPECT_EQ(formats[2].divideDataBy, 0);  // carries nothing: the empty format
  EXPECT_EQ(formats[3].prefixUnit, "万");
  // A missing level of the path, from "column" down to "numberFormat", gives an empty list and no
  // error.
  EXPECT_TRUE(extractMetricValueFormats(Json::object()).empty());
  EXPECT_TRUE(extractMetricValueFormats(Json::parse(R"({"column":{"metricFieldFormat":{}}})")).empty());
}

}  // namespace
}  // namespace tessvar::cmdcore::output
