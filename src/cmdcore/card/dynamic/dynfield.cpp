/*
 * Turns flag texts into filter records in two stages: a parse that looks at the text alone, then a
 * resolve against the zones read from the card's JSON. The resolve stage builds the zone map once,
 * finds the zone of each selector, maps its values to keys of that zone and gathers the keys per
 * zone before it writes a record. The separator kept in each selector picks the matching rules
 * throughout: ":" takes ids and keys only, "=" takes names too. The first problem ends either
 * stage with an error, so a partial list is not returned.
 */
#include "cmdcore/card/dynamic/dynfield.h"

#include <algorithm>

#include <fmt/format.h>

#include "cli/flags.h"
#include "support/json.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using support::Json;
using support::Quote;
using support::Result;

namespace {

const char* const kSeeZoneNames = "请先用 card get <cd_id> 查看可用动态维度";

support::Error dynamicFieldFormatError(std::string_view raw) {
  return support::NewError(fmt::format(
      "--dynamic-field {} 格式错误，应为 \"<动态维度名或dzId>=<字段名、fdId或key>\"，或兼容格式 \"<dzId>:<key>\"",
      Quote(raw)));
}

// The zone's name in messages: its name, else its dzId.
const std::string& zoneLabel(const dynamicFieldMeta& zone) { return zone.name.empty() ? zone.dzID : zone.name; }

}  // namespace

// Going through a CSV reader lets quotes protect a comma: a,"b,c" gives the two values a and b,c.
// Trimming comes after the reader has removed the quotes, so blanks at the edges of a quoted value
// are lost as well. The errors do not name the flag; parseDynamicFieldFlags puts that in front.
Result<std::vector<std::string>> splitDynamicFieldValues(std::string_view fieldPart) {
  auto records = cli::ReadCSVRecords(fieldPart, {.trimLeadingSpace = true, .variableFieldCount = true});
  if (!records.ok()) return records.error();
  if (records->size() > 1) return support::NewError("只能包含一行字段值");
  std::vector<std::string> values;
  if (records->empty()) return values;
  for (const std::string& v : records->front()) values.emplace_back(support::TrimSpace(v));
  return values;
}

Result<std::vector<dynamicFieldSelector>> parseDynamicFieldFlags(const std::vector<std::string>& texts) {
  std::vector<dynamicFieldSelector> out;
  for (const std::string& raw : texts) {
    std::string_view text = support::TrimSpace(raw);
    // The counts cover the whole text, quoted parts included. "z1:k1" takes the ":" form and
    // "a:b=c" splits at "=", because colons stop mattering once there is exactly one "=". "a=b=c"
    // and "z1:k1:k2" are refused, as the split point would be unclear.
    const auto equals = std::count(text.begin(), text.end(), '=');
    const auto colons = std::count(text.begin(), text.end(), ':');
    std::string separator;
    if (equals == 0 && colons == 1) {
      separator = ":";
    } else if (equals == 1) {
      separator = "=";
    } else {
      return dynamicFieldFormatError(raw);
    }
    // The separator was counted above, so the search finds it, and both separators are one byte
    // long, which makes `at + 1` the start of the field part.
    size_t at = text.find(separator);
    dynamicFieldSelector sel;
    sel.raw = raw;
    sel.left = std::string(support::TrimSpace(text.substr(0, at)));
    sel.right = std::string(support::TrimSpace(text.substr(at + 1)));
    sel.separator = separator;
    if (sel.left.empty() || sel.right.empty()) {
      return support::NewError(fmt::format("--dynamic-field {} 格式错误，动态维度和字段值不能为空", Quote(raw)));
    }
    // The list is split here even if the text turns out to be one name with a comma in it, since
    // the zone's fields are not known yet. `right` is kept beside `values` so that
    // dynamicFieldSelectorValues can decide later.
    auto values = splitDynamicFieldValues(sel.right);
    if (!values.ok()) {
      return support::WrapPrefix(values.error(),
                                 fmt::format("--dynamic-field {} 格式错误，字段值列表解析失败", Quote(raw)));
    }
    // Stray commas end up here: "a,,b" splits into a, an empty value and b.
    if (std::any_of(values->begin(), values->end(), [](const std::string& v) { return v.empty(); })) {
      return support::NewError(fmt::format("--dynamic-field {} 格式错误，字段值列表中不能包含空值", Quote(raw)));
    }
    sel.values = std::move(*values);
    out.push_back(std::move(sel));
  }
  return out;
}

