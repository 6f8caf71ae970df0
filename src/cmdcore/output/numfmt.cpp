#include "cmdcore/output/numfmt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::output {

namespace {

using support::Json;

struct UnitDivisor {
  std::string_view unit;
  double divisor;
};

// Units a format may name in "prefixUnit", with what they divide by.
constexpr UnitDivisor kPrefixUnitDivisors[] = {
    {"k", 1000}, {"K", 1000}, {"M", 1000000}, {"万", 10000}, {"亿", 100000000},
};

// Automatic units, largest first.
constexpr UnitDivisor kAutoUnits[] = {{"兆", 1e12}, {"亿", 1e8}, {"万", 1e4}};

// The exact decimal expansion of a double never has more fractional digits
// than this; further requested digits are zeros.
constexpr int64_t kMaxExactDecimals = 1100;
// A precision from the server or a flag can be absurd (1e12); every digit of a
// double is known long before this, so padding stops here instead of trying
// to build a string the process cannot hold.
constexpr int64_t kMaxPrintedDecimals = 4096;

std::optional<double> unitDivisor(std::string_view unit) {
  for (const auto& u : kPrefixUnitDivisors) {
    if (u.unit == unit) return u.divisor;
  }
  return std::nullopt;
}

std::string nonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// The shortest plain decimal that reads back to `v`, never in exponent form.
std::string shortestPlain(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Reads a whole text as a floating-point number; out-of-range values fail.
std::optional<double> parseFloatText(const std::string& s) {
  if (s.empty() || support::IsSpace(static_cast<unsigned char>(s[0]))) return std::nullopt;
  if (s.find('(') != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int64_t> intFromInterface(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return std::numeric_limits<int64_t>::max();
      }
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: return support::TruncToInt64(v.get<double>());
    default: return std::nullopt;
  }
}

std::optional<double> floatFromInterface(const Json& v) {
  if (v.is_number()) return support::JsonNumber(v);
  if (v.is_string()) return parseFloatText(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::string specifierFromRawNumberFormat(const Json& raw) {
  const std::string* type = support::JsonStringMember(raw, "formatType");
  if (!type) return "";
  const std::string sep = support::JsonBoolMember(raw, "useThousandsSeparator").value_or(false) ? "," : "";
  const Json* dp = support::JsonMember(raw, "decimalPlaces");
  const int64_t n = dp ? intFromInterface(*dp).value_or(0) : 0;
  const std::string number = sep + "." + std::to_string(n);
  if (*type == "NUMBER") return number + "f";
  if (*type == "CURRENCY") return "$" + number + "f";
  if (*type == "PERCENTAGE") return number + "%";
  if (*type == "ADVANCED") {
    const std::string* custom = support::JsonStringMember(raw, "customFormat");
    return custom && !custom->empty() ? *custom : ",.2f";
  }
  return "";
}

bool isIntegerSpecifier(std::string_view specifier) {
  std::string_view s = support::TrimSpace(specifier);
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  if (!s.empty() && s.front() == ',') s.remove_prefix(1);
  return s == "d";
}

bool isSupportedSpecifier(std::string_view specifier) {
  std::string_view s = support::TrimSpace(specifier);
  if (!s.empty() && s.front() == '$') s.remove_prefix(1);
  if (s.empty()) return false;
  if (isIntegerSpecifier(specifier)) return true;
  if (s.front() == ',') s.remove_prefix(1);
  if (s.size() < 3 || s.front() != '.') return false;
  const char last = s.back();
  if (last != 'f' && last != '%') return false;
  const std::string_view digits = s.substr(1, s.size() - 2);
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<int64_t> decimalsFromSpecifier(std::string_view specifier) {
  const size_t dot = specifier.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  size_t end = dot + 1;
  while (end < specifier.size() && specifier[end] >= '0' && specifier[end] <= '9') ++end;
  if (end == dot + 1) return std::nullopt;
  int64_t n = 0;
  auto res = std::from_chars(specifier.data() + dot + 1, specifier.data() + end, n);
  if (res.ec != std::errc()) return std::nullopt;
  return n;
}

std::pair<std::string, std::string> literalAffixesFromSpecifier(std::string_view specifier) {
  std::string_view s = support::TrimSpace(specifier);
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    s = support::TrimSpace(s.substr(1, s.size() - 2));
  }
  const size_t start = s.find_first_of("$,.d");
  if (start == std::string_view::npos) return {"", ""};
  std::string prefix(s.substr(0, start));
  std::string suffix;
  const size_t last = s.find_last_of("%df");
  if (last != std::string_view::npos && last >= start && last + 1 < s.size()) {
    suffix = std::string(s.substr(last + 1));
  }
  return {std::move(prefix), std::move(suffix)};
}

std::pair<outputNumberFormat, bool> parseOutputNumberFormat(const Json& raw) {
  outputNumberFormat f;
  if (!raw.is_object()) return {f, false};
  f.divideDataBy = 1;
  const std::string* formatTypePtr = support::JsonStringMember(raw, "formatType");
  const std::string formatType = formatTypePtr ? *formatTypePtr : "";

  if (const std::string* spec = support::JsonStringMember(raw, "specifier")) {
    f.specifier = *spec;
    f.hasSpecifier = true;
  } else if (!formatType.empty()) {
    f.specifier = specifierFromRawNumberFormat(raw);
    f.hasSpecifier = !f.specifier.empty();
  }

  if (f.hasSpecifier) {
    f.thousands = f.specifier.find(',') != std::string::npos;
    f.percentage = f.specifier.find('%') != std::string::npos;
    f.degraded = !isSupportedSpecifier(f.specifier);
    if (auto d = decimalsFromSpecifier(f.specifier)) {
      f.decimalPlaces = *d;
      f.hasDecimals = true;
    } else if (isIntegerSpecifier(f.specifier)) {
      f.decimalPlaces = 0;
      f.hasDecimals = true;
    }
    if (f.degraded) {
      auto [prefix, suffix] = literalAffixesFromSpecifier(f.specifier);
      f.prefix = std::move(prefix);
      f.suffix = std::move(suffix);
    }
  }

  if (const Json* dp = support::JsonMember(raw, "decimalPlaces")) {
    if (auto n = intFromInterface(*dp)) {
      f.decimalPlaces = *n;
      f.hasDecimals = true;
    }
  }

  if (const std::string* suffix = support::JsonStringMember(raw, "suffix")) f.suffix = *suffix;

  if (const std::string* unit = support::JsonStringMember(raw, "prefixUnit")) {
    const bool hidden = support::JsonBoolMember(raw, "showPrefixUnit") == std::optional<bool>(false);
    if (*unit == "auto") {
      f.isAuto = true;
      if (hidden) f.prefixUnit = std::string(kHideAutoUnit);
    } else {
      if (auto divisor = unitDivisor(*unit); divisor && f.divideDataBy == 1) {
        f.divideDataBy = *divisor;
      }
      if (!hidden) f.prefixUnit = *unit;
    }
  }

  if (const Json* div = support::JsonMember(raw, "divideDataBy")) {
    if (auto d = floatFromInterface(*div); d && *d != 0) f.divideDataBy = *d;
  }

  if (auto isAuto = support::JsonBoolMember(raw, "isAuto")) f.isAuto = *isAuto;

  if (const Json* locale = support::JsonMember(raw, "locale"); locale && locale->is_object()) {
    const Json* currencies = support::JsonMember(*locale, "currency");
    if (currencies && currencies->is_array() && !currencies->empty()) {
      const Json& first = currencies->front();
      f.currency = first.is_string() ? first.get<std::string>() : "";
    }
  }

  if (f.currency.empty()) {
    if (const std::string* symbol = support::JsonStringMember(raw, "currencySymbol")) f.currency = *symbol;
  }

  if (const std::string* prefix = support::JsonStringMember(raw, "prefix")) {
    if (formatType == "CURRENCY" && f.currency.empty()) {
      f.currency = *prefix;
    } else if (f.currency.empty() || *prefix != f.currency) {
      f.prefix = *prefix;
    }
  }

  if (f.currency.empty() && (formatType == "CURRENCY" || f.specifier.find('$') != std::string::npos)) {
    f.currency = "$";
  }

  const bool applies = f.hasSpecifier || !f.prefix.empty() || !f.prefixUnit.empty() || !f.suffix.empty() ||
                       !f.currency.empty() || f.isAuto || f.divideDataBy != 1 || f.hasDecimals;
  return {f, applies};
}

bool numberFormatCarriesSomething(const outputNumberFormat& f) {
  return f.hasSpecifier || !f.currency.empty() || !f.prefix.empty() || !f.prefixUnit.empty() || !f.suffix.empty() ||
         f.isAuto || f.hasDecimals || (f.divideDataBy != 0 && f.divideDataBy != 1);
}

std::vector<outputNumberFormat> extractMetricValueFormats(const Json& chartMain) {
  std::vector<outputNumberFormat> formats;
  const Json* column = support::JsonMember(chartMain, "column");
  const Json* fieldFormat = column ? support::JsonMember(*column, "metricFieldFormat") : nullptr;
  const Json* list = fieldFormat ? support::JsonMember(*fieldFormat, "numberFormat") : nullptr;
  if (!list || !list->is_array()) return formats;
  formats.reserve(list->size());
  for (const Json& entry : *list) {
    auto [format, applies] = parseOutputNumberFormat(entry);
    formats.push_back(applies ? std::move(format) : outputNumberFormat{});
  }
  return formats;
}

namespace {

// Writes `text` (an optional sign, digits, an optional fraction) to `dst`
// with a comma between each three whole digits; returns the end. `dst` has
// room for the text and a third more.
char* writeWithThousandsSeparator(char* dst, std::string_view text) {
  const size_t sign = !text.empty() && (text.front() == '-' || text.front() == '+') ? 1 : 0;
  const size_t dot = text.find('.', sign);
  const size_t whole = (dot == std::string_view::npos ? text.size() : dot) - sign;
  if (whole < 4) return std::copy(text.begin(), text.end(), dst);
  const char* digit = text.data() + sign;
  if (sign > 0) *dst++ = text.front();
  const size_t lead = whole % 3 == 0 ? 3 : whole % 3;
  dst = std::copy_n(digit, lead, dst);
  for (size_t i = lead; i < whole; i += 3) {
    *dst++ = ',';
    dst = std::copy_n(digit + i, 3, dst);
  }
  // A point without decimals after it is left out.
  if (dot != std::string_view::npos && dot + 1 < text.size()) {
    *dst++ = '.';
    dst = std::copy(text.begin() + static_cast<std::ptrdiff_t>(dot) + 1, text.end(), dst);
  }
  return dst;
}

void appendWithThousandsSeparator(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + text.size() + text.size() / 3 + 1);
  out.resize(static_cast<size_t>(writeWithThousandsSeparator(out.data() + at, text) - out.data()));
}

}  // namespace

std::string addThousandsSeparatorToString(std::string_view text) {
  std::string out;
  appendWithThousandsSeparator(out, text);
  return out;
}

namespace {

// 10^0 to 10^19, all that fit 64 bits.
constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> p{};
  p[0] = 1;
  for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
  return p;
}();

// Writes `value` with exactly `decimals` (0 to 19) decimals into `buf`, the
// same text as to_chars with that precision: the exact binary value times
// 10^decimals, rounded half to even, fits 128 bits for the values cells
// usually hold, and the digits of that integer are the text. Returns the
// end, or nullptr for a value it leaves to to_chars (not finite, beyond
// 2^53, very small, or 2^64 units of the last place and more).
char* writeFewDecimals(char* buf, double value, int decimals) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF || decimals < 0 || decimals > 19) return nullptr;
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;
  if (biased != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  if (exponent > 0) return nullptr;
  const int shift = -exponent;
  using u128 = unsigned __int128;
  u128 scaled = 0;
  if (mantissa != 0) {
    if (shift > 120) return nullptr;
    const u128 exact = static_cast<u128>(mantissa) * kPow10[decimals];
    scaled = exact >> shift;
    if (shift > 0) {
      const u128 rest = exact & ((static_cast<u128>(1) << shift) - 1);
      const u128 half = static_cast<u128>(1) << (shift - 1);
      if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
    }
  }
  if (scaled > std::numeric_limits<uint64_t>::max()) return nullptr;
  char* out = buf;
  if (bits >> 63) *out++ = '-';
  char digits[24];
  const size_t n =
      static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(scaled)).ptr - digits);
  // The digits with zeros in front up to one whole digit, the point before
  // the last `decimals` of them.
  const size_t places = static_cast<size_t>(decimals);
  const size_t lead = n < places + 1 ? places + 1 - n : 0;
  const size_t total = lead + n;
  for (size_t i = 0; i < total; ++i) {
    if (i == total - places) *out++ = '.';
    *out++ = i < lead ? '0' : digits[i - lead];
  }
  return out;
}

}  // namespace

