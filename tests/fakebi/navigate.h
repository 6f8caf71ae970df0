// Listing and addressing fixtures on a fake server: the page tree, the
// global search, and the look-ups `url` makes for parents and projects.
#pragma once

#include <functional>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct NavigateFixtureOptions {
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;
  // The ETL tree below; a server that has the ETL fixtures keeps theirs.
  bool etlTree = true;
  // The metric projects and trees below; a server that has the metric
  // fixtures keeps theirs.
  bool metricProjects = true;
  // The url look-ups' dataset ds-b (退款 in dsdir-2); a server that has the
  // card parameter fixtures keeps their ds-b, whose columns type a selector.
  bool lookupDatasetB = true;
};

// Installs:
//   GET  /api/page-v3          the page tree: directory 12 (销售) with a page,
//                              sub-directory 15 (华东, two pages, one without
//                              "pgType") and sub-directory 16 (SalesArchive);
//                              directory 13 (运营); directory dir-bulk with 80
//                              pages bulk-01 .. bulk-80
//   POST /api/global-search    by the body's "keyword": "html" a front-end
//                              page after blanks, "list" a bare list of groups,
//                              "string" the wrapped answer inside a JSON
//                              string, "number" 42, "fail" a 500; anything
//                              else the wrapped answer (groups under
//                              "response")
//   GET  /api/etl/etl-a        an ETL detail with "parentDirId" dir-a
//   GET  /api/etl/etl-b        an ETL detail without one
//   GET  /api/directory/ETL/authorized-tree   (etlTree) directory dir-flows
//                              holding etl-b and etl-orphan (no parent)
//   GET  /api/data-source/ds-a a dataset detail with "parentDirId" dsdir-1
//   GET  /api/data-source/ds-b one with only "dirId" dsdir-2
//   GET  /api/metric-platform/projects        (metricProjects) mp1 (root
//                              mr1), mp2 (root mr2), one without id, mp3
//   GET  /api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=...
//                              (metricProjects) mp1 holds md-shared and
//                              md-one, mp2 md-shared, mp3 nothing
void AddNavigateFixtures(Server& server, const NavigateFixtureOptions& options = {});

}  // namespace tessvar::fakebi
