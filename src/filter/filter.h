// The filter language of the data-reading commands:
// - the one-line `--filter` grammar "列名 操作符 [值]" (ParseFilterFlags...),
//   with the checks that report texts which could split in more than one way;
// - the column-filter objects and filter bodies of the BI API;
// - structured JSON filter trees compiled into OR-of-AND query groups.
// Nothing here does any I/O; every operation is a pure function of its
// arguments and may run on any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::filter {

// ---------------------------------------------------------------------------
// Field knowledge

// What the filter builders know about one column.
struct FieldInfo {
  std::string FdID;
  std::string FdType;
  std::string DatasetID;
  std::string MetaType;
  std::string CalculationType;
  // Absent when the source had no boolean for it (absent and false differ).
  std::optional<bool> IsAggregated;

  friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};

// Column name (or alias) to its facts. Keys are compared exactly. An empty
// map means "no field knowledge".
using FieldMap = std::map<std::string, FieldInfo>;

// ---------------------------------------------------------------------------
// The --filter grammar

// One parsed filter.
struct FilterCondition {
  // The column tokens joined by single blanks.
  std::string ColumnName;
  // The canonical upper-case operator word (EQ, NE, ..., NOT_ENDSWITH).
  std::string Operator;
  // Empty for IS_NULL and NOT_NULL.
  std::vector<std::string> Values;
  // Empty, or YEAR, QUARTER, MONTH, WEEK or DAY.
  std::string Granularity;

  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

// A text that a later operator position would have split into a longer
// column name.
struct ResidualAmbiguity {
  std::string Expr;          // the filter text, trimmed
  std::string ChosenColumn;  // the column the parse chose
  std::string LongerPrefix;  // the longer column a later operator would give

  friend bool operator==(const ResidualAmbiguity&, const ResidualAmbiguity&) = default;
};

// Parses every text in order. With a non-empty field map the split between
// column and operator is column-aware (column names holding blanks or
// operator words are found); otherwise the first operator splits. The first
// failing text ends the call with "解析 filter %q 失败: %w" (the text as
// passed, cause reachable); no partial list is returned.
support::Result<std::vector<FilterCondition>> ParseFilterFlagsWithColumns(const std::vector<std::string>& texts,
                                                                          const FieldMap& fields = {});

// ParseFilterFlagsWithColumns without field knowledge.
support::Result<std::vector<FilterCondition>> ParseFilterFlags(const std::vector<std::string>& texts);

// True when any text holds two or more operator positions after its first
// word (a two-word operator counts once).
bool HasAmbiguousOperatorSplit(const std::vector<std::string>& texts);

// At most one record per text, in input order: texts that parse and in which
// a later operator (one taking no values, or one followed by more words)
// would give a longer column name.
std::vector<ResidualAmbiguity> ResidualAmbiguities(const std::vector<std::string>& texts, const FieldMap& fields = {});

// ---------------------------------------------------------------------------
// Column-filter objects and filter bodies

// Reads the "columns" list of a decoded response object into a field map:
// names first (a later column of the same name replaces an earlier one), then
// aliases where the key is still free (the first column wins).
FieldMap ParseFieldInfoFromColumns(const support::Json& response);

// One column-filter object. A non-empty granularity gives the date-part form
// ("SUB_DATE", suffixed field id, converted week/quarter values). `full`
// adds "metaType", "compareColumn", "dateType", "calculationType" and
// "isAggregated". The column is looked up in `fields` exactly; missing facts
// take defaults. Never fails.
support::Json buildColumnFilter(std::string_view column, std::string_view op, const std::vector<std::string>& values,
                                std::string_view granularity, const FieldMap& fields, bool full);

// The basic column-filter object of each condition, in order.
std::vector<support::Json> BuildColumnFilters(const std::vector<FilterCondition>& conditions,
                                              const FieldMap& fields = {});

// The dataset preview's filter body: {"combineType": "AND"|"OR",
// "conditions": [{"type": "condition", "not": false, "value": <full form>}]}.
support::Json BuildFilterBody(const std::vector<FilterCondition>& conditions, std::string_view combineType,
                              const FieldMap& fields = {});

// ---------------------------------------------------------------------------
// Structured filter trees

// A coded validation failure, shared with the metric commands. Its error text
// (Message()) is "[<code>] <message>". Find it along a chain with
// support::As<filter::ValidationError>(err) and compare `Code` exactly.
class ValidationError final : public support::ErrorValue {
 public:
  ValidationError(std::string code, std::string message) : Code(std::move(code)), Msg(std::move(message)) {}

  std::string Message() const override { return "[" + Code + "] " + Msg; }
  // {"code": ..., "message": ...}
  support::OrderedJson ToJson() const;

  std::string Code;  // JSON "code"
  std::string Msg;   // JSON "message": the bare message without the code
};

// A ValidationError as an error value.
support::Error NewValidationError(std::string code, std::string message);

// A node of a normalised filter tree: a group (CombineType "AND"/"OR" and
// Conditions) or a leaf (non-empty Field).
struct StructuredNode {
  std::string CombineType;
  std::vector<StructuredNode> Conditions;
  std::string Field;
  std::string FieldType;
  std::string Operator;
  std::vector<std::string> Values;
  std::string Granularity;

  bool IsLeaf() const { return !Field.empty(); }
  // Members in declared order, each left out when empty: "combineType",
  // "conditions", "field", "fieldType", "operator", "values", "granularity".
  support::OrderedJson ToJson() const;

  friend bool operator==(const StructuredNode&, const StructuredNode&) = default;
};

// The most query groups a structured filter may expand into.
inline constexpr int kMaxStructuredQueryGroups = 64;

struct StructuredPlan {
  StructuredNode Root;
  // OR of AND groups: the plan means Groups[0] or Groups[1] or ..., each
  // group meaning all of its conditions together.
  std::vector<std::vector<FilterCondition>> Groups;
};

// Parses structured JSON filter texts, validates them against `fields` (when
// it has entries) and expands the tree into at most 64 query groups. Several
// texts are combined with `combineType` (empty means AND). Every failure is a
// ValidationError, returned as itself (not wrapped).
support::Result<StructuredPlan> ParseStructuredFilters(const std::vector<std::string>& texts,
                                                       std::string_view combineType, const FieldMap& fields = {});

}  // namespace tessvar::filter
