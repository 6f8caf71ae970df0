// What the generators of the single node kinds share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::etlsql {

// The query of a node that passes its input through unchanged.
inline constexpr std::string_view kPassThrough = "SELECT\n  *\nFROM input1";

// The objects of a list of compact JSON texts under `key`, in order: elements
// that are not texts, or whose text is not a JSON object, are skipped; the
// text "null" reads as an empty object.
std::vector<support::Json> parseJSONTexts(const support::Json& record, std::string_view key);

// Row, column and value kinds.
std::string generateFilterRowsSQL(const support::Json& record);
std::string generateRemoveDuplicatesSQL(const support::Json& record);
std::string generateSelectColumnsSQL(const support::Json& record);
std::string generateCalculatorSQL(const support::Json& record);
std::string generateSetColumnTypeSQL(const support::Json& record);
std::string generateAddConstantsSQL(const support::Json& record);
std::string generateSetColumnValueSQL(const support::Json& record);
std::string generateCombineColumnsSQL(const support::Json& record);
std::string generateReplaceTextSQL(const support::Json& record);
std::string generateValueMapperSQL(const support::Json& record);
std::string generateSingleValueMapperSQL(const support::Json& record);

// Aggregation, reshaping, join and script kinds.
std::string generateGroupBySQL(const support::Json& record);
std::string generateCollapseColumnsSQL(const support::Json& record);
std::string generateUncollapseColumnsSQL(const support::Json& record);
std::string generateJoinDataSQL(const support::Json& record);
std::string generateSQLScriptSQL(const support::Json& record);

// Filter rows.
struct filterCondition {
  std::string name;
  std::string filterType;
  std::vector<std::string> filterValue;
  bool withoutNull = false;
};
std::vector<filterCondition> parseFilterConditions(const support::Json& record);
std::string buildFilterExpression(const std::string& name, const std::string& filterType,
                                  const std::vector<std::string>& values, bool withoutNull);
std::string escapeLikePattern(std::string_view text);

// Calculator.
struct formulaInfo {
  std::string name;
  std::string expr;
};
std::vector<formulaInfo> parseFormulas(const support::Json& record);
std::string transformExpression(std::string_view formula);

// Group by.
std::vector<std::string> parseZoneFieldNames(const support::Json& record, std::string_view key);
std::vector<std::string> parseZoneMetrics(const support::Json& record, std::string_view key);
std::string buildAggrExpr(const std::string& column, const std::string& aggrType);

}  // namespace tessvar::etlsql
