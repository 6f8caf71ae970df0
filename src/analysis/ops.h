// The table operations: align, calculate and top-N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/table.h"
#include "support/error.h"

namespace tessvar::analysis {

struct AlignOptions {
  std::vector<std::string> keys;
  JoinType join;            // empty: "full"
  std::string leftPrefix;   // empty: "left"
  std::string rightPrefix;  // empty: "right"
};

// Joins two tables on explicit keys, one row to at most one row.
support::Result<Table> Align(const Table& left, const Table& right, const AlignOptions& opts);

// The text trimmed and lower-cased; Align checks the value.
JoinType ParseJoinType(std::string_view text);

// The row key: the compact JSON of the row's values in the key columns.
support::Result<std::string> RowKey(const Table& t, size_t row, const std::vector<size_t>& keyColumns);

// Applies one arithmetic operator to two columns of every row, appending the
// result as a new column.
support::Result<Table> Calculate(const Table& t, const Operation& op, const std::string& leftField,
                                 const std::string& rightField, const std::string& outputField,
                                 ZeroDivisorPolicy zeroDivisor, NullPolicy nullPolicy);

// A cell read as a number: null (isNull), a finite double, or an error.
struct Numeric {
  bool isNull = false;
  double value = 0;
};
support::Result<Numeric> NumericValue(Value v);

// Reads a floating-point literal: decimal or hexadecimal with a binary
// exponent, single underscores between digits, inf/infinity/nan. False when
// the text is not one literal or its magnitude is beyond a double.
bool ParseFloatLiteral(std::string_view s, double& out);

// Ranks the rows of each partition by one numeric column, keeps the first
// `limit` of each, and can add each row's share of its partition's total.
support::Result<Table> TopN(const Table& t, const std::vector<std::string>& groupBy, const std::string& valueField,
                            int64_t limit, SortOrder order, std::string rankField, const std::string& shareField);

}  // namespace tessvar::analysis
