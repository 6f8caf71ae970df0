// Parsers that turn search answers of the BI server into one search result
// object: {"count": ..., "searchPath": "...", "items": [...]}.
#pragma once

#include "support/error.h"
#include "support/json.h"

namespace tessvar::biparser {

// Reads the answer of the per-type resource search (datasets, ETL flows):
// directory scope, schedules and run counts. Never fails.
support::Result<support::Json> ParseSearchResultsSimple(const support::Json& data);

// Reads the answer of the global search across all resource types, which
// arrives in several shapes and spellings. The result holds "count" and
// "items" only. Never fails.
support::Result<support::Json> ParseGlobalSearchResults(const support::Json& data);

}  // namespace tessvar::biparser
