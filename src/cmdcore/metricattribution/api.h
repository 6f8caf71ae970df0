// The metric-tree API as the metric_attribution commands reach it: the
// group's endpoint contract, one operation per call and the headers of the
// calls on one metric tree.
//
// Every operation makes exactly one call through the runtime's transport and
// returns the body, or the transport's error unchanged. A tree id travels
// as one escaped path segment; "", "." and ".." are refused before anything
// is sent.
#pragma once

#include <string>
#include <string_view>

#include "cmdcore/contract.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metricattribution {

// The seven read-only endpoints of the group.
const Contract& MetricAttributionContract();

// GET /api/directory/METRIC_TREE/authorized-tree, no headers.
support::Result<std::string> metricAttributionDirectoryTree(const Runtime& rt);
// GET /api/metric-platform/metric-tree/search?[nameLike=…&]orderBy=utimeDesc,
// no headers.
support::Result<std::string> searchMetricAttributionTrees(const Runtime& rt, std::string_view keyword);
// The path and query of that search.
std::string metricAttributionSearchPath(std::string_view keyword);
// GET /api/metric-platform/metric-tree/{id} with the "dimension" headers.
support::Result<std::string> getMetricAttributionTree(const Runtime& rt, std::string_view treeID);
// POST …/{id}/drill with the body as compact JSON, "dimension" headers.
support::Result<std::string> queryMetricTreeDrill(const Runtime& rt, std::string_view treeID,
                                                  const support::Json& body);
// POST …/{id}/metric-decompose with the body as compact JSON, "metric"
// headers.
support::Result<std::string> queryMetricTreeDecompose(const Runtime& rt, std::string_view treeID,
                                                      const support::Json& body);

// "Referer" (base URL + "/metrics-store/hierarchy/" + escaped id + "/edit/"
// + view, an empty view being "dimension"; only with a base URL), then the
// context headers over it. Never fails.
HeaderMap metricAttributionHeaders(const Runtime& rt, std::string_view treeID, std::string_view view);

}  // namespace tessvar::cmdcore::metricattribution
