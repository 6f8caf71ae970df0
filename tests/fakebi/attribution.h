// Metric trees on a fake server, for the metric_attribution commands:
//   GET  /api/directory/METRIC_TREE/authorized-tree     a three-level directory
//   GET  /api/metric-platform/metric-tree/search        the trees whose name holds ?nameLike=
//   GET  /api/metric-platform/metric-tree/{id}          the tree details below; others 404
//   POST /api/metric-platform/metric-tree/{id}/drill    rows of the drilled dimension
//   POST /api/metric-platform/metric-tree/{id}/metric-decompose   rows of eight child metrics
//   GET  /api/metric-platform/metrics/<ma-…>            the metrics of the trees (ma-web nameless)
// Trees: mt-sales (full configuration), mt-empty (no configuration),
// mt-noadv (a default comparison without advValue), mt-cycle (s → b → c → b),
// mt-shared (ma-c under two parents), mt-twice (a start metric configured
// twice), mt-diamond (a chain of 20 diamonds), "a/b c" (an id with a slash
// and a blank), mt-dup1/mt-dup2 (the same name) and mt-profit.
#pragma once

#include <functional>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct AttributionFixtureOptions {
  // When above 0, the drill call with this number (counted from 1 over the
  // server's life) fails with HTTP 500.
  int failDrillCall = 0;
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize{};
};

void AddAttributionFixtures(Server& server, const AttributionFixtureOptions& options = {});

}  // namespace tessvar::fakebi
