// `card preview --filter`: filter texts turned into the column-filter
// objects of the card data request, with column names resolved through the
// dataset's own fields or the card's headers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "cmdcore/card/shared/meta.h"
#include "cmdcore/runtime.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::card {

// The whole step: an empty list at once without filter texts; warnings go
// to the runtime's error writer.
support::Result<std::vector<support::Json>> resolveCardColumnFilters(
    const Runtime& rt, const std::vector<std::string>& filterTexts, const cardMeta& meta,
    const std::map<std::string, filter::FieldInfo>& fieldInfos,
    const std::map<std::string, std::string>& dateOnlyFields);

}  // namespace tessvar::cmdcore::card
