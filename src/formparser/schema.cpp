/*
 * Builds a SchemaInfo from one of two JSON shapes and resolves names and ids against it. Both
 * parsers make a FieldDef for each object in the list and pass it to AddField, which keeps the
 * vector and its two index maps in step. MergeBuiltIns adds system columns afterwards, and must
 * follow the defined fields so that those keep their names. Lookups return pointers into Fields,
 * which stay good only until the vector next grows.
 */
#include "formparser/schema.h"

#include <utility>

namespace tessvar::formparser {

using support::Json;

namespace {

// The id, key id, name and type of a field object; the type is "STRING"
// unless "type" is a non-empty text.
FieldDef fieldBase(const Json& obj) {
  FieldDef f;
  f.FdID = support::JsonTextMember(obj, "fdId");
  f.KeyID = support::JsonTextMember(obj, "keyId");
  f.Name = support::JsonTextMember(obj, "name");
  if (std::string t = support::JsonTextMember(obj, "type"); !t.empty()) f.Type = std::move(t);
  return f;
}

}  // namespace

bool FieldDef::IsTableType() const { return Type == "TABLE" || Type == "MATRIX_TABLE"; }

const FieldDef* SchemaInfo::ByName(std::string_view name) const {
  auto it = FieldByName.find(std::string(name));
  return it == FieldByName.end() ? nullptr : &Fields[it->second];
}

const FieldDef* SchemaInfo::ByID(std::string_view id) const {
  auto it = FieldByID.find(std::string(id));
  return it == FieldByID.end() ? nullptr : &Fields[it->second];
}

const FieldDef* SchemaInfo::Lookup(std::string_view nameOrID) const {
  if (const FieldDef* f = ByName(nameOrID)) return f;
  return ByID(nameOrID);
}

void SchemaInfo::AddField(FieldDef field) {
  const size_t index = Fields.size();
  // Both keys are read before the field is moved away. When a name repeats, the later field takes
  // it, and the earlier one stays in Fields, reachable by its id if that is unique.
  FieldByName[field.Name] = index;
  FieldByID[field.FdID] = index;
  Fields.push_back(std::move(field));
}

void SchemaInfo::MergeBuiltIns(const SchemaInfo& columns) {
  for (const FieldDef& column : columns.Fields) {
    // The id test also sees columns added earlier in this loop, so a repeated id is added once.
    if (!column.BuildIn || FieldByID.count(column.FdID) > 0) continue;
    const size_t index = Fields.size();
    // emplace leaves an existing entry alone, where operator[] would replace it. If "Status" is
    // defined with id a and a built-in "Status" has id b, the name still gives a and only the id b
    // gives the column.
    FieldByName.emplace(column.Name, index);  // only when the name is free
    FieldByID[column.FdID] = index;
    Fields.push_back(column);
  }
}

SchemaInfo ParseSchemaFromFormGet(const Json& data) {
  SchemaInfo schema;
  schema.FmID = support::JsonTextMember(data, "fmId");
  schema.Name = support::JsonTextMember(data, "name");
  schema.Description = support::JsonTextMember(data, "description");
  schema.FmType = support::JsonTextMember(data, "fmType");
  schema.ParentID = support::JsonTextMember(data, "parentId");

  const Json* definition = support::JsonMember(data, "definition");
  // Without a usable definition list the form's own texts are still returned, with no fields.
  if (definition == nullptr || !definition->is_array()) return schema;
  for (const Json& item : *definition) {
    if (!item.is_object()) continue;
    FieldDef f = fieldBase(item);
    if (f.IsTableType()) {
      // A sub-table is a form of its own, edited through its own rows.
      f.SubFmID = f.FdID;
      f.Editable = false;
    }
    const Json* settings = support::JsonMember(item, "settings");
    if (settings != nullptr && settings->is_object()) {
      // Sub-tables skip these two settings, otherwise the default of true would undo Editable =
      // false above. Their options are still read.
      if (!f.IsTableType()) {
        f.Required = support::JsonBoolMember(*settings, "required").value_or(false);
        f.Editable = support::JsonBoolMember(*settings, "editable").value_or(true);
      }
      const Json* options = support::JsonMember(*settings, "options");
      if (options != nullptr && options->is_array()) {
        for (const Json& o : *options) {
          if (!o.is_object()) continue;
          f.Options.push_back(Option{support::JsonTextMember(o, "label"), support::JsonTextMember(o, "value")});
        }
      }
    }
    schema.AddField(std::move(f));
  }
  return schema;
}

SchemaInfo ParseSchemaFromColumns(const Json& data) {
  SchemaInfo schema;
  const Json* columns = nullptr;
  // The first element alone decides between the two shapes: one with a "columns" member is the
  // wrapper, and any other object means the array itself is the column list.
  if (data.is_array() && !data.empty() && data.front().is_object()) {
    const Json& first = data.front();
    if (const Json* inner = support::JsonMember(first, "columns")) {
      schema.FmID = support::JsonTextMember(first, "fmId");
      schema.Name = support::JsonTextMember(first, "fmName");
      columns = inner;
    } else {
      columns = &data;
    }
  }
  if (columns == nullptr || !columns->is_array()) return schema;
  for (const Json& item : *columns) {
    if (!item.is_object()) continue;
    FieldDef f = fieldBase(item);
    f.BuildIn = support::JsonBoolMember(item, "build-in").value_or(false);
    // This answer is read for no settings, so whether a column can be edited follows from the
    // built-in flag alone.
    f.Editable = !f.BuildIn;
    schema.AddField(std::move(f));
  }
  return schema;
}

}  // namespace tessvar::formparser
