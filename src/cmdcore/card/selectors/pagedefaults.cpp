/*
 * Turns the selectors of a page into the default filters and parameters of one card.
 * buildCardPageDefaults picks and fetches the page, finds the selectors that reach the card,
 * resolves their defaults through one shared resolver and gathers filters, parameters, their
 * sources and field metadata in one record. An error on the way discards the whole record, and a
 * last check refuses two selectors that write the same target. The two merge functions combine
 * such defaults with the user's own entries, which win on the same target.
 */
#include "cmdcore/card/selectors/pagedefaults.h"

#include <set>

#include <fmt/format.h>

#include "cmdcore/card/dynamic/dynparam.h"
#include "cmdcore/card/selectors/firstpick.h"
#include "cmdcore/card/shared/filterkey.h"
#include "cmdcore/card/shared/page.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Quote;
using support::Result;

namespace {

// Opens the errors about selectors and their defaults; failures to choose or fetch the page, or to
// find the card on it, are returned without it.
constexpr std::string_view kPageDefaultsPrefix = "无法应用页面默认筛选：";

Error pdFail(const std::string& text) { return support::NewError(std::string(kPageDefaultsPrefix) + text); }

// "无法应用页面默认筛选：选择器 "<name>" (<kind>): <cause>".
Error pdSelectorError(const std::string& name, const std::string& kind, const Error& cause) {
  return support::WrapPrefix(cause, fmt::format("{}选择器 {} ({})", kPageDefaultsPrefix, Quote(name), kind));
}

std::string pdFieldType(const cardFieldTypes& types, const std::string& cdID, const std::string& fdID) {
  // The table is keyed "<cdId>|<fdId>". An unknown field gives "", which callers treat as a
  // missing type.
  auto it = types.find(cdID + "|" + fdID);
  return it == types.end() ? std::string() : it->second;
}

bool pdCanClearFalse(const Json& content) {
  const Json* props = support::JsonMember(content, "props");
  // Only an explicit false makes the selector mandatory; a missing canClear or missing props
  // leaves it optional.
  return props && props->is_object() && support::JsonBoolMember(*props, "canClear") == std::optional<bool>(false);
}

// The mapping feature the defaults cannot reproduce, or "".
std::string pdUnsupportedMapping(const Json& content, const selectorAssociation& association) {
  // The selector's own settings are tested before the obstacle found in its column mappings, and
  // the first one met is the one named. A blank level passes, as does DETAIL in any letter case;
  // an aggrType "SUM" gives "aggrType=SUM".
  std::string level = support::ToUpper(support::JsonTextMember(content, "filterLevel"));
  if (!level.empty() && level != "DETAIL") return "filterLevel=" + level;
  std::string aggr = support::JsonTextMember(content, "aggrType");
  if (!aggr.empty()) return "aggrType=" + aggr;
  return association.unsupportedMapping;
}

// Either value is enough to refuse, as the card's type and the content's selectorType are separate
// fields. Both must arrive in upper case, since the comparison is exact.
bool pdUnsupportedKind(const std::string& cardType, const std::string& kind) {
  for (const char* t : {"TREE_SELECTOR", "MERGE_SELECTOR", "CUSTOM_SELECTOR"}) {
    if (cardType == t) return true;
  }
  for (const char* k : {"TREE", "TREE_SELECTOR", "LAYER_TREE", "COMBINATION", "MERGE_ZONE_ELEMENT"}) {
    if (kind == k) return true;
  }
  return false;
}

}  // namespace

