// A metric's query accelerations: reading the records, their display
// objects, the `accelerate list` table, the one-line brief of the search
// table and the field summaries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The records of the metric's acceleration reply; the call's error and the
// reply's parse error come back unchanged.
support::Result<std::vector<support::Json>> fetchMetricAccelerateItems(const Runtime& rt, std::string_view metricID);
// The record list of a reply, first match winning: "response" as a list or
// its "contents" (when "response" is an object), else the reply's
// "contents", "data", "items" or "list". Only objects are kept.
std::vector<support::Json> metricAccelerateItems(const support::Json& reply);
// For each object of the search reply's "contents" with an id, in order:
// fetches its records and sets "accelerateQueries" (display objects) and
// "contractAccelerateQueries" (the records). The first failure ends it.
support::Error enrichMetricSearchAccelerations(const Runtime& rt, support::Json& reply);

// One display object per record: "加速指标ID", "优先级", "数据集",
// "指标字段", "聚合方式", "适用维度", "时间维度", "来源数据集".
support::Json normalizeMetricAccelerations(const std::vector<support::Json>& items);
// The table of `accelerate list` ("指标查询加速列表").
render::TabularData buildMetricAccelerateTabular(const support::Json& reply);
// "无", or per display object its id, "(优先级%s)" and ":%s/%s/%s" (dataset
// name, field names, aggregation), joined with "；".
std::string metricAccelerateBrief(const support::Json& accelerations);
// "%s(%s)" of each display field's name and id, joined with "、".
std::string metricDisplayFieldNames(const support::Json& fields);
// "%s (%s)" of each field object's label and id, joined with "、".
std::string metricAccelerateFieldSummary(const support::Json& fdInfos);
// The same, with plain texts taken as they are.
std::string metricAccelerateDimsSummary(const support::Json& applicableDims);
// The text of one field object.
std::string metricAccelerateTimeDimSummary(const support::Json& timeDim);

// The `accelerate` group (aliases acceleration, acc) with `list`.
std::unique_ptr<cli::Command> newMetricAccelerateCmd(Provider provider);

}  // namespace tessvar::cmdcore::metric
