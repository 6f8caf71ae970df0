// The pieces of the card column-filter step: the field maps a card carries
// itself, the dataset column read, and the building of the filter objects
// with calendar-selector ids. The page-default and complex-report code use
// the field maps and the dataset read too.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// The columns of the dataset embedded in the card ("dsInfo"."columns").
filter::FieldMap cardEmbeddedFieldInfo(const support::Json& content);

// The fields placed in the chart's zones, derived date fields left out. The
// first field seen under a name wins; aliases only fill keys still free.
filter::FieldMap cardZoneFieldInfo(const support::Json& content);

// The fields a card's content knows itself: the embedded dataset columns,
// with the zone fields filling names that lack a field id.
filter::FieldMap cardOwnFieldInfo(const support::Json& content);

// GET /api/data-source/{dsId}: the dataset's columns as a field map. The id
// travels as one escaped path segment; an empty id, "." and ".." are refused
// without a request.
support::Result<filter::FieldMap> fetchCardFieldInfo(const Runtime& rt, std::string_view dsID);

// One basic column-filter object per condition, in order. A date-part
// condition on a column without a resolved field takes its base field id
// from `dateOnlyFields` (the given map is left untouched).
std::vector<support::Json> buildColumnFiltersWithDateOnly(const std::vector<filter::FilterCondition>& conditions,
                                                          const filter::FieldMap& fields,
                                                          const std::map<std::string, std::string>& dateOnlyFields);

}  // namespace tessvar::cmdcore::card
