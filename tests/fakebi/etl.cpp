/*
 * Serves ETL flows, their lineages, the directory tree and a name search from fixture files. All
 * files are loaded into one shared set before the first route is added, so an absent or unparsable
 * file throws with no route installed. The handlers keep that set alive through a shared pointer
 * and only look things up in it. Flow and lineage look-ups treat unknown ids differently: the
 * first answers 404, the second an empty graph.
 */
#include "fakebi/etl.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fakebi/conformance.h"
#include "fakebi/idp.h"

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

// What all the routes share. Flows, lineages and the tree stay as text and are sent as read, while
// the search list is parsed because its entries are filtered one by one.
struct ETLFixtureSet {
  ETLFixtureOptions opt;
  std::map<std::string, std::string> flows;    // by ETL id
  std::map<std::string, std::string> lineage;  // by ETL id
  std::string tree;
  json search;
};

Response etlNotFound() { return ErrorBody(404, 404, "数据流不存在"); }

}  // namespace

std::string ETLFixtureOptions::ETLFixtureDir() { return TESSVAR_FAKEBI_ETL_DIR; }

std::string ReadETLFixture(const std::string& name, const std::string& dir) {
  // Binary mode avoids newline translation, so the text equals the file byte for byte.
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing ETL fixture " + dir + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void AddETLFixtures(Server& server, const ETLFixtureOptions& options) {
  auto fx = std::make_shared<ETLFixtureSet>();
  fx->opt = options;
  for (const char* name : {"kinds", "edge", "order", "empty", "bad"}) {
    fx->flows[std::string("etl-") + name] = ReadETLFixture(std::string(name) + ".json", options.dir);
  }
  fx->lineage["etl-kinds"] = ReadETLFixture("kinds.lineage.json", options.dir);
  fx->tree = ReadETLFixture("tree.json", options.dir);
  fx->search = json::parse(ReadETLFixture("search.json", options.dir));

  // An empty authorizer must be tested first, since calling an empty std::function throws.
  auto allowed = [fx](const Request& r) { return !fx->opt.authorize || fx->opt.authorize(r); };
  auto refused = [] { return ErrorBody(401, 401, "未登录或登录已过期"); };

  server.Route("GET", "/api/etl/{id}", [fx, allowed, refused](const Request& r) {
    if (!allowed(r)) return refused();
    auto it = fx->flows.find(r.params.at("id"));
    return it != fx->flows.end() ? JSON(it->second) : etlNotFound();
  });
  server.Route("POST", "/api/resource-atlas/{id}", [fx, allowed, refused](const Request& r) {
    if (!allowed(r)) return refused();
    const std::string& id = r.params.at("id");
    auto it = fx->lineage.find(id);
    // A stored graph wins, then comes the failing id, then the empty graph. The id is not checked
    // against the flows: "etl-x" gets an empty graph with itself as "crtNode", though its detail
    // is a 404.
    if (it != fx->lineage.end()) return JSON(it->second);
    // The lineage service of the edge-case flow is down; every other flow
    // has no neighbours.
    if (id == "etl-edge") return ErrorBody(500, 500, "血缘服务暂时不可用");
    json empty = {{"response",
                   {{"crtNode", {{"resourceId", id}, {"uniformResourceType", "DATA_PROCESS_ETL"}}},
                    {"backwardAtlas", {{"nodes", json::array()}, {"links", json::array()}}},
                    {"forwardAtlas", {{"nodes", json::array()}, {"links", json::array()}}}}}};
    return JSON(empty.dump());
  });
  server.Route("GET", "/api/directory/ETL/authorized-tree", [fx, allowed, refused](const Request& r) {
    if (!allowed(r)) return refused();
    return JSON(fx->tree);
  });
  server.Route("GET", "/api/directory/ETL/search", [fx, allowed, refused](const Request& r) {
    if (!allowed(r)) return refused();
    auto query = ParseForm(r.query);
    // An absent "nameLike" leaves the keyword empty, which every name contains, so all flows are
    // returned.
    const std::string keyword = query.count("nameLike") ? query["nameLike"] : std::string();
    json found = json::array();
    for (const json& flow : fx->search["response"]["contents"]) {
      if (flow["name"].get<std::string>().find(keyword) != std::string::npos) found.push_back(flow);
    }
    json body = {{"response", {{"count", found.size()}, {"contents", found}}}};
    // "dirId" does not narrow the result. It only adds a one-step "dirPath" that repeats the id
    // under a fixed folder name.
    if (query.count("dirId")) {
      body["response"]["dirPath"] = json::array({{{"dirId", query["dirId"]}, {"dirName", "销售"}}});
    }
    return JSON(body.dump());
  });
}

}  // namespace tessvar::fakebi
