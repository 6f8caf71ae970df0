/*
 * Turns bytes into URL, Base64 and hex text, turns URL and Base64 text back into bytes, and gets
 * digests and random bytes from OpenSSL. The URL functions share one escape loop and one unescape
 * loop, with EscapeMode choosing which characters stay and whether a plus sign stands for a space.
 * Base64 works on 24-bit groups, three bytes to four characters, and both directions take their
 * alphabet from alphabetChars. Malformed input comes back as an error Result.
 */
#include "support/encoding.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "support/textfmt.h"

namespace tessvar::support {
namespace {

constexpr const char* kUpperHex = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

enum class EscapeMode { Query, PathSegment };

// In Query mode the sub-delimiters are escaped, because "&", "=" and "+" have a meaning of their
// own inside a query.
bool keep(unsigned char c, EscapeMode mode) {
  if (isUnreserved(c)) return true;
  if (mode == EscapeMode::PathSegment) {
    // Sub-delimiters a segment may hold; "/", ";", "," and "?" give a path
    // structure of its own and are escaped.
    switch (c) {
      case '$':
      case '&':
      case '+':
      case ':':
      case '=':
      case '@': return true;
      default: return false;
    }
  }
  return false;
}

std::string escape(std::string_view s, EscapeMode mode) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The byte is made unsigned first: a signed char of 0x80 or above would shift to a negative
    // index into kUpperHex. The byte 0xE9 gives E (14) and 9.
    auto c = static_cast<unsigned char>(ch);
    if (keep(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == EscapeMode::Query) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> unescape(std::string_view s, EscapeMode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text. In "%4" at i = 0, 2 >= 2 refuses it before s[i + 2]
      // is read; "%41" passes and gives 4 << 4 | 1 = 65, the letter A.
      if (i + 2 >= s.size() || hexDigit(s[i + 1]) < 0 || hexDigit(s[i + 2]) < 0) {
        // substr stops at the end of the text, so a cut-off escape is quoted as far as it goes.
        return NewError("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      out.push_back(static_cast<char>(hexDigit(s[i + 1]) << 4 | hexDigit(s[i + 2])));
      // Steps over the two digits; the loop's own ++i then passes the percent sign.
      i += 2;
    } else if (c == '+' && mode == EscapeMode::Query) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

const char* alphabetChars(Base64Alphabet a) {
  return a == Base64Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                       : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

Error corruptBase64(size_t at) { return NewError("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string QueryEscape(std::string_view s) { return escape(s, EscapeMode::Query); }
std::string PathEscape(std::string_view s) { return escape(s, EscapeMode::PathSegment); }

Result<std::string> PathSegmentID(std::string_view id) {
  // The dots must be refused here because PathEscape keeps "." as it is, and a path resolver would
  // read "." or ".." as a step through the path.
  if (id.empty() || id == "." || id == "..") return NewError("无效的资源 ID: " + Quote(id));
  return PathEscape(id);
}
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, EscapeMode::Query); }
Result<std::string> PathUnescape(std::string_view s) { return unescape(s, EscapeMode::PathSegment); }

std::string EncodeQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // Pointers are sorted so that the caller's pairs keep their order and no string is copied. They
  // compare by the raw key, before escaping.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  sorted.reserve(pairs.size());
  for (const auto& p : pairs) sorted.push_back(&p);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out;
  for (const auto* p : sorted) {
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(p->first);
    out.push_back('=');
    out += QueryEscape(p->second);
  }
  return out;
}

std::string Base64Encode(std::string_view data, Base64Alphabet alphabet, bool padding) {
  const char* chars = alphabetChars(alphabet);
  std::string out;
  // Rounds up to whole groups of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without
  // padding this is an upper bound.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(chars[v >> 18 & 63]);
    out.push_back(chars[v >> 12 & 63]);
    out.push_back(chars[v >> 6 & 63]);
    out.push_back(chars[v & 63]);
  }
  size_t rest = data.size() - i;
  // One byte left over fills two characters and two bytes fill three, the missing low bits being
  // zero. The single byte "M" (0x4D) gives the indexes 19 and 16, so "TQ", plus "==" when padding
  // is wanted.
  if (rest > 0) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(chars[v >> 18 & 63]);
    out.push_back(chars[v >> 12 & 63]);
    if (rest == 2) out.push_back(chars[v >> 6 & 63]);
    if (padding) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet, bool padding) {
  int8_t table[256];
  // Characters outside the alphabet keep -1, which the main loop reports as corrupt.
  std::fill(std::begin(table), std::end(table), static_cast<int8_t>(-1));
  const char* chars = alphabetChars(alphabet);
  for (int k = 0; k < 64; ++k) table[static_cast<unsigned char>(chars[k])] = static_cast<int8_t>(k);

  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int n = 0;  // characters in the current quantum
  // Writes count - 1 bytes. For "TQ" acc is 19 << 6 | 16 = 0x4D0, shifted left by 12 it is
  // 0x4D0000, and its top byte is "M".
  auto emit = [&](int count) {
    // `count` characters of 6 bits, left-aligned into 24 bits.
    uint32_t v = acc << (6 * (4 - count));
    out.push_back(static_cast<char>(v >> 16 & 0xFF));
    if (count >= 3) out.push_back(static_cast<char>(v >> 8 & 0xFF));
    if (count == 4) out.push_back(static_cast<char>(v & 0xFF));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;  // line breaks are ignored
    if (c == '=') {
      // Padding may follow two or three characters of a group; with fewer there is not yet a whole
      // byte to write.
      if (!padding || n < 2) return corruptBase64(i);
      int need = 4 - n;
      size_t j = i;
      // Line breaks may stand between the padding characters too, so this scan skips them while it
      // counts.
      while (need > 0 && j < text.size()) {
        if (text[j] == '=') {
          --need;
        } else if (text[j] != '\r' && text[j] != '\n') {
          return corruptBase64(j);
        }
        ++j;
      }
      // The text ended inside the padding, so the error names the position just past its last
      // byte.
      if (need > 0) return corruptBase64(text.size());
      // The padding closes the data: after it, line breaks alone are accepted.
      for (; j < text.size(); ++j) {
        if (text[j] != '\r' && text[j] != '\n') return corruptBase64(j);
      }
      emit(n);
      return out;
    }
    int8_t v = table[static_cast<unsigned char>(c)];
    if (v < 0) return corruptBase64(i);
    acc = acc << 6 | static_cast<uint32_t>(v);
    if (++n == 4) {
      emit(4);
      acc = 0;
      n = 0;
    }
  }
  if (n == 0) return out;
  // With padding on, an unfinished group is an error. Without it, a single leftover character
  // still is, since its 6 bits cannot make a byte.
  if (padding || n == 1) return corruptBase64(text.size());
  emit(n);
  return out;
}

std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  // The length is passed along because the digest may hold zero bytes.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string HexEncode(std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
  }
  return out;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  // The buffer is already n bytes long, so OpenSSL fills it in place; a request for zero bytes
  // does not reach it.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return NewError("reading random bytes failed");
  }
  return out;
}

}  // namespace tessvar::support
