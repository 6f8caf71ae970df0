// `card preview --dynamic-field`: the choice of fields for the card's own
// dynamic zones ("动态维度名=字段名", "dzId=fdId" or the compatible
// "dzId:key"), resolved against the zones of the card's configuration into
// the "dynamicFieldFilters" of the chart data request.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/card/data/data.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// One parsed flag text.
struct dynamicFieldSelector {
  std::string raw;    // as the user wrote it
  std::string left;   // the zone part, trimmed
  std::string right;  // the field part, trimmed
  std::vector<std::string> values;
  std::string separator;  // "=" or ":" (the compatible form)
};

// One selectable field of a zone.
struct dynamicFieldOptionMeta {
  std::string key;
  std::string fdID;
  std::string name;
  std::string alias;
};

// A zone of another card that feeds a zone.
struct dynamicFieldSourceRef {
  std::string cdID;
  std::string dzID;
};

// One dynamic zone of the card.
struct dynamicFieldMeta {
  std::string dzID;
  std::string name;
  std::set<std::string> keys;  // the keys that may be chosen
  std::vector<dynamicFieldOptionMeta> options;
  bool multiSelect = false;
  std::vector<dynamicFieldSourceRef> sourceRefs;
};

// A zone with the keys chosen for it.
struct resolvedDynamicField {
  const dynamicFieldMeta* meta = nullptr;
  std::vector<std::string> keys;  // in first-chosen order
  std::set<std::string> seen;
};

// The texts parsed in flag order; needs no server.
support::Result<std::vector<dynamicFieldSelector>> parseDynamicFieldFlags(const std::vector<std::string>& texts);

// A field part read as one CSV record (leading blanks skipped, strict
// quotes), each value trimmed; a second line is refused.
support::Result<std::vector<std::string>> splitDynamicFieldValues(std::string_view fieldPart);

// The zones under content.meta.chartMain by dzId; empty when the card
// exposes none.
std::map<std::string, dynamicFieldMeta> collectAvailableDynamicFieldMeta(const support::Json* content);

// The zone named by `zonePart` (its dzId, or in the "=" form also its name).
support::Result<const dynamicFieldMeta*> resolveDynamicFieldMeta(std::string_view zonePart,
                                                                 const std::map<std::string, dynamicFieldMeta>& zones,
                                                                 bool compatible);

// The zone key that `value` names (in the "=" form by key, fdId, name or
// alias; in the compatible form by key only).
support::Result<std::string> resolveDynamicFieldKey(std::string_view value, bool compatible,
                                                    const dynamicFieldMeta& zone);

// The values to resolve: in the "=" form the whole field part when it names
// one field of the zone, otherwise the split values.
std::vector<std::string> dynamicFieldSelectorValues(const dynamicFieldSelector& selector, const dynamicFieldMeta& zone);

// One record per chosen key, zone by zone in first-named order, every one
// with `cardID` as its source card. An empty list at once without selectors.
support::Result<std::vector<dynamicFieldFilter>> resolveDynamicFieldFilters(
    const std::vector<dynamicFieldSelector>& selectors, const support::Json* content, std::string_view cardID);

}  // namespace tessvar::cmdcore::card
