// Compact text of a search result object ({"count", "searchPath", "items"}).
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::render {

// Prints the header line (search type, keyword, counts), the scope line and
// one block per item, or a hint when the page is empty. `searchType` is
// "GLOBAL", "DATA_SET", "ETL" or "PAGE". Never fails; the text ends with a
// line feed.
support::Result<std::string> RenderSearchResultsAsText(const support::Json& results, std::string_view searchType,
                                                       std::string_view keyword, std::string_view dirLabel);

// Turns "A > DirectoryName(B) > C" into "A>B>C". A path without the
// DirectoryName( marker is returned unchanged.
std::string CleanDirectoryPath(std::string_view path);

}  // namespace tessvar::render
