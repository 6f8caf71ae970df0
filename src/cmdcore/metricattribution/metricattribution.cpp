#include "cmdcore/metricattribution/metricattribution.h"

namespace tessvar::cmdcore::metricattribution {

std::unique_ptr<cli::Command> NewMetricAttributionCmd([[maybe_unused]] Provider provider) {
  return cli::NewGroupCommand("metric_attribution", "指标树归因相关操作",
                              "指标树归因相关操作，包括指标树目录、搜索、详情和归因分析。");
}

}  // namespace tessvar::cmdcore::metricattribution