std::string formatFixedNumber(double value, int64_t decimals, bool thousands) {
  if (decimals < 0) return shortestPlain(value);
  if (!std::isfinite(value)) return nonFinite(value);
  // to_chars writes the exact binary value and breaks exact ties to even,
  // as glibc's "%.*f" does, in one pass into a buffer that fits any double:
  // a sign, 309 whole digits, the point and every exact decimal.
  const int digits = static_cast<int>(std::min(decimals, kMaxExactDecimals));
  char buf[1 + 309 + 1 + kMaxExactDecimals + 16];
  char* end = writeFewDecimals(buf, value, digits);
  if (end == nullptr) end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits).ptr;
  const std::string_view text(buf, static_cast<size_t>(end - buf));
  const int64_t padded = std::min(decimals, kMaxPrintedDecimals);
  const size_t zeros = padded > digits ? static_cast<size_t>(padded - digits) : 0;
  if (zeros == 0) {
    // Built once: this runs for every formatted cell.
    if (!thousands) return std::string(text);
    char grouped[sizeof buf + sizeof buf / 3 + 1];
    return std::string(grouped, writeWithThousandsSeparator(grouped, text));
  }
  // The separators go in while the digits are copied.
  std::string out;
  out.reserve(text.size() + (thousands ? text.size() / 3 : 0) + zeros);
  if (thousands) {
    appendWithThousandsSeparator(out, text);
  } else {
    out.append(text);
  }
  out.append(zeros, '0');
  return out;
}

