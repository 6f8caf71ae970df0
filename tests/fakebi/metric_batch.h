// The metrics of `metric batch-query` on a fake server: metrics bm-1 to
// bm-<n>, each with a chart card cd-bm-<k> whose data answers with a
// literal-keeping chart, and a few metrics that fail in one way each. The
// card edit session, configuration and modify routes are those of
// AddMetricQueryFixtures, which must be installed too.
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct MetricBatchFixtureOptions {
  // bm-1 … bm-<metrics>.
  int metrics = 40;
  // Rows of every card's data.
  int rows = 3;
  // How long the data answer of metric bm-<k> waits (0: none).
  std::function<int(int k)> dataDelayMs{};
  // Runs first in every data handler (a test's latch or barrier).
  std::function<void(const Request&)> beforeData{};
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize{};
};

// Installs, per metric id (the metric is named 订单量 and its card data has
// the column 城市 and the metric columns 订单量 (",.2f") and 金额, named by
// the last cell of its header group 金额汇总/金额; cells such as 1.50 and
// 10.0 keep their spelling):
//   GET  /api/metric-platform/metrics/bm-<k>          the detail
//   POST /api/card/cd-bm-<k>/edit/{sessionId}/data    the chart rows
// and the failing metrics:
//   bm-fail     its data answers HTTP 500
//   bm-biz      its data answers 200 {"result": "FAIL", "error": {"status": 1002, "msg": ...}}
//   bm-case     its detail says id "BM-CASE"
//   bm-dotcard  its chart card id is ".."
void AddMetricBatchFixtures(Server& server, const MetricBatchFixtureOptions& options = {});

// The detail and the data reply of metric bm-<k> (for tests that adapt the
// reply themselves).
std::string MetricBatchDetailReply(const std::string& id, const std::string& cardID);
std::string MetricBatchDataReply(int rows);

}  // namespace tessvar::fakebi
