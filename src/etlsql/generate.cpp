/*
 * Produces one SQL text for each node of a flow. GenerateETLSql walks the records through
 * topologicalSort, which also settles duplicate ids, and hands each to generateNodeSQL, which
 * picks a generator by the node's type. The quoting, select-building and JSON-list helpers defined
 * here are shared by those generators.
 */
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "etlsql/etlsql.h"
#include "etlsql/internal.h"
#include "support/compiler.h"
#include "support/unicode.h"

namespace tessvar::etlsql {

using support::Json;

namespace {

using Generator = std::string (*)(const Json&);

// The size must match the list: a spare entry would have an empty name and a null generator, and a
// record with an empty type would match and call it. JOIN_DATA and APPEND_ROWS share a generator
// because that one tells them apart by the node's own settings.
constexpr std::array<std::pair<std::string_view, Generator>, 17> kGenerators = {{
    {"FILTER_ROWS", generateFilterRowsSQL},
    {"REMOVE_DUPLICATES", generateRemoveDuplicatesSQL},
    {"SELECT_COLUMNS", generateSelectColumnsSQL},
    {"CALCULATOR", generateCalculatorSQL},
    {"ADD_CONSTANTS", generateAddConstantsSQL},
    {"SET_COLUMN_VALUE", generateSetColumnValueSQL},
    {"COMBINE_COLUMNS", generateCombineColumnsSQL},
    {"REPLACE_TEXT", generateReplaceTextSQL},
    {"SET_COLUMN_TYPE", generateSetColumnTypeSQL},
    {"VALUE_MAPPER", generateValueMapperSQL},
    {"SINGLE_VALUE_MAPPER", generateSingleValueMapperSQL},
    {"GROUP_BY", generateGroupBySQL},
    {"COLLAPSE_COLUMNS", generateCollapseColumnsSQL},
    {"UNCOLLAPSE_COLUMNS", generateUncollapseColumnsSQL},
    {"JOIN_DATA", generateJoinDataSQL},
    {"APPEND_ROWS", generateJoinDataSQL},
    {"SQL_SCRIPT", generateSQLScriptSQL},
}};

}  // namespace

// Each list element is itself JSON text and is parsed a second time. The four elements
// "{\"name\":\"a\"}", 5, "null" and "[1]" give two objects, {"name":"a"} and {}.
std::vector<Json> parseJSONTexts(const Json& record, std::string_view key) {
  std::vector<Json> out;
  const Json* list = support::JsonMember(record, key);
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& el : *list) {
    if (!el.is_string()) continue;
    auto parsed = support::ParseJson(el.get_ref<const std::string&>());
    if (!parsed.ok()) continue;
    if (parsed->is_null()) {
      out.push_back(Json::object());
    } else if (parsed->is_object()) {
      out.push_back(std::move(*parsed));
    }
  }
  return out;
}

// Doubling keeps a backquote from ending the identifier early: a`b becomes `a``b`. Pass a raw
// name, since quoting twice would double the quotes again.
TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string escapeIdentifier(std::string_view name) { return "`" + support::ReplaceAll(name, "`", "``") + "`"; }

// it's becomes 'it''s', and an empty text becomes ''.
std::string quoteLiteral(std::string_view text) { return "'" + support::ReplaceAll(text, "'", "''") + "'"; }
TESSVAR_GCC12_STRING_BOUNDS_END

std::string buildSelectSQL(const std::vector<std::string>& items, std::string_view relation) {
  // `items` must not be empty, or the SELECT would name no column; the generators return
  // kPassThrough first or start their list with "*". Items are inserted as they are, so names must
  // already be quoted.
  return "SELECT\n  " + support::Join(items, ",\n  ") + "\nFROM " + std::string(relation);
}

// A setting without a name is kept, with an empty `name`; a missing or non-boolean "isIgnored"
// reads as false.
std::vector<columnSetting> parseColumnSettings(const Json& record) {
  std::vector<columnSetting> out;
  for (const Json& obj : parseJSONTexts(record, "columnJsons")) {
    columnSetting s;
    s.name = support::JsonTextMember(obj, "name");
    s.newName = support::JsonTextMember(obj, "newName");
    const Json* ignored = support::JsonMember(obj, "isIgnored");
    s.isIgnored = ignored != nullptr && ignored->is_boolean() && ignored->get<bool>();
    s.dsKey = support::JsonTextMember(obj, "dsKey");
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<const Json*> topologicalSort(const std::vector<Json>& records) {
  std::unordered_map<std::string, const Json*> byID;
  // The map and the result point into `records`, so the vector must outlive the result and stay
  // unchanged while it is used.
  for (const Json& r : records) byID[support::JsonTextMember(r, "id")] = &r;

  struct Frame {
    const Json* record;
    const Json* sources;  // the record's "sources" when it is a list
    size_t next = 0;
  };
  std::vector<const Json*> order;
  std::unordered_set<std::string> visited;
  std::vector<Frame> stack;

  // Marks `id` visited and, when it names a record, opens its frame.
  auto enter = [&](const std::string& id) {
    // Marking on entry, not on completion, is what ends a cycle. With A reading B and B reading A,
    // the walk enters A, then B, finds A visited, and writes B, A.
    if (!visited.insert(id).second) return;
    auto it = byID.find(id);
    if (it == byID.end()) return;
    const Json* sources = support::JsonMember(*it->second, "sources");
    stack.push_back(Frame{it->second, sources != nullptr && sources->is_array() ? sources : nullptr});
  };

  for (const Json& r : records) {
    enter(support::JsonTextMember(r, "id"));
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.sources != nullptr && top.next < top.sources->size()) {
        // `next` moves on before `enter` is called, because `enter` may grow the stack and
        // invalidate `top`. The `continue` then fetches the new top frame.
        const Json& source = (*top.sources)[top.next++];
        if (source.is_string()) enter(source.get_ref<const std::string&>());
        continue;
      }
      // Reached only when the sources are used up, so a record follows the sources it names, save
      // where a cycle was cut.
      order.push_back(top.record);
      stack.pop_back();
    }
  }
  return order;
}

std::string generateNodeSQL(const Json& record, std::string_view type) {
  // The two dataset kinds need no settings and are answered before the table is searched.
  if (type == "INPUT_DATASET") return "SELECT * FROM input";
  if (type == "OUTPUT_DATASET") return "SELECT * FROM input1";
  for (const auto& [name, generate] : kGenerators) {
    if (name == type) return generate(record);
  }
  return "-- Unsupported node type: " + std::string(type);
}

std::map<std::string, std::string> GenerateETLSql(const std::vector<Json>& records) {
  std::map<std::string, std::string> sql;
  // The map orders its entries by id, so the flow order of the walk does not survive in the
  // result.
  for (const Json* r : topologicalSort(records)) {
    sql[support::JsonTextMember(*r, "id")] = generateNodeSQL(*r, support::JsonTextMember(*r, "type"));
  }
  return sql;
}

}  // namespace tessvar::etlsql
