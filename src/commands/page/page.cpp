/*
 * Turns a page's detail object into the text digest of `page get` and assembles the `page` command
 * group. The digest is built from two views of the same cards: the parsed ones, which are enriched
 * and printed, and the raw ones, which supply filter interactions and the input for the Malloy
 * query. The two are joined by card id. Tree and search come from page_list.h, and the fetching
 * for `get` is left to the shared resource command.
 */
#include "commands/page/page.h"

#include <map>

#include "biparser/page.h"
#include "commands/page/page_list.h"
#include "commands/resource/resource.h"
#include "malloy/malloy.h"
#include "render/page_text.h"
#include "support/unicode.h"

namespace tessvar::commands::page {

using support::Json;

namespace {

constexpr const char* kPageType = "PAGE";
constexpr const char* kPageLabel = "页面";

// Passes a null object through as null, so that lookups can be nested without checking each level.
const Json* objectAt(const Json* obj, std::string_view key) {
  return obj != nullptr ? support::JsonObjectMember(*obj, key) : nullptr;
}

}  // namespace

Json buildCardMalloyInput(const Json& rawCard, const Json& parsedCard) {
  Json input = Json::object();
  for (const char* key : {"id", "name", "type"}) {
    const Json* v = support::JsonMember(parsedCard, key);
    input[key] = v != nullptr ? *v : Json();
  }
  const Json* content = objectAt(&rawCard, "content");
  // Presence decides, not content: a "datasetInfo" member that is there but null is still taken
  // and "dsInfo" is not tried.
  if (const Json* info = support::JsonMember(rawCard, "datasetInfo")) {
    input["datasetInfo"] = *info;
  } else if (const Json* dsInfo = content != nullptr ? support::JsonMember(*content, "dsInfo") : nullptr) {
    input["datasetInfo"] = *dsInfo;
  } else {
    input["datasetInfo"] = nullptr;
  }
  const Json* zoneData = objectAt(objectAt(objectAt(content, "meta"), "chartMain"), "zoneData");
  if (zoneData != nullptr) {
    Json zones = Json::array();
    // Zones in key order, each zone's fields in their order.
    for (auto it = zoneData->begin(); it != zoneData->end(); ++it) {
      if (!it.value().is_array()) continue;
      for (const Json& f : it.value()) {
        if (!f.is_object()) continue;
        // Works on a copy, since the raw card is const; a "zone" the field already had is
        // overwritten by the name of the zone holding it.
        Json field = f;
        field["zone"] = it.key();
        zones.push_back(std::move(field));
      }
    }
    // "zones" is set only when the card has zone data; with zone data but no usable fields it is
    // an empty array.
    input["zones"] = std::move(zones);
  }
  return input;
}

std::string renderPageDetail(const Json& detail, const Json* lineage, bool brief) {
  Json basic = biparser::GetBasicInfo(detail);
  Json cards = biparser::GetCards(detail);
  static const Json kNoCards = Json::array();
  const Json* found = support::JsonMember(detail, "cards");
  const Json& rawCards = found != nullptr && found->is_array() ? *found : kNoCards;
  biparser::EnrichCardsWithFilterInteractions(cards, rawCards);

  // The pointers lead into `detail`, which outlives the map. If two raw cards share a "cdId", the
  // later one wins.
  std::map<std::string, const Json*> byID;
  for (const Json& raw : rawCards) {
    if (const std::string* id = support::JsonStringMember(raw, "cdId")) byID[*id] = &raw;
  }
  if (!brief) {
    for (Json& card : cards) {
      const std::string* id = support::JsonStringMember(card, "id");
      if (id == nullptr) continue;
      auto it = byID.find(*id);
      if (it == byID.end()) continue;
      malloy::CardQuery q = malloy::CardToMalloyQuery(buildCardMalloyInput(*it->second, card));
      // Text starting with this prefix is a notice in place of a query; such a card stays in the
      // digest without the three Malloy members.
      if (q.query.empty() || support::HasPrefix(q.query, "// Card cannot")) continue;
      card["malloy"] = q.query;
      card["malloySourceDefinition"] = q.sourceDefinition;
      card["malloyWarnings"] = q.warnings;
    }
  }
  Json context = Json::object();
  context["main_dict"] = std::move(basic);
  context["cards"] = std::move(cards);
  if (lineage != nullptr) context["lineage"] = *lineage;
  auto text = render::RenderPageContentForGpt(context);
  return text.ok() ? std::move(*text) : resource::detailFallbackJSON(detail);
}

std::unique_ptr<cli::Command> NewPageCmd(const Context& ctx) {
  auto page =
      cli::NewGroupCommand("page", "仪表板/页面相关操作", "仪表板/页面相关操作，包括获取目录树、搜索和获取详情");
  page->AddCommand(makePageTreeCmd(ctx));
  page->AddCommand(makePageSearchCmd(ctx));
  page->AddCommand(
      resource::makeGetCmd(ctx, kPageType, kPageLabel, [](const Context& c, const Json& detail, const Json* lineage) {
        return renderPageDetail(detail, lineage, c.flags().brief);
      }));
  return page;
}

}  // namespace tessvar::commands::page
