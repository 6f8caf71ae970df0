// What the card preview knows of a card before it asks for data: the
// metadata read of GET /api/card/{cdId}, which also decides the card type.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

}  // namespace tessvar::cmdcore::card
