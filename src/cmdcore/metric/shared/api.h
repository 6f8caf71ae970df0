// The metric-platform API as the metric commands reach it: the "metric"
// endpoint contract, one operation per endpoint, the fallbacks for older
// servers and the server-version gate of the generic data API.
//
// Every operation takes a runtime already wrapped with the contract and
// returns the answer's body, or the transport's error unchanged (a
// StatusError for an API failure) unless said otherwise. Ids that go into a
// path travel as one escaped segment; "", "." and ".." are refused before
// anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmdcore/contract.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The endpoints the metric commands may call; only the card edit-session
// modify call is mutating.
const Contract& MetricContract();

// The body of both search calls.
struct metricSearchInput {
  std::string ProjectID{};                   // "projectId", always written
  std::string Status{};                      // "status", left out when empty
  std::string NameLike{};                    // "nameLike", left out when empty
  std::vector<std::string> FuzzyKeywords{};  // "fuzzyKeywords", left out when empty
  int64_t Offset = 0;                        // "offset", left out when 0
};
std::string metricSearchInputJSON(const metricSearchInput& in);

// The body of the by-dataset call.
struct metricsByDatasetInput {
  std::string DsID{};                     // "dsId"
  std::vector<std::string> ProjectIDs{};  // "projectIds", left out when empty
  bool IncludeDownstream = false;         // "includeDownstream", always written
  int64_t MaxDepth = 0;                   // "maxDepth", left out when 0
};
std::string metricsByDatasetInputJSON(const metricsByDatasetInput& in);

// A request object the caller built, written as compact JSON from any of the
// program's JSON value kinds.
class metricRequestBody {
 public:
  metricRequestBody(const support::Json& v);          // NOLINT: implicit on purpose
  metricRequestBody(const support::OrderedJson& v);   // NOLINT
  metricRequestBody(const support::LiteralValue& v);  // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// POST "/api/metric-platform/metrics" without fuzzy keywords. When the
// server lacks the endpoint, GET "/api/metric-platform/metrics?projectId=…"
// (offset ignored), filtered locally by name and status when either is set.
support::Result<std::string> metricSearchAPI(const Runtime& rt, const metricSearchInput& in);
// POST "/api/metric-platform/metrics/fuzzy-search"; a server without the
// endpoint gives the upgrade message around the cause.
support::Result<std::string> metricFuzzySearchAPI(const Runtime& rt, const std::string& projectID,
                                                  const std::string& status, const std::string& nameLike,
                                                  const std::vector<std::string>& fuzzyKeywords, int64_t offset);
// POST "/api/metric-platform/metrics/by-dataset".
support::Result<std::string> metricsByDatasetAPI(const Runtime& rt, const std::string& dsID,
                                                 const std::vector<std::string>& projectIDs, bool includeDownstream,
                                                 int64_t maxDepth);
// GET "/api/metric-platform/metrics/{metricId}".
support::Result<std::string> metricGet(const Runtime& rt, std::string_view metricID);
// GET "/api/metric-platform/metrics/{metricId}/accelerate-queries".
support::Result<std::string> metricAccelerateQueries(const Runtime& rt, std::string_view metricID);
// POST "/api/resource-atlas/{id}" with {"resourceTypeName": type}; when the
// server lacks it, POST "/api/resource-atlas/metric/{id}" instead.
support::Result<std::string> metricLineage(const Runtime& rt, std::string_view metricID,
                                           std::string_view resourceTypeName);
support::Result<std::string> metricLineagePrimary(const Runtime& rt, std::string_view metricID,
                                                  std::string_view resourceTypeName);
support::Result<std::string> metricLineageFallback(const Runtime& rt, std::string_view metricID,
                                                   std::string_view resourceTypeName);
// GET "/api/metric-platform/projects".
support::Result<std::string> metricListProjects(const Runtime& rt);
// GET "/api/directory/METRIC_PLATFORM/unauthorized-tree?projectId=…", the
// parameter sent also when the id is empty.
support::Result<std::string> metricDirectoryTree(const Runtime& rt, std::string_view projectID);
// POST "/api/metric-platform/metric-data/v2".
support::Result<std::string> queryMetricDataV2(const Runtime& rt, const metricRequestBody& body);
// GET "/api/card/{cdId}/edit/session".
support::Result<std::string> getCardEditSession(const Runtime& rt, std::string_view cardID);
// GET "/api/card/{cdId}/edit".
support::Result<std::string> getCardEditMeta(const Runtime& rt, std::string_view cardID);
// POST "/api/oriput/card/{cdId}/edit/{sessionId}/modify".
support::Result<std::string> modifyCardEditMeta(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                                                const metricRequestBody& editConfig);
// POST "/api/card/{cdId}/edit/{sessionId}/data".
support::Result<std::string> queryCardEditData(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                                               const metricRequestBody& body);

// Keeps the items of "response"."contents" whose trimmed, lower-cased
// "name" contains the trimmed, lower-cased name filter and whose trimmed
// "status" equals the trimmed status filter (an empty filter keeps all), and
// sets "count" to their number. The result is compact with sorted keys and
// every number as the server wrote it. The body comes back unchanged when
// both filters are empty or it has no such list. Never fails.
std::string filterMetricSearchResponse(std::string_view body, std::string_view nameFilter,
                                       std::string_view statusFilter);

// The version the generic metric data API needs.
inline constexpr std::string_view kMetricGenericMinVersion = "8.2.1";
// Passes when the server reports a version of at least 8.2.1.
support::Error ensureMetricGenericVersionSupported(const Runtime& rt);

}  // namespace tessvar::cmdcore::metric
