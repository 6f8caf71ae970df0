/*
 * Builds and sends the metric-tree requests. The calls on one tree go through metricTreeCall,
 * which makes the path, adds the headers and hands both to the runtime's transport, while the
 * directory and search calls go to the transport directly with no headers. Bodies come back
 * undecoded; the commands parse them.
 */
#include "cmdcore/metricattribution/api.h"

#include "cmdcore/metricattribution/group.h"
#include "support/encoding.h"

namespace tessvar::cmdcore::metricattribution {

using support::Json;
using support::Result;

namespace {

constexpr std::string_view kMetricTreePrefix = "/api/metric-platform/metric-tree/";

Result<std::string> metricTreePath(std::string_view treeID, std::string_view suffix) {
  // The id is checked and escaped before it joins the path. Id "t1" with suffix "/drill" gives
  // "/api/metric-platform/metric-tree/t1/drill".
  auto segment = support::PathSegmentID(treeID);
  if (!segment.ok()) return segment.error();
  std::string path(kMetricTreePrefix);
  path += *segment;
  path += suffix;
  return path;
}

Result<std::string> metricTreeCall(const Runtime& rt, std::string_view method, std::string_view treeID,
                                   std::string_view suffix, std::string_view body, std::string_view view) {
  auto path = metricTreePath(treeID, suffix);
  // A refused id returns here, before headers are built or anything is sent.
  if (!path.ok()) return path.error();
  return rt.T->Do(method, *path, body, metricAttributionHeaders(rt, treeID, view));
}

}  // namespace

const Contract& MetricAttributionContract() {
  // Built once on first use and kept for the rest of the program, so the returned reference stays
  // valid.
  static const Contract contract{
      "metric_attribution",
      {
          {"GET", "/api/directory/METRIC_TREE/authorized-tree", false},
          {"GET", "/api/metric-platform/metric-tree/search", false},
          {"GET", "/api/metric-platform/metric-tree/{metricTreeId}", false},
          {"POST", "/api/metric-platform/metric-tree/{metricTreeId}/drill", false},
          {"POST", "/api/metric-platform/metric-tree/{metricTreeId}/metric-decompose", false},
          {"GET", "/api/metric-platform/metrics/{metricId}", false},
          {"GET", "/api/user/profile", false},
      }};
  return contract;
}

Provider attributionProvider(Provider provider) {
  return ProviderWithContract(std::move(provider), MetricAttributionContract());
}

Result<std::string> metricAttributionDirectoryTree(const Runtime& rt) {
  return rt.T->Do("GET", "/api/directory/METRIC_TREE/authorized-tree", "", {});
}

std::string metricAttributionSearchPath(std::string_view keyword) {
  std::vector<std::pair<std::string, std::string>> query;
  // An empty keyword leaves nameLike out altogether, so the search is not filtered by name.
  if (!keyword.empty()) query.emplace_back("nameLike", std::string(keyword));
  query.emplace_back("orderBy", "utimeDesc");
  return "/api/metric-platform/metric-tree/search?" + support::EncodeQuery(query);
}

Result<std::string> searchMetricAttributionTrees(const Runtime& rt, std::string_view keyword) {
  return rt.T->Do("GET", metricAttributionSearchPath(keyword), "", {});
}

Result<std::string> getMetricAttributionTree(const Runtime& rt, std::string_view treeID) {
  return metricTreeCall(rt, "GET", treeID, "", "", "dimension");
}

Result<std::string> queryMetricTreeDrill(const Runtime& rt, std::string_view treeID, const Json& body) {
  return metricTreeCall(rt, "POST", treeID, "/drill", support::WriteJson(body), "dimension");
}

Result<std::string> queryMetricTreeDecompose(const Runtime& rt, std::string_view treeID, const Json& body) {
  // Decomposition names the "metric" view in its Referer, where the drill and detail calls name
  // "dimension".
  return metricTreeCall(rt, "POST", treeID, "/metric-decompose", support::WriteJson(body), "metric");
}

HeaderMap metricAttributionHeaders(const Runtime& rt, std::string_view treeID, std::string_view view) {
  HeaderMap headers;
  if (!rt.BaseURL.empty()) {
    // With id "t1" and view "metric" the text after the base URL is
    // "/metrics-store/hierarchy/t1/edit/metric". The id is escaped here separately, because this
    // function receives it as the user gave it.
    headers["Referer"] = rt.BaseURL + "/metrics-store/hierarchy/" + support::PathEscape(treeID) + "/edit/" +
                         std::string(view.empty() ? std::string_view("dimension") : view);
  }
  auto context = contextHeaders(rt);
  // An error from contextHeaders is dropped and the request goes out without those headers. On
  // success they are written last, so a context header named Referer replaces the one above.
  if (context.ok()) {
    for (auto& [name, value] : *context) headers[name] = value;
  }
  return headers;
}

}  // namespace tessvar::cmdcore::metricattribution
