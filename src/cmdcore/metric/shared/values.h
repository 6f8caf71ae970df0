// Readers of decoded JSON values shared by the metric and metric-attribution
// commands. A value of another kind than the one asked for never fails: it
// gives the empty answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace tessvar::cmdcore::metric {

// Decimal digits of an integer; a float rounded to a whole number as "%.0f"
// prints it (an exact half goes to the even neighbour, large values in full
// digits); a text unchanged; anything else (null, boolean, list, object)
// the empty text.
std::string numberString(const support::Json& v);
// The same for a literal-keeping document: a number gives its literal as
// the server wrote it, a text itself, anything else the empty text.
std::string numberString(const support::LiteralValue& v);
// A text as it is; anything else the empty text.
std::string stringValue(const support::Json& v);
// A list gives its non-empty text elements in order (an empty list when
// there are none); a non-empty text gives itself as a list of one; anything
// else gives no list (null when written as JSON). Texts are not trimmed.
support::Json interfaceStrings(const support::Json& v);
// An integer as it is; a float cut toward zero, but only when it lies in
// the int64 range; anything else (text included) is no integer.
std::optional<int64_t> intFromJSONValue(const support::Json& v);
// A number literal of a literal-keeping document read as a decimal integer;
// one with a fraction or an exponent, or beyond int64, is no integer.
std::optional<int64_t> intFromJSONValue(const support::LiteralValue& v);

// The elements of the member list that are objects, in order; none when the
// member is no list.
std::vector<const support::Json*> metricObjectElements(const support::Json& obj, std::string_view key);

// A boolean member as a table cell: "是", "否", or "" when it is no boolean.
std::string metricYesNoCell(const support::Json& obj, std::string_view key);

}  // namespace tessvar::cmdcore::metric
