// The dataset detail record of the dataset digest: the dataset's facts,
// one field record per column and virtual column, and the column summary.
#pragma once

#include <string_view>

#include "support/json.h"

namespace tessvar::biparser {

// The record of a dataset's detail object ("data" of the detail answer).
// Members of another type than expected take their defaults. Never fails.
support::Json ParseDatasetDetail(const support::Json& data);

// One field record of a column object; `virtualColumn` marks the dataset's
// virtual columns.
support::Json processDatasetField(const support::Json& column, std::string_view defaultMetaType, bool virtualColumn);

// "normalColumns", "calculatedColumns", "dimensionColumns", "metricColumns"
// and their counts, with "totalCount", over the field records of the
// columns and of the virtual columns (either may be null).
support::Json ProcessDatasetColumns(const support::Json& columns, const support::Json& virtualColumns = nullptr);

}  // namespace tessvar::biparser
