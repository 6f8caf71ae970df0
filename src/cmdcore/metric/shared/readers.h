// A metric's detail and lineage, read and decoded: what `metric by-dataset`
// and the detail stage of `metric search --with-detail` both read.
#pragma once

#include <optional>
#include <string_view>

#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// A metric's detail object ("response" when it is an object):
// "获取指标 %s 详情失败: %w", "解析指标 %s 详情失败: %w".
support::Result<support::Json> fetchMetricDetailMap(const Runtime& rt, std::string_view metricID);
// A metric's lineage ("response" when it is an object), none when the
// detail names no lineage resource type (then nothing is sent):
// "获取指标 %s 血缘失败: %w", "解析指标 %s 血缘失败: %w".
support::Result<std::optional<support::Json>> fetchMetricLineageMap(const Runtime& rt, std::string_view metricID,
                                                                    const support::Json& detail);
struct metricPrimaryLineage {
  std::optional<support::Json> lineage;
  bool fallback = false;  // the primary endpoint is missing: ask the fallback one
};
// Only the primary endpoint; its being missing is no failure but the flag.
support::Result<metricPrimaryLineage> fetchMetricLineagePrimaryMap(const Runtime& rt, std::string_view metricID,
                                                                   const support::Json& detail);
// Only the fallback endpoint.
support::Result<std::optional<support::Json>> fetchMetricLineageFallbackMap(const Runtime& rt,
                                                                            std::string_view metricID,
                                                                            const support::Json& detail);

}  // namespace tessvar::cmdcore::metric
