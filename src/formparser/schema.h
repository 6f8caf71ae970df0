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

#include "support/json.h"

namespace tessvar::formparser {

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
};

// The schema of the "data" object of a form detail answer. Never fails:
// members of the wrong kind read as empty.
SchemaInfo ParseSchemaFromFormGet(const support::Json& data);

// The fields of the "data" value of an all-columns answer, which is either
// [{"fmId", "fmName", "columns": [...]}] or the bare list of columns. Any
// other shape gives no fields. Never fails.
SchemaInfo ParseSchemaFromColumns(const support::Json& data);

}  // namespace tessvar::formparser
