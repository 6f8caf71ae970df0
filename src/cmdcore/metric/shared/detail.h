// A metric's detail and lineage in the normalised form with Chinese keys
// that the metric outputs show, the lineage section of the metric digest,
// the lineage resource type of a metric, and the custom-attribute readers of
// the search table. Nothing here makes a request or fails: absent members
// and members of another kind give the empty values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The normalised detail of `detail` (null: every key from nothing), with
// "血缘关系" only when a lineage object is passed.
support::Json normalizeMetricDetail(const support::Json* detail, const support::Json* lineage);

// {"用户ID", "姓名", "头像", "已删除"}; null for a value that is no object.
support::Json normalizeMetricUser(const support::Json& v);
// {"数据集ID", "字段ID", "名称", "字段类型", "字段角色"}; null for no object.
support::Json normalizeMetricField(const support::Json& v);
// The field objects of a list's object entries; null for no list.
support::Json normalizeMetricFields(const support::Json& v);
// One {"ID", "名称", "类型", "值"} per object entry of the detail's "bizAttrs".
support::Json normalizeMetricBizAttrs(const support::Json& detail);

// {"当前资源", "上游"?, "下游"?} of a lineage reply.
support::Json normalizeMetricLineage(const support::Json& lineage);
// A lineage node, or nothing (null) for a value that is no object.
support::Json normalizeMetricLineageNode(const support::Json& v);
// The nodes of a list's object entries; null for no list.
support::Json normalizeMetricLineageNodes(const support::Json& v);
// The lineage field objects of a list's object entries.
support::Json normalizeMetricLineageFields(const support::Json& list);
// The links of a list's object entries; null for no list.
support::Json normalizeMetricLineageLinks(const support::Json& v);

// "uniformResourceType", else METRIC_ATOMIC, METRIC_DERIVED or
// METRIC_COMPOSITE by "subType"; "" when the metric has none.
std::string metricUniformResourceType(const support::Json& detail);

// "\n\n## 血缘关系\n" with the upstream and downstream nodes of a normalised
// lineage (first level of children only); "" for no object or an empty one.
std::string renderMetricLineageText(const support::Json& lineage);
// Appends the lines of one node list, each after `indent`.
void writeMetricLineageNodes(std::string& out, const support::Json& nodes, const std::string& indent);

// The custom-attribute names of the search items, each once, in order.
std::vector<std::string> collectMetricBizAttrNames(const support::Json& items);
// Attribute name to its values joined with "、"; a later name wins.
std::map<std::string, std::string> metricBizAttrValues(const support::Json& metric);
// A list's non-empty texts joined with "、", a text itself, else "".
std::string joinMetricBizAttrValues(const support::Json& v);

}  // namespace tessvar::cmdcore::metric
