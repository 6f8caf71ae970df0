// The client-side steps a table command applies to a fetched table before
// printing it, in a fixed order: sort, cut, column selection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/tabular.h"
#include "support/error.h"

namespace tessvar::render {

// 1. sorts by `sortAsc` ascending, else by `sortDesc` descending (an unknown
//    column leaves the rows as they are);
// 2. when 0 < limit < the number of rows, keeps the first `limit` rows (raw
//    and sort rows with them);
// 3. with a non-empty `columns`, keeps those columns (FilterColumnsStrict):
//    its error when none exists, the table's columns then unchanged.
// Returns the warning about missing columns, or an empty text.
support::Result<std::string> ApplyTransforms(TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                                             int64_t limit, const std::vector<std::string>& columns);

}  // namespace tessvar::render
