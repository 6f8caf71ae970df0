// The row values of form writes: --data and --set parsed, and keys mapped
// onto the field-value objects the form service takes.
#include <utility>

#include <fmt/format.h>

#include "formparser/schema.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::formparser {

using support::LiteralValue;
using support::Result;

// An empty list passes through as an empty list, while a scalar 5 becomes [5].
LiteralValue FieldValueList(LiteralValue value) {
  if (value.kind() == LiteralValue::Kind::Array) return value;
  return LiteralValue::Array({std::move(value)});
}

LiteralValue FieldValueObject(const FieldDef& field, LiteralValue list, bool alwaysKeyID) {
  // Members in byte order, as every map the program writes.
  std::vector<std::pair<std::string, LiteralValue>> members;
  // The vector is filled by hand in key order, fdId, keyId, type, value, so a new member has to be
  // inserted at its sorted place.
  members.emplace_back("fdId", LiteralValue::String(field.FdID));
  if (alwaysKeyID || !field.KeyID.empty()) members.emplace_back("keyId", LiteralValue::String(field.KeyID));
  members.emplace_back("type", LiteralValue::String(field.Type));
  members.emplace_back("value", std::move(list));
  return LiteralValue::Object(std::move(members));
}

// Turns user keys into field-value objects. Nothing is returned unless every key resolves to a
// field that may be written.
Result<std::vector<LiteralValue>> SchemaInfo::ResolveFieldValues(const FieldValues& values) const {
  std::vector<LiteralValue> out;
  std::vector<std::string> unknown;
  for (const auto& [key, value] : values) {
    const FieldDef* field = Lookup(key);
    if (field == nullptr) {
      unknown.push_back(key);
      // The walk goes on so that one message can name all unknown keys. A built-in column found
      // later still returns first, and the unknown keys gathered until then are not reported.
      continue;
    }
    if (field->BuildIn) {
      return support::NewError(
          fmt::format("字段 {} 是系统内置列（{}），由服务端自动维护，不可写入", support::Quote(key), field->FdID));
    }
    // The row's value is copied, since the map is const, and wrapped as a list if it is not one.
    out.push_back(FieldValueObject(*field, FieldValueList(value)));
  }
  if (!unknown.empty()) return support::NewError("未知字段: " + support::Join(unknown, ", "));
  return out;
}

Result<FieldValues> ParseDataJSON(std::string_view text) {
  auto parsed = support::ParseJsonLiteral(text);
  if (!parsed.ok()) return support::Wrap(parsed.error(), "解析 --data JSON 失败: " + parsed.error().Message());
  FieldValues out;
  if (parsed->isNull()) return out;
  if (parsed->kind() != LiteralValue::Kind::Object) {
    return support::NewError("解析 --data JSON 失败: JSON 值不是对象");
  }
  // Assignment through operator[] lets a later member with the same key replace an earlier one.
  for (auto& [key, value] : parsed->members()) out[key] = std::move(value);
  return out;
}

Result<FieldValues> ParseSetFlags(const std::vector<std::string>& texts) {
  FieldValues out;
  for (const std::string& text : texts) {
    // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c".
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return support::NewError("--set 格式错误 (应为 key=value): " + text);
    const std::string key = support::TrimmedCopy(std::string_view(text).substr(0, eq));
    const std::string_view valueText = std::string_view(text).substr(eq + 1);
    auto parsed = support::ParseJsonLiteral(valueText);
    // A failed JSON parse is not an error but the way plain text gets in: n=5 gives a number,
    // n="5" a string, and n=abc the text abc. That text is stored untrimmed, unlike the key, so
    // spaces after the "=" are kept.
    out[key] = parsed.ok() ? std::move(*parsed) : LiteralValue::String(std::string(valueText));
  }
  return out;
}

}  // namespace tessvar::formparser
