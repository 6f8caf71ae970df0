// Text cards: their text with value macros resolved through the batch card
// data request.
#pragma once

#include <string_view>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// Prints the text of the card (or its json form under -f json).
support::Error previewTextCard(const Runtime& rt, std::string_view cardID, const support::Json& content);
// Prints the card's raw JSON (under --raw).
support::Error previewTextCardRaw(const Runtime& rt, std::string_view cardID, const support::Json& content);

}  // namespace tessvar::cmdcore::card
