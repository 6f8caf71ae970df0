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
  const Json* nested = fieldFormat ? support::JsonMember(*fieldFormat, "numberFormat") : nullptr;
  for (const Json* candidate : {support::JsonMember(column, "numberFormat"), support::JsonMember(column, "format"),
                                nested, fieldFormat, &column}) {
    if (auto format = metricQueryParsedFormat(candidate)) return format;
  }
  return std::nullopt;
}

std::vector<outputNumberFormat> metricQueryPublicValueFormats(const Json& reply) {
  std::vector<outputNumberFormat> formats;
  if (const Json* fields = metricList(reply, "metricFields")) {
    for (const Json& field : *fields) {
      formats.push_back(metricQueryFieldValueFormat(field).value_or(outputNumberFormat{}));
    }
  }
  return formats;
}

const outputNumberFormat* metricQueryFormatAt(const std::vector<outputNumberFormat>& formats, int64_t index,
                                              const outputNumberFormat* metricFormat) {
  if (!formats.empty() && index >= 0) {
    const outputNumberFormat& f = formats[static_cast<size_t>(index) % formats.size()];
    if (output::numberFormatCarriesSomething(f)) return &f;
  }
  return metricFormat;
}

bool metricQueryFormatsDegraded(const std::vector<outputNumberFormat>& formats,
                                const outputNumberFormat* metricFormat) {
  if (formats.empty()) return metricFormat != nullptr && metricFormat->degraded;
  return std::any_of(formats.begin(), formats.end(), [&](const outputNumberFormat& f) {
    if (output::numberFormatCarriesSomething(f)) return f.degraded;
    return metricFormat != nullptr && metricFormat->degraded;
  });
}

// ---- the reply ------------------------------------------------------------

Result<Json> metricQueryReplyObject(std::string_view text) {
  auto reply = unwrapEvalResult(text);
  if (!reply.ok()) return support::NewError("查询指标数据失败: 响应不是 JSON 对象");
  return unwrapAPIResponse(std::move(*reply));
}

namespace {

// Row j of a list of rows when it is a list of cells; nullptr (no cells)
// otherwise.
const Json* metricQueryRowCells(const Json* rows, size_t j) {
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
  if (support::EqualFold(opts.valueFormat, "raw")) table.RawRows = typed;
  table.SortRows = std::move(typed);
}

}  // namespace

// ---- the generic data reply -----------------------------------------------

std::string metricQueryPublicCellString(const Json& cell, bool dimension, const outputNumberFormat* format,
                                        const metricQueryCellOptions& opts) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_number()) return metricQueryFormatted(cell, format, opts);
  if (cell.is_null()) return "";
  if (cell.is_object()) {
    if (dimension) {
      if (std::string label = metricFirstText(cell, {"title", "name", "v"}); !label.empty()) return label;
    }
    if (const Json* v = support::JsonMember(cell, "v")) return metricQueryFormatted(*v, format, opts);
    return metricFirstText(cell, {"title", "name"});
  }
  return support::FormatValue(cell);
}

Cell metricQueryPublicRawCell(const Json& cell, bool dimension) {
  if (!cell.is_object()) return Cell::FromJson(cell);
  if (dimension) return Cell::Text(metricFirstText(cell, {"title", "name", "v"}));
  if (const Json* v = support::JsonMember(cell, "v")) return Cell::FromJson(*v);
  return Cell::Text(metricFirstText(cell, {"title", "name"}));
}

render::TabularData buildMetricQueryPublicTabular(std::string_view metricID, const Json& detail, const Json& reply,
                                                  const metricQueryCellOptions& opts, int64_t limit) {
  render::TabularData table;
  const auto addLabels = [&](const char* key, const char* fallback) {
    const Json* fields = metricList(reply, key);
    if (fields == nullptr) return;
    for (size_t i = 0; i < fields->size(); ++i) {
      std::string label = metricFirstText((*fields)[i], {"title", "alias", "originTitle", "name"});
      table.Headers.push_back(label.empty() ? fmt::format(fmt::runtime(fallback), i + 1) : label);
    }
  };
  addLabels("dimFields", "维度{}");
  addLabels("metricFields", "指标{}");

  const std::optional<outputNumberFormat> metricFormat = metricQueryMetricFormat(detail);
  const outputNumberFormat* metricFormatPtr = metricFormat ? &*metricFormat : nullptr;
  const std::vector<outputNumberFormat> formats = metricQueryPublicValueFormats(reply);

  const Json* dimData = metricList(reply, "dimData");
  const Json* metricData = metricList(reply, "metricData");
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
        const outputNumberFormat* format = metricQueryFormatAt(formats, static_cast<int64_t>(k), metricFormatPtr);
        row.push_back(metricQueryPublicCellString((*metrics)[k], false, format, opts));
        raw.push_back(metricQueryPublicRawCell((*metrics)[k], false));
      }
    }
    table.Rows.push_back(std::move(row));
    typed.push_back(std::move(raw));
  }

  metricQueryAddSummary(table, "指标ID", std::string(metricID));
  metricQueryAddSummary(table, "指标名称", metricText(detail, "name"));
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
  if (!text.ok()) return support::WrapPrefix(text.error(), "查询指标数据失败");
  return metricQueryPublicTabularFromText(metricID, detail, *text, opts, limit);
}