Result<std::string> resolveCardDefaultPageID(std::string_view pageIDFlag, const cardMeta& meta) {
  // A given id is taken as it is, even if the metadata lists other pages; buildCardPageDefaults
  // fails later when that page lacks the card.
  if (!pageIDFlag.empty()) return std::string(pageIDFlag);
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  // Trims and drops repeats, so that pgID "p1" with pgIDs ["p1", " p1 "] is one page and not an
  // ambiguous choice.
  auto add = [&](std::string_view id) {
    std::string trimmed(support::TrimSpace(id));
    if (!trimmed.empty() && seen.insert(trimmed).second) candidates.push_back(std::move(trimmed));
  };
  add(meta.pgID);
  for (const std::string& id : meta.pgIDs) add(id);
  if (candidates.empty()) {
    return support::NewError("卡片元信息未提供所属页面；使用 --with-default-filters 时请同时传 --page-id <pgId>");
  }
  // Pages can set different defaults for the same card, so the choice is left to the user.
  if (candidates.size() > 1) {
    return support::NewError("卡片属于多个页面，请使用 --page-id 指定默认筛选上下文；候选页面: " +
                             support::Join(candidates, ", "));
  }
  return candidates.front();
}

Error collectSelectorTargetMetadata(const Json& selectorContent, const Json* metaContent,
                                    const std::vector<Json>& targets, const cardFieldTypes& fieldTypes,
                                    cardPageDefaults& record, bool strict) {
  const bool calendar = support::EqualFold(support::JsonTextMember(selectorContent, "selectorType"), "CALENDAR");
  for (const Json& target : targets) {
    // A target with a dpId is a parameter: there is no field type to record, and missing metadata
    // is not an error at this point.
    if (!support::JsonTextMember(target, "dpId").empty()) {
      auto meta = dynamicParamMetadataForTarget(selectorContent, metaContent, target);
      if (meta) record.paramMetadata = mergeDynamicParams(record.paramMetadata, {*meta});
      continue;
    }
    const std::string name = support::JsonTextMember(target, "name");
    std::string fdID = support::JsonTextMember(target, "fdId");
    std::string fdType = support::JsonTextMember(target, "fdType");
    // The target's own type goes first; the table is asked only when it is blank.
    if (support::TrimSpace(fdType).empty())
      fdType = pdFieldType(fieldTypes, support::JsonTextMember(target, "cdId"), fdID);
    // A calendar target may point at a SUB_DATE field. What gets recorded is the date field
    // beneath it, so id and type are replaced together.
    if (calendar) {
      auto base = normalizeCalendarTargetField(selectorContent, target, fieldTypes);
      if (!base.ok()) {
        // Outside strict mode the field is still noted under its name with the granularity suffix
        // stripped, although its base type is unknown.
        if (strict) return base.error();
        if (!name.empty()) record.dateOnlyFields[name] = stripDateGranularitySuffix(fdID);
        continue;
      }
      fdID = base->first;
      fdType = base->second;
      // The base id is known but no type was found. The next check keeps such a field out of
      // fieldInfos, so this is its only record.
      if (fdType.empty() && !fdID.empty() && !name.empty()) record.dateOnlyFields[name] = fdID;
    }
    if (name.empty() || fdID.empty() || fdType.empty()) continue;
    // The first entry with an FdID stays; a later selector on the same field name does not replace
    // it.
    auto known = record.fieldInfos.find(name);
    if (known != record.fieldInfos.end() && !known->second.FdID.empty()) continue;
    filter::FieldInfo info;
    info.FdID = fdID;
    info.FdType = fdType;
    record.fieldInfos[name] = info;
  }
  return {};
}

Error validateUniquePageDefaults(const cardPageDefaults& record) {
  std::set<std::string> keys;
  for (const Json& f : record.filters) {
    std::string key = columnFilterTarget(f);
    // A filter without a key could be neither compared with the others nor replaced by the user's,
    // so it is refused.
    if (key.empty()) return pdFail("默认字段筛选缺少可识别目标");
    if (!keys.insert(key).second) {
      // The "fd:" prefix belongs to the key and is cut from the message.
      std::string shown = support::HasPrefix(key, "fd:") ? key.substr(3) : key;
      return pdFail(fmt::format("多个选择器同时写入字段 {}，默认值来源不唯一", shown));
    }
  }
  std::set<std::string> ids;
  for (const Json& p : record.dynamicParams) {
    std::string id = support::JsonTextMember(p, "dpId");
    if (id.empty()) return pdFail("默认动态参数缺少 dpId");
    if (!ids.insert(id).second) return pdFail(fmt::format("多个选择器同时写入动态参数 {}，默认值来源不唯一", id));
  }
  return {};
}

