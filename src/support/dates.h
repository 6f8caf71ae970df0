// Calendar dates typed by users.
#pragma once

#include <chrono>
#include <string_view>

#include "support/error.h"

namespace tessvar::support {

// Reads exactly "YYYY-MM-DD": four-digit year, two-digit month and day, the
// day valid for its month (leap years included). Nothing else is accepted,
// no blanks either. The error reads
// `parsing time "<text>": month out of range` (or "day out of range"), or
// `parsing time "<text>": not in the form YYYY-MM-DD`.
Result<std::chrono::year_month_day> ParseDateYMD(std::string_view text);

}  // namespace tessvar::support
