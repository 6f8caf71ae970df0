// The local sort, row cut and column selection of the command layer's table
// commands, with the missing-column warning on standard error.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "render/tabular.h"
#include "support/error.h"

namespace tessvar::commands {

// render::ApplyTransforms; its warning about missing columns becomes one
// line on `errOut`, its error (no named column exists) is returned as it is.
support::Error applyTransforms(render::TabularData& table, std::string_view sortAsc, std::string_view sortDesc,
                               int64_t limit, const std::vector<std::string>& columns, std::ostream& errOut);

}  // namespace tessvar::commands
