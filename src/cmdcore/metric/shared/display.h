// The grouped display object of a normalised metric detail and its
// projections, shared by `metric get`, the search details, the by-dataset
// JSON and the acceleration entries.
#pragma once

#include "support/json.h"

namespace tessvar::cmdcore::metric {

// {"指标", "基本信息", "时间信息", "人员信息", "统计信息", "权限", "数据口径",
// "查询加速", "数据集", "自定义属性"}, plus "血缘关系" when `withLineage` is
// set and the detail has one. Missing values are null.
support::Json buildMetricDetailJSON(const support::Json& normalized, bool withLineage);

// One {"名称", "字段ID", "字段类型", "字段角色"} per field object of a list
// (a key the field lacks is null); anything else gives an empty list.
support::Json metricDisplayFields(const support::Json& fields);
// One {"名称", "类型", "值"} per attribute object of a list, the values
// joined with "、"; anything else gives an empty list.
support::Json metricDisplayBizAttrs(const support::Json& attrs);
// {"上游节点"?, "下游节点"?} of a normalised lineage; null for no object.
support::Json metricDisplayLineage(const support::Json& lineage);
// One {"名称", "资源类型", "资源ID", "子节点"?} per node object of a list.
support::Json metricDisplayLineageNodes(const support::Json& nodes);

}  // namespace tessvar::cmdcore::metric
