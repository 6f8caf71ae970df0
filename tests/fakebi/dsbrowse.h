// The dataset search, the dataset preview and the downstream resources of
// dataset lineages on a fake server (add after AddDatasetFixtures, whose
// ds-sales detail the preview's field look-up reads):
//   GET  /api/directory/DATA_SET/search          the datasets of datasets/search.json whose
//                                                name holds "nameLike"
//   POST /api/data-source/ds-sales/preview-with-filter
//                                                datasets/sales.preview.json, whatever the body
//   POST /api/data-source/ds-edges/preview-with-filter
//                                                datasets/edges.preview.json: two columns named
//                                                "城市", integers a double cannot hold
//   GET  /api/data-source/ds-dv*, POST /api/resource-atlas/ds-dv*
//                                                datasets whose lineages list downstream items:
//     ds-dv         one item of every outcome (valid page, DATA_SET_ETL, ETL and card
//                   items, a 404 card, a page answered with business status 1002, an
//                   unsupported DATA_FUSION item) and the associations of ds-sales
//     ds-dv-empty   no downstream items
//     ds-dv-broken  a valid page, then a card answered with a 500
//     ds-dv-text    a detail that is a JSON string, so no lineage comes with it
//   GET  /api/data-source/ds-html, POST /api/data-source/ds-html/preview-with-filter
//                                                answers that are no JSON
//   the detail routes of the downstream ids (kDownstreamIDs below) under
//   /api/page/, /api/data-source/, /api/etl/ and /api/card/
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct DatasetBrowseFixtureOptions {
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;
  // How long the detail of "dv-slow" (a page) takes to answer.
  int slowMs = 1500;
};

void AddDatasetBrowseFixtures(Server& server, const DatasetBrowseFixtureOptions& options = {});

// One downstream node of a lineage answer.
struct LineageNode {
  std::string id;
  std::string name;
  std::string type;
};

// A lineage answer of `datasetID` whose forward graph links it to `nodes`,
// in that order (what POST /api/resource-atlas/{id} answers).
std::string DownstreamLineageBody(const std::string& datasetID, const std::vector<LineageNode>& nodes);

}  // namespace tessvar::fakebi
