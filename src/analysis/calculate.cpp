/*
 * Appends to a table one column computed from two of its fields, reading operands under a strict
 * number grammar. Calculate settles fields, output name and policies before it reads a row, then
 * passes both cells of each row through NumericValue. Text and number cells go on to
 * ParseFloatLiteral, which checks the whole spelling before Convert turns it into a double. Errors
 * return at once, so a failing row yields no table at all.
 */
#include <fmt/format.h>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/internal.h"
#include "analysis/ops.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::analysis {

namespace {

using support::Error;

char Lower(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// Only a is folded, so b must already be in lower case: "INF" matches "inf", but not the other way
// round.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }

// Underscores may only stand between two digits, or between a base prefix
// and a digit.
bool UnderscoresOK(std::string_view s) {
  // saw holds the class of the last character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. So "1_000" and "0x_1p0" pass, while "_1",
  // "1__0", "1_.5" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  bool hex = false;
  // The prefixes 0b and 0o count here only for placing underscores; the grammar in
  // ParseFloatLiteral still refuses such literals.
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Converts a checked literal; a magnitude beyond a double fails, one too
// small for it becomes zero or the nearest subnormal number.
bool Convert(std::string_view text, bool hex, double& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool neg = false;
  // from_chars takes no plus sign and, in hex form, no 0x, so both are stepped over and the sign
  // is put back on the result.
  if (first < last && (*first == '+' || *first == '-')) {
    neg = *first == '-';
    ++first;
  }
  if (hex) first += 2;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
  if (ec == std::errc() && ptr == last) {
    out = neg ? -v : v;
    return true;
  }
  // from_chars reports too large and too small alike and leaves v unset; strtod tells them apart.
  // "1e400" becomes infinite and fails, "1e-400" becomes 0 and is accepted.
  if (ec != std::errc::result_out_of_range) return false;
  std::string copy = hex ? "0x" : "";
  copy.append(first, static_cast<size_t>(last - first));
  errno = 0;
  char* endp = nullptr;
  v = std::strtod(copy.c_str(), &endp);
  if (std::isinf(v)) return false;
  out = neg ? -v : v;
  return true;
}

std::string FloatForm(double d) { return support::FormatFloat(d); }

}  // namespace

// The whole text must be a literal, with no spaces around it, and out is written only on success.
// Infinities and NaN succeed too, so a caller that needs a finite number must test for it.
bool ParseFloatLiteral(std::string_view s, double& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool signed_ = false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    signed_ = true;
    neg = s[0] == '-';
    i = 1;
  }
  std::string_view body = s.substr(i);
  if (EqualFoldAscii(body, "inf") || EqualFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  // A signed "nan" is not taken here and fails below for want of digits.
  if (!signed_ && EqualFoldAscii(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }

  // Most literals have no underscores and are read where they stand.
  std::string stripped;
  std::string_view text = s;
  if (s.find('_') != std::string_view::npos) {
    if (!UnderscoresOK(s)) return false;
    for (char c : s) {
      if (c != '_') stripped.push_back(c);
    }
    text = stripped;
  }

  // The offset i still holds after stripping, because a sign stands first and is kept.
  size_t p = i;
  const size_t n = text.size();
  bool hex = n - p >= 2 && text[p] == '0' && Lower(text[p + 1]) == 'x';
  size_t digits = 0;
  if (hex) {
    p += 2;
    while (p < n && IsHexDigit(text[p])) ++p, ++digits;
    if (p < n && text[p] == '.') {
      ++p;
      while (p < n && IsHexDigit(text[p])) ++p, ++digits;
    }
    // A hex literal must have a p exponent: "0x1p4" is 16, while "0x10" is refused.
    if (digits == 0 || p >= n || Lower(text[p]) != 'p') return false;
    ++p;
  } else {
    while (p < n && IsDigit(text[p])) ++p, ++digits;
    if (p < n && text[p] == '.') {
      ++p;
      while (p < n && IsDigit(text[p])) ++p, ++digits;
    }
    // Digits are counted on both sides of the point, so "5." and ".5" pass and "." fails.
    if (digits == 0) return false;
    if (p == n) return Convert(text, false, out);
    if (Lower(text[p]) != 'e') return false;
    ++p;
  }
  if (p < n && (text[p] == '+' || text[p] == '-')) ++p;
  size_t exp = 0;
  while (p < n && IsDigit(text[p])) ++p, ++exp;
  // An exponent needs a digit and must end the text, which refuses "1e" and "1e5x".
  if (exp == 0 || p != n) return false;
  return Convert(text, hex, out);
}

// Null is not an error but a flagged 0, leaving the null policy to the caller; booleans and lists
// are refused, not converted.
support::Result<Numeric> NumericValue(Value v) {
  double d = 0;
  switch (v.kind()) {
    case Kind::Null: return Numeric{true, 0};
    case Kind::Text: {
      std::string_view raw = v.text();
      if (!ParseFloatLiteral(TrimText(raw), d)) {
        return support::NewError(fmt::format("值 {} 不是数值", support::Quote(raw)));
      }
      // Overflowing text such as "1e400" has already failed in the parse; this catches the words
      // for infinity and NaN.
      if (!std::isfinite(d)) return support::NewError(fmt::format("值 {} 不是有限数值", raw));
      return Numeric{false, d};
    }
    case Kind::Number:
      if (!ParseFloatLiteral(v.text(), d)) {
        return support::NewError(fmt::format("数值 {} 超出双精度浮点数范围", support::Quote(v.text())));
      }
      if (!std::isfinite(d)) return support::NewError(fmt::format("值 {} 不是有限数值", v.text()));
      return Numeric{false, d};
    case Kind::Int: return Numeric{false, static_cast<double>(v.intValue())};
    case Kind::Float:
      d = v.floatValue();
      if (!std::isfinite(d)) return support::NewError(fmt::format("值 {} 不是有限数值", FloatForm(d)));
      return Numeric{false, d};
    case Kind::Bool:
    case Kind::List: break;
  }
  return support::NewError(fmt::format("类型 {} 不是数值", KindName(v.kind())));
}

support::Result<Table> Calculate(const Table& t, const Operation& op, const std::string& leftField,
                                 const std::string& rightField, const std::string& outputField,
                                 ZeroDivisorPolicy zeroDivisor, NullPolicy nullPolicy) {
  auto lc = t.ColumnIndex(leftField);
  if (!lc) return support::NewError(fmt::format("左操作数字段 {} 不存在", support::Quote(leftField)));
  auto rc = t.ColumnIndex(rightField);
  if (!rc) return support::NewError(fmt::format("右操作数字段 {} 不存在", support::Quote(rightField)));
  // Trimming serves this test only; the name is used below with its spaces.
  if (support::TrimSpace(outputField).empty()) return support::NewError("输出字段不能为空");
  if (t.HasColumn(outputField)) {
    return support::NewError(
        fmt::format("输出字段 {} 已存在；请使用新字段名，避免覆盖输入", support::Quote(outputField)));
  }
  if (!op.known()) {
    return support::NewError(
        fmt::format("不支持的计算操作 {}，可选: add, subtract, multiply, divide", support::Quote(op.text())));
  }
  if (!zeroDivisor.known()) {
    return support::NewError(
        fmt::format("不支持的零除数策略 {}，可选: null, error", support::Quote(zeroDivisor.text())));
  }
  if (!nullPolicy.known()) {
    return support::NewError(
        fmt::format("不支持的空值策略 {}，可选: propagate, zero", support::Quote(nullPolicy.text())));
  }
  const Arithmetic which = op.value();
  const bool propagate = nullPolicy.value() == OnNull::Propagate;
  const bool zeroIsError = zeroDivisor.value() == OnZeroDivisor::Error;

  // The results are made in this store, which out receives at the end; out also keeps the stores
  // of t, whose cells are copied into it.
  auto store = std::make_shared<Store>();
  Table out(AppendColumn(t.Columns(), outputField));
  out.Reserve(t.RowCount());
  out.KeepStoresOf(t);
  const size_t w = t.Width();
  for (size_t r = 0; r < t.RowCount(); ++r) {
    const Value* in = t.Row(r);
    auto fieldError = [&](const std::string& field, const Error& err) {
      return support::WrapPrefix(err, fmt::format("第 {} 行字段 {}", r + 1, support::Quote(field)));
    };
    auto a = NumericValue(in[*lc]);
    if (!a) return fieldError(leftField, a.error());
    auto b = NumericValue(in[*rc]);
    if (!b) return fieldError(rightField, b.error());

    Value result;
    // Under propagate, one null operand leaves result a default Value. Under zero, null + 5 gives
    // 5.
    if (!((a->isNull || b->isNull) && propagate)) {
      const double x = a->value;  // a null operand counts as 0
      const double y = b->value;
      bool isNull = false;
      double z = 0;
      switch (which) {
        case Arithmetic::Add: z = x + y; break;
        case Arithmetic::Subtract: z = x - y; break;
        case Arithmetic::Multiply: z = x * y; break;
        case Arithmetic::Divide:
          // A null divisor counted as 0 lands here as well, so the zero divisor policy decides its
          // outcome.
          if (y == 0) {
            if (zeroIsError) {
              return support::NewError(
                  fmt::format("第 {} 行字段 {} 为 0，无法执行除法", r + 1, support::Quote(rightField)));
            }
            isNull = true;
          } else {
            z = x / y;
          }
          break;
      }
      if (!isNull) {
        // Both operands are finite and zero divisors are handled above, so this means overflow, as
        // in 1e308 * 10.
        if (!std::isfinite(z)) return support::NewError(fmt::format("第 {} 行计算结果不是有限数值", r + 1));
        result = store->Float(z);
      }
    }
    // The new row has w + 1 cells: the input's in their order, then the result at index w.
    Value* row = out.AppendEmptyRow();
    std::copy(in, in + w, row);
    row[w] = result;
  }
  out.KeepStore(std::move(store));
  return out;
}

}  // namespace tessvar::analysis
