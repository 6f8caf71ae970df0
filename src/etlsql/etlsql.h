// Equivalent SQL of the nodes of an ETL data flow, so that an agent can read
// what each node does. Every text is for reading only: it is never sent to
// a server or run. A node reads its first input as `input1`, its second as
// `input2`; identifiers are in Spark SQL backquotes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::etlsql {

// The SQL of every node record (biparser::GetNodeList), keyed by the node's
// "id" text (the empty text for a non-text id). Never fails; every entry is
// non-empty.
std::map<std::string, std::string> GenerateETLSql(const std::vector<support::Json>& records);

// The records with each node's sources before it: a depth-first walk over
// the "sources" lists in list order, starting from every record in list
// order. Of several records with one id only the last is kept and written
// once; a source that names no record is skipped; a cycle ends where it
// meets a node already visited. The walk keeps its own stack, so chains of
// any length are safe.
std::vector<const support::Json*> topologicalSort(const std::vector<support::Json>& records);

// The SQL of one record by its exact "type"; "-- Unsupported node type: %s"
// for any other.
std::string generateNodeSQL(const support::Json& record, std::string_view type);

// `name` in backquotes, each backquote inside doubled.
std::string escapeIdentifier(std::string_view name);
// `text` in single quotes, each single quote inside doubled.
std::string quoteLiteral(std::string_view text);
// "SELECT\n  a,\n  b\nFROM rel".
std::string buildSelectSQL(const std::vector<std::string>& items, std::string_view relation);

// One column of a select-columns or collapse-columns node.
struct columnSetting {
  std::string name;
  std::string newName;
  bool isIgnored = false;
  std::string dsKey;
};

// The settings under "columnJsons", one per element that reads as an object.
std::vector<columnSetting> parseColumnSettings(const support::Json& record);

}  // namespace tessvar::etlsql
