// UTF-8 and Unicode helpers. Invalid UTF-8: each byte that does not start a
// valid sequence is one U+FFFD character of size 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessvar::support {

constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // U+FFFD for an invalid byte
  size_t size;    // bytes consumed (1 for an invalid byte; 0 only at end)
  bool valid;     // false when the byte did not decode
};

// Decodes the character starting at `pos`.
DecodedRune DecodeRune(std::string_view s, size_t pos = 0);
// Decodes the whole text, one entry per character.
std::vector<char32_t> DecodeRunes(std::string_view s);
void AppendRune(std::string& out, char32_t r);
std::string EncodeRunes(const std::vector<char32_t>& runes);
size_t RuneCount(std::string_view s);
bool IsValidUtf8(std::string_view s);
// Each invalid byte replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
// Appends the character at `pos` (U+FFFD for an invalid byte) and returns
// the bytes consumed (0 at the end).
size_t AppendValidRuneAt(std::string& out, std::string_view s, size_t pos);

// Unicode white space (\t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);
// Printable as %q sees it: letters, marks, numbers, punctuation, symbols, and
// the ASCII space only among the space separators.
bool IsPrint(char32_t r);
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);

// Trims Unicode white space from both ends (TrimLeftSpace/TrimRightSpace one).
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
// TrimSpace as an owned string.
std::string TrimmedCopy(std::string_view s);
// Whether nothing but white space is left.
bool IsBlank(std::string_view s);
// Splits around runs of Unicode white space; no empty fields.
std::vector<std::string> Fields(std::string_view s);

// Per-character simple case mapping (utf8proc); invalid bytes pass through.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);
// Case-insensitive equality by simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Byte-level helpers.
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);  // like strings.Split
// The pieces between `sep`s, trimmed of white space, empty pieces dropped
// (so the result may be empty).
std::vector<std::string> SplitTrimmed(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

}  // namespace tessvar::support
