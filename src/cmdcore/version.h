// Ordering of dotted version texts, as the server reports its version.
#pragma once

#include <string_view>

namespace tessvar::cmdcore {

// -1, 0 or 1 as `a` is lower than, equal to or higher than `b`. Each text is
// trimmed and split at "."; a piece counts as the number its leading ASCII
// digits make, and as 0 when it begins with no digit or the digits
// overflow; a missing piece counts as 0. So 8.10 > 8.9, 8.3 == 8.3.0, and
// "v8.3.2" has the first piece 0.
int CompareVersions(std::string_view a, std::string_view b);

}  // namespace tessvar::cmdcore