std::string formatFixedInteger(std::string_view digits, int64_t decimals, bool thousands) {
  // As formatFixedNumber: a negative count is the plain form, never grouped.
  if (decimals < 0) return std::string(digits);
  std::string text(digits);
  if (decimals > 0) text += "." + std::string(static_cast<size_t>(std::min(decimals, kMaxPrintedDecimals)), '0');
  return thousands ? addThousandsSeparatorToString(text) : text;
}

std::string formatNumericValue(const Json& value, int64_t precision) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_number()) return support::FormatValue(value);
  // A decoded integer has no decimals for the precision to cut; through a
  // double it would lose its last digits beyond 2^53, while the JSON output
  // of the same cell keeps them.
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  const double v = *support::JsonNumber(value);
  if (precision < 0) return shortestPlain(v);
  std::string out = formatFixedNumber(v, precision, false);
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

std::string formatAutoUnitValue(double value, const outputNumberFormat& format, int64_t precision) {
  double scaled = std::fabs(value);
  std::string_view unit;
  for (const auto& u : kAutoUnits) {
    if (scaled >= u.divisor) {
      scaled /= u.divisor;
      unit = u.unit;
      break;
    }
  }
  if (value < 0) scaled = -scaled;
  std::string out = format.prefix + format.currency;
  out += formatFixedNumber(scaled, format.hasDecimals ? format.decimalPlaces : precision, format.thousands);
  if (format.prefixUnit != kHideAutoUnit) out += unit;
  out += format.suffix;
  return out;
}

