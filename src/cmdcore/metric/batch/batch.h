// `metric batch-query`: a list of independent card-road metric queries read
// from one JSON file (or standard input), run on at most ten workers, each
// finished result kept in a private spool file, and one versioned JSON reply
// streamed from the spool in input order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/metric/query/execute.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "cmdcore/status_error.h"
#include "support/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

// The fixed number of workers a batch runs on (the reply's
// "concurrencyLimit").
inline constexpr int kMetricBatchConcurrency = 10;
// The input is refused beyond 1 MiB.
inline constexpr int64_t kMetricBatchMaxInputBytes = 1 << 20;
// Rows a page holds when an item names no limit, and the deepest row a page
// may reach.
inline constexpr int64_t kMetricBatchDefaultLimit = 50;
inline constexpr int64_t kMetricBatchMaxRows = 10000;

inline constexpr std::string_view kBatchInvalidQuery = "BATCH_INVALID_QUERY";
inline constexpr std::string_view kBatchCancelled = "BATCH_CANCELLED";
inline constexpr std::string_view kMetricQueryFailed = "METRIC_QUERY_FAILED";
inline constexpr std::string_view kMetricResponseInvalid = "METRIC_RESPONSE_INVALID";
inline constexpr std::string_view kFilterOrExecutionUnsupported = "FILTER_OR_EXECUTION_UNSUPPORTED";

// One query as read from the input list.
struct metricBatchItem {
  std::string ID;                                      // "id", trimmed
  std::string MetricID;                                // "metricId", trimmed
  std::optional<std::vector<std::string>> Dimensions;  // "dimensions"; absent keeps the card's grouping
  std::optional<std::string> Filters;                  // "filters" as JSON text ("null" when given as null)
  std::string SortAsc;                                 // "sortAsc"
  std::string SortDesc;                                // "sortDesc"
  int64_t Offset = 0;                                  // "offset"
  std::optional<int64_t> Limit;                        // "limit"; absent means 50
  std::string ValueFormat;                             // "valueFormat"
  std::string resolvedSort;                            // set during the run: the prepared sort entry's name
};

struct metricBatchColumn {
  std::string Name;
  std::string Role;  // "dimension" or "metric"
};

// The adapted data of a successful item.
struct metricBatchData {
  std::string ValueFormat;  // "raw", "formatted" or "both"
  std::vector<metricBatchColumn> Columns;
  std::vector<std::vector<support::LiteralValue>> Rows;
  std::optional<std::vector<std::vector<support::LiteralValue>>> FormattedRows;  // "both" only
  int64_t RowCount = 0;
  int64_t Offset = 0;
  int64_t Limit = 0;

  support::LiteralValue ToLiteral() const;
};

struct metricBatchError {
  std::string Code;
  std::string Message;
  int64_t HTTPStatus = 0;      // left out when 0
  int64_t BusinessStatus = 0;  // left out when 0
};

// The outcome of one item.
struct metricBatchResult {
  std::string ID;
  std::string MetricID;
  std::string Status;  // "success", "planned" or "error"
  bool ran = false;    // the timings below are written
  std::string StartedAt;
  std::string FinishedAt;
  int64_t DurationMS = 0;
  std::optional<metricBatchData> Result;
  std::optional<support::Json> Plan;
  std::optional<metricBatchError> Error;

  // The record with its keys in their fixed order, the empty ones left out.
  support::LiteralValue ToLiteral() const;
};

// ---- input ----------------------------------------------------------------

// Reads and checks the list: "-" reads `in` (left open), anything else is a
// file path.
support::Result<std::vector<metricBatchItem>> readMetricBatchItems(std::istream& in, const std::string& input);
// The checks of the list text itself (size excluded): strict decode, nothing
// after the array, no null "dimensions"/"limit", at least one item, unique
// non-blank ids.
support::Result<std::vector<metricBatchItem>> parseMetricBatchItems(std::string_view text);

// ---- running --------------------------------------------------------------

// Counts every request of a batch and refuses them once the batch context
// has ended; a successful reply that reports "result" fail becomes a
// StatusError with Code 0.
class metricBatchTransport final : public Transport {
 public:
  metricBatchTransport(std::shared_ptr<const Transport> inner, support::Context ctx);

  support::Result<std::string> Do(std::string_view method, std::string_view path, std::string_view body,
                                  const HeaderMap& headers) const override;
  support::Result<int64_t> Download(std::string_view method, std::string_view path, std::string_view body,
                                    const std::string& destPath, const HeaderMap& headers) const override;
  support::Result<std::string> Multipart(std::string_view method, std::string_view path, const FileMap& files,
                                         const FieldMap& fields, const HeaderMap& headers) const override;

  int64_t Count() const;

 private:
  std::shared_ptr<const Transport> inner_;
  support::Context ctx_;
  mutable std::atomic<int64_t> count_{0};
};

