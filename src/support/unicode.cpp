/*
 * Walks UTF-8 text one character at a time and builds trimming, splitting, case mapping and
 * comparison on that walk. DecodeRune is the base: loops advance by the size it reports, so an
 * invalid byte costs one step and the walk still ends. AppendRune turns code points back into
 * bytes. Character classes and case maps come from utf8proc after a range check. Prefix and suffix
 * tests, and searches for a non-empty separator or pattern, compare raw bytes without decoding. No
 * state is kept between calls.
 */
#include "support/unicode.h"

#include <utf8proc.h>

namespace tessvar::support {
namespace {

// The default bounds accept any continuation byte; DecodeRune narrows them for the second byte
// after certain lead bytes.
bool isCont(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return b >= lo && b <= hi; }

// Surrogates and values above U+10FFFF have no UTF-8 form. Checking here also keeps the casts to
// utf8proc's signed type within range.
bool validRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

utf8proc_category_t categoryOf(char32_t r) {
  if (!validRune(r)) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

}  // namespace

// The lead byte picks the length, and `left` is tested before any later byte is read, so a
// sequence cut off at the end never reads past the text. Size 0 comes back only at or beyond the
// end, so callers loop while the position is below the size.
DecodedRune DecodeRune(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {kReplacementChar, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t left = s.size() - pos;
  const unsigned char b0 = p[0];
  // The size is 1 even when several bytes were examined, so decoding resumes at the very next byte
  // and a valid character there is not swallowed. A lone E4 B8 therefore gives two replacement
  // characters.
  const DecodedRune bad{kReplacementChar, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  // C0 and C1 are left out because they could only begin overlong forms of ASCII. Example: C3 A9
  // gives 0x03 << 6 | 0x29 = U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (left < 2 || !isCont(p[1])) return bad;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte's range excludes overlong forms (E0) and surrogates (ED).
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (left < 3 || !isCont(p[1], lo, hi) || !isCont(p[2])) return bad;
    // Example: E4 B8 AD gives 0x4000 | 0x0E00 | 0x2D = U+4E2D.
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3, true};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // Excludes overlong forms (F0) and values beyond U+10FFFF (F4).
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (left < 4 || !isCont(p[1], lo, hi) || !isCont(p[2]) || !isCont(p[3])) return bad;
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4,
            true};
  }
  // Stray continuation bytes, C0, C1 and F5 to FF end up here.
  return bad;
}

std::vector<char32_t> DecodeRunes(std::string_view s) {
  std::vector<char32_t> out;
  // A character takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

// The inverse of DecodeRune. The value range picks one to four bytes, as in U+00E9 becoming C3 A9;
// a value with no UTF-8 form is written as U+FFFD.
void AppendRune(std::string& out, char32_t r) {
  if (!validRune(r)) r = kReplacementChar;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string EncodeRunes(const std::vector<char32_t>& runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) i += DecodeRune(s, i).size;
  return n;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    // The flag decides, not the rune: a properly encoded U+FFFD in the text is valid.
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

size_t AppendValidRuneAt(std::string& out, std::string_view s, size_t pos) {
  DecodedRune d = DecodeRune(s, pos);
  if (d.valid) {
    out.append(s.substr(pos, d.size));
  } else if (d.size > 0) {
    AppendRune(out, kReplacementChar);
  }
  return d.size;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  // Only a first guess: each invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) i += AppendValidRuneAt(out, s, i);
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  utf8proc_category_t c = categoryOf(r);
  // Relies on the order of utf8proc's category constants: LU to SO run from letters through
  // symbols, with unassigned before them and separators and controls after.
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

bool IsLetter(char32_t r) {
  utf8proc_category_t c = categoryOf(r);
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_LO;
}

bool IsDigit(char32_t r) { return categoryOf(r) == UTF8PROC_CATEGORY_ND; }

std::string_view TrimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune d = DecodeRune(s, i);
    // An invalid byte is not white space, so it stops the trimming.
    if (!d.valid || !IsSpace(d.rune)) break;
    i += d.size;
  }
  return s.substr(i);
}

// Scans forward and remembers where the last non-space character ended. For "a b " the end moves
// to 1, then 3, and stays there; text of white space only leaves it at 0.
std::string_view TrimRightSpace(std::string_view s) {
  size_t end = 0;  // end of the last character that is not white space
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    i += d.size;
    if (!d.valid || !IsSpace(d.rune)) end = i;
  }
  return s.substr(0, end);
}

std::string_view TrimSpace(std::string_view s) { return TrimRightSpace(TrimLeftSpace(s)); }

std::string TrimmedCopy(std::string_view s) { return std::string(TrimSpace(s)); }

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

// `start` is meaningful only while `inField` is true. Invalid bytes belong to a field, since they
// never count as white space.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  bool inField = false;
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    bool space = d.valid && IsSpace(d.rune);
    if (space && inField) {
      out.emplace_back(s.substr(start, i - start));
      inField = false;
    } else if (!space && !inField) {
      start = i;
      inField = true;
    }
    i += d.size;
  }
  // A field that runs to the end of the text has no white space after it to close it.
  if (inField) out.emplace_back(s.substr(start));
  return out;
}

char32_t ToLowerRune(char32_t r) {
  if (!validRune(r)) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

char32_t ToUpperRune(char32_t r) {
  if (!validRune(r)) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

namespace {
std::string mapRunes(std::string_view s, char32_t (*f)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (d.valid) {
      AppendRune(out, f(d.rune));
    } else {
      // Copies the original byte; going through AppendRune would turn it into U+FFFD.
      out.push_back(s[i]);
    }
    i += d.size;
  }
  return out;
}
}  // namespace

std::string ToLower(std::string_view s) { return mapRunes(s, &ToLowerRune); }
std::string ToUpper(std::string_view s) { return mapRunes(s, &ToUpperRune); }

// The two positions move separately because matching characters may differ in length: the Kelvin
// sign takes three bytes, "k" one. Invalid bytes compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    DecodedRune x = DecodeRune(a, i);
    DecodedRune y = DecodeRune(b, j);
    i += x.size;
    j += y.size;
    if (x.rune == y.rune) continue;
    if (ToLowerRune(x.rune) == ToLowerRune(y.rune)) continue;
    // Some pairs meet only in upper case: the two small sigmas, σ and ς, differ in lower case but
    // share Σ.
    if (ToUpperRune(x.rune) == ToUpperRune(y.rune)) continue;
    return false;
  }
  // If one text ran out first, it is merely a prefix of the other.
  return i == a.size() && j == b.size();
}

bool HasPrefix(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool HasSuffix(std::string_view s, std::string_view suffix) {
  // The length test must come first, or the unsigned subtraction would wrap.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// With a non-empty separator, n matches give n + 1 pieces, empty ones included: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty piece. With an empty separator an empty text gives
// none.
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    // One entry per character (an invalid byte is a character of its own).
    for (size_t i = 0; i < s.size();) {
      size_t n = DecodeRune(s, i).size;
      out.emplace_back(s.substr(i, n));
      i += n;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> SplitTrimmed(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (const std::string& piece : Split(s, sep)) {
    std::string_view trimmed = TrimSpace(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The search goes on in `s` after each match, so text inserted from `to` is never searched again.
// With an empty pattern, "ab" and "-" give "-a-b-".
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  if (from.empty()) {
    // An empty pattern matches before every character and at the end.
    out.append(to);
    for (size_t i = 0; i < s.size();) {
      size_t n = DecodeRune(s, i).size;
      out.append(s.substr(i, n));
      out.append(to);
      i += n;
    }
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace tessvar::support
