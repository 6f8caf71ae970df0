// Ordering of dotted version texts, as the server reports its version.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessvar::cmdcore {

// The text trimmed and split at every "."; each piece counts as the number
// its leading ASCII digits form (a blank ends them too). A piece without a
// leading digit, or whose digits overflow int64, counts as 0, so "" is {0}.
std::vector<int64_t> parseVersionSegments(std::string_view version);

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`, piece by
// piece as parseVersionSegments reads them; a missing piece counts as 0. So
// 8.10 > 8.9, 8.3 == 8.3.0, and "v8.3.2" has the first piece 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tessvar::cmdcore