// ---- the card data reply --------------------------------------------------

namespace {

const Json* metricQueryNestedList(const Json& obj, const char* outer, const char* inner) {
  const Json* o = metricObject(obj, outer);
  return o ? metricList(*o, inner) : nullptr;
}

std::string metricQueryCardLabel(const Json& obj) { return metricFirstText(obj, {"title", "alias", "originTitle"}); }

// The label of the last object of a header path that has one.
std::string metricQueryColumnLabel(const Json& path) {
  if (!path.is_array()) return "";
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (std::string label = metricQueryCardLabel(*it); !label.empty()) return label;
  }
  return "";
}

// Walks the rows of "chartMain"."data": `dims` takes the dimension objects
// of a row, `cell` each value cell with its position.
template <class Row, class DimFn, class CellFn>
std::vector<Row> metricQueryWalkRows(const Json& chartMain, DimFn dims, CellFn cell) {
  std::vector<Row> rows;
  const Json* data = metricList(chartMain, "data");
  if (data == nullptr) return rows;
  const Json* rowData = metricQueryNestedList(chartMain, "row", "data");
  rows.reserve(data->size());
  for (size_t j = 0; j < data->size(); ++j) {
    Row row;
    if (const Json* labels = metricQueryRowCells(rowData, j)) {
      for (const Json& d : *labels) row.push_back(dims(d));
    }
    if (const Json* values = metricQueryRowCells(data, j)) {
      for (size_t k = 0; k < values->size(); ++k) row.push_back(cell((*values)[k], k));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<std::string> metricQueryHeaders(const Json& chartMain) {
  std::vector<std::string> headers;
  if (const Json* fields = metricQueryNestedList(chartMain, "row", "fields")) {
    for (size_t i = 0; i < fields->size(); ++i) {
      std::string label = metricQueryCardLabel((*fields)[i]);
      headers.push_back(label.empty() ? fmt::format("维度{}", i + 1) : label);
    }
  }
  if (const Json* columns = metricQueryNestedList(chartMain, "column", "data")) {
    for (const Json& path : *columns) {
      std::string label = metricQueryColumnLabel(path);
      headers.push_back(label.empty() ? fmt::format("值{}", headers.size() + 1) : label);
    }
  }
  return headers;
}

std::vector<std::vector<std::string>> metricQueryRows(const Json& chartMain,
                                                      const std::vector<outputNumberFormat>& formats,
                                                      const outputNumberFormat* metricFormat,
                                                      const metricQueryCellOptions& opts) {
  return metricQueryWalkRows<std::vector<std::string>>(
      chartMain, [](const Json& d) { return metricQueryCardLabel(d); },
      [&](const Json& cell, size_t k) {
        const outputNumberFormat* format = metricQueryFormatAt(formats, static_cast<int64_t>(k), metricFormat);
        return metricQueryFormatted(metricMemberOrNull(cell, "v"), format, opts);
      });
}

std::vector<std::vector<Cell>> metricQueryRawRows(const Json& chartMain) {
  return metricQueryWalkRows<std::vector<Cell>>(
      chartMain, [](const Json& d) { return Cell::Text(metricQueryCardLabel(d)); },
      [](const Json& cell, size_t) {
        const Json* v = support::JsonMember(cell, "v");
        return v ? Cell::FromJson(*v) : Cell::Null();
      });
}

std::string metricQueryAccelerate::text() const { return detail.empty() ? status : status + ": " + detail; }

std::string metricQueryAccelerateHitsBrief(const Json& hits) {
  std::vector<std::string> entries;
  if (!hits.is_array()) return "";
  for (const Json& hit : hits) {
    std::string accID = metricText(hit, "accelerateMetricId");
    if (accID.empty()) continue;
    std::string entry;
    if (std::string source = metricText(hit, "sourceMetricId"); !source.empty()) entry = source + "->";
    entry += accID;
    if (std::string priority = numberString(metricMemberOrNull(hit, "acceleratePriority")); !priority.empty()) {
      entry += "(优先级" + priority + ")";
    }
    entries.push_back(std::move(entry));
  }
  return support::Join(entries, "；");
}

metricQueryAccelerate metricQueryAccelerateStatus(const Json& data) {
  const Json* extra = metricObject(data, "extra");
  const Json* report = extra ? metricObject(*extra, "metricAccelerate") : nullptr;
  if (report == nullptr) return {"未知", "后端未返回"};
  const Json* hits = metricList(*report, "hits");
  const bool anyHit = hits && std::any_of(hits->begin(), hits->end(), [](const Json& h) { return h.is_object(); });
  if (metricBool(*report, "used").value_or(false) || anyHit) {
    return {"是", hits ? metricQueryAccelerateHitsBrief(*hits) : std::string()};
  }
  return {"否", ""};
}

Result<render::TabularData> buildMetricQueryTabular(std::string_view metricID, const Json& detail, const Json& reply,
                                                    std::string_view cardID, std::string_view cardKind,
                                                    std::string_view sessionID, const metricQueryCellOptions& opts) {
  const Json* data = metricObject(reply, "data");
  if (data == nullptr) {
    return support::NewError(
        fmt::format("查询无数据：指标 {} 数据响应为空（data 为 null），请检查筛选字段、维度与时间范围是否被该指标支持",
                    metricText(detail, "name")));
  }
  const Json* chartMain = metricObject(*data, "chartMain");
  if (chartMain == nullptr) return support::NewError("指标数据响应缺少 chartMain");

  render::TabularData table;
  table.Headers = metricQueryHeaders(*chartMain);
  const std::optional<outputNumberFormat> metricFormat = metricQueryMetricFormat(detail);
  const outputNumberFormat* metricFormatPtr = metricFormat ? &*metricFormat : nullptr;
  const std::vector<outputNumberFormat> formats = output::extractMetricValueFormats(*chartMain);
  table.Rows = metricQueryRows(*chartMain, formats, metricFormatPtr, opts);
  std::vector<std::vector<Cell>> typed = metricQueryRawRows(*chartMain);

  const std::string accelerate = metricQueryAccelerateStatus(*data).text();
  table.Headers.push_back("_queryAccelerate");
  for (auto& row : table.Rows) row.push_back(accelerate);

  std::string total = numberString(metricMemberOrNull(*chartMain, "count"));
  if (total.empty()) total = std::to_string(table.Rows.size());
  metricQueryAddSummary(table, "指标ID", std::string(metricID));
  metricQueryAddSummary(table, "指标名称", metricText(detail, "name"));
  metricQueryAddSummary(table, "卡片类型", cardKind == "chart" ? "趋势图卡片" : "指标值卡片");
  metricQueryAddSummary(table, "卡片ID", std::string(cardID));
  metricQueryAddSummary(table, "sessionId", std::string(sessionID));
  metricQueryAddSummary(table, "总行数", std::move(total));
  metricQueryAddSummary(table, "查询加速", accelerate);
  if (std::string limit = numberString(metricMemberOrNull(*chartMain, "limit")); !limit.empty()) {
    metricQueryAddSummary(table, "返回行", std::move(limit));
  }
  if (metricBool(*chartMain, "hasMoreData").value_or(false)) metricQueryAddSummary(table, "更多数据", "是");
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

Error writeMetricQueryOutput(const Runtime& rt, const metricQueryOutputOptions& out, std::string_view metricID,
                             const render::TabularData& table) {
  const std::string parsed = rt.Format.name();
  const bool envelope = !rt.Raw && parsed == render::kFormatJSON;
  const auto rows = static_cast<int64_t>(table.Rows.size());
  const bool autoFile = out.output.empty() && rows > kMetricAutoFileRowThreshold;
  if (envelope && !autoFile && (out.output.empty() || output::namesStdout(out.output))) {
    std::ostringstream text;
    const support::LiteralValue records = metricTabularRecords(&table);
    if (Error err = writeMetricInlineJSON(text, "metric.query", records, rows, table.Headers)) return err;
    return output::writeToStream(*rt.Out, text.str());
  }

  std::string format = envelope ? std::string(render::kFormatJSON) : parsed;
  if (format == "auto" && (autoFile || (!out.output.empty() && !out.formatChanged))) format = "csv";
  // Server texts reach a terminal escaped; files and pipes get them as they are.
  const bool toTerminal = output::targetIsTerminal(*rt.Out, *rt.Err, out.output, autoFile);
  const std::string text = render::RenderTabular(table, format, toTerminal);
  return writeMetricQueryContent(rt, out, metricID, text, format, rows, table.Headers, autoFile, envelope);
}

Error writeMetricQueryContent(const Runtime& rt, const metricQueryOutputOptions& out, std::string_view metricID,
                              std::string_view content, std::string_view format, int64_t rowCount,
                              const std::vector<std::string>& columns, bool autoFile, bool envelope) {
  std::string target = out.output;
  if (target.empty()) {
    if (!autoFile) return output::writeToStream(*rt.Out, content);
    target = defaultMetricQueryOutputPath(rt, metricID, format);
  }
  if (output::namesStdout(target)) return output::writeToStream(*rt.Out, content);
  if (output::namesStderr(target)) return output::writeToStream(*rt.Err, content);

  std::string written = target;
  if (envelope && !autoFile) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(target, ec);
    if (ec) return support::NewError("解析输出文件路径失败: " + ec.message());
    written = abs.string();
  }
  const bool automaticFile = autoFile && out.output.empty();
  if (automaticFile && envelope) {
    metricAutoOutputResult result = writeMetricAutoOutputFile(target, content);
    if (result.err) return support::WrapPrefix(result.err, "写入输出文件失败");
    written = result.path;
  } else if (automaticFile) {
    // Never over the result of another run of the same second.
    auto taken = support::WriteNewFile(target, content);
    if (!taken.ok()) return support::WrapPrefix(taken.error(), "写入输出文件失败");
    target = written = *taken;
  } else if (Error err = support::WriteFileInPlace(target, content)) {
    return support::WrapPrefix(err, "写入输出文件失败");
  }

  Error printed;
  if (envelope) {
    std::ostringstream text;
    printed = writeMetricJSONEnvelope(text, kMetricSchemaVersion, "metric.query", kMetricResultFile, rowCount, columns,
                                      nullptr, written);
    if (!printed) printed = output::writeToStream(*rt.Out, text.str());
  } else {
    std::string report =
        rowCount < 0 ? fmt::format("已写入结果到 {}\n", target) : fmt::format("已写入 {} 行到 {}\n", rowCount, target);
    printed = output::writeToStream(*rt.Out, report);
  }
  if (printed && automaticFile) {
    return support::Join(
        {printed, support::NewError(fmt::format("自动输出文件已完整写入 {}，但结果通知失败", written))});
  }
  return printed;
}

std::string defaultMetricQueryOutputPath(const Runtime& rt, std::string_view metricID, std::string_view format) {
  std::string ext = "txt";
  if (format == "csv") ext = "csv";
  else if (format == "json") ext = "json";
  else if (format == "excel") ext = "xls";
  // The same replacements as the card's automatic file names.
  return fmt::format("metric_{}_{}.{}", output::fileNameID(metricID), rt.invocationStamp(), ext);
}

// ---- the automatic file of the envelope mode ------------------------------

const Error& ErrMetricOutputFileGone() {
  static const Error err = support::NewError("file does not exist");
  return err;
}

namespace {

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
  const size_t star = pattern.rfind('*');
  const std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  const std::string suffix = star == std::string::npos ? std::string() : pattern.substr(star + 1);
  auto file = support::CreateTempFile(dir, prefix, suffix, 0600);
  if (!file.ok()) return file.error();
  return std::unique_ptr<metricOutputFile>(std::make_unique<metricDescriptorFile>(file->fd, file->path));
}

Error metricRemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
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
    if (Error closeErr = (*file)->Close()) {
      err = support::Join({err, support::WrapPrefix(closeErr, "关闭不完整的自动输出文件失败")});
    }
  } else {
    err = (*file)->Close();
  }
  if (err) {
    Error removeErr = remove(name);
    if (removeErr && !support::Is(removeErr, ErrMetricOutputFileGone())) {
      err = support::Join({err, support::Wrap(removeErr, fmt::format("清理不完整的自动输出文件 {} 失败: {}", name,
                                                                     removeErr.Message()))});
    }
  }
  return {name, err};
}

}  // namespace tessvar::cmdcore::metric
