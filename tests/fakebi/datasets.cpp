/*
 * Serves datasets, pages and their lineages as fixed answers. The fixture files behind the routes
 * are read while the routes are installed, so an absent file throws std::runtime_error there and
 * not in the middle of a request. Each route holds its finished response and shares one copy of
 * the options, and it asks the authorizer again on every request before it hands that response
 * out.
 */
#include "fakebi/datasets.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

std::string DatasetFixtureOptions::DatasetFixtureDir() { return TESSVAR_FAKEBI_DATASETS_DIR; }

std::string ReadDatasetFixture(const std::string& name, const std::string& dir) {
  // Binary mode keeps the bytes as they are on disk, with no newline translation.
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing dataset fixture " + dir + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void AddDatasetFixtures(Server& server, const DatasetFixtureOptions& options) {
  // The routes live on in the server after this call, so they share a copy instead of pointing at
  // the caller's options.
  auto opt = std::make_shared<DatasetFixtureOptions>(options);
  auto serve = [&server, opt](const std::string& method, const std::string& path, Response response) {
    server.Route(method, path, [opt, response](const Request& r) {
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return response;
    });
  };
  // A lineage answer without neighbours. json::array() is spelled out because an empty {} would
  // become null, not [].
  auto emptyGraph = [](const std::string& id, const std::string& type) {
    nlohmann::json g = {{"response",
                         {{"crtNode", {{"resourceId", id}, {"uniformResourceType", type}}},
                          {"backwardAtlas", {{"nodes", nlohmann::json::array()}, {"links", nlohmann::json::array()}}},
                          {"forwardAtlas", {{"nodes", nlohmann::json::array()}, {"links", nlohmann::json::array()}}}}}};
    return JSON(g.dump());
  };
  // The short name gives both the id and the file: "view" serves ds-view from view.json.
  for (const char* name : {"sales", "nocols", "view", "bad"}) {
    serve("GET", std::string("/api/data-source/ds-") + name,
          JSON(ReadDatasetFixture(std::string(name) + ".json", opt->dir)));
  }
  serve("GET", "/api/data-source/ds-sales/associations", JSON(ReadDatasetFixture("sales.associations.json", opt->dir)));
  serve("GET", "/api/data-source/ds-nocols/associations", ErrorBody(500, 500, "关联服务暂时不可用"));
  serve("GET", "/api/page/pg-sales", JSON(ReadDatasetFixture("page.json", opt->dir)));
  serve("GET", "/api/page/pg-bad", JSON(ReadDatasetFixture("page-bad.json", opt->dir)));

  serve("POST", "/api/resource-atlas/ds-sales", JSON(ReadDatasetFixture("sales.lineage.json", opt->dir)));
  serve("POST", "/api/resource-atlas/pg-sales", JSON(ReadDatasetFixture("page.lineage.json", opt->dir)));
  serve("POST", "/api/resource-atlas/ds-nocols", ErrorBody(500, 500, "血缘服务暂时不可用"));
  serve("POST", "/api/resource-atlas/ds-view", emptyGraph("ds-view", "DATA_SET"));
  serve("POST", "/api/resource-atlas/ds-bad", emptyGraph("ds-bad", "DATA_SET"));
  serve("POST", "/api/resource-atlas/pg-bad", emptyGraph("pg-bad", "DATA_ANALYSIS_PAGE"));
}

}  // namespace tessvar::fakebi
