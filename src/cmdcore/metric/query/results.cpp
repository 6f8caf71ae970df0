/*
 * Turns the JSON text of a metric query reply into a render::TabularData and delivers the result
 * to a stream or a file. Two reply shapes are read: a generic one with "dimData" beside
 * "metricData", and a card one reached through its chartMain part. Both builders fill the same
 * table: display strings in Rows, typed cells in SortRows, and key/value pairs in Summary. Number
 * formats are looked up once per table, with a column's own format taking precedence over the
 * metric's, and are then passed around as pointers into locals of the builder. On the way out a
 * destination is chosen first, then the content is written, and a written file is reported last.
 * Failures are returned as error values.
 */
#include "cmdcore/metric/query/results.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/chartreply.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/output/output.h"
#include "render/format.h"
#include "support/files.h"
#include "support/outfile.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using render::Cell;
using support::Error;
using support::Json;
using support::Result;

// ---- number formats -------------------------------------------------------

namespace {

// Accepts null so that callers can pass a member lookup straight in. An absent member and one that
// parses to nothing applicable both give nullopt, which lets a caller go on to its next candidate.
std::optional<outputNumberFormat> metricQueryParsedFormat(const Json* raw) {
  if (raw == nullptr) return std::nullopt;
  auto [format, applies] = output::parseOutputNumberFormat(*raw);
  if (!applies) return std::nullopt;
  return format;
}

}  // namespace

std::optional<outputNumberFormat> metricQueryMetricFormat(const Json& detail) {
  return metricQueryParsedFormat(support::JsonMember(detail, "format"));
}

std::optional<outputNumberFormat> metricQueryFieldValueFormat(const Json& column) {
  if (!column.is_object()) return std::nullopt;
  const Json* fieldFormat = support::JsonMember(column, "fieldFormat");
  // The nested lookup is guarded because "fieldFormat" itself may be absent; the null pointer then
  // simply drops out as a candidate.
  const Json* nested = fieldFormat ? support::JsonMember(*fieldFormat, "numberFormat") : nullptr;
  // The first candidate that yields an applicable format wins, so the order is the precedence. A
  // column with both "numberFormat" and "format" uses the former, and falls to the latter only
  // when the former does not parse to something to apply.
  for (const Json* candidate : {support::JsonMember(column, "numberFormat"), support::JsonMember(column, "format"),
                                nested, fieldFormat, &column}) {
    if (auto format = metricQueryParsedFormat(candidate)) return format;
  }
  return std::nullopt;
}

std::vector<outputNumberFormat> metricQueryPublicValueFormats(const Json& reply) {
  std::vector<outputNumberFormat> formats;
  if (const Json* fields = support::JsonListMember(reply, "metricFields")) {
    for (const Json& field : *fields) {
      // A column without a format still takes a slot, since metricQueryFormatAt finds formats by
      // position. If the second of three columns were skipped here, the third column's format
      // would be applied to the second.
      formats.push_back(metricQueryFieldValueFormat(field).value_or(outputNumberFormat{}));
    }
  }
  return formats;
}

const outputNumberFormat* metricQueryFormatAt(const std::vector<outputNumberFormat>& formats, int64_t index,
                                              const outputNumberFormat* metricFormat) {
  if (!formats.empty() && index >= 0) {
    // The emptiness test above protects the modulo from a zero divisor. With two formats, value
    // column 3 uses entry 3 % 2 = 1. The result points into `formats`, so the vector must stay
    // alive and unchanged while the pointer is in use.
    const outputNumberFormat& f = formats[static_cast<size_t>(index) % formats.size()];
    if (output::numberFormatCarriesSomething(f)) return &f;
  }
  return metricFormat;
}

bool metricQueryFormatsDegraded(const std::vector<outputNumberFormat>& formats,
                                const outputNumberFormat* metricFormat) {
  // Follows the same fallback as metricQueryFormatAt, so the answer matches what the cells use.
  // For example, one plain column format plus one empty format gives true when the metric format
  // is degraded, because the second column falls back to it. A column with its own format ignores
  // the metric's flag.
  if (formats.empty()) return metricFormat != nullptr && metricFormat->degraded;
  return std::any_of(formats.begin(), formats.end(), [&](const outputNumberFormat& f) {
    if (output::numberFormatCarriesSomething(f)) return f.degraded;
    return metricFormat != nullptr && metricFormat->degraded;
  });
}

