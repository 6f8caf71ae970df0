// The schema of a data-entry form of the form service: its fields with
// their ids, types, settings and choices, and the two parsers that read it
// from the service's form detail and all-columns answers.
//
// Users name fields by display name; the service wants field ids. A schema
// resolves both: by name (a later field of the definition takes an existing
// name) and by id. Built-in system columns come from the all-columns answer
// and follow the defined fields; they never take a name a defined field
// already has, so such a column is reachable by its id only.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::formparser {

// Values given for the fields of a row, by field name or field id. Values
// keep the number literals the user typed or the server sent, so a row is
// written with the same digits; the keys iterate in byte order.
using FieldValues = std::map<std::string, support::LiteralValue>;

// One choice of a chooser field.
struct Option {
  std::string Label;
  std::string Value;
};

// One field of a form.
struct FieldDef {
  std::string FdID;   // the field id: the key of the field in row data
  std::string KeyID;  // a second key, sent back in field values when non-empty
  std::string Name;   // the display name users type
  std::string Type = "STRING";
  bool Required = false;
  bool Editable = true;
  bool BuildIn = false;  // a system column the server maintains
  std::vector<Option> Options;
  std::string SubFmID;  // a sub-table's own form id (its FdID)

  // A sub-table: "TABLE" or "MATRIX_TABLE".
  bool IsTableType() const;
};

// One form. FieldByName and FieldByID hold indexes into Fields, so a copied
// schema stays consistent.
struct SchemaInfo {
  std::string FmID;
  std::string Name;
  std::string Description;
  std::string FmType;
  std::string ParentID;  // non-empty only for a sub-form
  std::vector<FieldDef> Fields;
  std::map<std::string, size_t> FieldByName;
  std::map<std::string, size_t> FieldByID;

  // The field of that name or id; nullptr when there is none.
  const FieldDef* ByName(std::string_view name) const;
  const FieldDef* ByID(std::string_view id) const;
  // By name, then by id.
  const FieldDef* Lookup(std::string_view nameOrID) const;

  // Appends a field of the definition: it takes its name and its id.
  void AddField(FieldDef field);
  // Appends every built-in column of `columns` whose id is not known yet, in
  // column order; each takes its name only when the name is free.
  void MergeBuiltIns(const SchemaInfo& columns);

  // The field-value objects of a row, one per key in byte order: each key
  // is looked up by name, then by id. A key naming a built-in column fails
  // at once ("字段 %q 是系统内置列（%s），由服务端自动维护，不可写入"); keys
  // naming no field fail together after the walk ("未知字段: %s").
  support::Result<std::vector<support::LiteralValue>> ResolveFieldValues(const FieldValues& values) const;
};

// A value as the list a field value carries: a list as it is, anything else
// (null included) as a one-element list.
support::LiteralValue FieldValueList(support::LiteralValue value);

// The field-value object {"fdId", "keyId", "type", "value"} of `field`, with
// `list` as its value; "keyId" is left out when the field has none, unless
// `alwaysKeyID`.
support::LiteralValue FieldValueObject(const FieldDef& field, support::LiteralValue list, bool alwaysKeyID = false);

// The entries of a --data text, a JSON object ("null" gives none). Fails
// with "解析 --data JSON 失败: %w".
support::Result<FieldValues> ParseDataJSON(std::string_view text);

// The entries of --set texts "key=value", cut at the first "=": the key
// trimmed, the value as JSON when it reads as one, else as the text it is;
// a later key replaces an earlier one. Fails with
// "--set 格式错误 (应为 key=value): %s".
support::Result<FieldValues> ParseSetFlags(const std::vector<std::string>& texts);

// The schema of the "data" object of a form detail answer. Never fails:
// members of the wrong kind read as empty.
SchemaInfo ParseSchemaFromFormGet(const support::Json& data);

// The fields of the "data" value of an all-columns answer, which is either
// [{"fmId", "fmName", "columns": [...]}] or the bare list of columns. Any
// other shape gives no fields. Never fails.
SchemaInfo ParseSchemaFromColumns(const support::Json& data);

}  // namespace tessvar::formparser
