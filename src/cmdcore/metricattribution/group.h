// What the subcommands of the metric_attribution group share: their options
// and the runtime provider with the group's contract.
#pragma once

#include <string>
#include <vector>

#include "cmdcore/provider.h"

namespace tessvar::cmdcore::metricattribution {

// The options of the group's subcommands, bound to their flags when the
// group is built; each build makes a fresh record with these defaults.
struct attributionOptions {
  // query
  std::string target = "index";
  std::string dim;
  std::vector<std::string> scanDims;
  std::vector<std::string> excludeDims;
  std::string period;
  std::string lastPeriod;
  std::string timeComparisonJSON;
  std::string sort = "desc";
  int limit = 0;
  int groupLimit = 5;
  std::vector<std::string> filters;

  // subtree
  std::string treeID;
  std::string treeName;
  std::string metricID;
  std::string metricName;
};

// The runtime of `provider`, its transport wrapped with the group's contract.
Provider attributionProvider(Provider provider);

}  // namespace tessvar::cmdcore::metricattribution