// ---- the reply ------------------------------------------------------------

Result<Json> metricQueryReplyObject(std::string_view text) {
  auto reply = unwrapEvalResult(text);
  // Whatever went wrong while parsing, the caller gets this one fixed message; the underlying
  // error is not passed on.
  if (!reply.ok()) return support::NewError("查询指标数据失败: 响应不是 JSON 对象");
  return unwrapAPIResponse(std::move(*reply));
}

namespace {

// Row j of a list of rows when it is a list of cells; nullptr (no cells)
// otherwise.
const Json* metricQueryRowCells(const Json* rows, size_t j) {
  // An index past the end counts as a row without cells, which lets callers walk two lists of
  // different lengths with one counter. `rows` has to be a list or null, as the callers ensure
  // before they get here.
  if (rows == nullptr || j >= rows->size() || !(*rows)[j].is_array()) return nullptr;
  return &(*rows)[j];
}

std::string metricQueryFormatted(const Json& v, const outputNumberFormat* format, const metricQueryCellOptions& opts) {
  return output::formatOutputNumericValue(v, format, opts.valueFormat, opts.precision);
}

void metricQueryAddSummary(render::TabularData& table, std::string key, std::string value) {
  table.Summary.push_back({std::move(key), std::move(value)});
}

void metricQueryFinishRows(render::TabularData& table, std::vector<std::vector<Cell>> typed,
                           const metricQueryCellOptions& opts) {
  // The copy for RawRows has to be taken before `typed` is moved into SortRows on the next line;
  // in the other order RawRows would receive a moved-from vector. Outside raw mode RawRows is left
  // untouched, which saves the copy.
  if (support::EqualFold(opts.valueFormat, "raw")) table.RawRows = typed;
  table.SortRows = std::move(typed);
}

}  // namespace

// ---- the generic data reply -----------------------------------------------

std::string metricQueryPublicCellString(const Json& cell, bool dimension, const outputNumberFormat* format,
                                        const metricQueryCellOptions& opts) {
  // Text is passed through as it is, even in a metric column; number formats touch only number
  // cells and the "v" of an object.
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_number()) return metricQueryFormatted(cell, format, opts);
  if (cell.is_null()) return "";
  if (cell.is_object()) {
    if (dimension) {
      // A dimension shows its label and a metric its value: {"title":"North","v":3} prints North
      // as a dimension but the formatted 3 as a metric. A dimension object with no usable label
      // text carries on to the value branch below.
      if (std::string label = support::JsonFirstText(cell, {"title", "name", "v"}); !label.empty()) return label;
    }
    if (const Json* v = support::JsonMember(cell, "v")) return metricQueryFormatted(*v, format, opts);
    return support::JsonFirstText(cell, {"title", "name"});
  }
  return support::FormatValue(cell);
}

// The typed counterpart of metricQueryPublicCellString, without number formatting. Dimension
// objects become text cells, so they are handled by label, while a metric's "v" keeps its JSON
// type. Exactly one cell comes back for each input cell, which keeps the typed rows aligned with
// the display rows.
Cell metricQueryPublicRawCell(const Json& cell, bool dimension) {
  if (!cell.is_object()) return Cell::FromJson(cell);
  if (dimension) return Cell::Text(support::JsonFirstText(cell, {"title", "name", "v"}));
  if (const Json* v = support::JsonMember(cell, "v")) return Cell::FromJson(*v);
  return Cell::Text(support::JsonFirstText(cell, {"title", "name"}));
}