namespace {

// The value format "raw" in any case. Only ASCII letters fold to r, a and
// w, so a text of another length never matches; the length is looked at
// first since this runs for every cell.
bool isRawValueFormat(std::string_view valueFormat) {
  return valueFormat.size() == 3 && support::EqualFold(valueFormat, "raw");
}

// A format that only puts its texts around the plainly written value.
bool formatOnlyWraps(const outputNumberFormat& f) {
  return !f.hasSpecifier && !f.hasDecimals && !f.isAuto && f.prefixUnit.empty() && f.divideDataBy == 1;
}

}  // namespace

std::string formatOutputNumericValue(const Json& value, const outputNumberFormat* format, std::string_view valueFormat,
                                     int64_t precision) {
  if (isRawValueFormat(valueFormat)) return formatNumericValue(value, -1);
  if (!format) return formatNumericValue(value, precision);
  const outputNumberFormat& f = *format;
  if (formatOnlyWraps(f)) return f.prefix + f.currency + formatNumericValue(value, precision) + f.suffix;
  const std::optional<double> number = floatFromInterface(value);
  if (!number) return formatNumericValue(value, precision);
  if (f.isAuto) return formatAutoUnitValue(*number, f, precision);

  const int64_t decimals = f.hasDecimals ? f.decimalPlaces : precision;
  // A format that only groups and fixes decimals keeps an integer that a
  // double would round (2^53+1) whole; one that scales works on the double.
  const bool scales = f.percentage || (f.divideDataBy != 0 && f.divideDataBy != 1);
  std::string fixed;
  if (std::optional<std::string> digits = scales ? std::nullopt : support::InexactIntegerDigits(value)) {
    fixed = formatFixedInteger(*digits, decimals, f.thousands);
  } else {
    double v = *number;
    if (f.divideDataBy != 0) v /= f.divideDataBy;
    if (f.percentage) v *= 100;
    fixed = formatFixedNumber(v, decimals, f.thousands);
  }
  std::string out = f.prefix.empty() && f.currency.empty() ? std::move(fixed) : f.prefix + f.currency + fixed;
  if (f.percentage) out += "%";
  if (!f.prefixUnit.empty() && f.prefixUnit != kHideAutoUnit) out += f.prefixUnit;
  if (!f.suffix.empty()) out += f.suffix;
  return out;
}

std::string formatOutputNumericValue(const support::LiteralValue& value, const outputNumberFormat* format,
                                     std::string_view valueFormat, int64_t precision) {
  if (value.kind() != support::LiteralValue::Kind::Number) {
    return formatOutputNumericValue(value.ToJson(), format, valueFormat, precision);
  }
  // The plain rule writes a literal as it came; only a format that rewrites
  // the number reads it as a double.
  if (isRawValueFormat(valueFormat) || format == nullptr) return value.text();
  if (formatOnlyWraps(*format)) return format->prefix + format->currency + value.text() + format->suffix;
  return formatOutputNumericValue(value.ToJson(), format, valueFormat, precision);
}

}  // namespace tessvar::cmdcore::output
