// Typed cell values of a table.
//
// A Cell is the typed value behind one displayed cell: `RawRows` (used by the
// json and excel formats and by sorting) and `SortRows` (sort keys only) hold
// one Cell per column. The card preview, metric query and form commands fill
// them; a plain table leaves both lists empty.
//
// Kinds:
//   Null     absent value
//   Bool     true / false
//   Text     a text
//   Number   a JSON number kept as its literal text (e.g. "1.50", "007"),
//            written back exactly as it came
//   Float64  a 64-bit float
//   Float32  a 32-bit float (printed at 32-bit precision)
//   Int32    a 32-bit signed integer
//   Int64    a 64-bit signed integer
//   List     a JSON array as decoded (support::Json)
//   Object   a JSON object as decoded (support::Json, keys in byte order)
//
// Build cells with the named factories (Cell::Int64(5), Cell::Text("a"));
// Cell::FromJson maps a decoded JSON value to its natural kind, and
// Cell::FromLiteral does the same for a literal-keeping document (numbers
// become Number cells with their literal text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/json.h"

namespace tessvar::render {

class Cell {
 public:
  enum class Kind : uint8_t { Null, Bool, Text, Number, Float64, Float32, Int32, Int64, List, Object };

  Cell() = default;
  static Cell Null() { return Cell(); }
  static Cell Bool(bool b) { return Cell(Kind::Bool, b); }
  static Cell Text(std::string s) { return Cell(Kind::Text, std::move(s)); }
  static Cell Number(std::string literal) { return Cell(Kind::Number, std::move(literal)); }
  static Cell Float64(double v) { return Cell(Kind::Float64, v); }
  static Cell Float32(float v) { return Cell(Kind::Float32, v); }
  static Cell Int32(int32_t v) { return Cell(Kind::Int32, v); }
  static Cell Int64(int64_t v) { return Cell(Kind::Int64, v); }
  // A value that is not an array (object) is taken as FromJson takes it.
  static Cell List(support::Json array);
  static Cell Object(support::Json object);
  // null, bool, string, integer (Int64; an unsigned beyond int64 becomes a
  // Number with its digits), float (Float64), array, object.
  static Cell FromJson(const support::Json& v);
  static Cell FromLiteral(const support::LiteralValue& v);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  // Accessors give a zero value when the kind differs.
  bool boolValue() const;
  // The text of a Text cell or the literal of a Number cell.
  const std::string& text() const;
  double float64Value() const;
  float float32Value() const;
  int32_t int32Value() const;
  int64_t int64Value() const;
  // The array or object of a List or Object cell (null otherwise).
  const support::Json& json() const;

  friend bool operator==(const Cell& a, const Cell& b) { return a.kind_ == b.kind_ && a.v_ == b.v_; }

 private:
  using Storage = std::variant<std::monostate, bool, std::string, double, float, int32_t, int64_t, support::Json>;
  template <class T>
  Cell(Kind k, T&& v) : kind_(k), v_(std::forward<T>(v)) {}

  Kind kind_ = Kind::Null;
  Storage v_;
};

}  // namespace tessvar::render