// Builds the table of the generic reply: labels first, then formats, then one pass that fills
// display and typed rows together, and the summary last because it needs the row count.
render::TabularData buildMetricQueryPublicTabular(std::string_view metricID, const Json& detail, const Json& reply,
                                                  const metricQueryCellOptions& opts, int64_t limit) {
  render::TabularData table;
  const auto addLabels = [&](const char* key, const char* fallback) {
    const Json* fields = support::JsonListMember(reply, key);
    if (fields == nullptr) return;
    for (size_t i = 0; i < fields->size(); ++i) {
      std::string label = support::JsonFirstText((*fields)[i], {"title", "alias", "originTitle", "name"});
      // The placeholder number is the position within its own list and starts again at 1 for the
      // metrics, so an unnamed second metric is "指标2" however many dimensions precede it. The
      // pattern arrives as a function argument, which is why fmt needs the runtime wrapper.
      table.Headers.push_back(label.empty() ? fmt::format(fmt::runtime(fallback), i + 1) : label);
    }
  };
  addLabels("dimFields", "维度{}");
  addLabels("metricFields", "指标{}");

  const std::optional<outputNumberFormat> metricFormat = metricQueryMetricFormat(detail);
  // Points into the optional above, which therefore has to outlive the loop and the degraded
  // check.
  const outputNumberFormat* metricFormatPtr = metricFormat ? &*metricFormat : nullptr;
  const std::vector<outputNumberFormat> formats = metricQueryPublicValueFormats(reply);

  const Json* dimData = support::JsonListMember(reply, "dimData");
  const Json* metricData = support::JsonListMember(reply, "metricData");
  // The longer list sets the row count so that neither side loses rows. With three dimension rows
  // and two metric rows, the third table row holds dimension cells only.
  const size_t count = std::max(dimData ? dimData->size() : 0, metricData ? metricData->size() : 0);
  std::vector<std::vector<Cell>> typed;
  table.Rows.reserve(count);
  typed.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    std::vector<std::string> row;
    std::vector<Cell> raw;
    if (const Json* dims = metricQueryRowCells(dimData, j)) {
      for (const Json& cell : *dims) {
        row.push_back(metricQueryPublicCellString(cell, true, nullptr, opts));
        raw.push_back(metricQueryPublicRawCell(cell, true));
      }
    }
    if (const Json* metrics = metricQueryRowCells(metricData, j)) {
      for (size_t k = 0; k < metrics->size(); ++k) {
        // `k` counts metric cells alone, matching the order of "metricFields"; adding the
        // dimension count would shift the formats.
        const outputNumberFormat* format = metricQueryFormatAt(formats, static_cast<int64_t>(k), metricFormatPtr);
        row.push_back(metricQueryPublicCellString((*metrics)[k], false, format, opts));
        raw.push_back(metricQueryPublicRawCell((*metrics)[k], false));
      }
    }
    table.Rows.push_back(std::move(row));
    typed.push_back(std::move(raw));
  }

  metricQueryAddSummary(table, "指标ID", std::string(metricID));
  metricQueryAddSummary(table, "指标名称", support::JsonTextMember(detail, "name"));
  metricQueryAddSummary(table, "查询模式", "泛化查询");
  metricQueryAddSummary(table, "总行数", std::to_string(table.Rows.size()));
  if (limit > 0) metricQueryAddSummary(table, "返回行", std::to_string(limit));
  if (support::EqualFold(opts.valueFormat, "formatted") && metricQueryFormatsDegraded(formats, metricFormatPtr)) {
    metricQueryAddSummary(table, "格式降级", std::string(kMetricQueryDegradedNote));
  }
  metricQueryFinishRows(table, std::move(typed), opts);
  return table;
}

Result<render::TabularData> metricQueryPublicTabularFromText(std::string_view metricID, const Json& detail,
                                                             std::string_view text, const metricQueryCellOptions& opts,
                                                             int64_t limit) {
  auto reply = metricQueryReplyObject(text);
  if (!reply.ok()) return reply.error();
  return buildMetricQueryPublicTabular(metricID, detail, *reply, opts, limit);
}

Result<render::TabularData> queryMetricDataPublicTabular(const Runtime& rt, std::string_view metricID,
                                                         const Json& detail, const Json& body,
                                                         const metricQueryCellOptions& opts, int64_t limit) {
  auto text = queryMetricDataV2(rt, body);
  // Only request failures get the prefix here, because a reply that cannot be read already carries
  // the same words from metricQueryReplyObject.
  if (!text.ok()) return support::WrapPrefix(text.error(), "查询指标数据失败");
  return metricQueryPublicTabularFromText(metricID, detail, *text, opts, limit);
}

// ---- the card data reply --------------------------------------------------