// Works in two passes: "dzMappings" decides which zones exist, then "zoneData" adds selectable
// fields to those zones only. A missing step on the way ends the walk early with what has been
// gathered so far.
std::map<std::string, dynamicFieldMeta> collectAvailableDynamicFieldMeta(const Json* content) {
  std::map<std::string, dynamicFieldMeta> zones;
  if (content == nullptr) return zones;
  const Json* meta = support::JsonObjectMember(*content, "meta");
  const Json* chart = meta != nullptr ? support::JsonObjectMember(*meta, "chartMain") : nullptr;
  if (chart == nullptr) return zones;

  const Json* info = support::JsonObjectMember(*chart, "dynamicZoneInfo");
  const Json* mappings = info != nullptr ? support::JsonListMember(*info, "dzMappings") : nullptr;
  if (mappings == nullptr) return zones;
  for (const Json& m : *mappings) {
    std::string dzID = m.is_object() ? support::JsonTextMember(m, "dzId") : std::string();
    if (dzID.empty()) continue;
    // A dzId listed twice shares one entry: the later mapping overwrites the name and multiSelect,
    // while keys and source references add up.
    dynamicFieldMeta& zone = zones[dzID];
    zone.dzID = dzID;
    zone.name = support::JsonTextMember(m, "name");
    zone.multiSelect = support::JsonBoolMember(m, "multiSelect").value_or(false);
    // Default keys count as selectable even when no field in zoneData describes them. A zone can
    // therefore have keys but no options, a case resolveDynamicFieldKey handles separately.
    if (const Json* defaults = support::JsonListMember(m, "defaultValue")) {
      for (const Json& key : *defaults) {
        if (key.is_string() && !key.get_ref<const std::string&>().empty()) zone.keys.insert(key.get<std::string>());
      }
    }
    if (const Json* sources = support::JsonListMember(m, "sourceDzIds")) {
      for (const Json& ref : *sources) {
        if (ref.is_object())
          zone.sourceRefs.push_back({support::JsonTextMember(ref, "cdId"), support::JsonTextMember(ref, "dzId")});
      }
    }
  }
  if (zones.empty()) return zones;

  // The zones of zoneData are walked in key order, so the option a key
  // gets is the same on every run.
  const Json* zoneData = support::JsonObjectMember(*chart, "zoneData");
  if (zoneData == nullptr) return zones;
  // The same field may appear several times in zoneData. Only the first entry for a pair of dzId
  // and key becomes an option, so its fdId, name and alias are the ones that count.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& [zoneName, fields] : zoneData->items()) {
    (void)zoneName;
    if (!fields.is_array()) continue;
    for (const Json& field : fields) {
      if (!field.is_object()) continue;
      std::string dzID = support::JsonTextMember(field, "dzId");
      std::string key = support::JsonTextMember(field, "key");
      if (dzID.empty() || key.empty()) continue;
      auto zone = zones.find(dzID);
      if (zone == zones.end()) continue;
      zone->second.keys.insert(key);
      if (seen.emplace(dzID, key).second) {
        zone->second.options.push_back({key, support::JsonTextMember(field, "fdId"),
                                        support::JsonTextMember(field, "name"),
                                        support::JsonTextMember(field, "alias")});
      }
    }
  }
  return zones;
}

