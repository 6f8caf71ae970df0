// The sort target of `metric query` (--sort-asc / --sort-desc) as the
// sorting list the server receives: no entry or one. A resolved entry names
// a dimension, a field or the metric; a bare entry holds only "name" and
// "ordering" and stands for a column that only the card's saved
// configuration (card path) or the advanced result column (generic path)
// can confirm.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/metric/shared/group.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The result-column suffixes an agent may sort by, for the messages.
inline constexpr std::string_view kMetricAdvancedSortSuffixes =
    "_yoy/_mom/_qoq/_wow/_dod/_ytd/_qtd/_mtd/_wtd/_dtd/_last/_recent_*/_percentage/_rank";

// {"name", "ordering", "key", ...} of a dimension object, field or the metric.
support::Json metricQueryResolvedSortEntry(const support::Json& target, std::string_view ordering);

// The sorting list of the ascending text (first when not blank) or the
// descending one. `cardRule`: a target found nowhere becomes a bare entry;
// otherwise only the advanced result column name may stand bare.
support::Result<std::vector<support::Json>> metricQuerySortingWithCardDerived(std::string_view asc,
                                                                              std::string_view desc,
                                                                              const support::Json& detail,
                                                                              bool cardRule, const metricOptions& opts);
// The generic rule.
support::Result<std::vector<support::Json>> metricQuerySorting(std::string_view asc, std::string_view desc,
                                                               const support::Json& detail, const metricOptions& opts);
// The card rule.
support::Result<std::vector<support::Json>> metricQueryCardSorting(std::string_view asc, std::string_view desc,
                                                                   const support::Json& detail,
                                                                   const metricOptions& opts);

// Without sort flags, with --recent and --recent-base: descending by the
// first queried dimension that is a date. Otherwise empty.
support::Result<std::vector<support::Json>> metricQueryDefaultSorting(const support::Json& detail,
                                                                      const std::vector<std::string>& dims,
                                                                      const metricOptions& opts);

// One entry with a non-blank "name" and none of "key", "id", "fdId", "dsId".
bool metricQuerySortingNeedsCardMeta(const std::vector<support::Json>& sorting);

// A dry run cannot confirm a column of the saved card.
support::Error validateMetricQueryCardSortingForDryRun(const support::Json& detail,
                                                       const std::vector<support::Json>& sorting);
// A bare entry must name a saved advanced-calculation column of the zone data.
support::Error validateMetricQueryCardSortingAgainstZoneData(const support::Json& detail, const support::Json& zoneData,
                                                             const std::vector<support::Json>& sorting);
// A "metric" column with a non-empty "advCalc" object whose "alias",
// "title", "originTitle" or "name" (trimmed) equals the trimmed name.
bool metricQuerySavedAdvancedSortColumn(const support::Json& zoneData, std::string_view name);

// "content"."meta"."chartMain"."zoneData" of an edit configuration, each an
// object; nullptr when one is not.
support::Json* ensureMetricQueryZoneData(support::Json& editConfig);

}  // namespace tessvar::cmdcore::metric