namespace {

// The member list of a chart reply's part, or nullptr when it is no list.
const Json* metricQueryList(const Json* part) { return part != nullptr && part->is_array() ? part : nullptr; }

std::string metricQueryCardLabel(const Json& obj) { return metricChartLabel(obj, kChartLabelKeys); }

// Walks the rows of "chartMain"."data": `dims` takes the dimension objects
// of a row, `cell` each value cell with its position.
template <class Row, class DimFn, class CellFn>
std::vector<Row> metricQueryWalkRows(const Json& chartMain, DimFn dims, CellFn cell) {
  std::vector<Row> rows;
  const metricChartReply<Json> parts = readMetricChartMain(&chartMain);
  // The value rows decide how many rows there are, unlike in the generic builder. With five
  // dimension rows and three value rows the result has three rows, and without a value list it is
  // empty.
  const Json* data = metricQueryList(parts.valueRows);
  if (data == nullptr) return rows;
  const Json* rowData = metricQueryList(parts.dimensionRows);
  rows.reserve(data->size());
  for (size_t j = 0; j < data->size(); ++j) {
    Row row;
    if (const Json* labels = metricQueryRowCells(rowData, j)) {
      for (const Json& d : *labels) row.push_back(dims(d));
    }
    if (const Json* values = metricQueryRowCells(data, j)) {
      for (size_t k = 0; k < values->size(); ++k) row.push_back(cell((*values)[k], k));
    }
    // A row is added even when neither side had cells for it. Display and typed rows come from two
    // separate walks, and skipping nothing keeps row j of one the same record as row j of the
    // other.
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<std::string> metricQueryHeaders(const Json& chartMain) {
  std::vector<std::string> headers;
  const metricChartReply<Json> parts = readMetricChartMain(&chartMain);
  if (const Json* fields = metricQueryList(parts.dimensionFields)) {
    for (size_t i = 0; i < fields->size(); ++i) {
      std::string label = metricQueryCardLabel((*fields)[i]);
      headers.push_back(label.empty() ? fmt::format("维度{}", i + 1) : label);
    }
  }
  if (const Json* columns = metricQueryList(parts.metricHeaders)) {
    for (const Json& path : *columns) {
      std::string label = metricChartPathLabel(path, kChartLabelKeys);
      // Counts the headers so far, not the value columns: after two dimension headers the first
      // unnamed value column is "值3". The dimension placeholders above use their own index, which
      // is the same thing since they come first.
      headers.push_back(label.empty() ? fmt::format("值{}", headers.size() + 1) : label);
    }
  }
  return headers;
}

std::vector<std::vector<std::string>> metricQueryRows(const Json& chartMain,
                                                      const std::vector<outputNumberFormat>& formats,
                                                      const outputNumberFormat* metricFormat,
                                                      const metricQueryCellOptions& opts) {
  // Shares its walk with metricQueryRawRows, so both produce rows of the same shape from the same
  // reply. The position handed to the cell function excludes the dimension cells, as the column
  // formats expect, and a cell without "v" is formatted as JSON null.
  return metricQueryWalkRows<std::vector<std::string>>(
      chartMain, [](const Json& d) { return metricQueryCardLabel(d); },
      [&](const Json& cell, size_t k) {
        const outputNumberFormat* format = metricQueryFormatAt(formats, static_cast<int64_t>(k), metricFormat);
        return metricQueryFormatted(support::JsonMemberOrNull(cell, "v"), format, opts);
      });
}

std::vector<std::vector<Cell>> metricQueryRawRows(const Json& chartMain) {
  return metricQueryWalkRows<std::vector<Cell>>(
      chartMain, [](const Json& d) { return Cell::Text(metricQueryCardLabel(d)); },
      [](const Json& cell, size_t) {
        const Json* v = support::JsonMember(cell, "v");
        // A missing value becomes a null cell instead of being dropped, so the cells after it keep
        // their columns.
        return v ? Cell::FromJson(*v) : Cell::Null();
      });
}

std::string metricQueryAccelerate::text() const { return detail.empty() ? status : status + ": " + detail; }

std::string metricQueryAccelerateHitsBrief(const Json& hits) {
  std::vector<std::string> entries;
  if (!hits.is_array()) return "";
  for (const Json& hit : hits) {
    std::string accID = support::JsonTextMember(hit, "accelerateMetricId");
    // A hit without an accelerate id is left out of the text. The other two parts are optional:
    // with only the id "b" the entry is just "b", with source "a" it is "a->b". When no hit
    // qualifies the result is empty, and text() then shows the status alone.
    if (accID.empty()) continue;
    std::string entry;
    if (std::string source = support::JsonTextMember(hit, "sourceMetricId"); !source.empty()) entry = source + "->";
    entry += accID;
    if (std::string priority = numberString(support::JsonMemberOrNull(hit, "acceleratePriority")); !priority.empty()) {
      entry += "(优先级" + priority + ")";
    }
    entries.push_back(std::move(entry));
  }
  return support::Join(entries, "；");
}

metricQueryAccelerate metricQueryAccelerateStatus(const Json& data) {
  const Json* extra = support::JsonObjectMember(data, "extra");
  const Json* report = extra ? support::JsonObjectMember(*extra, "metricAccelerate") : nullptr;
  // No report is kept apart from a report that says no: the first gives "未知", the second "否".
  if (report == nullptr) return {"未知", "后端未返回"};
  const Json* hits = support::JsonListMember(*report, "hits");
  // One hit object is enough to count as accelerated, even if "used" is false or absent; a list
  // such as [null] is not. Conversely, "used" set to true without a hits list gives "是" with no
  // detail.
  const bool anyHit = hits && std::any_of(hits->begin(), hits->end(), [](const Json& h) { return h.is_object(); });
  if (support::JsonBoolMember(*report, "used").value_or(false) || anyHit) {
    return {"是", hits ? metricQueryAccelerateHitsBrief(*hits) : std::string()};
  }
  return {"否", ""};
}

Result<render::TabularData> buildMetricQueryTabular(std::string_view metricID, const Json& detail, const Json& reply,
                                                    std::string_view cardID, std::string_view cardKind,
                                                    std::string_view sessionID, const metricQueryCellOptions& opts) {
  const metricChartReply<Json> parts = readMetricChartReply(reply);
  // The two missing parts give different errors, and both checks must come before the pointers are
  // dereferenced below.
  if (parts.data == nullptr) return metricChartNoDataError(support::JsonTextMember(detail, "name"));
  if (parts.chartMain == nullptr) return support::NewError("指标数据响应缺少 chartMain");
  const Json* data = parts.data;
  const Json* chartMain = parts.chartMain;

  render::TabularData table;
  table.Headers = metricQueryHeaders(*chartMain);
  const std::optional<outputNumberFormat> metricFormat = metricQueryMetricFormat(detail);
  const outputNumberFormat* metricFormatPtr = metricFormat ? &*metricFormat : nullptr;
  // Column formats are taken from chartMain here, not from "metricFields" as in the generic reply;
  // the metric-level fallback works the same way.
  const std::vector<outputNumberFormat> formats = output::extractMetricValueFormats(*chartMain);
  table.Rows = metricQueryRows(*chartMain, formats, metricFormatPtr, opts);
  std::vector<std::vector<Cell>> typed = metricQueryRawRows(*chartMain);

  const std::string accelerate = metricQueryAccelerateStatus(*data).text();
  // Added after the reply's own columns are in place, so it comes last and leaves their positions
  // alone. Every display row carries the same text, which also appears in the summary.
  table.Headers.push_back("_queryAccelerate");
  for (auto& row : table.Rows) row.push_back(accelerate);

  std::string total = numberString(support::JsonMemberOrNull(*chartMain, "count"));
  // The reply's own count is preferred, as it may exceed the rows delivered: a count of 5000 with
  // 100 rows shows 5000. The number of rows stands in only when no count can be read.
  if (total.empty()) total = std::to_string(table.Rows.size());
  metricQueryAddSummary(table, "指标ID", std::string(metricID));
  metricQueryAddSummary(table, "指标名称", support::JsonTextMember(detail, "name"));
  // Any kind other than "chart" is labelled as a value card.
  metricQueryAddSummary(table, "卡片类型", cardKind == "chart" ? "趋势图卡片" : "指标值卡片");
  metricQueryAddSummary(table, "卡片ID", std::string(cardID));
  metricQueryAddSummary(table, "sessionId", std::string(sessionID));
  metricQueryAddSummary(table, "总行数", std::move(total));
  metricQueryAddSummary(table, "查询加速", accelerate);
  if (std::string limit = numberString(support::JsonMemberOrNull(*chartMain, "limit")); !limit.empty()) {
    metricQueryAddSummary(table, "返回行", std::move(limit));
  }
  if (support::JsonBoolMember(*chartMain, "hasMoreData").value_or(false))
    metricQueryAddSummary(table, "更多数据", "是");
  if (support::EqualFold(opts.valueFormat, "formatted") && metricQueryFormatsDegraded(formats, metricFormatPtr)) {
    metricQueryAddSummary(table, "格式降级", std::string(kMetricQueryDegradedNote));
  }
  metricQueryFinishRows(table, std::move(typed), opts);
  return table;
}

Result<render::TabularData> metricQueryTabularFromText(std::string_view metricID, const Json& detail,
                                                       std::string_view text, std::string_view cardID,
                                                       std::string_view cardKind, std::string_view sessionID,
                                                       const metricQueryCellOptions& opts) {
  auto reply = metricQueryReplyObject(text);
  if (!reply.ok()) return reply.error();
  return buildMetricQueryTabular(metricID, detail, *reply, cardID, cardKind, sessionID, opts);
}

// ---- output ---------------------------------------------------------------

output::resultDestination metricQueryDestination(const Runtime& rt, const metricQueryOutputOptions& out,
                                                 std::string_view metricID, std::string_view format, int64_t rows) {
  return output::chooseResultDestination(
      *rt.Out, *rt.Err, {out.output, format, out.formatChanged, rows, "metric", metricID, rt.invocationStamp()});
}

Error writeMetricQueryOutput(const Runtime& rt, const metricQueryOutputOptions& out, std::string_view metricID,
                             const render::TabularData& table) {
  const std::string parsed = rt.Format.name();
  // Raw output never uses the envelope, even when the format is JSON.
  const bool envelope = !rt.Raw && parsed == render::kFormatJSON;
  const auto rows = static_cast<int64_t>(table.Rows.size());
  const output::resultDestination dest = metricQueryDestination(rt, out, metricID, parsed, rows);
  if (envelope && dest.target == output::resultTarget::Stdout) {
    // The envelope is assembled in memory first, so a failure while building it leaves nothing
    // half-written on standard output.
    std::ostringstream text;
    const support::LiteralValue records = metricTabularRecords(&table);
    if (Error err = writeMetricInlineJSON(text, "metric.query", records, rows, table.Headers)) return err;
    return output::writeToStream(*rt.Out, text.str());
  }
  // Server texts reach a terminal escaped; files and pipes get them as they are.
  const std::string text = render::RenderTabular(table, dest.format, dest.terminal);
  return writeMetricQueryContent(rt, dest, text, rows, table.Headers, envelope);
}

Error writeMetricQueryContent(const Runtime& rt, const output::resultDestination& dest, std::string_view content,
                              int64_t rowCount, const std::vector<std::string>& columns, bool envelope) {
  // Content sent to a stream is its own result, so there is no report to print after it.
  if (!dest.toFile()) {
    auto written = output::writeResult(dest, *rt.Out, *rt.Err, content);
    return written.ok() ? Error() : written.error();
  }
  const bool automaticFile = dest.target == output::resultTarget::AutoFile;
  // The envelope names a file by its full path.
  std::string written;
  // The path is resolved before anything is written, so a failure here leaves no output file
  // behind.
  if (envelope && !automaticFile) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(dest.path, ec);
    if (ec) return support::NewError("解析输出文件路径失败: " + ec.message());
    written = abs.string();
  }
  if (automaticFile && envelope) {
    // The file gets a new name derived from dest.path, so the envelope has to report result.path;
    // dest.path itself is not the file that was written.
    metricAutoOutputResult result = writeMetricAutoOutputFile(dest.path, content);
    if (result.err) return support::WrapPrefix(result.err, "写入输出文件失败");
    written = result.path;
  } else {
    auto taken = output::writeResult(dest, *rt.Out, *rt.Err, content);
    if (!taken.ok()) return taken.error();
    // Without an envelope the report uses the name writeResult returns. With one, the absolute
    // path computed above is kept.
    if (!envelope) written = std::move(*taken);
  }

  Error printed;
  if (envelope) {
    std::ostringstream text;
    printed = writeMetricJSONEnvelope(text, kMetricSchemaVersion, "metric.query", kMetricResultFile, rowCount, columns,
                                      nullptr, written);
    // An Error tests true when it holds a failure, so the envelope is sent only after it was built
    // successfully.
    if (!printed) printed = output::writeToStream(*rt.Out, text.str());
  } else {
    std::string report = rowCount < 0 ? fmt::format("已写入结果到 {}\n", written)
                                      : fmt::format("已写入 {} 行到 {}\n", rowCount, written);
    printed = output::writeToStream(*rt.Out, report);
  }
  // The content is already complete on disk at this point, and only the notice failed. The file is
  // kept, and its name goes into the joined error because the user did not choose that name and
  // has no other way to learn it.
  if (printed && automaticFile) {
    return support::Join(
        {printed, support::NewError(fmt::format("自动输出文件已完整写入 {}，但结果通知失败", written))});
  }
  return printed;
}

// ---- the automatic file of the envelope mode ------------------------------

const Error& ErrMetricOutputFileGone() {
  // One shared instance, created on first use, so that support::Is can recognise it inside a
  // wrapped or joined error.
  static const Error err = support::NewError("file does not exist");
  return err;
}

namespace {

// Sole owner of an open descriptor, where -1 means already closed. The destructor covers paths
// that never reach Close, but it cannot report an error, so writers that care about the outcome
// must call Close themselves.
class metricDescriptorFile final : public metricOutputFile {
 public:
  metricDescriptorFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~metricDescriptorFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Result<size_t> Write(std::string_view data) override {
    if (!support::WriteAll(fd_, data))
      return support::NewError(fmt::format("write {}: {}", path_, std::strerror(errno)));
    return data.size();
  }
  Error Close() override {
    const int fd = fd_;
    // Cleared before closing, so that the destructor and a second Close do nothing, even if this
    // close fails. Closing the same number again could hit an unrelated file that has since been
    // given it.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return support::NewError(fmt::format("close {}: {}", path_, std::strerror(errno)));
    return {};
  }
  std::string Name() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

Result<std::unique_ptr<metricOutputFile>> metricCreateNewFile(const std::string& dir, const std::string& pattern) {
  // Splits at the last star: "report_*.csv" gives the prefix "report_" and the suffix ".csv". A
  // star in the stem stays part of the prefix, and a pattern without one is all prefix.
  const size_t star = pattern.rfind('*');
  const std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  const std::string suffix = star == std::string::npos ? std::string() : pattern.substr(star + 1);
  auto file = support::CreateTempFile(dir, prefix, suffix, 0600);
  if (!file.ok()) return file.error();
  return std::unique_ptr<metricOutputFile>(std::make_unique<metricDescriptorFile>(file->fd, file->path));
}

Error metricRemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  // An absent file gets the sentinel instead of an ordinary error, which lets the cleanup treat it
  // as already done.
  if (errno == ENOENT) return ErrMetricOutputFileGone();
  return support::NewError(fmt::format("remove {}: {}", path, std::strerror(errno)));
}

}  // namespace

metricAutoOutputResult writeMetricAutoOutputFile(const std::string& path, std::string_view content) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return {"", support::NewError("解析自动输出文件路径失败: " + ec.message())};
  return writeMetricAutoOutputFileWithOps(abs.string(), content, metricCreateNewFile, metricRemoveFile);
}

// Creating and removing are passed in, so the sequence of create, write, close and clean up does
// not depend on the real file system. `absPath` only supplies the directory, stem and extension:
// "/tmp/a.csv" asks for "a_*.csv" in "/tmp".
metricAutoOutputResult writeMetricAutoOutputFileWithOps(const std::string& absPath, std::string_view content,
                                                        const metricCreateOutputFile& create,
                                                        const metricRemoveOutputFile& remove) {
  const support::NumberedNameParts parts = support::SplitForNumbering(absPath);
  auto file = create(parts.dir, parts.stem + "_*" + parts.ext);
  if (!file.ok()) return {"", file.error()};
  const std::string name = (*file)->Name();

  Error err;
  auto wrote = (*file)->Write(content);
  if (!wrote.ok()) {
    err = wrote.error();
    // The file is closed before it is removed, even after a failed write. A close failure is
    // joined to the write error, so the first cause stays visible.
    if (Error closeErr = (*file)->Close()) {
      err = support::Join({err, support::WrapPrefix(closeErr, "关闭不完整的自动输出文件失败")});
    }
  } else {
    // A failed close counts as a failed write, since some file systems report lost data only at
    // that point.
    err = (*file)->Close();
  }
  if (err) {
    Error removeErr = remove(name);
    // A file that is already gone is the state the cleanup wants, so it adds no error. Other
    // removal failures are joined, with the name of the partial file that remains.
    if (removeErr && !support::Is(removeErr, ErrMetricOutputFileGone())) {
      err = support::Join({err, support::Wrap(removeErr, fmt::format("清理不完整的自动输出文件 {} 失败: {}", name,
                                                                     removeErr.Message()))});
    }
  }
  // The name is returned on failure too, when the file has normally been removed again. Callers
  // must test `err`; a non-empty path does not mean that the file exists.
  return {name, err};
}

}  // namespace tessvar::cmdcore::metric
