// The dataset digest for AI agents: the brief form of --brief and the full
// form with the field structure, the Malloy source and the lineage.
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::render {

// Both take the record of biparser::ParseDatasetDetail (the full one with
// "lineage", "malloySource" and "malloyWarnings" where there are). A value
// of a shape the layout cannot print is an error, and nothing is returned.
support::Result<std::string> RenderDatasetBriefForGpt(const support::Json& record);
support::Result<std::string> RenderDatasetDetailForGpt(const support::Json& record);

// Of a field record: "name", else "fdId".
std::string fieldIdentity(const support::Json& field);
// The first of "alias", "showName", "displayName" that differs from the
// identity; empty when none does.
std::string fieldDisplayName(const support::Json& field);
// "fdType", with the data type or the base type when they differ.
std::string fieldTypeSummary(const support::Json& field);
// "计算列" for a formula or a virtual column, else "物理列".
std::string fieldSource(const support::Json& field);

}  // namespace tessvar::render
