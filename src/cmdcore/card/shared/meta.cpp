/*
 * Reads a card from the server and reduces the reply to a cardMeta. getCardMeta chains the steps:
 * fetchCardInfo gets the body, unwrapEvalResult decodes it, and parseCardMeta picks the members,
 * asking detectCardType for the type before it decides whether to read a dataset id.
 */
#include "cmdcore/card/shared/meta.h"

#include <fmt/format.h>

#include "support/encoding.h"
#include "support/json.h"
#include "support/textfmt.h"

namespace tessvar::cmdcore::card {

using support::Json;

support::Result<std::string> fetchCardInfo(const Runtime& rt, std::string_view cardID) {
  auto segment = support::PathSegmentID(cardID);
  if (!segment.ok()) return segment.error();
  return rt.T->Do("GET", "/api/card/" + *segment, "", {});
}

namespace {

// `content` may be null. Its "subType" goes before the card's own, but the version is read from
// its "props" alone, so a CUSTOM card without content stays "CUSTOM" whatever its subType says.
std::string detectCardType(const Json& card, const Json* content) {
  std::string cdType = support::JsonTextMember(card, "cdType");
  if (cdType == "CUSTOM") {
    std::string subType = content ? support::JsonTextMember(*content, "subType") : std::string();
    if (subType.empty()) subType = support::JsonTextMember(card, "subType");
    const Json* props = content ? support::JsonMember(*content, "props") : nullptr;
    if (subType == "COMPLEX_REPORT" && props && support::JsonTextMember(*props, "version") == "COMPLEX_REPORT_PRO") {
      return "COMPLEX_REPORT_PRO";
    }
    return cdType;
  }
  if (cdType == "CHART" || cdType == "METRIC_CHART") return "CHART";
  if (cdType == "SELECTOR") {
    std::string selectorType = content ? support::JsonTextMember(*content, "selectorType") : std::string();
    return selectorType == "TREE" || selectorType == "TREE_SELECTOR" ? "TREE_SELECTOR" : "SELECTOR";
  }
  return cdType;  // "TEXT" and every other type unchanged
}

}  // namespace

cardMeta parseCardMeta(const Json& reply) {
  const Json* response = support::JsonMember(reply, "response");
  const Json& card = response && response->is_object() ? *response : reply;
  cardMeta meta;
  meta.name = support::JsonTextMember(card, "name");
  meta.pgID = support::JsonTextMember(card, "pgId");
  if (const Json* ids = support::JsonMember(card, "pgIds"); ids && ids->is_array()) {
    for (const Json& id : *ids) {
      if (id.is_string() && !id.get_ref<const std::string&>().empty()) meta.pgIDs.push_back(id.get<std::string>());
    }
  }
  const Json* content = support::JsonMember(card, "content");
  // Content of another kind counts as absent: meta.content stays unset and no dataset id is read.
  if (content && !content->is_object()) content = nullptr;
  if (content) meta.content = *content;
  // The type must be known before the dataset id is read, because two types leave dsID empty even
  // when the content names a dataset.
  meta.cardType = detectCardType(card, content);
  if (meta.cardType != "COMPLEX_REPORT_PRO" && meta.cardType != "TEXT" && content) {
    if (const Json* dsInfo = support::JsonMember(*content, "dsInfo"))
      meta.dsID = support::JsonTextMember(*dsInfo, "dsId");
  }
  return meta;
}

// Callers must test the error, not the record: "CHART" is also what a failed read reports.
std::pair<cardMeta, support::Error> getCardMeta(const Runtime& rt, std::string_view cardID) {
  cardMeta fallback;
  fallback.cardType = "CHART";
  auto body = fetchCardInfo(rt, cardID);
  if (!body.ok()) return {fallback, body.error()};
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) return {fallback, decoded.error()};
  return {parseCardMeta(*decoded), {}};
}

bool isSelectorCardType(std::string_view cardType) { return cardType == "SELECTOR" || cardType == "TREE_SELECTOR"; }

}  // namespace tessvar::cmdcore::card
