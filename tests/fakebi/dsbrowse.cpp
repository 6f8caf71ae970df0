/*
 * Answers dataset searches, previews and the look-ups that follow a lineage to its downstream
 * resources. A lineage answer names ids and types, and the detail routes further down decide what
 * a client finds behind each id: a match, an error, a wrong or unusable id, or a late answer.
 * Search filters a parsed document on each request, while the other answers are built once at
 * installation, apart from the delayed one. All routes pass through one authorization wrapper.
 */
#include "fakebi/dsbrowse.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "fakebi/conformance.h"
#include "fakebi/datasets.h"
#include "fakebi/idp.h"

namespace tessvar::fakebi {

using nlohmann::json;

// Builds the two halves of the forward graph in step: each node adds one entry to "nodes" and one
// link from the dataset to it, so no link points at an unlisted id. Nodes {a, b} of ds-1 give the
// links ds-1 to a and ds-1 to b. Duplicates are kept, and an empty list gives two empty arrays.
std::string DownstreamLineageBody(const std::string& datasetID, const std::vector<LineageNode>& nodes) {
  json forwardNodes = json::array();
  json links = json::array();
  for (const LineageNode& n : nodes) {
    forwardNodes.push_back({{"resourceId", n.id}, {"name", n.name}, {"uniformResourceType", n.type}});
    links.push_back({{"sourceId", datasetID}, {"targetId", n.id}});
  }
  json body = {{"response",
                {{"crtNode", {{"resourceId", datasetID}, {"uniformResourceType", "DATA_SET"}}},
                 {"backwardAtlas", {{"nodes", json::array()}, {"links", json::array()}}},
                 {"forwardAtlas", {{"nodes", forwardNodes}, {"links", links}}}}}};
  return body.dump();
}

void AddDatasetBrowseFixtures(Server& server, const DatasetBrowseFixtureOptions& options) {
  auto opt = std::make_shared<DatasetBrowseFixtureOptions>(options);
  auto serve = [&server, opt](const std::string& method, const std::string& path, Handler handler) {
    server.Route(method, path, [opt, handler](const Request& r) {
      // The check comes before the handler, so a refused request gets its 401 at once, even on the
      // slow route.
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return handler(r);
    });
  };
  // Turns a fixed response into a handler that owns a copy of it, so that serve takes fixed and
  // computed answers alike.
  auto answer = [](Response response) { return [response](const Request&) { return response; }; };

  // Parsed once and held by pointer: copying the handler into the route then copies no document.
  auto search = std::make_shared<json>(json::parse(ReadDatasetFixture("search.json")));
  serve("GET", "/api/directory/DATA_SET/search", [search](const Request& r) {
    auto query = ParseForm(r.query);
    // Without "nameLike" the keyword is empty, and find() meets an empty text at position 0 of
    // every name, so the whole list comes back. Otherwise the match is a case-sensitive comparison
    // of bytes.
    const std::string keyword = query.count("nameLike") ? query["nameLike"] : std::string();
    json found = json::array();
    for (const json& ds : (*search)["response"]["contents"]) {
      if (ds["name"].get<std::string>().find(keyword) != std::string::npos) found.push_back(ds);
    }
    // "count" is the number of matches, not the size of the whole list.
    return JSON(json{{"response", {{"count", found.size()}, {"contents", found}}}}.dump());
  });
  serve("POST", "/api/data-source/ds-sales/preview-with-filter",
        answer(JSON(ReadDatasetFixture("sales.preview.json"))));
  serve("POST", "/api/data-source/ds-edges/preview-with-filter",
        answer(JSON(ReadDatasetFixture("edges.preview.json"))));

  // Datasets whose lineages list downstream resources.
  auto dataset = [&serve, &answer](const std::string& id, const std::vector<LineageNode>& downstream) {
    json detail = {{"response",
                    {{"dsId", id},
                     {"name", "下游校验集 DV"},
                     {"displayType", "EXTRACT"},
                     {"uniformResourceType", "DATA_SET"},
                     {"columns", json::array({{{"name", "订单号"}, {"fdId", "f1"}, {"fdType", "STRING"}}})}}}};
    serve("GET", "/api/data-source/" + id, answer(JSON(detail.dump())));
    serve("POST", "/api/resource-atlas/" + id, answer(JSON(DownstreamLineageBody(id, downstream))));
  };
  // Each id is tied to a detail route below by its type, such as /api/etl/ for dv-flow. No detail
  // route is installed here for dv-fusion.
  dataset("ds-dv", {{"dv-page", "经营|看板", "DATA_ANALYSIS_PAGE"},
                    {"dv-etlset", "清洗结果集", "DATA_SET_ETL"},
                    {"dv-flow", "夜间清洗", "DATA_PROCESS_ETL"},
                    {"dv-card", "明细表", "BI_CARD_TABLE"},
                    {"dv-gone", "已删卡片", "CARD"},
                    {"dv-deleted", "旧看板", "DATA_ANALYSIS_PAGE"},
                    {"dv-fusion", "销售融合", "DATA_FUSION"}});
  serve("GET", "/api/data-source/ds-dv/associations", answer(JSON(ReadDatasetFixture("sales.associations.json"))));
  dataset("ds-dv-empty", {});
  dataset("ds-dv-broken", {{"dv-page", "经营|看板", "DATA_ANALYSIS_PAGE"}, {"dv-broken", "坏卡片", "CARD"}});
  // json() over a text makes a JSON string and does not parse it, so the body is one quoted,
  // escaped string that merely looks like an object inside.
  serve("GET", "/api/data-source/ds-dv-text", answer(JSON(json(R"({"dsId":"ds-dv-text","name":"文本详情"})").dump())));

  // A dataset whose detail and preview answers are no JSON.
  serve("GET", "/api/data-source/ds-html", answer(Text("<html>维护中</html>")));
  serve("POST", "/api/data-source/ds-html/preview-with-filter", answer(Text("<html>维护中</html>")));

  // The downstream resources: found (the id at the top or inside "response",
  // "data" and "model"), missing in both ways, failing, wrong, slow.
  serve("GET", "/api/page/dv-page", answer(JSON(R"({"response":{"data":{"pgId":"dv-page","name":"经营|看板"}}})")));
  serve("GET", "/api/data-source/dv-etlset", answer(JSON(R"({"response":{"dsId":"dv-etlset"}})")));
  serve("GET", "/api/etl/dv-flow", answer(JSON(R"({"data":{"model":{"dataFlowId":"dv-flow"}}})")));
  // The two ids disagree on purpose of order: the matching one is at the top, a different one
  // inside "response".
  serve("GET", "/api/card/dv-card", answer(JSON(R"({"cdId":"dv-card","response":{"cdId":"other"}})")));
  serve("GET", "/api/card/dv-gone", answer(ErrorBody(404, 404, "卡片不存在")));
  serve("GET", "/api/page/dv-deleted", answer(ErrorBody(500, 1002, "资源已删除")));
  serve("GET", "/api/card/dv-broken", answer(ErrorBody(500, 500, "服务内部错误")));
  // From here on the request succeeds but the id does not match: another id, a number, an empty
  // text, no id at all, and an object wrapped in an array.
  serve("GET", "/api/page/dv-other", answer(JSON(R"({"response":{"pgId":"dv-another"}})")));
  serve("GET", "/api/page/dv-numeric", answer(JSON(R"({"response":{"pgId":42}})")));
  serve("GET", "/api/page/dv-empty-id", answer(JSON(R"({"response":{"pgId":""}})")));
  serve("GET", "/api/page/dv-noid", answer(JSON(R"({"response":{"data":{"name":"无 ID"}}})")));
  serve("GET", "/api/page/dv-list", answer(JSON(R"([{"pgId":"dv-list"}])")));
  // The wait happens inside the handler, on each request, and slowMs is read from the shared
  // options at that time.
  serve("GET", "/api/page/dv-slow", [opt](const Request&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opt->slowMs));
    return JSON(R"({"pgId":"dv-slow"})");
  });
}

}  // namespace tessvar::fakebi
