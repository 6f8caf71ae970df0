// Number formats of cards and metrics: reading the format objects the server
// attaches to metrics, and printing values by them.
//
// Two settings of the calling command steer the printing: the value format
// ("formatted" prints by the format, "raw" prints the value as it came) and
// the precision (the most decimals for values without format decimals; a
// negative precision keeps every digit).
//
// Everything here is a pure function of its inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tessvar::cmdcore::output {

// Written in prefixUnit: automatic units are on, but the unit is not shown.
inline constexpr std::string_view kHideAutoUnit = "__hide_auto__";

// One parsed number format. The default value is the empty format.
struct outputNumberFormat {
  std::string specifier;      // compact specifier, given or derived
  bool hasSpecifier = false;  // a specifier was found or derived (may be empty)
  bool degraded = false;      // the specifier is outside the supported subset
  std::string currency;       // written before the number
  std::string prefix;         // written before the currency
  std::string prefixUnit;     // written after the number, or kHideAutoUnit
  std::string suffix;         // written last
  double divideDataBy = 0;    // divisor before printing; 1 means none
  bool isAuto = false;        // choose 万, 亿 or 兆 by magnitude
  int64_t decimalPlaces = 0;  // decimals when hasDecimals
  bool hasDecimals = false;
  bool thousands = false;   // group integer digits by three with ","
  bool percentage = false;  // times 100, then "%"
};

// Reads one decoded format object. The flag tells whether the format carries
// something to apply. A value that is not an object gives the empty format
// and false.
std::pair<outputNumberFormat, bool> parseOutputNumberFormat(const support::Json& raw);

// Whether a format has anything to apply to a cell; one that has nothing
// counts as absent and gives way to a broader format.
bool numberFormatCarriesSomething(const outputNumberFormat& format);

// The formats of chartMain.column.metricFieldFormat.numberFormat, one per
// list entry in order; an entry that does not parse or carries nothing gives
// the empty format. A missing member gives an empty list.
std::vector<outputNumberFormat> extractMetricValueFormats(const support::Json& chartMain);

// The cell text of a value printed by `format` (none: nullptr).
std::string formatOutputNumericValue(const support::Json& value, const outputNumberFormat* format,
                                     std::string_view valueFormat, int64_t precision);
// The same for a value of a literal-keeping document: a number that no
// format rewrites keeps the spelling the server gave it ("1.50").
std::string formatOutputNumericValue(const support::LiteralValue& value, const outputNumberFormat* format,
                                     std::string_view valueFormat, int64_t precision);

// The text of a value without any format, with at most `precision` decimals
// (negative: every digit). A decoded integer keeps all its digits.
std::string formatNumericValue(const support::Json& value, int64_t precision);

// The specifier that a format object's "formatType" stands for; empty when it
// stands for none.
std::string specifierFromRawNumberFormat(const support::Json& raw);
bool isSupportedSpecifier(std::string_view specifier);
bool isIntegerSpecifier(std::string_view specifier);
// The digits after the last "." of a specifier, when there are any.
std::optional<int64_t> decimalsFromSpecifier(std::string_view specifier);
// The literal texts (prefix, suffix) around the numeric part of a specifier
// that is not supported.
std::pair<std::string, std::string> literalAffixesFromSpecifier(std::string_view specifier);

// Prints `value` scaled to 兆, 亿 or 万 by magnitude, with the format's texts.
std::string formatAutoUnitValue(double value, const outputNumberFormat& format, int64_t precision);
// Exactly `decimals` decimals, rounded half to even on the exact binary value;
// a negative count gives the shortest plain form that reads back.
std::string formatFixedNumber(double value, int64_t decimals, bool thousands);
// The same for an integer's decimal text ("-" and digits), every digit kept.
std::string formatFixedInteger(std::string_view digits, int64_t decimals, bool thousands);
std::string addThousandsSeparatorToString(std::string_view text);

std::optional<int64_t> intFromInterface(const support::Json& v);
std::optional<double> floatFromInterface(const support::Json& v);

}  // namespace tessvar::cmdcore::output
