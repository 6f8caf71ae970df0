// Metric search and metrics-by-dataset fixtures on a fake server, beside
// the metric fixtures of fakebi/metric.h (install those first):
//
// - a search catalogue over the projects p1 (m1 销售额, m3 订单量, m5 销售额同比,
//   m6 单均销售额) and p2 (m2 毛利率, m7 营业收入), served by the plain search
//   (paged by the body's "offset"), its GET fall-back list and the fuzzy
//   search (with "matchedBy", "matchedKeyword" and "matchPriority");
// - the details, accelerations and lineages of m5, m6 and m7, and lineage
//   for m3: ds-orders feeds m1 and m3, m3 feeds m5 and m6, m5 and m6 feed
//   each other (a cycle), and m7 reaches ds-orders only through a field
//   deep in its "fdInfos";
// - the by-dataset endpoint for ds-orders, or its 404, 500 "no handler"
//   and 403 variants.
//
// A bulk set of generated metrics with slow answers and an in-flight gauge
// serves the tests of the concurrent detail reads.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

enum class MetricByDatasetMode { Served, NotFound, NoHandler, Forbidden };

struct MetricSearchFixtureOptions {
  // Items per page of the plain and the fuzzy search.
  int pageSize = 2;
  // When false, POST /api/metric-platform/metrics answers as a server
  // without it (500 "No handler found"); the GET list still serves.
  bool plainSearch = true;
  // When false, the fuzzy search answers 500 "No handler found".
  bool fuzzySearch = true;
  MetricByDatasetMode byDataset = MetricByDatasetMode::Served;
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize{};
};

// The search items of one project, as the plain search returns them.
std::string MetricSearchCatalogue(const std::string& projectID);

// Installs the routes listed above on `server`.
void AddMetricSearchFixtures(Server& server, const MetricSearchFixtureOptions& options = {});

// Counts the requests under way on the routes it guards and keeps the
// highest count seen; can hold slow answers until a failing one is out.
class InFlightGauge {
 public:
  void Enter();
  void Leave();
  int Peak() const;
  // Marks that the failing answer has been produced.
  void MarkFailed();
  // Waits (at most 10 s) until MarkFailed was called.
  void WaitFailed();

 private:
  mutable std::mutex mu_;
  std::condition_variable failed_;
  int now_ = 0;
  int peak_ = 0;
  bool failedSeen_ = false;
};

struct MetricBulkOptions {
  // The metrics <prefix>1 to <prefix><count> of one project "pb".
  int count = 10;
  std::string prefix = "m";
  std::string datasetID = "ds-bulk";
  // Each detail, acceleration and lineage answer takes this long.
  int delayMs = 0;
  // Metrics whose detail fails at once (HTTP 500); the other details are
  // held until that answer is out, then for holdAfterFailureMs, so that a
  // loaded client has long since taken the failure in when they come back.
  std::set<std::string> failDetail{};
  int holdAfterFailureMs = 500;
  // When false, POST /api/resource-atlas/{id} answers 500 "No handler found".
  bool primaryLineage = true;
};

// Replaces the projects, search, detail, acceleration, lineage and
// by-dataset (404) routes with the bulk set; the gauge watches the detail,
// acceleration and lineage routes.
std::shared_ptr<InFlightGauge> AddMetricBulkFixtures(Server& server, const MetricBulkOptions& options);

}  // namespace tessvar::fakebi
