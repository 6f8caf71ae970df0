// Calendar dates typed by users, and the connectors of drawn text trees.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::support {

// Reads exactly "YYYY-MM-DD": four-digit year, two-digit month and day, the
// day valid for its month (leap years included). Nothing else is accepted,
// no blanks either. The error reads
// `parsing time "<text>": month out of range` (or "day out of range"), or
// `parsing time "<text>": not in the form YYYY-MM-DD`.
Result<std::chrono::year_month_day> ParseDateYMD(std::string_view text);

// The connector in front of a node's label in a drawn tree: "└── " for the
// last of its siblings, "├── " otherwise.
inline std::string_view TreeConnector(bool last) { return last ? "└── " : "├── "; }
// The prefix the children of a node extend theirs with: four blanks below a
// last sibling, "│   " below any other.
inline std::string TreeChildPrefix(std::string_view prefix, bool last) {
  std::string out(prefix);
  out += last ? "    " : "│   ";
  return out;
}

}  // namespace tessvar::support
