#include "cmdcore/metricattribution/metricattribution.h"

#include "cmdcore/metricattribution/catalogue.h"
#include "cmdcore/metricattribution/detail.h"
#include "cmdcore/metricattribution/group.h"
#include "cmdcore/metricattribution/query.h"
#include "cmdcore/metricattribution/subtree.h"

namespace tessvar::cmdcore::metricattribution {

std::unique_ptr<cli::Command> NewMetricAttributionCmd(Provider provider) {
  auto group = cli::NewGroupCommand("metric_attribution", "指标树归因相关操作",
                                    "指标树归因相关操作，包括指标树目录、搜索、详情和归因分析。");
  // The options of this build of the group, bound to the flags of the
  // subcommands that take options and captured by their handlers.
  auto opts = std::make_shared<attributionOptions>();
  Provider wrapped = attributionProvider(std::move(provider));
  group->AddCommand(newMetricAttributionSearchCmd(wrapped));
  group->AddCommand(newMetricAttributionGetCmd(wrapped));
  group->AddCommand(newMetricAttributionQueryCmd(wrapped, opts));
  group->AddCommand(newMetricAttributionSubtreeCmd(wrapped, opts));
  group->AddCommand(newMetricAttributionTreeCmd(wrapped));
  return group;
}

}  // namespace tessvar::cmdcore::metricattribution