std::vector<Json> mergeDefaultColumnFilters(const std::vector<Json>& pageFilters,
                                            const std::vector<Json>& userFilters) {
  std::set<std::string> userKeys;
  // A user filter without a recognizable target puts "" in the set; the key.empty() test below
  // keeps that from dropping page filters.
  for (const Json& f : userFilters) userKeys.insert(columnFilterTarget(f));
  std::vector<Json> out;
  // With page filters on A and B and a user filter on A, the result is the page's B followed by
  // the user's A. Several user filters on one target all stay.
  for (const Json& f : pageFilters) {
    std::string key = columnFilterTarget(f);
    if (key.empty() || !userKeys.count(key)) out.push_back(f);
  }
  out.insert(out.end(), userFilters.begin(), userFilters.end());
  return out;
}

std::vector<Json> mergeDefaultDynamicParams(const std::vector<Json>& pageParams, const std::vector<Json>& userParams) {
  std::set<std::string> userIDs;
  // Parameters are matched by dpId. A user entry without one replaces nothing but is still
  // appended.
  for (const Json& p : userParams) {
    std::string id = support::JsonTextMember(p, "dpId");
    if (!id.empty()) userIDs.insert(id);
  }
  std::vector<Json> out;
  for (const Json& p : pageParams) {
    std::string id = support::JsonTextMember(p, "dpId");
    if (id.empty() || !userIDs.count(id)) out.push_back(p);
  }
  out.insert(out.end(), userParams.begin(), userParams.end());
  return out;
}

