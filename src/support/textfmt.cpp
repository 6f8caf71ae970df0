/*
 * Turns numbers, JSON values, strings and times into text, and holds a few number checks and
 * conversions. Floating-point output runs in two stages: Shortest splits a double into sign,
 * digits and decimal exponent, then appendDecimal picks the plain or the exponent layout.
 * FormatValue walks a JSON value recursively and sends its numbers down that same road, except
 * that integers a double cannot hold exactly are laid out from their own decimal text. Quote works
 * on its own, rune by rune.
 */
#include "support/textfmt.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "support/shortest.h"
#include "support/unicode.h"

namespace tessvar::support {
namespace detail {

// Lets to_chars find the digits, then takes its text apart: 1500 is written as "1.5e+03", which
// gives digits "15" and dp 4, that is 0.15 * 10^4.
ShortestDecimal Shortest(double v) {
  ShortestDecimal d;
  d.neg = std::signbit(v);
  // The sign is already stored, so negative zero keeps it and prints as "-0".
  if (v == 0) return d;
  char buf[64];
  // Scientific form gives exactly the shortest round-trip digits: "d.ddde±x".
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.digits.push_back(s[i]);
  }
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars accepts no leading plus sign; left in place, it would make the parse fail and exp
  // stay 0.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.dp = exp + 1;
  return d;
}

// Digits past `prec` are cut, not rounded, and missing ones become zeros; appendDecimal passes nd
// - 1 so that nothing is lost.
void AppendExp(std::string& out, const ShortestDecimal& d, int prec) {
  if (d.neg) out.push_back('-');
  out.push_back(d.digits.empty() ? '0' : d.digits[0]);
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      out.push_back(static_cast<size_t>(i) < d.digits.size() ? d.digits[i] : '0');
    }
  }
  out.push_back('e');
  // One less than dp, because here the point stands after the first digit instead of before it.
  int exp = d.digits.empty() ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) out.push_back('0');
  out.append(std::to_string(exp));
}

void AppendFixed(std::string& out, const ShortestDecimal& d, int prec) {
  if (d.neg) out.push_back('-');
  const int nd = static_cast<int>(d.digits.size());
  if (d.dp > 0) {
    for (int i = 0; i < d.dp; ++i) out.push_back(i < nd ? d.digits[i] : '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      // Position in `digits`, negative while still in the zeros after the point: 0.05 has digits
      // "5" and dp -1, so j runs -1, 0 and gives "05".
      int j = d.dp + i;
      out.push_back(j >= 0 && j < nd ? d.digits[j] : '0');
    }
  }
}

}  // namespace detail

namespace {

// The %v layout of a finite number's significant digits.
void appendDecimal(std::string& out, const detail::ShortestDecimal& d) {
  const int nd = static_cast<int>(d.digits.size());
  const int exp = d.dp - 1;
  // 100000 (exp 5) and 0.0001 (exp -4) stay plain, while 1000000 gives "1e+06" and 0.00001 gives
  // "1e-05". Zero has no digits and is always plain.
  if (nd > 0 && (exp < -4 || exp >= 6)) {
    detail::AppendExp(out, d, nd - 1);
  } else {
    // Just enough decimals to show every digit: 12.5 has nd 3 and dp 2, so one; 1500 has none.
    detail::AppendFixed(out, d, nd > d.dp ? nd - d.dp : 0);
  }
}

// An integer's decimal text as significant digits: every digit is one, but
// the zeros it ends in, as the shortest form of a double drops them too.
detail::ShortestDecimal integerDecimal(std::string_view text) {
  detail::ShortestDecimal d;
  d.neg = !text.empty() && text.front() == '-';
  if (d.neg) text.remove_prefix(1);
  // Counted before the trailing zeros go, so the magnitude survives: "-1200" becomes digits "12"
  // with dp 4.
  d.dp = static_cast<int>(text.size());
  while (!text.empty() && text.back() == '0') text.remove_suffix(1);
  d.digits = std::string(text);
  return d;
}

}  // namespace

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  appendDecimal(out, detail::Shortest(v));
  return out;
}

