#include "cmdcore/metric/metric.h"

namespace tessvar::cmdcore::metric {

std::unique_ptr<cli::Command> NewMetricCmd([[maybe_unused]] Provider provider) {
  return cli::NewGroupCommand("metric", "指标相关操作", "指标相关操作，包括搜索指标、获取详情、查询数据和查看指标目录");
}

}  // namespace tessvar::cmdcore::metric
