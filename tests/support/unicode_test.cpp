/*
 * Checks UTF-8 decoding, encoding and repair, the classes of runes, and the trimming, splitting,
 * case and replacement helpers for text. One rule runs through the decoding tests: an invalid byte
 * counts as a single rune, U+FFFD, and decoding resumes at the next byte. Functions that only look
 * at text or cut it leave such bytes alone, and ToValidUtf8 is the one that replaces them. The
 * tests keep no common state.
 */
#include "support/unicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessvar::support {
namespace {

using ::testing::ElementsAre;

// An invalid sequence reports size 1 however many bytes it seemed to have, so a caller that
// advances by size tries the next byte afresh. The rune alone can't show an error, because a real
// U+FFFD decodes to the same value; valid, and the size of 3, tell them apart.
TEST(DecodeRune, ValidAndInvalidSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
    bool valid;
  };
  const Case cases[] = {
      {"a", 'a', 1, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"中", 0x4E2D, 3, true},
      {"😀", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},  // a real U+FFFD is valid
      {"\xff", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
      {"\xc0\xaf", 0xFFFD, 1, false},          // overlong "/"
      {"\xe0\x80\xaf", 0xFFFD, 1, false},      // overlong
      {"\xf0\x80\x80\xaf", 0xFFFD, 1, false},  // overlong
      {"\xed\xa0\x80", 0xFFFD, 1, false},      // surrogate U+D800
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},  // beyond U+10FFFF
      {"\xe4\xb8", 0xFFFD, 1, false},          // truncated
      {"\xc3(", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
    EXPECT_EQ(d.valid, c.valid) << c.in;
  }
  // At the end of the text the size is 0, so a loop that advances by size must test for the end or
  // it would stand still.
  DecodedRune end = DecodeRune("ab", 2);
  EXPECT_EQ(end.size, 0u);
  EXPECT_FALSE(end.valid);
}

TEST(Utf8Text, CountsValidityAndRepair) {
  EXPECT_EQ(RuneCount("a中😀"), 3u);
  EXPECT_EQ(RuneCount("\xe4\xb8x"), 3u);  // two invalid bytes count one each
  EXPECT_TRUE(IsValidUtf8("中文 ok"));
  EXPECT_FALSE(IsValidUtf8("ok\xff"));
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and b
  // is one. The cut-off sequence e4 b8 yields two replacement characters, one for each byte.
  EXPECT_EQ(ToValidUtf8("a\xff"
                        "b\xe4\xb8"),
            "a\uFFFD"
            "b\uFFFD\uFFFD");
  EXPECT_THAT(DecodeRunes("a\xff中"), ElementsAre(U'a', 0xFFFD, 0x4E2D));
  // A surrogate and a value above U+10FFFF have no UTF-8 form, so each is written as U+FFFD.
  EXPECT_EQ(EncodeRunes({U'a', 0x4E2D, 0x1F600, 0xD800, 0x110000}), "a中😀\uFFFD\uFFFD");
  std::string s;
  // The result is the number of bytes read from the input, not written: the byte at 1 is invalid,
  // so 1 is returned though the three bytes of U+FFFD are appended. The next call starts at 2 and
  // reads three. At the end, 0 is returned and nothing is appended.
  EXPECT_EQ(AppendValidRuneAt(s, "a\xff中", 1), 1u);
  EXPECT_EQ(AppendValidRuneAt(s, "a\xff中", 2), 3u);
  EXPECT_EQ(AppendValidRuneAt(s, "a", 1), 0u);
  EXPECT_EQ(s, "\uFFFD中");
  s.clear();
  // 0x7FF is the last rune that fits in two bytes and 0x800 the first that needs three.
  AppendRune(s, 0x7FF);
  AppendRune(s, 0x800);
  EXPECT_EQ(s, "\u07ff\u0800");
}

TEST(RuneClasses, SpacePrintLetterDigit) {
  for (char32_t r :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
        char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  // Zero width space, the byte order mark and U+180E look like blanks but lack the Unicode
  // White_Space property.
  for (char32_t r : {U'a', U'_', char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}}) {
    EXPECT_FALSE(IsSpace(r)) << static_cast<uint32_t>(r);
  }
  EXPECT_TRUE(IsPrint(U' '));
  EXPECT_TRUE(IsPrint(U'中'));
  EXPECT_TRUE(IsPrint(0x1F600));
  EXPECT_TRUE(IsPrint(0x0301));  // combining mark
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_FALSE(IsPrint(0x3000));
  EXPECT_FALSE(IsPrint(0x7F));
  EXPECT_FALSE(IsPrint(0xD800));
  EXPECT_TRUE(IsLetter(U'é'));
  EXPECT_TRUE(IsLetter(U'中'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'7'));
  EXPECT_TRUE(IsDigit(0x0663));   // Arabic-Indic three
  EXPECT_FALSE(IsDigit(0x2163));  // Roman numeral four is not a decimal digit
}

TEST(TrimAndFields, UnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("\u3000 \t中 文\u00a0\n"), "中 文");
  EXPECT_EQ(TrimLeftSpace("  a  "), "a  ");
  EXPECT_EQ(TrimRightSpace("  a  "), "  a");
  // An invalid byte is not white space, so trimming stops at it and keeps it.
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(TrimmedCopy("\u3000 token\t"), "token");
  EXPECT_TRUE(IsBlank("\u3000\u00a0 \n"));
  EXPECT_TRUE(IsBlank(""));
  EXPECT_FALSE(IsBlank(" x "));
  // Runs of white space separate as one and the ends give no empty fields, unlike Split, which
  // keeps empty pieces.
  EXPECT_THAT(Fields("  a b\u3000c\t\td  "), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(Fields(" \n "), ElementsAre());
  EXPECT_THAT(Fields("one"), ElementsAre("one"));
}

TEST(CaseMapping, MappingAndFolding) {
  EXPECT_EQ(ToLower("HeLLo ÄÖ Σ 中"), "hello äö σ 中");
  EXPECT_EQ(ToUpper("hello äö σ"), "HELLO ÄÖ Σ");
  // Case mapping copies an invalid byte unchanged instead of replacing it.
  EXPECT_EQ(ToLower("A\xff"
                    "B"),
            "a\xff"
            "b");
  EXPECT_TRUE(EqualFold("Go", "GO"));
  EXPECT_TRUE(EqualFold("ÄB", "äb"));
  // The Kelvin sign takes three bytes and k takes one, so unequal byte lengths must not be taken
  // as proof of a difference.
  EXPECT_TRUE(EqualFold("\u212A", "k"));  // Kelvin sign folds with k
  EXPECT_FALSE(EqualFold("a", "ab"));
  EXPECT_FALSE(EqualFold("a", "b"));
  EXPECT_TRUE(EqualFold("", ""));
}

TEST(ByteHelpers, SplitJoinReplace) {
  // Splitting empty text gives one empty piece, not an empty list.
  EXPECT_THAT(Split("", ","), ElementsAre(""));
  EXPECT_THAT(Split("a,b,,c", ","), ElementsAre("a", "b", "", "c"));
  EXPECT_THAT(Split(",a,", ","), ElementsAre("", "a", ""));
  EXPECT_THAT(Split("a::b", "::"), ElementsAre("a", "b"));
  // With an empty separator the text is cut between runes, not bytes, so 中 stays whole.
  EXPECT_THAT(Split("a中", ""), ElementsAre("a", "中"));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  // Matches are taken from the left and don't overlap: the first two letters become b and the last
  // a remains.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // An empty pattern matches before each rune and once at the end, which makes three insertions
  // for two letters.
  EXPECT_EQ(ReplaceAll("ab", "", "-"), "-a-b-");
  EXPECT_TRUE(HasPrefix("prefix-x", "prefix"));
  EXPECT_FALSE(HasPrefix("pre", "prefix"));
  EXPECT_TRUE(HasSuffix("file.json", ".json"));
  EXPECT_FALSE(HasSuffix("json", ".json"));
  EXPECT_TRUE(HasSuffix("x", ""));
}

}  // namespace
}  // namespace tessvar::support