// Converts to double and back, and returns the decimal text only when the value changed:
// 9007199254740993 comes back as 9007199254740992, so its digits are returned. Exact integers and
// other types give nullopt.
std::optional<std::string> InexactIntegerDigits(const Json& v) {
  // 2^63 and 2^64 are doubles; a conversion that reaches them has left the
  // integer's range, so it cannot have been exact.
  constexpr double kTwo63 = 9223372036854775808.0;
  // Tested first because is_number_integer is also true for unsigned values, and those above the
  // int64_t range would not survive the signed branch.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    const double d = static_cast<double>(u);
    // The range test must come before the cast back, which is undefined for a double outside the
    // integer type. The largest uint64_t rounds up to 2^64 and stops here.
    if (d < 2 * kTwo63 && static_cast<uint64_t>(d) == u) return std::nullopt;
    return std::to_string(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    const double d = static_cast<double>(i);
    if (d < kTwo63 && static_cast<int64_t>(d) == i) return std::nullopt;
    return std::to_string(i);
  }
  return std::nullopt;
}

namespace {

// `nullText` applies to the outermost value only; nulls inside arrays and objects print as
// "<nil>". Strings are appended raw, without quotes, so [1,"a b"] gives "[1 a b]".
void appendValue(std::string& out, const Json& v, std::string_view nullText) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out.append(nullText); return;
    case Json::value_t::string: out.append(v.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // Going through a double would change these digits, so 9007199254740993 is laid out from its
      // text as "9.007199254740993e+15".
      if (std::optional<std::string> digits = InexactIntegerDigits(v)) {
        appendDecimal(out, integerDecimal(*digits));
        return;
      }
      [[fallthrough]];
    case Json::value_t::number_float: out.append(FormatFloat(*JsonNumber(v))); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(' ');
        first = false;
        appendValue(out, item, "<nil>");
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.append("map[");
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(it.key());
        out.push_back(':');
        appendValue(out, it.value(), "<nil>");
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::binary: {
      out.push_back('[');
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out.push_back(' ');
        first = false;
        out.append(std::to_string(b));
      }
      out.push_back(']');
      return;
    }
  }
}

void appendHex(std::string& out, uint32_t v, int width) {
  static const char* hex = "0123456789abcdef";
  // Highest digit first: width 2 uses shifts 4 and 0, so 0x1b gives "1b". Bits above the width are
  // dropped.
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

}  // namespace

std::string FormatValue(const Json& v, std::string_view nullText) {
  std::string out;
  appendValue(out, v, nullText);
  return out;
}

bool TemplateTruth(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return *JsonNumber(v) != 0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    // Json's own empty() is false for every binary value, so the byte container is asked instead.
    case Json::value_t::binary: return !v.get_binary().empty();
  }
  return false;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    // Consumes a single byte, so the bytes after it get their own chance to decode.
    if (!d.valid) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (r) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        default:
          // The shortest fixed-width escape that holds the rune: two hex digits below 0x80, four
          // below 0x10000, otherwise eight, so an unprintable U+10FFFF gives "\U0010ffff".
          if (r < 0x80) {
            out.append("\\x");
            appendHex(out, r, 2);
          } else if (r < 0x10000) {
            out.append("\\u");
            appendHex(out, r, 4);
          } else {
            out.append("\\U");
            appendHex(out, r, 8);
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

// Scans sign, digits, fraction and exponent in one pass. "5.", ".5" and "-1e+3" pass; "", ".",
// "1e", "inf" and "0x10" do not.
bool IsPlainDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so one on either side is enough.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Drops the fraction toward zero (-2.9 gives -2), clamps values out of range and maps NaN to 0,
// because the bare cast is undefined for those inputs.
int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; every double below it (and at or above
  // -2^63) truncates into range.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (v >= kTwo63) return std::numeric_limits<int64_t>::max();
  // Strictly less, since -2^63 itself fits.
  if (v < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::string FormatLocalDateTime(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  // Fails when the year does not fit the tm fields; the raw seconds are returned then.
  if (::localtime_r(&t, &local) == nullptr) return std::to_string(unixSeconds);
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace tessvar::support