Result<cardPageDefaults> buildCardPageDefaults(const Runtime& rt, std::string_view cardID, std::string_view pageIDFlag,
                                               const cardMeta& meta) {
  // 1. The page.
  auto pageID = resolveCardDefaultPageID(pageIDFlag, meta);
  if (!pageID.ok()) return pageID.error();
  auto page = fetchPageDetailMap(rt, *pageID);
  if (!page.ok()) return page.error();

  // 2. The card must be on it.
  const std::vector<Json> cards = pageCards(*page);
  // Points into `cards`, as pageContent does later, so that list must stay unchanged while they
  // are in use.
  const Json* pageCard = nullptr;
  for (const Json& card : cards) {
    if (support::JsonStringMember(card, "cdId") && support::JsonTextMember(card, "cdId") == cardID) {
      pageCard = &card;
      break;
    }
  }
  if (pageCard == nullptr) {
    return support::NewError(fmt::format("页面 {} 不包含卡片 {}，无法应用默认筛选", *pageID, cardID));
  }

  // 3. Field types; the card's own metadata wins over the page's copy.
  const Json* metaContent = meta.content ? &*meta.content : nullptr;
  // The types cover the whole page and not just this card, because the cascade also looks up
  // target fields that belong to other selectors.
  std::vector<Json> typed = cards;
  Json self = Json{{"cdId", std::string(cardID)}};
  if (metaContent) self["content"] = *metaContent;
  typed.push_back(std::move(self));
  const cardFieldTypes fieldTypes = collectCardFieldTypes(typed);
  cardPageDefaults record;
  record.pageID = *pageID;

  // 4. The selectors that reach the card.
  const Json* pageContent = support::JsonMember(*pageCard, "content");
  if (pageContent && !pageContent->is_object()) pageContent = nullptr;
  // Order matters: the parameter lookup and the auto link inference try the metadata content
  // before the page's copy. Either pointer may be null.
  const std::vector<const Json*> targetContents = {metaContent, pageContent};
  std::vector<associatedSelector> associated;
  for (const Json& card : cards) {
    if (!isPageSelectorCard(card)) continue;
    selectorAssociation association = selectorAssociationForCard(card, targetContents, cardID);
    if (association.exists()) associated.push_back({card, std::move(association)});
  }

  // 5. Server defaults, all in one preparation.
  selectorDefaultResolver resolver(rt, collectSelectorCascadeParents(cards), fieldTypes);
  // One server default is enough to prepare all associated selectors together, so that independent
  // ones share a request; the break keeps it to one preparation. Without a server default the loop
  // does nothing and step 6 reads the stored values.
  for (const associatedSelector& s : associated) {
    if (!selectorNeedsRuntimeDefault(s.card, selectorContent(s.card))) continue;
    std::vector<Json> seeds;
    for (const associatedSelector& a : associated) seeds.push_back(a.card);
    if (Error err = resolver.prepare(seeds))
      return support::Wrap(err, std::string(kPageDefaultsPrefix) + err.Message());
    break;
  }

  // 6. Each selector's default, in page order.
  for (const associatedSelector& s : associated) {
    const Json& content = selectorContent(s.card);
    const std::string name = selectorDisplayName(s.card);
    const std::string kind = support::ToUpper(support::JsonTextMember(content, "selectorType"));
    const std::string cardType = pageCardType(s.card);

    std::string mapping = pdUnsupportedMapping(content, s.association);
    if (!mapping.empty()) return pdFail(fmt::format("选择器 {} 的 {} 映射首版暂不支持", Quote(name), mapping));
    if (pdUnsupportedKind(cardType, kind)) {
      return pdFail(fmt::format("选择器 {} 类型 {}/{} 首版暂不支持", Quote(name), cardType, kind));
    }
    // Comes from the cache after step 5, otherwise it is resolved here from the stored default.
    auto value = resolver.resolve(s.card);
    if (!value.ok()) return pdSelectorError(name, kind, value.error());
    const std::vector<Json>& targets = s.association.targets;
    // Nothing is written for this selector, so an incomplete link does not matter. Its targets are
    // still recorded, without strictness, for the user's own --filter and --dynamic-param.
    if (!value->effective) {
      if (pdCanClearFalse(content)) return pdFail(fmt::format("必填选择器 {} 没有可确定的默认值", Quote(name)));
      (void)collectSelectorTargetMetadata(content, metaContent, targets, fieldTypes, record, false);
      continue;
    }
    // Strict here, because the default is about to be written to these very fields.
    if (Error err = collectSelectorTargetMetadata(content, metaContent, targets, fieldTypes, record, true)) {
      return pdSelectorError(name, kind, err);
    }
    // Tested only once there is a value: an incomplete link is fatal when a default would be lost.
    // The autoLink flag merely selects the message.
    if (s.association.incomplete) {
      if (s.association.autoLink) {
        return pdFail(fmt::format("选择器 {} 使用运行态 autoLink，首版无法静态确定目标字段", Quote(name)));
      }
      return pdFail(fmt::format("选择器 {} 缺少指向卡片 {} 的 columnMappings.targetFields", Quote(name), cardID));
    }
    auto built = buildSelectorDefaultsForTargets(s.card, content, targets, metaContent, fieldTypes, *value);
    if (!built.ok()) return pdSelectorError(name, kind, built.error());

    record.selectors.push_back(name);
    for (Json& f : built->filters) {
      // The same key that validateUniquePageDefaults compares. A second selector on it would
      // overwrite the source here, but step 7 then rejects the record.
      std::string key = columnFilterTarget(f);
      if (!key.empty()) record.filterSources[key] = name;
      record.filters.push_back(std::move(f));
    }
    for (Json& p : built->dynamicParams) {
      std::string id = support::JsonTextMember(p, "dpId");
      if (!id.empty()) record.paramSources[id] = name;
      record.dynamicParams.push_back(std::move(p));
    }
  }

  // 7. One source per field and parameter.
  if (Error err = validateUniquePageDefaults(record)) return err;

  // 8.
  record.runtimeSelectors = resolver.runtimeSelectors();
  // The runtime names include upstream selectors that were evaluated only to feed another one, so
  // they need not appear in `selectors`.
  return record;
}

}  // namespace tessvar::cmdcore::card