// The result points into `zones`, so it is valid only while that map lives and the entry is not
// removed.
Result<const dynamicFieldMeta*> resolveDynamicFieldMeta(std::string_view zonePart,
                                                        const std::map<std::string, dynamicFieldMeta>& zones,
                                                        bool compatible) {
  auto byID = zones.find(std::string(zonePart));
  if (compatible) {
    if (byID != zones.end()) return &byID->second;
    return support::NewError(
        fmt::format("--dynamic-field 找不到 dzId {}；请先用 card get <cd_id> 查看可用 dzId", Quote(zonePart)));
  }
  // The map is keyed by dzId, so names may repeat; all matches are gathered to tell a unique name
  // from an ambiguous one.
  std::vector<const dynamicFieldMeta*> byName;
  for (const auto& [id, zone] : zones) {
    if (zone.name == zonePart) byName.push_back(&zone);
  }
  // A dzId match wins only if no other zone bears that text as its name. With zones z1 and z2,
  // where z2 is named "z1", the text "z1=..." is refused, while "z1:..." still works. A zone named
  // like its own dzId causes no conflict.
  if (byID != zones.end()) {
    for (const dynamicFieldMeta* other : byName) {
      if (other != &byID->second) {
        return support::NewError(
            fmt::format("--dynamic-field 动态维度标识 {} 同时匹配 dzId 和动态维度名，需要使用兼容格式 dzId:key "
                        "或调整为唯一名称后重试；{}",
                        Quote(zonePart), kSeeZoneNames));
      }
    }
    return &byID->second;
  }
  if (byName.size() == 1) return byName.front();
  if (byName.size() > 1) {
    return support::NewError(fmt::format(
        "--dynamic-field 动态维度名 {} 重复，需要使用 dzId；请先用 card get <cd_id> 查看可用 dzId", Quote(zonePart)));
  }
  return support::NewError(fmt::format(
      "--dynamic-field 找不到动态维度 {}；请先用 card get <cd_id> 查看可用动态维度名或 dzId", Quote(zonePart)));
}

Result<std::string> resolveDynamicFieldKey(std::string_view value, bool compatible, const dynamicFieldMeta& zone) {
  const std::string v(value);
  if (compatible) {
    if (zone.keys.count(v)) return v;
    return support::NewError(fmt::format("--dynamic-field key {} 不属于 dzId {}；请先用 card get <cd_id> 查看可用 key",
                                         Quote(value), Quote(zone.dzID)));
  }
  // Without options there are no names or fdIds to compare, so even the "=" form can match by key
  // only, and the error tells the user so.
  if (zone.options.empty()) {
    if (zone.keys.count(v)) return v;
    return support::NewError(fmt::format(
        "--dynamic-field 字段 {} 不属于动态维度 {} (dzId: {})；该卡片仅暴露 key，请使用 card get 中展示的 key",
        Quote(value), Quote(zoneLabel(zone)), zone.dzID));
  }
  // Candidates are keys rather than options, so a value that fits one option twice, say as both
  // name and alias, still counts once. Two options named "Sales" with keys k1 and k2 give two
  // candidates and an error, as does a value that is one field's key and another's name. An empty
  // value could match options lacking a name or alias, but parsing has already refused it.
  std::set<std::string> candidates;
  if (zone.keys.count(v)) candidates.insert(v);
  for (const dynamicFieldOptionMeta& option : zone.options) {
    if (option.fdID == v || option.name == v || option.alias == v) candidates.insert(option.key);
  }
  if (candidates.size() == 1) return *candidates.begin();
  if (candidates.empty()) {
    return support::NewError(
        fmt::format("--dynamic-field 字段 {} 不属于动态维度 {} (dzId: {}) 的可选范围；请先用 card get <cd_id> "
                    "查看可用字段名、fdId 或 key",
                    Quote(value), Quote(zoneLabel(zone)), zone.dzID));
  }
  return support::NewError(fmt::format(
      "--dynamic-field 字段 {} 在动态维度 {} (dzId: {}) 下匹配到多个可选字段，需要使用 fdId、key，或兼容格式 "
      "dzId:key 明确指定",
      Quote(value), Quote(zoneLabel(zone)), zone.dzID));
}

