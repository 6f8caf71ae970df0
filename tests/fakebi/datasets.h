// Datasets and pages on a fake server, read from the JSON files under
// tests/fakebi/datasets (golden digests of them lie beside them):
//   ds-sales   columns of every kind, virtual columns, a consolidation
//              field, a lineage and associations
//   ds-nocols  no "columns", only virtual columns; its lineage and its
//              associations fail
//   ds-view    a Spark view with an empty query and its input lists
//   ds-bad     a Spark view whose inputs the digest cannot list
//   pg-sales   selectors, a tree selector and charts, tabs with panels,
//              filter and card-pool layouts, number formats, a lineage
//   pg-bad     a card whose "datasetInfo" is a text
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct DatasetFixtureOptions {
  // Where the fixture files are; the source tree's tests/fakebi/datasets by default.
  std::string dir = DatasetFixtureDir();
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;

  static std::string DatasetFixtureDir();
};

// Installs, for the ids above only (add them after AddETLFixtures, whose
// lineage route answers every id):
//   GET  /api/data-source/{id}               the dataset details
//   GET  /api/data-source/{id}/associations  ds-sales; a 500 for ds-nocols
//   GET  /api/page/{id}                      the page details
//   POST /api/resource-atlas/{id}            the lineage of ds-sales and pg-sales; a 500
//                                            for ds-nocols; an empty graph for the others
void AddDatasetFixtures(Server& server, const DatasetFixtureOptions& options = {});

// The text of a fixture file (such as "sales.json" or a golden digest).
std::string ReadDatasetFixture(const std::string& name,
                               const std::string& dir = DatasetFixtureOptions::DatasetFixtureDir());

}  // namespace tessvar::fakebi
