// ETL data flows on a fake server, read from the small JSON files under
// tests/fakebi/etl (golden digests of them lie beside them):
//   etl-kinds  one node of every kind in dependency order, with a schedule,
//              a last execution and a lineage graph
//   etl-edge   the kinds' fallbacks and edge cases, nodes in a "meta" text
//   etl-order  nodes through "nodeOrderList" and "actionMap"
//   etl-empty  a flow without nodes
//   etl-bad    a node of a shape the digest cannot print
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct ETLFixtureOptions {
  // Where the fixture files are; the source tree's tests/fakebi/etl by default.
  std::string dir = ETLFixtureDir();
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;

  static std::string ETLFixtureDir();
};

// Installs:
//   GET  /api/etl/{id}                      the flows above; others 404
//   POST /api/resource-atlas/{id}           the lineage graph of etl-kinds; a 500 for
//                                           etl-edge; an empty graph for the others
//   GET  /api/directory/ETL/authorized-tree the ETL directory tree
//   GET  /api/directory/ETL/search          the flows whose names hold "nameLike"
// The files are read once, here.
void AddETLFixtures(Server& server, const ETLFixtureOptions& options = {});

// The text of a fixture file (such as "kinds.json" or a golden digest).
std::string ReadETLFixture(const std::string& name, const std::string& dir = ETLFixtureOptions::ETLFixtureDir());

}  // namespace tessvar::fakebi
