// The pieces of the text-card preview: macro ranges of the rich text, the
// batch read of the referenced cards' values, and the text they make.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// Entity key to the id of the card a macro shows, for the entities of the
// entity map whose "data"."id" is a non-empty text.
std::map<std::string, std::string> textCardEntityCards(const support::Json& entityMap);

// The ids of the cards the entity map refers to, once each, in ascending
// byte order.
std::vector<std::string> collectTextCardMacroIDs(const support::Json& entityMap);

// One line per block object; macro ranges (offsets and lengths in code
// points) replaced by their card's value where one is known, otherwise
// keeping their own text. Lines joined by "\n".
std::string resolveTextBlocks(const support::Json& blocks, const std::map<std::string, std::string>& entityCards,
                              const std::map<std::string, std::string>& cardValues);

// The batch request body {"cdIds": [...]}.
std::string batchCardDataBody(const std::vector<std::string>& cardIDs);

// POST /api/card/data/batch for the ids; card id to value text.
support::Result<std::map<std::string, std::string>> fetchBatchCardData(const Runtime& rt,
                                                                       const std::vector<std::string>& cardIDs);

// Card id to the default text form of its first series value.
support::Result<std::map<std::string, std::string>> parseBatchCardValues(std::string_view body);

}  // namespace tessvar::cmdcore::card
