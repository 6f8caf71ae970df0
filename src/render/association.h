// Markdown section listing a dataset's related resources per category.
#pragma once

#include <string>

#include "support/json.h"

namespace tessvar::render {

// Lists, per category of the association answer (its "response" member),
// the related resources with their ids. Empty text when nothing is related.
// Never fails.
std::string RenderAssociationSummary(const support::Json& associations);

}  // namespace tessvar::render
