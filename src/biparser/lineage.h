// Reduction of a resource-lineage graph to the direct neighbours of one
// resource.
#pragma once

#include <string>

#include "support/json.h"

namespace tessvar::biparser {

// Returns {"upstream": [...], "downstream": [...]}, each a list of
// {"id", "name", "type"}. `resourceId` is used only when the answer's
// "crtNode" carries no resource id of its own. Never fails.
support::Json ProcessLineageData(const support::Json& data, const std::string& resourceId);

}  // namespace tessvar::biparser
