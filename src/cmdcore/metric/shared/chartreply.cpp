/*
 * Formats the Chinese message around the metric's name and returns it as a plain support error.
 */
#include "cmdcore/metric/shared/chartreply.h"

#include <fmt/format.h>

namespace tessvar::cmdcore::metric {

support::Error metricChartNoDataError(std::string_view metricName) {
  return support::NewError(fmt::format(
      "查询无数据：指标 {} 数据响应为空（data 为 null），请检查筛选字段、维度与时间范围是否被该指标支持", metricName));
}

}  // namespace tessvar::cmdcore::metric
