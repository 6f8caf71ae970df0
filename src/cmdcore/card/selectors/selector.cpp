/*
 * Reads the selector cards of a page: how a selector reaches a target card and what its stored
 * default amounts to. selectorAssociationForCard finds the target fields or parameters, from
 * explicit mappings down to matching field names, while resolveSelectorDefaultValue turns the
 * stored default into a list of values and an `effective` flag. buildSelectorDefaultsForTargets
 * joins the two results into column filters and dynamic parameters. No state is kept between
 * calls. A default whose value still has to be computed is not worked out here: it comes back as
 * not effective or as an error, depending on its type.
 */
#include "cmdcore/card/selectors/selector.h"

#include <set>

#include <fmt/format.h>

#include "cmdcore/card/dynamic/dynparam.h"
#include "cmdcore/card/shared/colfilter_internal.h"
#include "cmdcore/card/shared/filterkey.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Json;
using support::Quote;
using support::Result;

namespace {

// The non-empty strings of a list member.
std::vector<std::string> selStrings(const Json* obj, std::string_view key) {
  // A null `obj` or a missing list gives an empty result, and entries that are not strings are
  // skipped without an error.
  std::vector<std::string> out;
  const Json* list = obj ? support::JsonListMember(*obj, key) : nullptr;
  if (list == nullptr) return out;
  for (const Json& v : *list) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

bool selContains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

bool isParameterSelector(const Json& content) {
  return support::EqualFold(support::JsonTextMember(content, "selectorType"), "PARAMETER");
}

// Values of a member: none when absent or null, the elements of a list, or
// the member itself.
std::vector<Json> selValuesOf(const Json* v) {
  // 0, false and "" count as one value each, and null elements of a list are kept, so [null] is
  // one value and not none.
  std::vector<Json> out;
  if (v == nullptr || v->is_null()) return out;
  if (v->is_array()) {
    for (const Json& e : *v) out.push_back(e);
  } else {
    out.push_back(*v);
  }
  return out;
}

std::string selFieldType(const cardFieldTypes& types, const std::string& cdID, const std::string& fdID) {
  // The fdId alone would not do as a key, because the table holds fields of several cards.
  auto it = types.find(cdID + "|" + fdID);
  return it == types.end() ? std::string() : it->second;
}

// The first of the texts that is not blank, as it is.
std::string selFirstNotBlank(std::initializer_list<std::string> texts) {
  for (const auto& t : texts) {
    if (!support::IsBlank(t)) return t;
  }
  return {};
}

selectorAssociation selInferred(const Json& selector, const Json& content,
                                const std::vector<const Json*>& targetContents, std::string_view targetCardID) {
  selectorAssociation a;
  // A failed inference is reported as incomplete and not as "no link": the selector does apply to
  // the card, and dropping it would quietly lose its default. The autoLink flag tells callers why
  // the targets are missing.
  if (auto target = inferAutoLinkTarget(selector, content, targetContents, targetCardID)) {
    a.targets.push_back(std::move(*target));
  } else {
    a.incomplete = true;
    a.autoLink = true;
  }
  return a;
}

}  // namespace

std::string selectorDisplayName(const Json& card) {
  // Falls back to the cdId when the name is blank, so that error messages can still identify the
  // selector.
  for (const char* key : {"name", "cdId"}) {
    std::string v = support::JsonTextMember(card, key);
    if (!support::IsBlank(v)) return v;
  }
  return {};
}

// Upper case lets callers compare card types exactly.
std::string pageCardType(const Json& card) { return support::ToUpper(support::JsonTextMember(card, "cdType")); }

bool isPageSelectorCard(const Json& card) {
  const std::string type = pageCardType(card);
  return type == "SELECTOR" || type == "TREE_SELECTOR" || type == "MERGE_SELECTOR" || type == "CUSTOM_SELECTOR";
}

const Json& selectorContent(const Json& card) {
  // Static because the result is a reference; a card without content then reads like one with an
  // empty object. In the other case the reference is valid only as long as `card` is.
  static const Json empty = Json::object();
  const Json* c = support::JsonObjectMember(card, "content");
  return c ? *c : empty;
}

const Json* selectorAsFilter(const Json& card) {
  // The card's own settings are consulted only when the content has no settings object. Content
  // settings that lack asFilter are not completed from the card.
  const Json* settings = support::JsonObjectMember(selectorContent(card), "settings");
  if (settings == nullptr) settings = support::JsonObjectMember(card, "settings");
  return settings ? support::JsonObjectMember(*settings, "asFilter") : nullptr;
}

selectorAssociation selectorAssociationForCard(const Json& selector, const std::vector<const Json*>& targetContents,
                                               std::string_view targetCardID) {
  // The order of the steps is a ranking: exact mappings beat a shared parameter, which beats a
  // card listed in targetCdIds, and the implicit link comes last. The first step that settles the
  // case returns.
  const Json& content = selectorContent(selector);
  const Json* asFilter = selectorAsFilter(selector);
  const Json* mappings = asFilter ? support::JsonListMember(*asFilter, "columnMappings") : nullptr;

  // 1. Column mappings.
  selectorAssociation a;
  // Counts mappings, not fields: one mapping with two fields on this card adds two targets but
  // counts once.
  int matching = 0;
  std::string mappingFeature;
  if (mappings != nullptr) {
    for (const Json& mapping : *mappings) {
      const Json* fields = support::JsonListMember(mapping, "targetFields");
      if (fields == nullptr) continue;
      bool matched = false;
      for (const Json& field : *fields) {
        if (!field.is_object() || support::JsonTextMember(field, "cdId") != targetCardID ||
            !support::JsonStringMember(field, "cdId"))
          continue;
        a.targets.push_back(field);
        matched = true;
      }
      if (!matched) continue;
      ++matching;
      std::string level = support::ToUpper(support::JsonTextMember(mapping, "filterLevel"));
      std::string aggr = support::JsonTextMember(mapping, "aggrType");
      // A blank level or DETAIL is the plain case. When both settings are present, filterLevel is
      // the one reported.
      if (!level.empty() && level != "DETAIL") {
        mappingFeature = "filterLevel=" + level;
      } else if (!aggr.empty()) {
        mappingFeature = "aggrType=" + aggr;
      } else {
        mappingFeature.clear();
      }
    }
  }
  // With two or more matching mappings their number is the obstacle, so the remembered feature
  // matters only for a single match. The targets are returned along with the obstacle; refusing
  // them is up to the caller.
  if (!a.targets.empty()) {
    a.unsupportedMapping = matching >= 2 ? std::string("多个 columnMappings") : mappingFeature;
    return a;
  }

  // 2. Parameter binding.
  if (isParameterSelector(content)) {
    const Json* parameter = support::JsonObjectMember(content, "parameter");
    std::string dpID = parameter ? support::JsonTextMember(*parameter, "dpId") : std::string();
    if (!dpID.empty()) {
      // The selector reaches the card when the card's content uses the same dpId. Returning at the
      // first hit gives one target even if the metadata and the page's copy both contain the
      // parameter.
      for (const Json* target : targetContents) {
        for (const Json& p : collectCardDynamicParams(target)) {
          if (support::JsonTextMember(p, "dpId") != dpID) continue;
          // This target has a dpId and no fdId; a non-empty dpId is how the later steps tell
          // parameters from fields.
          a.targets.push_back(
              Json{{"cdId", std::string(targetCardID)}, {"dpId", dpID}, {"name", support::JsonTextMember(p, "name")}});
          return a;
        }
      }
    }
  }

  // 3. The card is named.
  const std::vector<std::string> named = selStrings(asFilter, "targetCdIds");
  const Json* autoLink = asFilter ? support::JsonObjectMember(*asFilter, "autoLink") : nullptr;
  if (selContains(named, targetCardID)) {
    // A missing autoLink or a missing `enabled` counts as on. When it is off, the card is named
    // but no field may be inferred, so the result is incomplete without the autoLink flag.
    bool on = !(autoLink && support::JsonBoolMember(*autoLink, "enabled") == std::optional<bool>(false));
    if (on) return selInferred(selector, content, targetContents, targetCardID);
    a.incomplete = true;
    return a;
  }

  // 4. The card is not named.
  if (asFilter == nullptr) return a;
  // With an autoLink object the link holds unless `enabled` is false. Without one it holds only if
  // the selector lists neither targetCdIds nor mappings: a selector that names just card c2 does
  // not reach c1.
  bool applies = false;
  if (autoLink != nullptr) {
    applies = support::JsonBoolMember(*autoLink, "enabled") != std::optional<bool>(false);
  } else {
    applies = named.empty() && (mappings == nullptr || mappings->empty());
  }
  // Blocked ids matter only at this step; a card named in targetCdIds has already returned above.
  if (!applies || selContains(autoLinkBlockedCardIDs(*asFilter), targetCardID)) return a;
  return selInferred(selector, content, targetContents, targetCardID);
}

std::vector<std::string> autoLinkBlockedCardIDs(const Json& asFilter) {
  // The list may sit under autoLink or directly under asFilter, and both count. Repeats are left
  // in, as the result only serves a membership test.
  std::vector<std::string> out = selStrings(support::JsonObjectMember(asFilter, "autoLink"), "blockedCdIds");
  for (auto& id : selStrings(&asFilter, "blockedCdIds")) out.push_back(std::move(id));
  return out;
}

std::optional<Json> inferAutoLinkTarget(const Json& selector, const Json& content,
                                        const std::vector<const Json*>& targetContents, std::string_view targetCardID) {
  // Names form the outer loop, so a higher-ranked name found in the second content beats a
  // lower-ranked one found in the first.
  for (const std::string& name : autoLinkSourceFieldNames(selector, content)) {
    for (const Json* target : targetContents) {
      if (auto hit = autoLinkTargetByFieldName(target, targetCardID, name)) return hit;
    }
  }
  return std::nullopt;
}

std::vector<std::string> autoLinkSourceFieldNames(const Json& selector, const Json& content) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  // A name keeps its first position, which is its rank in the search; blanks and repeats are
  // dropped.
  auto add = [&](std::string_view raw) {
    std::string name(support::TrimSpace(raw));
    if (name.empty() || !seen.insert(name).second) return;
    names.push_back(std::move(name));
  };
  auto addField = [&](const Json* field) {
    if (field == nullptr) return;
    for (const char* key : {"name", "alias", "parentFdName"}) add(support::JsonTextMember(*field, key));
  };
  // The order of these calls is the ranking: the names of the source field come first, the
  // selector's title last.
  const Json* source = support::JsonObjectMember(content, "source");
  addField(source ? support::JsonObjectMember(*source, "field") : nullptr);
  addField(support::JsonObjectMember(content, "field"));
  addField(support::JsonObjectMember(content, "sourceField"));
  const std::string display = selectorDisplayName(selector);
  add(display);
  // A title "地区筛选器" also offers "地区". A title that consists of the ending alone leaves "", which
  // `add` drops. Both sizes are in bytes, so the cut falls between whole characters.
  for (std::string_view ending : {"筛选器", "筛选", "选择器"}) {
    if (support::HasSuffix(display, ending)) add(std::string_view(display).substr(0, display.size() - ending.size()));
  }
  return names;
}

