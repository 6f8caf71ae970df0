// Operator and granularity tables shared by the filter grammar, the
// column-filter builders and the structured parser. Built once, read-only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessvar::filter {

// The 16 operator words in the order messages list them.
const std::vector<std::string>& operatorWordList();
// "EQ, NE, LT, ..., NOT_ENDSWITH".
const std::string& operatorWordListText();

bool isOperatorWord(std::string_view upper);
// IS_NULL, NOT_NULL, NOT_CONTAINS, NOT_STARTSWITH, NOT_ENDSWITH: the
// operators that may also be written as two words.
bool isTwoWordOperator(std::string_view joinedUpper);
bool isNoValueOperator(std::string_view op);

// TOYEAR, TOQUARTER, TOMONTH, TOWEEK, TODATE → YEAR ... DAY; empty when the
// upper-cased word is none of them.
std::string_view granularityOfToWord(std::string_view upper);
// YEAR → "_year" ... DAY → "_day"; empty for anything else.
std::string_view granularitySuffix(std::string_view granularity);

// Trims and upper-cases a token and maps the symbols ("=", "!=", "<>", "<",
// "<=", ">", ">=") to their operator words; other texts come back upper-cased.
std::string normalizeOperator(std::string_view token);

}  // namespace tessvar::filter
