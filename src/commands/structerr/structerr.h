// Machine-readable API failures for programs that drive the raw `fetch`
// command: with TESSVAR_STRUCTURED_ERROR set to exactly "1", a failed API
// call is also described as one JSON object, written on standard error as
// "TESSVAR_API_ERROR_V1:" + compact JSON before the human error line, and
// put into the answer line of a failed batch request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::commands::structerr {

inline constexpr std::string_view kSwitchVariable = "TESSVAR_STRUCTURED_ERROR";
inline constexpr std::string_view kLinePrefix = "TESSVAR_API_ERROR_V1:";
// The longest line, prefix included, line break excluded.
inline constexpr size_t kMaxLineBytes = 8192;
// The longest "details" that is embedded; a longer one is left out whole.
inline constexpr size_t kMaxDetailsBytes = 2048;

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Whether the switch is on: the variable is exactly "1". An empty `lookup`
// reads the process environment.
bool structuredErrorsEnabled(const EnvLookup& lookup = {});

// The described failure. Empty texts, a business status of 0 and empty
// details are left out of the JSON; "statusCode" and "source" are always
// written.
struct structuredErrorPayload {
  int64_t StatusCode = 0;
  std::string Status;
  int64_t BusinessStatus = 0;
  std::string Message;
  std::string Method;
  std::string Path;
  std::string Details;  // compact JSON, embedded as a value
  std::string Source = "tessvar";

  // The compact JSON object, members in the order above, "<", ">" and "&"
  // inside texts escaped.
  std::string JSON() const;
};

// The payload of the first API error in the chain of `err`; nullopt when
// the switch is off or the chain holds none. Details outside 1 to 2048
// bytes are dropped.
std::optional<structuredErrorPayload> structuredErrorPayloadFor(const support::Error& err,
                                                                const EnvLookup& lookup = {});

// The line for a payload (without the line break), at most 8192 bytes:
// when too long, details, then the message, then path and status are left
// out of a copy until it fits; nullopt for no payload or a line that cannot
// be made short enough.
std::optional<std::string> structuredErrorLine(const std::optional<structuredErrorPayload>& payload);

// Writes the line and a line break on `err` when there is one. Never fails;
// the caller returns its own error afterwards, so the line comes before the
// "Error: " line.
void emitStructuredError(const support::Error& err, std::ostream& errOut, const EnvLookup& lookup = {});

}  // namespace tessvar::commands::structerr