std::optional<Json> autoLinkTargetByFieldName(const Json* content, std::string_view targetCardID,
                                              std::string_view name) {
  if (content == nullptr || name.empty()) return std::nullopt;
  // The name must match exactly, and a field without an FdID counts as not found, since no filter
  // could address it.
  filter::FieldMap fields = cardOwnFieldInfo(*content);
  auto it = fields.find(std::string(name));
  if (it == fields.end() || it->second.FdID.empty()) return std::nullopt;
  // Has the members the later steps read from a targetFields entry, so inferred and mapped targets
  // are handled alike. fdType may be empty; it is then looked up in the type table.
  return Json{{"cdId", std::string(targetCardID)},
              {"fdId", it->second.FdID},
              {"name", std::string(name)},
              {"fdType", it->second.FdType}};
}

// ---------------------------------------------------------------------------
// Default values.

Result<selectorDefaultValue> resolveSelectorDefaultValue(const Json& content) {
  selectorDefaultValue out;
  const Json* dv = support::JsonMember(content, "defaultValue");
  // Having no default is a normal state and not an error.
  if (dv == nullptr || dv->is_null()) return out;

  // A string names a time macro, whose value is taken from `options`: "m1" with an option named
  // "m1" and the value ["a", "b"] gives the two values a and b. A name without an option is an
  // error, because the macro is not evaluated here.
  if (dv->is_string()) {
    const std::string& macro = dv->get_ref<const std::string&>();
    if (const Json* options = support::JsonListMember(content, "options")) {
      for (const Json& option : *options) {
        if (!option.is_object() || support::JsonTextMember(option, "name") != macro ||
            !support::JsonStringMember(option, "name"))
          continue;
        out.values = selValuesOf(support::JsonMember(option, "value"));
        if (out.values.empty()) {
          return support::NewError(fmt::format("时间宏 {} 没有后端解析后的 value", Quote(macro)));
        }
        out.effective = true;
        return out;
      }
    }
    if (support::IsBlank(macro)) return out;
    return support::NewError(fmt::format("找不到默认时间宏 {} 对应的后端解析值", Quote(macro)));
  }

  if (dv->is_object()) {
    std::string valueType = support::ToUpper(support::JsonTextMember(*dv, "valueType"));
    out.granularity = support::JsonTextMember(*dv, "granularity");
    out.values = selValuesOf(support::JsonMember(*dv, "value"));
    // Missing values are no error for these two types: the server may not have been asked yet, or
    // may have answered without a value. The default is then just not effective.
    if (valueType == "MAX" || valueType == "FIRST_PICK") {
      out.effective = !out.values.empty();
    } else if (valueType == "TIME_MACRO") {
      // Only values already stored with the macro can be used.
      if (out.values.empty()) return support::NewError("动态时间默认值需要运行时求值，首版暂不支持");
      out.effective = true;
    } else {
      // Having no value is normal for a blank type, FIXED_VALUE and ALL. For other types it means
      // that something still has to be computed, and ignoring that would drop a default without
      // notice.
      if (out.values.empty() && !valueType.empty() && valueType != "FIXED_VALUE" && valueType != "ALL") {
        return support::NewError(fmt::format("{} 需要运行时求值且页面未提供解析结果，首版暂不支持", valueType));
      }
      // IS_NULL and NOT_NULL compare with nothing, so they take effect with an empty list, while
      // an IN without values does not.
      std::string filterType = support::ToUpper(support::JsonTextMember(content, "filterType"));
      out.effective = !out.values.empty() || filterType == "IS_NULL" || filterType == "NOT_NULL";
    }
    return out;
  }

  if (dv->is_array()) {
    out.values = selValuesOf(dv);
    out.effective = !out.values.empty();
    return out;
  }

  // Null, strings, objects and lists are handled above, so a number or a boolean is left, and 0 or
  // false is a real value.
  out.values = {*dv};
  out.effective = true;
  return out;
}

