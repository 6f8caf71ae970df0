// What the card preview knows of a card before it asks for data: the
// metadata read of GET /api/card/{cdId}, which also decides the card type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

struct cardMeta {
  // "CHART", "SELECTOR", "TREE_SELECTOR", "TEXT", "COMPLEX_REPORT_PRO", or
  // any other type of the server unchanged (possibly empty).
  std::string cardType;
  std::string dsID;  // empty for "TEXT" and "COMPLEX_REPORT_PRO" cards
  std::string name;
  std::string pgID;
  std::vector<std::string> pgIDs;
  std::optional<support::Json> content;  // the "content" object, when there is one
};

// GET /api/card/{cdId}: the body text, or the transport's error.
support::Result<std::string> fetchCardInfo(const Runtime& rt, std::string_view cardID);

// The metadata of a decoded card reply (the "response" member is taken when
// it is an object).
cardMeta parseCardMeta(const support::Json& reply);

// The metadata read. On failure the error comes with a record whose type is
// "CHART" and whose other fields are empty.
std::pair<cardMeta, support::Error> getCardMeta(const Runtime& rt, std::string_view cardID);

bool isSelectorCardType(std::string_view cardType);

}  // namespace tessvar::cmdcore::card
