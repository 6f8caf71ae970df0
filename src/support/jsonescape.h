// The pieces of a JSON string escape, shared by the whole-text reader and
// the streaming table loader so that both decode "\n", "\u00e9" and
// surrogate pairs alike.
#pragma once

#include <cstdint>

namespace tessvar::support {

// The byte a one-letter escape stands for (\" \\ \/ \b \f \n \r \t), or -1
// for any other letter.
inline int JsonShortEscape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

// The value of a hexadecimal digit, or -1.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool IsHighSurrogate(int32_t r) { return r >= 0xD800 && r < 0xDC00; }
inline bool IsLowSurrogate(int32_t r) { return r >= 0xDC00 && r < 0xE000; }

// The character of a "\uXXXX" escape that is not part of a pair: a lone
// surrogate half becomes U+FFFD.
inline char32_t JsonEscapeRune(int32_t r) {
  return IsHighSurrogate(r) || IsLowSurrogate(r) ? U'\uFFFD' : static_cast<char32_t>(r);
}

// The character of a high and a low surrogate escape written one after the
// other.
inline char32_t JsonSurrogatePair(int32_t high, int32_t low) {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

}  // namespace tessvar::support