std::string dynamicParamValueText(const Json& value) {
  if (value.is_number()) return support::WriteJson(value);
  return support::FormatValue(value);
}

std::optional<Json> dynamicParamMetadataForTarget(const Json& content, const Json* targetContent, const Json& target) {
  std::string dpID = support::JsonTextMember(target, "dpId");
  // The card's own definition wins over the selector's copy, and both must have the same dpId. The
  // target itself serves as a last resort, provided it carries a valueType.
  for (const Json& p : collectCardDynamicParams(targetContent)) {
    if (support::JsonTextMember(p, "dpId") == dpID) return p;
  }
  if (const Json* parameter = support::JsonObjectMember(content, "parameter")) {
    if (support::JsonStringMember(*parameter, "dpId") && support::JsonTextMember(*parameter, "dpId") == dpID)
      return *parameter;
  }
  if (!support::JsonTextMember(target, "valueType").empty()) return target;
  return std::nullopt;
}

Result<Json> defaultDynamicParamForTarget(const Json& content, const Json* targetContent, const Json& target,
                                          const std::vector<Json>& values) {
  std::string dpID = support::JsonTextMember(target, "dpId");
  auto meta = dynamicParamMetadataForTarget(content, targetContent, target);
  if (!meta) return support::NewError(fmt::format("动态参数 {} 缺少卡片内嵌元数据", Quote(dpID)));
  // `multiple` must be present and true; a missing flag counts as single. One value passes either
  // way.
  if (values.size() >= 2 && support::JsonBoolMember(*meta, "multiple") != std::optional<bool>(true)) {
    return support::NewError(fmt::format("动态参数 {} 不是明确的多选参数，不能应用多个默认值", Quote(dpID)));
  }
  std::vector<std::string> texts;
  for (const Json& v : values) {
    std::string text = dynamicParamValueText(v);
    // The texts are joined with commas below, so a value holding one would fall apart: "a,b" and
    // "c" would become "a,b,c", which reads as three values.
    if (text.find(',') != std::string::npos) {
      return support::NewError(fmt::format("动态参数 {} 的默认值包含逗号，首版无法安全序列化", Quote(dpID)));
    }
    texts.push_back(std::move(text));
  }
  // The metadata itself becomes the parameter, with only its defaultValue replaced. It is
  // validated after that, so the check sees the value that will be sent.
  Json param = std::move(*meta);
  param["defaultValue"] = support::Join(texts, ",");
  if (support::Error err =
          validateDynamicParam(param, selFirstNotBlank({support::JsonTextMember(target, "name"), dpID}))) {
    return err;
  }
  return param;
}

