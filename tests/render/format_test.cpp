/*
 * Checks how a typed output format name is turned into one of the known formats. The lenient
 * reading falls back to auto for an unknown name, while the strict one returns an error that
 * quotes the input. FormatChoice keeps the typed text next to the reading, and its tests compare
 * it with both functions so that the three cannot drift apart.
 */
#include "render/format.h"

#include <gtest/gtest.h>

namespace tessvar::render {
namespace {

// Letter case is ignored but spaces are not trimmed: "CSV" gives csv, yet " csv" and "csv " fall
// back to auto. The file extension xlsx is no alias, although xls is.
TEST(ParseFormat, MapsNamesAndAliasesInAnyCase) {
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"csv", "csv"},           {"CSV", "csv"},     {"json", "json"},
      {"Json", "json"},         {"excel", "excel"}, {"XLS", "excel"},
      {"table", "table"},       {"TABLE", "table"}, {"expanded", "expanded"},
      {"Vertical", "expanded"}, {"pg", "expanded"}, {"PG", "expanded"},
      {"auto", "auto"},         {"", "auto"},       {" csv", "auto"},
      {"csv ", "auto"},         {"txt", "auto"},    {"xlsx", "auto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFormat(c.typed), c.want) << "typed: [" << c.typed << "]";
  }
}

// The literal is split before "CAL" because C and A are hex digits and would otherwise be read as
// part of the \xB0 escape.
TEST(ParseFormat, LowerCasesBeyondAscii) {
  // U+0130 lowers to a plain "i", so this spelling names "vertical".
  EXPECT_EQ(ParseFormat("VERT\xC4\xB0"
                        "CAL"),
            "expanded");
  EXPECT_EQ(ParseFormat("\xEF\xBC\xA3SV"), "auto");  // full-width C stays non-ASCII
  EXPECT_EQ(ParseFormat("\xFF\xFE"), "auto");        // invalid bytes
}

TEST(ParseFormatStrict, AcceptsKnownNames) {
  for (const char* typed : {"", "auto", "AUTO", "csv", "json", "excel", "xls", "table", "expanded", "vertical", "pg"}) {
    auto r = ParseFormatStrict(typed);
    ASSERT_TRUE(r.ok()) << typed << ": " << r.error().Message();
    // An accepted name comes back in its canonical form, not as typed: "pg" yields "expanded" from
    // both functions.
    EXPECT_EQ(*r, ParseFormat(typed)) << typed;
  }
}

// The name is quoted with escapes, so a quote, a backslash or a newline in it stays visible on one
// line, while 表格 is printed as it is. The leading space of " csv" also survives, which shows the
// user why the name was refused.
TEST(ParseFormatStrict, RejectsUnknownNameQuotingItAsTyped) {
  const struct {
    const char* typed;
    const char* message;
  } cases[] = {
      {"Txt", "不支持的输出格式 \"Txt\"，可选: auto, csv, excel, expanded, table, json"},
      {" csv", "不支持的输出格式 \" csv\"，可选: auto, csv, excel, expanded, table, json"},
      {"a\"b\\", "不支持的输出格式 \"a\\\"b\\\\\"，可选: auto, csv, excel, expanded, table, json"},
      {"表格\n", "不支持的输出格式 \"表格\\n\"，可选: auto, csv, excel, expanded, table, json"},
  };
  for (const auto& c : cases) {
    auto r = ParseFormatStrict(c.typed);
    ASSERT_FALSE(r.ok()) << c.typed;
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

TEST(FormatChoice, KeepsTheTextAndReadsTheFormatOnce) {
  const struct {
    const char* typed;
    OutputFormat kind;
    const char* name;
    bool known;
  } cases[] = {
      {"JSON", OutputFormat::JSON, "json", true},
      {"xls", OutputFormat::Excel, "excel", true},
      {"Vertical", OutputFormat::Expanded, "expanded", true},
      {"csv", OutputFormat::CSV, "csv", true},
      {"table", OutputFormat::Table, "table", true},
      {"", OutputFormat::Auto, "auto", true},
      {"Auto", OutputFormat::Auto, "auto", true},
      {" json", OutputFormat::Auto, "auto", false},
      {"txt", OutputFormat::Auto, "auto", false},
  };
  for (const auto& c : cases) {
    // The copy-initialization needs an implicit conversion from std::string, so making that
    // constructor explicit would break this line.
    const FormatChoice f = std::string(c.typed);
    EXPECT_EQ(f.text(), c.typed);
    EXPECT_EQ(f.kind(), c.kind) << "typed: [" << c.typed << "]";
    EXPECT_EQ(f.name(), c.name) << "typed: [" << c.typed << "]";
    EXPECT_EQ(f.name(), ParseFormat(c.typed)) << "the same reading as ParseFormat";
    EXPECT_EQ(f.known(), ParseFormatStrict(c.typed).ok()) << "typed: [" << c.typed << "]";
    // The kind alone cannot tell "auto" from "txt", as both read as Auto; known() is what
    // separates them.
    EXPECT_EQ(f.known(), c.known) << "typed: [" << c.typed << "]";
    EXPECT_TRUE(f == c.typed) << "compares as typed";
  }
  // A default-constructed choice behaves like the empty text: auto, and known, so an option that
  // was not given is no error.
  const FormatChoice unset;
  EXPECT_EQ(unset.text(), "");
  EXPECT_EQ(unset.kind(), OutputFormat::Auto);
  EXPECT_TRUE(unset.known());
  EXPECT_FALSE(FormatChoice("JSON") == "json") << "the text is not lower-cased";
  EXPECT_EQ(UnknownFormatError("Txt").Message(), ParseFormatStrict("Txt").error().Message());
}

}  // namespace
}  // namespace tessvar::render
