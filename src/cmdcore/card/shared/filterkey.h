// The identity of a column filter: the field (or, without a field id, the
// name) it filters, with the date-part suffix of a granularity taken off the
// field id. A user's filter and a page default for the same key are one
// filter; the applied-filter summary names the source of each key.
#pragma once

#include <string>
#include <string_view>

#include "support/json.h"

namespace tessvar::cmdcore::card {

// The field-id suffix of a date granularity ("MONTH" -> "_month", any letter
// case), empty for any other text.
std::string dateGranularitySuffix(std::string_view granularity);
// The field id without the first date-part suffix it ends with.
std::string stripDateGranularitySuffix(std::string_view fdID);
// The filter's "fdId" without the suffix of its own "granularity".
std::string normalizedColumnFilterFdID(const support::Json& filter);
// "fd:<field id>", else "name:<name>", else empty.
std::string columnFilterTarget(const support::Json& filter);

}  // namespace tessvar::cmdcore::card
