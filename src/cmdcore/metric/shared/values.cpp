/*
 * Turns decoded JSON values into texts, integers, lists and table cells without failing on an
 * unexpected kind. Most readers exist for plain Json, and two have a twin for LiteralValue, which
 * works on the number's literal text instead of a converted number.
 */
#include "cmdcore/metric/shared/values.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tessvar::cmdcore::metric {

using support::Json;

std::string numberString(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // A float of the widest magnitude has 309 digits.
      char buf[400];
      // For example 2.5 gives "2", 3.5 gives "4" and 1e20 gives all 21 digits. The buffer has room
      // for 309 digits, a sign and the terminator.
      int n = std::snprintf(buf, sizeof buf, "%.0f", d);
      return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    case Json::value_t::string: return v.get<std::string>();
    default: return "";
  }
}

std::string numberString(const support::LiteralValue& v) {
  using Kind = support::LiteralValue::Kind;
  return v.kind() == Kind::Number || v.kind() == Kind::String ? v.text() : std::string();
}

std::string stringValue(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

Json interfaceStrings(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& el : v) {
      if (el.is_string() && !el.get_ref<const std::string&>().empty()) out.push_back(el);
    }
    return out;
  }
  // The explicit array call makes a list of one, so callers can treat a single text like a list.
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return Json::array({v});
  return nullptr;
}

std::optional<int64_t> intFromJSONValue(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer: return v.get<int64_t>();
    case Json::value_t::number_unsigned: {
      uint64_t u = v.get<uint64_t>();
      // Casting a larger unsigned value would give a negative number, so it counts as no integer.
      if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case Json::value_t::number_float: {
      // Truncation comes before the range test, so -3.9 becomes -3. The test is written negated so
      // that NaN, which fails every comparison, is refused before the cast.
      double d = std::trunc(v.get<double>());
      // -2^63 is exact as a double; 2^63 is the first value past the range.
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::vector<const Json*> metricObjectElements(const Json& obj, std::string_view key) {
  std::vector<const Json*> out;
  if (const Json* list = support::JsonListMember(obj, key)) {
    for (const Json& item : *list) {
      // The pointers refer into obj, so obj must outlive the result and stay unmodified.
      if (item.is_object()) out.push_back(&item);
    }
  }
  return out;
}

std::optional<int64_t> intFromJSONValue(const support::LiteralValue& v) {
  if (v.kind() != support::LiteralValue::Kind::Number) return std::nullopt;
  const std::string& text = v.text();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole literal must be consumed: "12.5" stops at the point and "1e3" at the e, so both give
  // no integer.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string metricYesNoCell(const Json& obj, std::string_view key) {
  std::optional<bool> b = support::JsonBoolMember(obj, key);
  if (!b) return "";
  return *b ? "是" : "否";
}

}  // namespace tessvar::cmdcore::metric
