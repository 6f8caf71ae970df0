/*
 * Turns decoded JSON and literal-keeping values into typed cells, and reads them back. A factory
 * sets the kind and the stored value together, and a cell built from a container keeps the whole
 * JSON value. The reading methods look at which type is stored, not at the kind, and do not
 * convert between number types.
 */
#include "render/cell.h"

#include <limits>

namespace tessvar::render {

Cell Cell::List(support::Json array) {
  // FromJson builds its array and object cells through the constructor, not through List or
  // Object, so this call cannot loop back.
  if (!array.is_array()) return FromJson(array);
  return Cell(Kind::List, std::move(array));
}

Cell Cell::Object(support::Json object) {
  if (!object.is_object()) return FromJson(object);
  return Cell(Kind::Object, std::move(object));
}

Cell Cell::FromJson(const support::Json& v) {
  using T = support::Json::value_t;
  switch (v.type()) {
    case T::boolean: return Bool(v.get<bool>());
    case T::string: return Text(v.get<std::string>());
    case T::number_integer: return Int64(v.get<int64_t>());
    case T::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      // 9223372036854775807 still fits and stays Int64; 9223372036854775808 would turn negative in
      // the cast, so it becomes a Number holding those digits.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Int64(static_cast<int64_t>(u));
      }
      return Number(std::to_string(u));
    }
    case T::number_float: return Float64(v.get<double>());
    case T::array: return Cell(Kind::List, v);
    case T::object: return Cell(Kind::Object, v);
    default: return Null();
  }
}

Cell Cell::FromLiteral(const support::LiteralValue& v) {
  using K = support::LiteralValue::Kind;
  switch (v.kind()) {
    case K::Bool: return Bool(v.boolValue());
    case K::Number: return Number(v.text());
    case K::String: return Text(v.text());
    case K::Array: return Cell(Kind::List, v.ToJson());
    case K::Object: return Cell(Kind::Object, v.ToJson());
    default: return Null();
  }
}

namespace {

template <class T, class V>
T ValueOr(const V& storage) {
  // get_if gives null when another type is stored, so int64Value on an Int32 cell holding 5
  // returns 0.
  const T* p = std::get_if<T>(&storage);
  return p ? *p : T{};
}

}  // namespace

bool Cell::boolValue() const { return ValueOr<bool>(v_); }
double Cell::float64Value() const { return ValueOr<double>(v_); }
float Cell::float32Value() const { return ValueOr<float>(v_); }
int32_t Cell::int32Value() const { return ValueOr<int32_t>(v_); }
int64_t Cell::int64Value() const { return ValueOr<int64_t>(v_); }

const std::string& Cell::text() const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::string empty;
  const std::string* s = std::get_if<std::string>(&v_);
  return s ? *s : empty;
}

const support::Json& Cell::json() const {
  static const support::Json null;
  const support::Json* j = std::get_if<support::Json>(&v_);
  return j ? *j : null;
}

}  // namespace tessvar::render
