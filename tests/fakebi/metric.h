// A metric-platform fixture set on a fake server: two metric projects (one
// with its counts as numbers, one with them as texts), their directory
// trees, the detailed metric m1 with its query accelerations and lineage,
// a second metric m2 without lineage type, the query metric m3 (dimension
// names, public dimensions, a DATE time dimension with children) and m4,
// which has only a value card.
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct MetricFixtureOptions {
  // When false, POST /api/resource-atlas/{id} answers as a server without
  // the endpoint does (500 "No handler found") and only
  // /api/resource-atlas/metric/{id} serves the lineage.
  bool primaryLineage = true;
  // When false, POST /api/resource-atlas/{id} is left to another fixture set
  // of the same server (installed before this one, since later routes win),
  // and only m1 has a route of its own there (with primaryLineage).
  bool lineageForEveryID = true;
  // Whether a request may be answered; empty lets every request in.
  // Refused requests get the server's 401 error body.
  std::function<bool(const Request&)> authorize{};
};

// The replies of the fixture, as the routes send them.
extern const char* const kMetricProjectsReply;
extern const char* const kMetricP1TreeReply;
extern const char* const kMetricP2TreeReply;
extern const char* const kMetricM1Reply;
extern const char* const kMetricM2Reply;
extern const char* const kMetricM3Reply;
extern const char* const kMetricM4Reply;
extern const char* const kMetricM1AccelerationsReply;
extern const char* const kMetricM1LineageReply;

// Installs the metric routes on `server`:
//   GET  /api/metric-platform/projects                        p1 经营, p2 财务 Ops
//   GET  /api/directory/METRIC_PLATFORM/unauthorized-tree     the tree of ?projectId=
//   GET  /api/metric-platform/metrics/{metricId}              m1 to m4; others 404
//   GET  /api/metric-platform/metrics/{metricId}/accelerate-queries
//   POST /api/resource-atlas/{resourceId}                     m1's lineage (see options)
//        (or POST /api/resource-atlas/m1 alone, see lineageForEveryID)
//   POST /api/resource-atlas/metric/{metricId}                m1's lineage
void AddMetricFixtures(Server& server, const MetricFixtureOptions& options = {});

}  // namespace tessvar::fakebi