Result<std::pair<std::string, std::string>> normalizeCalendarTargetField(const Json& content, const Json& target,
                                                                         const cardFieldTypes& fieldTypes) {
  const std::string cdID = support::JsonTextMember(target, "cdId");
  const std::string fdID = support::JsonTextMember(target, "fdId");
  const std::string fdType =
      selFirstNotBlank({support::JsonTextMember(target, "fdType"), selFieldType(fieldTypes, cdID, fdID)});
  const std::string base = stripDateGranularitySuffix(fdID);
  // Another type is taken as that of the base field. It may be empty when neither the target nor
  // the table knows it, and callers have to handle that.
  if (fdType != "SUB_DATE") return std::pair{base, fdType};
  // SUB_DATE describes the derived field, so the base type must come from elsewhere: the type
  // table first, then the selector's source field if it reduces to the same base id. A SUB_DATE
  // found there is no help and is passed over.
  std::string baseType = selFieldType(fieldTypes, cdID, base);
  if (!baseType.empty() && baseType != "SUB_DATE") return std::pair{base, baseType};
  const Json* source = support::JsonObjectMember(content, "source");
  const Json* field = source ? support::JsonObjectMember(*source, "field") : nullptr;
  if (field != nullptr && support::JsonStringMember(*field, "fdId") &&
      stripDateGranularitySuffix(support::JsonTextMember(*field, "fdId")) == base) {
    std::string sourceType = support::JsonTextMember(*field, "fdType");
    if (!sourceType.empty() && sourceType != "SUB_DATE") return std::pair{base, sourceType};
  }
  return support::NewError(fmt::format("日期目标字段 {} 为 SUB_DATE，但页面元信息无法恢复基础字段类型", Quote(fdID)));
}