// The business failure a successful reply reports, if any.
std::optional<StatusError> metricBatchBusinessFailure(std::string_view body);

// The private store of finished results: a file created exclusively (0600)
// in $TMPDIR (else /tmp) and unlinked at once, so that no result outlives
// the run; records are read back by offset through the descriptor.
class metricBatchResultSpool {
 public:
  static support::Result<std::unique_ptr<metricBatchResultSpool>> Create(size_t n);
  ~metricBatchResultSpool();
  metricBatchResultSpool(const metricBatchResultSpool&) = delete;
  metricBatchResultSpool& operator=(const metricBatchResultSpool&) = delete;

  // Appends the compact record of item `index`.
  support::Error Store(size_t index, const metricBatchResult& result);
  // Every record in input order, separated by ",".
  support::Error WriteResults(std::ostream& out) const;
  void Close();

 private:
  metricBatchResultSpool(int fd, size_t n);
  int fd_ = -1;
  std::vector<int64_t> offsets_;
  std::vector<int64_t> lengths_;
  int64_t next_ = 0;
};

// The spool's name pattern, "tessvar-metric-batch-" + random + ".jsonl".
inline constexpr std::string_view kMetricBatchSpoolPrefix = "tessvar-metric-batch-";
inline constexpr std::string_view kMetricBatchSpoolSuffix = ".jsonl";

// What the runner keeps of an item once it is stored.
struct metricBatchSlot {
  std::string Status;
  std::optional<metricBatchResult> Result;  // only without a store function
};

using metricBatchItemFunc = std::function<metricBatchResult(const metricBatchItem&)>;
using metricBatchStoreFunc = std::function<support::Error(size_t index, const metricBatchResult&)>;

struct metricBatchRun {
  std::vector<metricBatchSlot> slots;
  support::Error err;
};

// Runs `runItem` for every item on min(`workers`, n) threads, items taken in
// input order; only the calling thread stores the completions. On a store
// failure or once `ctx` ends the batch stops: every worker is joined before
// it returns, and the error is returned (no slots after a store failure).
// `onStop` (when given) is called once the runner stops early, so that the
// caller can end what shares the batch context.
metricBatchRun executeMetricBatchStored(const support::Context& ctx, const std::vector<metricBatchItem>& items,
                                        const metricBatchItemFunc& runItem, const metricBatchStoreFunc& store,
                                        int workers = kMetricBatchConcurrency,
                                        const std::function<void()>& onStop = {});

struct metricBatchReplyHeader {
  std::string Status;
  int64_t DurationMS = 0;
  int64_t RequestCount = 0;
};
support::Error writeMetricBatchReply(std::ostream& out, const metricBatchResultSpool& spool,
                                     const metricBatchReplyHeader& header);

// The whole batch on `rt`: spool, runner, reply, exit rule. `workers` is the
// runner's limit; the command always passes 10.
support::Error runMetricBatch(const support::Context& ctx, const Runtime& rt, std::vector<metricBatchItem> items,
                              bool dryRun, bool failOnError, int workers = kMetricBatchConcurrency);

// ---- one item ---------------------------------------------------------------

struct metricBatchCardQuery {
  preparedMetricCardQuery prepared;
  support::Json plan;  // keys in byte order
};

metricBatchResult runMetricBatchItem(const Runtime& rt, bool dryRun, metricBatchItem item);
support::Error validateMetricBatchItem(const metricBatchItem& item);
support::Error validateMetricBatchDetail(const support::Json& detail, std::string_view metricID);
support::Result<metricBatchCardQuery> prepareMetricBatchCardQuery(const support::Json& detail,
                                                                  const metricBatchItem& item);
metricBatchResult metricBatchFailure(std::string_view defaultCode, const support::Error& cause,
                                     const metricBatchItem& item);
// UTC in RFC 3339 with up to nine fraction digits, trailing zeros dropped.
std::string metricBatchTimestamp(std::chrono::system_clock::time_point t);

// ---- adaptation -------------------------------------------------------------

support::Result<std::string> normalizeMetricBatchValueFormat(std::string_view value);
support::Result<metricBatchData> adaptMetricBatchCardData(std::string_view text, const support::Json& detail,
                                                          const metricBatchItem& item);
// The column named by the item's sort (ascending, descending, then the
// resolved name), matched ignoring case, as the columns spell it; "" for none.
std::string metricBatchResultSortColumn(const std::vector<std::string>& columns, const metricBatchItem& item);

// ---- the command --------------------------------------------------------------

// `in` is what "--input -" reads.
std::unique_ptr<cli::Command> newMetricBatchQueryCmd(Provider provider, std::shared_ptr<metricOptions> opts,
                                                     std::istream& in);

}  // namespace tessvar::cmdcore::metric
