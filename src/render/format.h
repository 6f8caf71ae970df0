// Output format names of the global --format flag.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::render {

// The canonical format names.
inline constexpr std::string_view kFormatAuto = "auto";
inline constexpr std::string_view kFormatCSV = "csv";
inline constexpr std::string_view kFormatExcel = "excel";
inline constexpr std::string_view kFormatExpanded = "expanded";
inline constexpr std::string_view kFormatTable = "table";
inline constexpr std::string_view kFormatJSON = "json";

// Maps a typed format name (any letter case, not trimmed; aliases "xls",
// "vertical", "pg") to its canonical name. Anything unknown gives "auto".
std::string ParseFormat(std::string_view name);

// Like ParseFormat, but an unknown name is an error. On error the caller
// falls back to "auto".
support::Result<std::string> ParseFormatStrict(std::string_view name);

}  // namespace tessvar::render
