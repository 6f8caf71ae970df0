// `card get`: the card's metadata read and printed as text; a failed read
// gets a hint when the server's error is a known one (a card the metadata
// endpoint does not find, or its failure on some card types).
#pragma once

#include <string_view>

#include "cmdcore/runtime.h"
#include "support/error.h"

namespace tessvar::cmdcore::card {

support::Error runCardGet(const Runtime& rt, std::string_view cardID);
support::Error formatCardGetError(std::string_view cardID, const support::Error& err);
bool isCardGetNotFoundFromBackend(std::string_view text);
bool isCardGetServerCompatibilityError(std::string_view text);

}  // namespace tessvar::cmdcore::card
