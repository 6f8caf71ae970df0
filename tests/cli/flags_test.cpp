/*
 * Tables of inputs and wanted results fix how command-line text becomes integers and CSV fields,
 * down to the wording of some errors. The flag tests follow one path: registering a flag writes
 * its default through the caller's pointer, and a later Set, reached by Lookup, writes the parsed
 * text to that same variable. The tests therefore read their own local variables to see what a
 * flag now holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cli/flags.h"

namespace tessvar::cli {
namespace {

// The prefix picks the base and the sign comes before it, so "-0x10" is -16. A bare leading zero
// means octal: "017" is 1*8+7 = 15, the same as "0o17". An underscore may follow a prefix, as in
// "0x_ff".
TEST(ParseIntegerTest, AcceptsBasePrefixesSignsAndUnderscores) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"017", 15},
      {"0b101", 5},
      {"-0x10", -16},
      {"0", 0},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"0_7", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    auto r = ParseInteger(c.in);
    // The assertion ends the test on a refused input, so the value below is not read from an error
    // result.
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// Bad syntax and a number too large for the asked width have different messages, both quoting the
// input. "08" is a syntax error because the leading zero makes it octal, where 8 is no digit.
TEST(ParseIntegerTest, RejectsMalformedAndOutOfRange) {
  struct Case {
    const char* in;
    int bits;
    const char* msg;
  } cases[] = {
      {"", 64, "parsing \"\": invalid syntax"},
      {"abc", 64, "parsing \"abc\": invalid syntax"},
      {"0x", 64, "parsing \"0x\": invalid syntax"},
      {"08", 64, "parsing \"08\": invalid syntax"},
      {"0b102", 64, "parsing \"0b102\": invalid syntax"},
      {"1__0", 64, "parsing \"1__0\": invalid syntax"},
      {"_1", 64, "parsing \"_1\": invalid syntax"},
      {"1_", 64, "parsing \"1_\": invalid syntax"},
      {"--1", 64, "parsing \"--1\": invalid syntax"},
      {"1.5", 64, "parsing \"1.5\": invalid syntax"},
      {"9223372036854775808", 64, "parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 64, "parsing \"-9223372036854775809\": value out of range"},
      {"2147483648", 32, "parsing \"2147483648\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseInteger(c.in, c.bits);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Message(), c.msg);
  }
  // The 32-bit range is lopsided: 2147483648 is refused in the table, yet its negative is the
  // smallest value that fits.
  auto min32 = ParseInteger("-2147483648", 32);
  ASSERT_TRUE(min32.ok());
  EXPECT_EQ(*min32, -2147483648LL);
}

// Empty text is a record with no fields, not one empty field, while "a," ends in an empty second
// field. Spaces are kept as they come.
TEST(ReadCSVRecordTest, SplitsLikeOneCSVRecord) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"", {}},
      {"a", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {" a , b", {" a ", " b"}},
      {"\"x,y\",z", {"x,y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,", {"a", ""}},
      {"金额,数量", {"金额", "数量"}},
  };
  for (const auto& c : cases) {
    auto r = ReadCSVRecord(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // A quote inside a bare field, a quote that is not closed, and text after a closing quote are
  // each refused.
  for (const char* bad : {"a\"b", "\"open", "\"x\"y"}) EXPECT_FALSE(ReadCSVRecord(bad).ok()) << bad;
}

TEST(ReadCSVRecordsTest, RecordsWithTheReaderOptions) {
  using Records = std::vector<std::vector<std::string>>;
  const CSVReadOptions loose{.trimLeadingSpace = true, .variableFieldCount = true};
  struct Case {
    const char* in;
    CSVReadOptions opts;
    Records want;
  } cases[] = {
      {"a,b\nc,d\n", {}, {{"a", "b"}, {"c", "d"}}},
      {"a\r\n\r\n\nb", {}, {{"a"}, {"b"}}},
      {"\"x\ny\",z\nw,v", {}, {{"x\ny", "z"}, {"w", "v"}}},
      {" a,  \"b,c\" ,d", {.trimLeadingSpace = true}, {}},
      {" a,  \"b,c\",\u3000d ", {.trimLeadingSpace = true}, {{"a", "b,c", "d "}}},
      {"a,b\nc", loose, {{"a", "b"}, {"c"}}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    auto r = ReadCSVRecords(c.in, c.opts);
    // An empty want on non-empty input marks a case that must fail, here a space between the
    // closing quote and the comma. Empty input is a success with no records.
    if (c.want.empty() && *c.in) {
      EXPECT_FALSE(r.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  auto fields = ReadCSVRecords("a,b\nc");
  ASSERT_FALSE(fields.ok());
  EXPECT_EQ(fields.error().Message(), "record on line 2: wrong number of fields");
  auto quote = ReadCSVRecords("a\nb\"c", loose);
  ASSERT_FALSE(quote.ok());
  EXPECT_EQ(quote.error().Message(), "parse error on line 2, column 2: bare \" in non-quoted-field");
  // The fifth character is the y after the closing quote, counting the leading space that the
  // option trims.
  auto spaced = ReadCSVRecords(" \"x\"y", loose);
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().Message(), "parse error on line 1, column 5: extraneous or missing \" in quoted-field");
}

// Registration overwrites whatever the variable held, so "stale" and 99 must be gone before any
// Set.
TEST(FlagSetTest, RegistrationStoresDefaultsAndSetMarksChanged) {
  FlagSet fs;
  std::string s = "stale";
  int n = 99;
  std::vector<std::string> arr{"stale"};
  fs.String(&s, "name", "n", "dflt", "u");
  fs.Int(&n, "limit", "", 10, "u");
  fs.StringArray(&arr, "filter", "", {}, "u");
  EXPECT_EQ(s, "dflt");
  EXPECT_EQ(n, 10);
  EXPECT_TRUE(arr.empty());
  EXPECT_FALSE(fs.Changed("limit"));
  // An error converts to true when there is one, so ASSERT_FALSE on Set means it succeeded.
  ASSERT_FALSE(fs.Lookup("limit")->Set("10"));
  EXPECT_TRUE(fs.Changed("limit")) << "given counts even when equal to the default";
  EXPECT_EQ(fs.LookupShorthand("n"), fs.Lookup("name"));
  EXPECT_EQ(fs.Lookup("nope"), nullptr);
  EXPECT_FALSE(fs.Changed("nope"));
}

// The first Set drops the default "d" and later ones append. StringArray keeps "a,b" as one entry,
// StringSlice splits it in two.
TEST(FlagSetTest, ArrayFlagsReplaceTheirDefaultThenAccumulate) {
  FlagSet fs;
  std::vector<std::string> whole, split;
  fs.StringArray(&whole, "filter", "", {"d"}, "u");
  fs.StringSlice(&split, "columns", "", {"d"}, "u");
  Flag& w = *fs.Lookup("filter");
  Flag& c = *fs.Lookup("columns");
  ASSERT_FALSE(w.Set("a,b"));
  ASSERT_FALSE(w.Set("c"));
  ASSERT_FALSE(c.Set("a,b"));
  ASSERT_FALSE(c.Set("c"));
  EXPECT_EQ(whole, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(split, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c.ValueString(), "[a,b,c]");
  EXPECT_EQ(c.DefValue(), "[d]");
  EXPECT_FALSE(c.Set("\"x").ok());
}

TEST(FlagSetTest, BoolAndFloatValues) {
  FlagSet fs;
  bool b = false;
  double d = 0;
  fs.Bool(&b, "raw", "", true, "u");
  fs.Float64(&d, "ratio", "", 0.5, "u");
  EXPECT_TRUE(b);
  // The variable goes back to true before each spelling, otherwise a Set that did nothing would
  // pass after the first round.
  for (const char* f : {"false", "0", "F", "FALSE", "False", "f"}) {
    b = true;
    ASSERT_FALSE(fs.Lookup("raw")->Set(f)) << f;
    EXPECT_FALSE(b) << f;
  }
  EXPECT_EQ(fs.Lookup("raw")->Set("yes").Message(), "parsing \"yes\": invalid syntax");
  ASSERT_FALSE(fs.Lookup("ratio")->Set("-1.25e2"));
  EXPECT_DOUBLE_EQ(d, -125);
  EXPECT_FALSE(fs.Lookup("ratio")->Set("1.2.3").ok());
  EXPECT_EQ(fs.Lookup("ratio")->DefValue(), "0.5");
}

}  // namespace
}  // namespace tessvar::cli
