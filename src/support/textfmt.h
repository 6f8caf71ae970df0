// Text forms of values as the program's messages print them:
// %v (FormatValue), %q (Quote), %d of floats (TruncToInt64), and the
// template-engine printing used by the digests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::support {

// %v of a double: the shortest decimal that reads back to the same value;
// exponent form (mantissa, "e", sign, at least two exponent digits, as in
// 1e+06, 1.234567e+06, 1e-05) when the decimal exponent is below -4 or at
// least 6; else plain (1200, 0.5, 0.0001). NaN, +Inf, -Inf print as "NaN",
// "+Inf", "-Inf".
std::string FormatFloat(double v);

// %v of a decoded JSON value: a text as it is; true/false; a number as the
// double it denotes (FormatFloat; integers go through double too), except
// an integer that no double holds (InexactIntegerDigits), which keeps every
// digit in the same layout (9007199254740993 as 9.007199254740993e+15); a
// list as "[a b]"; an object as "map[k:v k2:v2]" in key order; null as
// `nullText` (which is "<nil>" for %v).
std::string FormatValue(const Json& v, std::string_view nullText = "<nil>");

// The decimal digits, after a "-" when negative, of a decoded integer that
// no double holds exactly (2^53+1, 2^63-1); nullopt for every other value,
// which reads as a double without loss.
std::optional<std::string> InexactIntegerDigits(const Json& v);

// The digest template engine's printing: like FormatValue but null/absent is
// "<no value>".
inline std::string FormatTemplateValue(const Json& v) { return FormatValue(v, "<no value>"); }

// The template engine's truth: present and not null, false, zero, or empty
// (text, list or object).
bool TemplateTruth(const Json& v);

// %q: double-quoted with backslash escapes. Printable characters (letters,
// marks, numbers, punctuation, symbols and the ASCII space) stay as they are,
// Chinese included; \a \b \f \n \r \t \v \\ \" short escapes; other
// characters below U+0080 and invalid bytes as \xhh; other non-printable
// characters (U+3000, U+00A0, U+2028 ...) as \uhhhh or \Uhhhhhhhh.
std::string Quote(std::string_view s);

// %d of a float: truncated toward zero; NaN gives 0; values beyond the int64
// range clamp to its ends. Never undefined behaviour.
int64_t TruncToInt64(double v);

// Plain decimal notation: an optional sign, digits with an optional
// fraction, an optional exponent. Hexadecimal, "inf" and "nan" spellings
// are not numbers here.
bool IsPlainDecimal(std::string_view s);

// Seconds since 1970-01-01 00:00 UTC as a local date and time,
// "2006-01-02 15:04:05"; the number itself when the time cannot be had.
std::string FormatLocalDateTime(int64_t unixSeconds);

}  // namespace tessvar::support
