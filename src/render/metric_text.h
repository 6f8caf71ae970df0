// Markdown digest of one metric, rendered from its display map (the
// normalised metric detail whose keys are Chinese labels).
#pragma once

#include <string>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::render {

// The "metric_detail" digest: 基本信息, 时间信息, 人员信息, 统计信息, 权限,
// 数据口径, 数据集, 查询加速 and 自定义属性. Missing data leaves lines out or
// prints "- 无"; only a member of the wrong shape for its section (a list
// member that is not a list, a display value that is not a map) fails, and
// the caller then prints the map as JSON.
support::Result<std::string> RenderMetricDetailForGpt(const support::Json& detail);

}  // namespace tessvar::render
