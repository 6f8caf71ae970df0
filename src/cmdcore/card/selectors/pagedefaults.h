// `card preview --with-default-filters`: the default values of the page's
// selectors that filter the card, as column filters and dynamic parameters
// of the data request. A configuration that cannot be reproduced exactly
// ends the preview; no default is ever applied in part.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/card/selectors/selector.h"
#include "cmdcore/card/shared/meta.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// What the page of a card contributes by default to its preview. Without
// page defaults every list and map is empty.
struct cardPageDefaults {
  std::string pageID;
  std::vector<std::string> selectors;
  std::vector<std::string> runtimeSelectors;
  std::map<std::string, std::string> filterSources;  // filter target key -> selector name
  std::map<std::string, std::string> paramSources;   // dpId -> selector name
  std::vector<support::Json> filters;
  std::vector<support::Json> dynamicParams;
  std::map<std::string, filter::FieldInfo> fieldInfos;
  std::map<std::string, std::string> dateOnlyFields;
  std::vector<support::Json> paramMetadata;
};

// A selector of the page and how it reaches the previewed card.
struct associatedSelector {
  support::Json card;
  selectorAssociation association;
};

// The page of the defaults: `--page-id` as given, else the card's one page.
support::Result<std::string> resolveCardDefaultPageID(std::string_view pageIDFlag, const cardMeta& meta);

// The page defaults of the card `cardID` (a chart card).
support::Result<cardPageDefaults> buildCardPageDefaults(const Runtime& rt, std::string_view cardID,
                                                        std::string_view pageIDFlag, const cardMeta& meta);

// Records what the --filter and --dynamic-param steps need to know of the
// targets. In strict mode a calendar target whose base field cannot be
// recovered is an error.
support::Error collectSelectorTargetMetadata(const support::Json& selectorContent, const support::Json* metaContent,
                                             const std::vector<support::Json>& targets,
                                             const cardFieldTypes& fieldTypes, cardPageDefaults& record, bool strict);

// Each default filter has a target and each default parameter a dpId, and
// no two selectors write the same one.
support::Error validateUniquePageDefaults(const cardPageDefaults& record);

// The page's entries the user did not set, then the user's; new lists.
std::vector<support::Json> mergeDefaultColumnFilters(const std::vector<support::Json>& pageFilters,
                                                     const std::vector<support::Json>& userFilters);
std::vector<support::Json> mergeDefaultDynamicParams(const std::vector<support::Json>& pageParams,
                                                     const std::vector<support::Json>& userParams);

}  // namespace tessvar::cmdcore::card
