// Numeric comparison of dotted version texts such as "8.2.1".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessvar::cmdcore {

// The text trimmed and split at every "."; each piece counts as the number
// its leading ASCII digits form (a blank ends them too). A piece without a
// leading digit, or whose digits overflow int64, counts as 0, so "" is {0}.
std::vector<int64_t> parseVersionSegments(std::string_view version);

// -1, 0 or 1 as `a` is below, equal to or above `b`, segment by segment; a
// missing segment counts as 0 (8.2 equals 8.2.0; 8.10.0 is above 8.2.1).
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tessvar::cmdcore
