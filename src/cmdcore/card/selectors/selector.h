// Page selectors as card preview reads them: whether a selector filters a
// card and through which fields or dynamic parameters (its association),
// its configured default value, and the column filters and dynamic
// parameters that default writes into its targets. All of it is computed
// from the page's configuration alone, without asking the server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// "<cdId>|<fdId>" to a field type (collectCardFieldTypes).
using cardFieldTypes = std::map<std::string, std::string>;

// How one selector reaches one target card.
struct selectorAssociation {
  // Target-field objects of the page (all their members), parameter targets
  // {"cdId","dpId","name"} or inferred fields {"cdId","fdId","name","fdType"}.
  std::vector<support::Json> targets;
  // The selector reaches the card but no usable target was found.
  bool incomplete = false;
  // Set with `incomplete` when auto-link looked for a field and found none.
  bool autoLink = false;
  // A mapping feature the defaults cannot reproduce, or empty.
  std::string unsupportedMapping;

  bool exists() const { return !targets.empty() || incomplete; }
};

// The first of the card's "name" and "cdId" that is not blank, untrimmed.
std::string selectorDisplayName(const support::Json& card);

// The page card's "cdType", upper-cased.
std::string pageCardType(const support::Json& card);

// Whether the page card is a selector: "cdType" (upper-cased) SELECTOR,
// TREE_SELECTOR, MERGE_SELECTOR or CUSTOM_SELECTOR.
bool isPageSelectorCard(const support::Json& card);

// The card's "content" object, or an empty object.
const support::Json& selectorContent(const support::Json& card);

// The "asFilter" object of the selector's filter settings (the content's
// "settings", else the card's own), or nullptr.
const support::Json* selectorAsFilter(const support::Json& card);

// The association of `selector` towards the card `targetCardID`, whose
// contents (any may be nullptr) are searched in order.
selectorAssociation selectorAssociationForCard(const support::Json& selector,
                                               const std::vector<const support::Json*>& targetContents,
                                               std::string_view targetCardID);
std::vector<std::string> autoLinkBlockedCardIDs(const support::Json& asFilter);
std::optional<support::Json> inferAutoLinkTarget(const support::Json& selector, const support::Json& content,
                                                 const std::vector<const support::Json*>& targetContents,
                                                 std::string_view targetCardID);
std::vector<std::string> autoLinkSourceFieldNames(const support::Json& selector, const support::Json& content);
std::optional<support::Json> autoLinkTargetByFieldName(const support::Json* content, std::string_view targetCardID,
                                                       std::string_view name);

// A selector's default.
struct selectorDefaultValue {
  bool effective = false;
  std::vector<support::Json> values;
  std::string granularity;
};

// The static default of a selector content.
support::Result<selectorDefaultValue> resolveSelectorDefaultValue(const support::Json& content);

// What one default writes into a card data request.
struct selectorDefaults {
  std::vector<support::Json> filters;        // column-filter objects
  std::vector<support::Json> dynamicParams;  // dynamic-parameter objects
};

// The column filters and dynamic parameters `value` writes into `targets`;
// nothing partial on failure.
support::Result<selectorDefaults> buildSelectorDefaultsForTargets(
    const support::Json& selector, const support::Json& content, const std::vector<support::Json>& targets,
    const support::Json* targetContent, const cardFieldTypes& fieldTypes, const selectorDefaultValue& value);

// The dynamic-parameter object of one parameter target with these values.
support::Result<support::Json> defaultDynamicParamForTarget(const support::Json& content,
                                                            const support::Json* targetContent,
                                                            const support::Json& target,
                                                            const std::vector<support::Json>& values);

// A copy of the metadata of a parameter target: the target card's own
// declaration, else the selector's "parameter", else the target itself when
// it has a "valueType".
std::optional<support::Json> dynamicParamMetadataForTarget(const support::Json& content,
                                                           const support::Json* targetContent,
                                                           const support::Json& target);

// The base date field (id, type) of a calendar selector's target.
support::Result<std::pair<std::string, std::string>> normalizeCalendarTargetField(const support::Json& content,
                                                                                  const support::Json& target,
                                                                                  const cardFieldTypes& fieldTypes);

// One default value as the text a dynamic parameter carries: texts as they
// are, true/false, numbers as the JSON writer spells them (1000000, 0.000015).
std::string dynamicParamValueText(const support::Json& value);

}  // namespace tessvar::cmdcore::card