// The whole text is tried first: "Sales, net" stays one value if a field has that name, and
// otherwise becomes "Sales" and "net". Any failure of the first try, ambiguity included, falls
// back to the split values, whose own lookup then reports the error.
std::vector<std::string> dynamicFieldSelectorValues(const dynamicFieldSelector& selector,
                                                    const dynamicFieldMeta& zone) {
  // A field whose name holds a comma is chosen by its plain name.
  if (selector.separator == "=" && resolveDynamicFieldKey(selector.right, false, zone).ok()) return {selector.right};
  return selector.values;
}

Result<std::vector<dynamicFieldFilter>> resolveDynamicFieldFilters(const std::vector<dynamicFieldSelector>& selectors,
                                                                   const Json* content, std::string_view cardID) {
  std::vector<dynamicFieldFilter> out;
  if (selectors.empty()) return out;
  // `chosen` below holds pointers into this map, so it must stay alive and unchanged until the
  // records are built; the records copy the texts they need.
  const std::map<std::string, dynamicFieldMeta> zones = collectAvailableDynamicFieldMeta(content);
  if (zones.empty()) {
    return support::NewError(std::string("当前卡片未暴露动态维度配置，无法使用 --dynamic-field；") + kSeeZoneNames);
  }

  std::vector<resolvedDynamicField> chosen;  // zones in first-named order
  for (const dynamicFieldSelector& sel : selectors) {
    const bool compatible = sel.separator == ":";
    auto zone = resolveDynamicFieldMeta(sel.left, zones, compatible);
    if (!zone.ok()) return zone.error();
    const dynamicFieldMeta& meta = **zone;
    // Refused before any value is looked up; the message names only the first source, even if
    // there are several.
    if (!meta.sourceRefs.empty()) {
      const dynamicFieldSourceRef& ref = meta.sourceRefs.front();
      return support::NewError(
          fmt::format("--dynamic-field {} 对应 dzId {} 配置了 sourceDzIds 来源 (sourceCdId: {}, sourceDzId: {})，"
                      "首版仅支持无 sourceDzIds 的当前卡片自切换动态维度",
                      Quote(sel.left), Quote(meta.dzID), Quote(ref.cdID), Quote(ref.dzID)));
    }
    if (meta.keys.empty()) {
      return support::NewError(fmt::format("--dynamic-field {} 对应 dzId {} 未暴露可用字段，无法确认 {}；{}",
                                           Quote(sel.left), Quote(meta.dzID), Quote(support::Join(sel.values, ",")),
                                           kSeeZoneNames));
    }
    // Comparing addresses is enough because each dzId has one map entry. A zone given once by name
    // and once by dzId therefore lands in the same `chosen` entry.
    auto entry =
        std::find_if(chosen.begin(), chosen.end(), [&](const resolvedDynamicField& c) { return c.meta == &meta; });
    if (entry == chosen.end()) entry = chosen.insert(chosen.end(), resolvedDynamicField{&meta, {}, {}});
    for (const std::string& value : dynamicFieldSelectorValues(sel, meta)) {
      auto key = resolveDynamicFieldKey(value, compatible, meta);
      if (!key.ok()) return key.error();
      // A key chosen twice, for instance by name and then by fdId, is kept once at its first
      // position and does not count as a second choice.
      if (entry->seen.insert(*key).second) entry->keys.push_back(*key);
    }
  }

  // The single-choice rule can be checked only after all selectors are read, because several flags
  // may add to one zone. For a single-choice zone A, "A=x" with "A=y" leaves two keys and fails,
  // while "A=x" given twice leaves one and passes.
  for (const resolvedDynamicField& zone : chosen) {
    if (!zone.meta->multiSelect && zone.keys.size() > 1) {
      return support::NewError(
          fmt::format("--dynamic-field {} (dzId: {}) 是单选动态维度，不能指定多个字段；请只保留一个字段，或改用卡片中 "
                      "multiSelect=true 的动态维度",
                      Quote(zoneLabel(*zone.meta)), zone.meta->dzID));
    }
    for (const std::string& key : zone.keys) out.push_back({zone.meta->dzID, key, std::string(cardID)});
  }
  return out;
}

}  // namespace tessvar::cmdcore::card
