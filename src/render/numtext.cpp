/*
 * Turns floating-point values into text and back, and checks number spelling. On the way out,
 * Shortest splits a value into sign, digits and decimal point position, and Positional or
 * Exponential lays those parts out; the float formatters differ in the exponent range where they
 * switch layouts. On the way in, parseFloatText matches the whole text against its own grammar
 * before the library converts it, so the grammar here decides what counts as a number.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "render/tabular_internal.h"

namespace tessvar::render {

namespace {

// Folds only A to Z, so other bytes, such as those of UTF-8 text, must match exactly. The size
// test keeps the index within b.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsDigitByte(char c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits of a value: value = 0.d1d2...dn * 10^(point),
// i.e. `point` digits stand before the decimal point.
struct ShortestDecimal {
  bool negative = false;
  std::string digits;  // no leading zeros except the single "0" of zero
  // 1500 gives digits "15" and point 4; 0.05 gives digits "5" and point -1.
  int point = 0;
};

// Digits are the shortest for F itself, so 0.1f yields "1", not the digits of the widened double.
// The value must be finite, since the loop copies whatever stands before the 'e'.
template <class F>
ShortestDecimal Shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDecimal d;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.negative = true;
    ++i;
  }
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] != '.') d.digits.push_back(s[i]);
  }
  int exp = 0;
  // from_chars reads a minus sign but rejects a plus, so the '+' of "1.5e+03" is stepped over.
  if (i < s.size()) std::from_chars(s.data() + i + 1 + (s[i + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  d.point = exp + 1;
  return d;
}

std::string Positional(const ShortestDecimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  // Zeros fill the gap after "0.": digits "5" with point -1 become "0.05".
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
  } else {
    out.append(d.digits, 0, static_cast<size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<size_t>(d.point));
  }
  return out;
}

// Pads the exponent to minExpDigits: 1e-7 becomes "1e-07" with 2 and "1e-7" with 1.
std::string Exponential(const ShortestDecimal& d, int minExpDigits) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  std::string e = std::to_string(exp < 0 ? -exp : exp);
  if (static_cast<int>(e.size()) < minExpDigits) out.append(static_cast<size_t>(minExpDigits) - e.size(), '0');
  out += e;
  return out;
}

// Decimal exponent of the leading digit.
int Exponent(const ShortestDecimal& d) { return d.point - 1; }

}  // namespace

// Returns nullopt unless the entire text matches, so blanks and trailing characters fail. The sign
// is taken off first because from_chars refuses '+'.
std::optional<double> parseFloatText(std::string_view text) {
  std::string_view s = text;
  bool negative = false, signed_ = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    signed_ = true;
    s.remove_prefix(1);
  }
  if (EqualFoldAscii(s, "inf") || EqualFoldAscii(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!signed_ && EqualFoldAscii(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] [e [sign] digits], at least one mantissa digit.
  size_t i = 0, mantissaDigits = 0;
  while (i < s.size() && IsDigitByte(s[i])) ++i, ++mantissaDigits;
  // Digits on both sides share one count, so "5." and ".5" pass while "." fails.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigitByte(s[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigitByte(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Tell overflow (no number) from underflow (a tiny value or zero).
    std::string copy(s);
    // from_chars leaves v untouched when out of range, so strtod decides: "1e400" ends as nullopt,
    // "1e-400" as zero. It needs the terminated copy.
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return std::nullopt;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Stricter than parseFloatText: no '+', no bare "5." or ".5", and "01" fails because the scan
// stops after the leading zero.
bool isJSONNumberLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < s.size() && IsDigitByte(s[i])) ++i;
  } else {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || !IsDigitByte(s[i])) return false;
    while (i < s.size() && IsDigitByte(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigitByte(s[i])) return false;
    while (i < s.size() && IsDigitByte(s[i])) ++i;
  }
  return i == s.size();
}

std::string formatFloatPlain(double v) { return Positional(Shortest(v)); }
std::string formatFloat32Plain(float v) { return Positional(Shortest(v)); }

std::string formatFloat32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  ShortestDecimal d = Shortest(v);
  const int exp = Exponent(d);
  // 123456 stays positional; 1234567 becomes "1.234567e+06" and 0.00001 becomes "1e-05".
  if (d.digits != "0" && (exp < -4 || exp >= 6)) return Exponential(d, 2);
  return Positional(d);
}

std::string formatJSONFloat32(float v) {
  ShortestDecimal d = Shortest(v);
  const int exp = Exponent(d);
  // The positional range is wider here and the exponent unpadded: 0.000001 stays as it is, 1e-7
  // becomes "1e-7". The caller must pass a finite value.
  if (d.digits != "0" && (exp < -6 || exp >= 21)) return Exponential(d, 1);
  return Positional(d);
}

}  // namespace tessvar::render
