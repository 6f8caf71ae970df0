// What the subcommands of the metric group share: their options, the
// runtime provider with the metric contract, the envelope rule and the way
// they print.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "render/tabular.h"
#include "support/error.h"

namespace tessvar::cmdcore::metric {

// The options of the group's subcommands, bound to their flags when the
// group is built. Each build of the group makes a fresh record, so every
// construction starts from these defaults.
struct metricOptions {
  // search and by-dataset share one project filter.
  std::string dirID;

  // search
  std::vector<std::string> searchFuzzy;
  std::string searchStatus;
  // 64-bit like the server's offsets, so a huge --limit is accepted.
  int64_t searchOffset = 0;
  int64_t searchLimit = 0;
  bool searchWithDetail = false;

  // query
  int queryLimit = 50;
  std::vector<std::string> queryDims;
  std::vector<std::string> queryFilters;
  std::vector<std::string> queryFilterJSON;
  std::string queryFilterFile;
  std::string queryCombineType = "AND";
  bool queryDryRun = false;
  std::string querySortAsc;
  std::string querySortDesc;
  std::vector<std::string> queryColumns;
  int queryPrecision = 6;
  std::string queryValueFormat = "formatted";
  std::string queryCompare;
  std::string queryCompareValue;
  std::string queryXTD;
  bool queryLast = false;
  std::string queryRecent;
  std::string queryRecentBase;
  bool queryPercentage = false;
  std::string queryPercentageDim;
  int queryRankTop = 0;
  std::string queryRankOrder;
  std::string queryRankDim;
  std::string queryAdvCalcJSON;
  std::string queryOutput;

  // batch-query
  std::string batchInput;
  bool batchDryRun = false;
  bool batchFailOnError = false;
};

// Every option back to its default.
void resetMetricOptions(metricOptions& opts);

// The runtime of `provider`, its transport wrapped with the metric contract.
Provider metricProvider(Provider provider);

// Whether the command answers with the versioned JSON envelope: --raw off
// and the format json in any spelling.
bool metricJSONEnvelopeRequested(const Runtime& rt);
// The envelope cannot go where the errors go: refuses an --output of the
// command that names standard error while the envelope is requested.
support::Error validateMetricJSONEnvelopeOptions(const cli::Command& cmd, const Runtime& rt);

// Prints a text for reading; on a terminal control characters from the
// server are shown escaped.
void metricPrintText(const Runtime& rt, std::string_view text);
// Prints a table in a canonical format: escaped and measured for a terminal
// when the output is one, csv, json and excel the same bytes everywhere.
void metricPrintTable(const Runtime& rt, const render::TabularData& table, std::string_view format);
// Prints an answer as it came (a body that is one JSON string unquoted,
// unwrapEvalStringFor) and a line break.
void metricPrintBody(const Runtime& rt, std::string_view body);

}  // namespace tessvar::cmdcore::metric
