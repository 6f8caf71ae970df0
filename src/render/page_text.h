// The page digest for AI agents: the page's facts, one section per card
// (placement, dataset, number formats, selector configuration,
// interactions, Malloy query) and the page's lineage.
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::render {

// `context` holds "main_dict" (biparser::GetBasicInfo), "cards" (the card
// records) and, when there is one, "lineage". A value of a shape the layout
// cannot print (a text in a card's "datasetInfo") is an error, and nothing
// is returned.
support::Result<std::string> RenderPageContentForGpt(const support::Json& context);

}  // namespace tessvar::render
