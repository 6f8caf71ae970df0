// What card preview reads of the page that holds a card: the page detail
// and the field types its cards declare. The complex report's filters and
// the page default filters both build on them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// GET /api/page/{pgId}: the page object (its "response" member when that is
// an object). The id travels as one escaped path segment; "", "." and ".."
// are refused without a request.
support::Result<support::Json> fetchPageDetailMap(const Runtime& rt, std::string_view pageID);

// The object elements of the page's "cards" list, in order.
std::vector<support::Json> pageCards(const support::Json& page);

// "<cdId>|<fdId>" to the field type of every column in the cards'
// "content"."dsInfo"."columns" that names both; a later entry wins.
std::map<std::string, std::string> collectCardFieldTypes(const std::vector<support::Json>& cards);

}  // namespace tessvar::cmdcore::card
