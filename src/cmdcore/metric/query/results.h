// The data replies of `metric query` as result tables, and where a result
// goes: standard output, a named file, an automatic file for large results,
// or the versioned JSON envelope for agents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmdcore/output/destination.h"
#include "cmdcore/output/numfmt.h"
#include "cmdcore/runtime.h"
#include "render/cell.h"
#include "render/tabular.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

using output::outputNumberFormat;

// How the number cells of a result are printed.
struct metricQueryCellOptions {
  std::string valueFormat = "formatted";  // "formatted" or "raw"
  int64_t precision = 6;
};

inline constexpr std::string_view kMetricQueryDegradedNote = "存在未完整支持的高级格式，已按基础小数/单位输出";

// ---- number formats -------------------------------------------------------

// The detail's "format", when it parses to something to apply.
std::optional<outputNumberFormat> metricQueryMetricFormat(const support::Json& detail);
// A metric column's own format: its "numberFormat", "format",
// "fieldFormat"."numberFormat", "fieldFormat", then the column itself.
std::optional<outputNumberFormat> metricQueryFieldValueFormat(const support::Json& column);
// One format per "metricFields" entry (the empty format where none is found).
std::vector<outputNumberFormat> metricQueryPublicValueFormats(const support::Json& reply);
// The column format at `index` modulo the number of column formats when it
// carries something, else the metric-level format (which may be null).
const outputNumberFormat* metricQueryFormatAt(const std::vector<outputNumberFormat>& formats, int64_t index,
                                              const outputNumberFormat* metricFormat);
// Whether a format in use is outside the supported subset.
bool metricQueryFormatsDegraded(const std::vector<outputNumberFormat>& formats, const outputNumberFormat* metricFormat);

// ---- the reply ------------------------------------------------------------

// The reply as a JSON object (also inside a JSON string), its "response"
// member when that is an object. Anything else fails with
// "查询指标数据失败: 响应不是 JSON 对象": an empty table would report a
// failure as a result.
support::Result<support::Json> metricQueryReplyObject(std::string_view text);

// ---- the generic data reply -----------------------------------------------

std::string metricQueryPublicCellString(const support::Json& cell, bool dimension, const outputNumberFormat* format,
                                        const metricQueryCellOptions& opts);
render::Cell metricQueryPublicRawCell(const support::Json& cell, bool dimension);
// `limit` is the --limit value, shown as "返回行" when above 0.
render::TabularData buildMetricQueryPublicTabular(std::string_view metricID, const support::Json& detail,
                                                  const support::Json& reply, const metricQueryCellOptions& opts,
                                                  int64_t limit);
support::Result<render::TabularData> metricQueryPublicTabularFromText(std::string_view metricID,
                                                                      const support::Json& detail,
                                                                      std::string_view text,
                                                                      const metricQueryCellOptions& opts,
                                                                      int64_t limit);
// Sends the generic data request and builds its table.
support::Result<render::TabularData> queryMetricDataPublicTabular(const Runtime& rt, std::string_view metricID,
                                                                  const support::Json& detail,
                                                                  const support::Json& body,
                                                                  const metricQueryCellOptions& opts, int64_t limit);

// ---- the card data reply --------------------------------------------------

// The row-field labels ("维度%d"), then one per value column ("值%d").
std::vector<std::string> metricQueryHeaders(const support::Json& chartMain);
std::vector<std::vector<std::string>> metricQueryRows(const support::Json& chartMain,
                                                      const std::vector<outputNumberFormat>& formats,
                                                      const outputNumberFormat* metricFormat,
                                                      const metricQueryCellOptions& opts);
std::vector<std::vector<render::Cell>> metricQueryRawRows(const support::Json& chartMain);

struct metricQueryAccelerate {
  std::string status;  // "是", "否" or "未知"
  std::string detail;  // the hits text, or "后端未返回"
  // The status, followed by ": " and the detail when there is one.
  std::string text() const;
};
// From the "extra"."metricAccelerate" report of the reply's "data".
metricQueryAccelerate metricQueryAccelerateStatus(const support::Json& data);
// "src->acc(优先级1)" per hit with an accelerate metric id, joined by "；".
std::string metricQueryAccelerateHitsBrief(const support::Json& hits);

// `cardKind` is "chart" or "value".
support::Result<render::TabularData> buildMetricQueryTabular(std::string_view metricID, const support::Json& detail,
                                                             const support::Json& reply, std::string_view cardID,
                                                             std::string_view cardKind, std::string_view sessionID,
                                                             const metricQueryCellOptions& opts);
support::Result<render::TabularData> metricQueryTabularFromText(std::string_view metricID, const support::Json& detail,
                                                                std::string_view text, std::string_view cardID,
                                                                std::string_view cardKind, std::string_view sessionID,
                                                                const metricQueryCellOptions& opts);

// ---- output ---------------------------------------------------------------

// What the writers read of the command line.
struct metricQueryOutputOptions {
  std::string output;          // --output, as typed
  bool formatChanged = false;  // --format was given on the command line
};

// Where a result of `rows` display rows (-1 for raw output) rendered in
// `format` goes; the automatic file is "metric_<id>_<stamp>.<ext>".
output::resultDestination metricQueryDestination(const Runtime& rt, const metricQueryOutputOptions& out,
                                                 std::string_view metricID, std::string_view format, int64_t rows);
// A table to its destination: the inline envelope on standard output, a
// rendered table on standard output or in a file, or an automatic file.
support::Error writeMetricQueryOutput(const Runtime& rt, const metricQueryOutputOptions& out, std::string_view metricID,
                                      const render::TabularData& table);
// Rendered content to its destination, with the report of a written file
// (the envelope's when `envelope`). `rowCount` -1 reports no row count (raw
// output).
support::Error writeMetricQueryContent(const Runtime& rt, const output::resultDestination& dest,
                                       std::string_view content, int64_t rowCount,
                                       const std::vector<std::string>& columns, bool envelope);

// An open output file.
class metricOutputFile {
 public:
  virtual ~metricOutputFile() = default;
  // The bytes written, and the failure when not all were.
  virtual support::Result<size_t> Write(std::string_view data) = 0;
  virtual support::Error Close() = 0;
  // The full path.
  virtual std::string Name() const = 0;
};
// Makes a new file in `dir` from `pattern`, whose "*" becomes random digits.
using metricCreateOutputFile = std::function<support::Result<std::unique_ptr<metricOutputFile>>(
    const std::string& dir, const std::string& pattern)>;
// Deletes a file; ErrMetricOutputFileGone along the chain means it was gone
// already.
using metricRemoveOutputFile = std::function<support::Error(const std::string& path)>;

struct metricAutoOutputResult {
  std::string path;  // the new file's full path, once created
  support::Error err;
};
// A new file next to `path` (0600, never an existing one) named after it
// with "_" and digits before the extension; removed again when it cannot be
// written whole.
metricAutoOutputResult writeMetricAutoOutputFile(const std::string& path, std::string_view content);
metricAutoOutputResult writeMetricAutoOutputFileWithOps(const std::string& absPath, std::string_view content,
                                                        const metricCreateOutputFile& create,
                                                        const metricRemoveOutputFile& remove);
// The sentinel of a removal that found no file.
const support::Error& ErrMetricOutputFileGone();

}  // namespace tessvar::cmdcore::metric
