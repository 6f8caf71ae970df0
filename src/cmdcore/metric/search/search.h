// `metric search [keyword]`: the search across every metric project (or
// one), page by page, with duplicates removed per project; the order by how
// well each result matched; the window of --offset/--limit; and the match
// functions the table and the "metric.search" records share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The value that stands for "no priority" and "no keyword rank".
inline constexpr int64_t kMetricSearchNoRank = INT64_MAX;

std::unique_ptr<cli::Command> newMetricSearchCmd(Provider provider, std::shared_ptr<metricOptions> opts);

// Splits every value at runs of ",", "，" and "、", trims the pieces and
// drops empty ones, "[]" and repeats; the order of first appearance stays.
std::vector<std::string> normalizeMetricSearchFuzzyKeywords(const std::vector<std::string>& values);

// The project ids of a projects reply, in reply order, kept to `filter`
// (exact) when it is not empty. "解析指标主题响应失败: %w" for a reply that
// is no object, "指标主题响应格式不正确" for one without a list.
support::Result<std::vector<std::string>> parseMetricProjectIDs(std::string_view body, std::string_view filter);

// Searches the projects one after another and returns the combined result
// as compact JSON with sorted keys: {"result": "ok", "response": {"contents",
// "count", "returnedCount", "offset"?, "limit"?}}. The window is cut after
// all results are collected and sorted.
support::Result<std::string> searchMetricsAcrossProjects(const Runtime& rt, const std::string& keyword,
                                                         const std::vector<std::string>& fuzzyKeywords,
                                                         const std::string& status, int64_t offset,
                                                         const std::string& projectFilter, int64_t limit);

struct metricSearchPages {
  std::vector<support::Json> items;
  int64_t total = 0;
};
// Every page of one project: the fuzzy search when there are fuzzy
// keywords, else the plain one. Stops on an empty page, once the total is
// reached, or when a page after the first brought nothing new.
support::Result<metricSearchPages> fetchMetricSearchAllPages(const Runtime& rt, const std::string& projectID,
                                                             const std::string& keyword,
                                                             const std::vector<std::string>& fuzzyKeywords,
                                                             const std::string& status);

// Stable: exact matches first, then the lower priority, then the lower
// keyword rank.
void sortMetricSearchContents(std::vector<support::Json>& items, const std::vector<std::string>& fuzzyKeywords);

// "matchPriority" as a whole number (also from a number text); no object or
// no usable value gives kMetricSearchNoRank.
int64_t metricSearchMatchPriority(const support::Json& item);
// The priority, 3 higher (saturating) for a fuzzy match that is not exact.
int64_t metricSearchDisplayMatchPriority(const support::Json& item, const std::vector<std::string>& fuzzyKeywords);
// "matched by <field>" or "liked by <field>", else "matchedByText" as it is.
std::string metricSearchDisplayMatchedByText(const support::Json& item, const std::vector<std::string>& fuzzyKeywords);
// The index of the first fuzzy keyword related to "matchedKeyword".
int64_t metricSearchFuzzyKeywordRank(const support::Json& item, const std::vector<std::string>& fuzzyKeywords);
// Whether a matched value equals the ranked keyword exactly.
bool metricSearchExactMatch(const support::Json& item, const std::vector<std::string>& fuzzyKeywords);
// The texts "matchedBy" names: "desc", "name", the attribute values, or all.
std::vector<std::string> metricSearchMatchedValues(const support::Json& item);
// The trimmed, non-empty text values of every "bizAttrs" entry.
std::vector<std::string> metricSearchBizAttrTextValues(const support::Json& item);

// Prints the search result ("response" of the combined result): the table,
// the table with every metric's detail, or the "metric.search" envelope.
support::Error writeMetricSearchResult(const Runtime& rt, support::Json& response, const std::string& keyword,
                                       const std::vector<std::string>& fuzzyKeywords, const metricOptions& opts);

}  // namespace tessvar::cmdcore::metric
