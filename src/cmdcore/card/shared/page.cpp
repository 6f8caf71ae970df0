/*
 * Reads a page and takes from it what card code needs. fetchPageDetailMap yields the page object,
 * pageCards copies its cards out, and collectCardFieldTypes indexes the column types of those
 * cards; the last two make no request and skip malformed entries instead of failing.
 */
#include "cmdcore/card/shared/page.h"

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

using support::Json;
using support::Result;

Result<Json> fetchPageDetailMap(const Runtime& rt, std::string_view pageID) {
  auto segment = support::PathSegmentID(pageID);
  if (!segment.ok()) return segment.error();
  auto body = rt.Do("GET", "/api/page/" + *segment, "");
  if (!body.ok()) {
    return support::WrapPrefix(body.error(), fmt::format("获取页面 {} 失败", pageID));
  }
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) {
    return support::WrapPrefix(decoded.error(), fmt::format("解析页面 {} 失败", pageID));
  }
  return unwrapAPIResponse(std::move(*decoded));
}

// The cards are copies, so the result stays valid after the page object is gone. A page without a
// "cards" list gives an empty vector.
std::vector<Json> pageCards(const Json& page) {
  std::vector<Json> cards;
  if (const Json* list = support::JsonListMember(page, "cards")) {
    for (const Json& card : *list) {
      if (card.is_object()) cards.push_back(card);
    }
  }
  return cards;
}

std::map<std::string, std::string> collectCardFieldTypes(const std::vector<Json>& cards) {
  std::map<std::string, std::string> types;
  for (const Json& card : cards) {
    std::string cdID = support::JsonTextMember(card, "cdId");
    const Json* content = support::JsonMember(card, "content");
    if (cdID.empty() || content == nullptr || !content->is_object()) continue;
    const Json* dsInfo = support::JsonMember(*content, "dsInfo");
    const Json* columns = dsInfo != nullptr ? support::JsonListMember(*dsInfo, "columns") : nullptr;
    if (columns == nullptr) continue;
    for (const Json& column : *columns) {
      std::string fdID = support::JsonTextMember(column, "fdId");
      std::string fdType = support::JsonTextMember(column, "fdType");
      if (fdID.empty() || fdType.empty()) continue;
      // The card id is part of the key because two cards may hold the same field id: field "f1" of
      // card "c1" is stored as "c1|f1".
      types[cdID + "|" + fdID] = fdType;
    }
  }
  return types;
}

}  // namespace tessvar::cmdcore::card
