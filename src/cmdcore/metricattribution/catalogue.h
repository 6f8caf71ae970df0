// metric_attribution search and tree: finding a metric tree by name and the
// directory tree of the metric trees the user may see.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "render/tabular.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

std::unique_ptr<cli::Command> newMetricAttributionSearchCmd(Provider provider);
std::unique_ptr<cli::Command> newMetricAttributionTreeCmd(Provider provider);

render::TabularData buildMetricAttributionSearchTabular(const support::Json& response, std::string_view keyword);

std::string renderMetricAttributionDirectoryTree(const support::Json& root, bool brief);
std::string metricAttributionDirectoryTreeLine(const support::Json& node, bool brief);
std::vector<std::string> metricAttributionTreeAttrs(const support::Json& node);
support::Json metricAttributionTreeJSON(const support::Json& root, bool brief);
support::Json metricAttributionTreeJSONNode(const support::Json& node, bool brief);

}  // namespace tessvar::cmdcore::metricattribution
