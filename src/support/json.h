// JSON values, the project's JSON writer, and a reader that keeps number
// literals as text.
//
// Decoded values are nlohmann::json (objects iterate in ascending byte order
// of their keys). Integers decoded from the wire keep their exact value, so
// ids above 2^53 are re-printed with every digit; for every comparison a
// decoded number behaves as a double (see JsonNumber), and so it does for
// the text forms but where an integer no double holds keeps its digits
// (support::FormatValue).
// Records whose members must keep their declared order are built as
// nlohmann::ordered_json.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace tessvar::support {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct JsonWriteOptions {
  // Two-space indentation; `{}` and `[]` stay compact.
  bool indent = false;
  // Write "<", ">" and "&" as \u003c, \u003e and \u0026.
  bool escapeHTML = true;
};

// The one writer for all JSON the program produces:
// - object members in the value's iteration order (byte order for Json,
//   declared/insertion order for OrderedJson);
// - numbers: integers exactly; doubles in the shortest form that reads back
//   to the same value, plain from 1e-6 up to (not including) 1e21, exponent
//   form outside ("1e+21", "1e-7", "1.5e-7"), integral doubles without ".0";
//   NaN and infinities are not representable and are written as null;
// - strings: \" \\ \b \f \n \r \t short escapes, other bytes below 0x20 as
//   \u00xx, U+2028/U+2029 as \u2028/\u2029, with escapeHTML "<" ">" "&" as
//   \u003c \u003e \u0026, invalid UTF-8 bytes as \ufffd, everything else
//   (Chinese included) as it is;
// - no trailing newline.
std::string WriteJson(const Json& value, JsonWriteOptions opts = {});
std::string WriteJson(const OrderedJson& value, JsonWriteOptions opts = {});
inline std::string WriteJsonIndent(const Json& v) { return WriteJson(v, {.indent = true}); }
inline std::string WriteJsonIndent(const OrderedJson& v) { return WriteJson(v, {.indent = true}); }

// A JSON string literal (with quotes) by the writer's string rules.
std::string JsonQuote(std::string_view text, bool escapeHTML = true);

// The writer's form of a double; NaN and infinities give "null".
std::string FormatJsonNumber(double v);

// Strict parse of exactly one JSON value (surrounding white space allowed,
// anything else after the value is an error). Integers that fit int64/uint64
// stay integers ("-0" is the double -0); everything else is a double. Text
// keeps invalid UTF-8 and unpaired surrogate escapes as U+FFFD; a repeated
// key takes the last value; nesting deeper than 1000 is refused. Errors
// read "invalid JSON: <reason> at offset <byte offset>"; a number beyond
// the double range is an error, one below it reads as zero.
Result<Json> ParseJson(std::string_view text);

// A decoded number as a double (integers converted); nullopt for non-numbers.
std::optional<double> JsonNumber(const Json& v);
// A decoded number cut to an integer: an int64 integer as it is, any other
// number through TruncToInt64 (clamped, NaN 0); nullopt for non-numbers.
std::optional<int64_t> JsonTruncInt64(const Json& v);

// Member access on decoded replies, one reader per kind, where a value of
// the wrong kind counts as absent (and so does every member of a value that
// is not an object). A null member is present for JsonMember and
// JsonMemberOrNull, and absent for every typed reader.

// The member `key`, or nullptr when `obj` is not an object or lacks it.
inline const Json* JsonMember(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
// The member `key` of any kind, or a null value when it is absent.
inline const Json& JsonMemberOrNull(const Json& obj, std::string_view key) {
  static const Json kNull;
  const Json* v = JsonMember(obj, key);
  return v != nullptr ? *v : kNull;
}
// The member when it is a string, else nullptr.
inline const std::string* JsonStringMember(const Json& obj, std::string_view key) {
  const Json* v = JsonMember(obj, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}
// The member when it is a string, else "".
inline std::string JsonTextMember(const Json& obj, std::string_view key) {
  const std::string* s = JsonStringMember(obj, key);
  return s != nullptr ? *s : std::string();
}
// The first of the members `keys` that is a non-empty string, else "".
inline std::string JsonFirstText(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const std::string* s = JsonStringMember(obj, key);
    if (s != nullptr && !s->empty()) return *s;
  }
  return std::string();
}
// Whether the value is a string equal to `text`.
inline bool JsonIsText(const Json& v, std::string_view text) {
  return v.is_string() && v.get_ref<const std::string&>() == text;
}
// The member when it is a number, as a double (see JsonNumber), else nullopt.
inline std::optional<double> JsonNumberMember(const Json& obj, std::string_view key) {
  const Json* v = JsonMember(obj, key);
  return v != nullptr ? JsonNumber(*v) : std::nullopt;
}
// The member when it is a boolean, else nullopt.
inline std::optional<bool> JsonBoolMember(const Json& obj, std::string_view key) {
  const Json* v = JsonMember(obj, key);
  if (v != nullptr && v->is_boolean()) return v->get<bool>();
  return std::nullopt;
}
// The member when it is an object, else nullptr.
inline const Json* JsonObjectMember(const Json& obj, std::string_view key) {
  const Json* v = JsonMember(obj, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}
// The member when it is a list, else nullptr.
inline const Json* JsonListMember(const Json& obj, std::string_view key) {
  const Json* v = JsonMember(obj, key);
  return v != nullptr && v->is_array() ? v : nullptr;
}

// ---------------------------------------------------------------------------
// Literal-keeping documents: numbers stay as their original literal text and
// object members keep document order (a repeated key keeps its first position
// and takes the last value).

class LiteralValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  LiteralValue() = default;
  static LiteralValue Null() { return LiteralValue(); }
  static LiteralValue Bool(bool b);
  static LiteralValue Number(std::string literal);
  static LiteralValue String(std::string s);
  static LiteralValue Array(std::vector<LiteralValue> items = {});
  static LiteralValue Object(std::vector<std::pair<std::string, LiteralValue>> members = {});

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool boolValue() const { return bool_; }
  // The number literal (Number) or the decoded string (String).
  const std::string& text() const { return text_; }
  const std::vector<LiteralValue>& items() const { return items_; }
  std::vector<LiteralValue>& items() { return items_; }
  const std::vector<std::pair<std::string, LiteralValue>>& members() const { return members_; }
  std::vector<std::pair<std::string, LiteralValue>>& members() { return members_; }
  // Member lookup for objects; nullptr when absent or not an object.
  const LiteralValue* find(std::string_view key) const;

  // Conversion to a decoded value (numbers parsed as ParseJson would).
  Json ToJson() const;
  // Compact writing with the writer's string rules; numbers as their literal;
  // members in document order.
  std::string Write(JsonWriteOptions opts = {}) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<LiteralValue> items_;
  std::vector<std::pair<std::string, LiteralValue>> members_;
};

// Strict parse of exactly one value, keeping number literals.
Result<LiteralValue> ParseJsonLiteral(std::string_view text);

// Reads successive JSON values from a text one at a time (white space between
// them allowed), so a caller can tell whether anything follows the first.
class JsonValueStream {
 public:
  explicit JsonValueStream(std::string_view text);
  // True when only white space remains.
  bool AtEnd() const;
  // The next value as a literal-keeping document, with the raw text of the
  // value available through lastRaw().
  Result<LiteralValue> NextLiteral();
  // The next value decoded.
  Result<Json> Next();
  std::string_view lastRaw() const { return lastRaw_; }
  size_t offset() const { return pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  std::string_view lastRaw_;
};

}  // namespace tessvar::support