Result<selectorDefaults> buildSelectorDefaultsForTargets(const Json& selector, const Json& content,
                                                         const std::vector<Json>& targets, const Json* targetContent,
                                                         const cardFieldTypes& fieldTypes,
                                                         const selectorDefaultValue& value) {
  const std::string kind = support::ToUpper(support::JsonTextMember(content, "selectorType"));
  // Without a filterType the values are matched as a list, with IN.
  std::string filterType = support::ToUpper(selFirstNotBlank({support::JsonTextMember(content, "filterType"), "IN"}));
  auto hasDpID = [](const Json& t) { return !support::JsonTextMember(t, "dpId").empty(); };

  bool perTargetValue = false;
  if (kind == "TIME_MACRO") {
    // The two values are a start and an end. One field target takes both as a BT range; two
    // parameter targets take one each, in order. Other shapes are refused, for example a single
    // value or two field targets.
    bool range = value.values.size() == 2 && targets.size() == 1 && !hasDpID(targets[0]);
    bool twoParams = value.values.size() == 2 && targets.size() == 2 && hasDpID(targets[0]) && hasDpID(targets[1]);
    if (!range && !twoParams) {
      return support::NewError("时间宏仅支持一个日期字段区间，或两个动态参数分别映射起止值");
    }
    if (range) filterType = "BT";
    perTargetValue = twoParams;
  }

  const std::string cardID = support::JsonTextMember(selector, "cdId");
  const std::string granularity = support::ToUpper(value.granularity);
  selectorDefaults out;
  for (size_t i = 0; i < targets.size(); ++i) {
    const Json& target = targets[i];
    // With two parameters, target 0 gets values[0] and target 1 gets values[1]; the check above
    // ensures that both exist. Otherwise each target gets the full list.
    const std::vector<Json> values = perTargetValue ? std::vector<Json>{value.values[i]} : value.values;
    if (hasDpID(target)) {
      auto param = defaultDynamicParamForTarget(content, targetContent, target, values);
      if (!param.ok()) return param.error();
      (*param)["sourceCdId"] = cardID;
      (*param)["missingRequiredValue"] = false;
      out.dynamicParams.push_back(std::move(*param));
      continue;
    }
    std::string fdID = support::JsonTextMember(target, "fdId");
    const std::string name = support::JsonTextMember(target, "name");
    if (fdID.empty() || name.empty()) return support::NewError("目标字段缺少 fdId 或 name");
    std::string fdType = selFirstNotBlank({support::JsonTextMember(target, "fdType"),
                                           selFieldType(fieldTypes, support::JsonTextMember(target, "cdId"), fdID)});
    // Must come before the granularity step below, which would otherwise append a suffix to an id
    // that may already have one.
    if (kind == "CALENDAR") {
      auto base = normalizeCalendarTargetField(content, target, fieldTypes);
      if (!base.ok()) return base.error();
      fdID = base->first;
      fdType = base->second;
    }
    // The type may still be empty after both lookups, and also after the calendar step, so it is
    // tested only here.
    if (fdType.empty()) return support::NewError(fmt::format("目标字段 {} 缺少 fdType", Quote(name)));
    Json f = Json::object();
    f["name"] = name;
    f["fdId"] = fdID;
    f["fdType"] = fdType;
    f["filterType"] = filterType;
    // A null test carries no value at all.
    f["filterValue"] = values.empty() ? Json() : Json(values);
    // Blank, DAY and SECOND filter the date field itself. Other granularities address the derived
    // field: type SUB_DATE, the id with the suffix added, and the plain name as parentFdName. One
    // without a suffix is an error, because there would be no id for the derived field.
    if (!granularity.empty() && granularity != "DAY" && granularity != "SECOND") {
      std::string suffix = dateGranularitySuffix(granularity);
      if (suffix.empty()) return support::NewError(fmt::format("日期粒度 {} 首版暂不支持", granularity));
      f["granularity"] = granularity;
      f["parentFdName"] = name;
      f["fdType"] = "SUB_DATE";
      f["fdId"] = fdID + suffix;
    }
    out.filters.push_back(std::move(f));
  }
  return out;
}

}  // namespace tessvar::cmdcore::card
