#include "cmdcore/card/preview/preview.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "cmdcore/card/data/data.h"
#include "cmdcore/card/dynamic/dynfield.h"
#include "cmdcore/card/dynamic/dynparam.h"
#include "cmdcore/card/selectors/pagedefaults.h"
#include "cmdcore/card/shared/colfilter.h"
#include "cmdcore/card/shared/filterkey.h"
#include "cmdcore/card/shared/json_member.h"
#include "cmdcore/card/textreport/complexreport.h"
#include "cmdcore/card/textreport/textcard.h"
#include "cmdcore/output/output.h"
#include "render/format.h"
#include "render/progress.h"
#include "render/transforms.h"
#include "support/files.h"
#include "support/outfile.h"
#include "support/paths.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::card {

using detail::member;
using detail::stringMember;
using detail::textMember;
using support::Error;
using support::Json;
using support::Result;

// ---------------------------------------------------------------------------
// Transforms, checks and summaries.

namespace {

bool notBlank(std::string_view s) { return !support::TrimSpace(s).empty(); }

std::string sourceLabel(const std::string& key, const std::map<std::string, std::string>& sources,
                        const std::set<std::string>& runtimeSet, const char* fallback) {
  auto it = sources.find(key);
  if (it == sources.end()) return fallback;
  std::string label = "页面默认·" + it->second;
  if (runtimeSet.count(it->second)) label += "·运行态求值";
  return label;
}

}  // namespace

std::string describeAppliedFilters(const std::vector<Json>& filters, const std::vector<Json>& dynamicParams,
                                   bool withDefaultFilters, bool isChart,
                                   const std::set<std::string>& explicitFilterTargets,
                                   const cardPageDefaults& pageDefaults, const std::set<std::string>& explicitDpIDs) {
  std::set<std::string> runtimeSet(pageDefaults.runtimeSelectors.begin(), pageDefaults.runtimeSelectors.end());
  std::vector<std::string> items;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    std::string label = textMember(f, "name");
    std::string parent = textMember(f, "parentFdName");
    std::string granularity = textMember(f, "granularity");
    if (!parent.empty() && !granularity.empty()) label = parent + "(" + support::ToLower(granularity) + ")";
    std::string op = textMember(f, "filterType");
    op = support::ToUpper(notBlank(op) ? op : "IN");
    std::vector<std::string> values;
    if (const Json* v = member(f, "filterValue")) {
      if (v->is_array()) {
        for (const Json& e : *v) values.push_back(support::FormatValue(e));
      } else {
        values.push_back(support::FormatValue(*v));
      }
    }
    std::string text = label + " " + op;
    if (!values.empty()) text += " " + support::Join(values, ",");
    std::string key = columnFilterTarget(f);
    std::string source = explicitFilterTargets.count(key)
                             ? std::string("--filter")
                             : sourceLabel(key, pageDefaults.filterSources, runtimeSet, "--filter");
    items.push_back(text + " [" + source + "]");
  }
  for (const Json& p : dynamicParams) {
    std::string name = textMember(p, "name");
    std::string dpID = textMember(p, "dpId");
    std::string label = notBlank(name) ? name : (notBlank(dpID) ? dpID : std::string());
    const Json* value = member(p, "defaultValue");
    std::string text = label + "=" + (value ? support::FormatValue(*value) : std::string("<nil>"));
    std::string source = explicitDpIDs.count(dpID)
                             ? std::string("--dynamic-param")
                             : sourceLabel(dpID, pageDefaults.paramSources, runtimeSet, "--dynamic-param");
    items.push_back(text + " [" + source + "]");
  }
  if (!items.empty()) return support::Join(items, "; ");
  if (withDefaultFilters) return "无（已检查页面筛选器，无关联默认条件）";
  if (isChart) return "无（未应用页面筛选器默认值；需与页面一致时加 --with-default-filters）";
  return "无";
}

namespace {

// count above a positive limit, both numbers.
bool countExceedsLimit(const Json& obj) {
  const Json* count = member(obj, "count");
  const Json* limit = member(obj, "limit");
  if (!count || !limit) return false;
  auto c = support::JsonNumber(*count);
  auto l = support::JsonNumber(*limit);
  return c && l && *l > 0 && *c > *l;
}

}  // namespace

bool cardDataTruncated(std::string_view cardType, const Json& reply) {
  if (isSelectorCardType(cardType)) {
    return detail::boolMember(reply, "exceedLimit").value_or(false) || countExceedsLimit(reply);
  }
  const Json* chartMain = member(reply, "chartMain");
  if (!chartMain || !chartMain->is_object()) return false;
  return detail::boolMember(*chartMain, "hasMoreData").value_or(false) || countExceedsLimit(*chartMain);
}

std::string buildTruncatedSortError(int64_t requestLimit) {
  std::string limitText = requestLimit > 0 ? fmt::format("{} 行", requestLimit) : std::string("服务端默认上限");
  return fmt::format(
      "排序需要基于完整返回数据执行，但当前卡片数据超过本次取数上限 {}；排序取数下限为 {} 行，请传入更大的 --limit "
      "后重试，或移除排序参数",
      limitText, kSortFetchFloor);
}

// ---------------------------------------------------------------------------
// Output.

std::string defaultCardPreviewOutputPath(const Runtime& rt, std::string_view cardID, std::string_view format) {
  std::string ext = "txt";
  if (format == "csv") ext = "csv";
  else if (format == "json") ext = "json";
  else if (format == "excel") ext = "xls";
  return fmt::format("card_{}_{}.{}", output::fileNameID(cardID), rt.invocationStamp(), ext);
}

namespace {
Error writeCardOutputReport(cli::Command& cmd, const std::string& dest, int64_t rows,
                            const std::vector<cardPreviewSchemaColumn>& schema, std::string_view summary);
}  // namespace

Error writeCardPreviewOutput(const Runtime& rt, cli::Command& cmd, std::string_view cardID, std::string_view output,
                             std::string_view text, std::string_view format, int64_t rows, bool autoFile,
                             const std::vector<cardPreviewSchemaColumn>& schema, std::string_view summary) {
  std::string dest(output);
  if (dest.empty()) {
    if (!autoFile) return output::writeToStream(cmd.Out(), text);
    // A name of its own, never the result of another run of the same second.
    auto taken = support::WriteNewFile(defaultCardPreviewOutputPath(rt, cardID, format), text);
    if (!taken.ok()) return support::WrapPrefix(taken.error(), "写入输出文件失败");
    return writeCardOutputReport(cmd, *taken, rows, schema, summary);
  }
  if (output::namesStdout(dest)) return output::writeToStream(cmd.Out(), text);
  if (output::namesStderr(dest)) return output::writeToStream(cmd.Err(), text);
  if (Error err = support::WriteFileInPlace(dest, text)) return support::WrapPrefix(err, "写入输出文件失败");
  return writeCardOutputReport(cmd, dest, rows, schema, summary);
}

namespace {

// The lines that tell where a result file went.
Error writeCardOutputReport(cli::Command& cmd, const std::string& dest, int64_t rows,
                            const std::vector<cardPreviewSchemaColumn>& schema, std::string_view summary) {
  std::string report =
      rows < 0 ? fmt::format("已写入结果到 {}\n", dest) : fmt::format("已写入 {} 行到 {}\n", rows, dest);
  if (!summary.empty()) report += fmt::format("筛选: {}\n", summary);
  if (!schema.empty()) {
    report += "表结构:\n";
    for (const auto& col : schema) report += fmt::format("- {}: {}\n", col.Name, col.Type);
  }
  return output::writeToStream(cmd.Out(), report);
}

}  // namespace

// ---------------------------------------------------------------------------
// The driver.

namespace {

void setSummaryItem(render::TabularData& table, const std::string& key, std::string value) {
  for (auto& item : table.Summary) {
    if (item.Key == key) {
      item.Value = std::move(value);
      return;
    }
  }
  table.Summary.push_back({key, std::move(value)});
}

Error wrapDataError(const Error& err) { return support::WrapPrefix(err, "获取卡片数据失败"); }

// The refusals that depend on the card type, in the order the preview
// checks them; the complex report and text cards are handled before.
Error checkChartOnlyOptions(const cardPreviewFlags& flags, const std::vector<dynamicFieldSelector>& dynamicFields,
                            const std::string& type) {
  if (!flags.dynamicParams.empty() && type != "CHART") {
    return support::NewError(fmt::format("--dynamic-param 仅支持图表卡片，当前卡片类型为 {}", type));
  }
  if (!dynamicFields.empty() && type != "CHART") {
    return support::NewError(fmt::format("--dynamic-field 仅支持图表卡片，不支持 {} 卡片", type));
  }
  return {};
}

// The csv rows of a chart preview written to its file page by page. The
// headers and the column choice come from the first page (later pages
// carry the same chart description); a column error is kept and given
// once all pages have been read, where the held table would give it.
class cardCSVStream {
 public:
  cardCSVStream(support::StreamedFile file, std::vector<std::string> columns)
      : file_(std::move(file)), columns_(std::move(columns)) {}

  bool begun() const { return begun_; }

  void writePage(const Json& chartMain, std::vector<std::vector<std::string>> rows) {
    if (!begun_) begin(chartMain);
    if (err_) return;
    render::TabularData page;
    page.Headers = headers_;
    page.HeaderAliases = aliases_;
    page.Rows = std::move(rows);
    if (!resolvedColumns_.empty()) page.FilterColumns(resolvedColumns_);
    rowCount_ += static_cast<int64_t>(page.Rows.size());
    text_.clear();
    writer_->Append(text_, page.Rows);
    writeErr_ = namedAfterTarget(file_.Write(text_));
    if (writeErr_) err_ = writeErr_;
  }

  // After the last page: the column notice, the file renamed into place
  // and the report; or the first error, with the target left as it was.
  Error finish(cli::Command& cmd, std::ostream& notices, std::vector<cardPreviewSchemaColumn> schema,
               std::string_view summary) {
    if (writeErr_) return support::WrapPrefix(writeErr_, "写入输出文件失败");
    if (err_) return err_;
    if (!notice_.empty()) notices << notice_ << "\n";
    schema = filterCardPreviewSchema(schema, resolvedColumns_);
    if (Error err = namedAfterTarget(file_.Close())) return support::WrapPrefix(err, "写入输出文件失败");
    if (Error err = file_.Commit()) return support::WrapPrefix(err, "写入输出文件失败");
    return writeCardOutputReport(cmd, file_.Target(), rowCount_, schema, summary);
  }

 private:
  void begin(const Json& chartMain) {
    begun_ = true;
    ChartHeaders headers = extractHeaders(chartMain);
    render::TabularData shape;
    shape.Headers = std::move(headers.headers);
    shape.HeaderAliases = std::move(headers.aliases);
    headers_ = shape.Headers;
    aliases_ = shape.HeaderAliases;
    auto columns = resolveCardColumnReferences(shape, columns_);
    if (!columns.ok()) {
      err_ = columns.error();
      return;
    }
    resolvedColumns_ = std::move(*columns);
    if (!resolvedColumns_.empty()) {
      auto notice = shape.FilterColumnsStrict(resolvedColumns_);
      if (!notice.ok()) {
        err_ = notice.error();
        return;
      }
      notice_ = std::move(*notice);
    }
    writer_.emplace(shape.Headers);
  }

  // The result file's own name in write errors, with the C library's text,
  // as for a file written in place.
  Error namedAfterTarget(Error err) const {
    const auto* fe = support::As<support::FileError>(err);
    if (fe == nullptr) return err;
    return support::NewError(fmt::format("{} {}: {}", fe->op(), file_.Target(), std::strerror(fe->errnum())));
  }

  support::StreamedFile file_;
  std::vector<std::string> columns_;
  std::vector<std::string> resolvedColumns_;
  std::vector<std::string> headers_;
  std::vector<std::string> aliases_;
  std::optional<render::CSVRowWriter> writer_;
  std::string text_;
  std::string notice_;
  int64_t rowCount_ = 0;
  bool begun_ = false;
  Error err_;
  Error writeErr_;
};

}  // namespace

Error runCardPreview(const Runtime& rt, cli::Command& cmd, std::string_view cardID, cardPreviewFlags flags) {
  // 1. Flag checks, before any request.
  if (!flags.pageID.empty() && !flags.withDefaultFilters) {
    return support::NewError("--page-id 仅与 --with-default-filters 一起使用");
  }
  if (!flags.sortAsc.empty() && !flags.sortDesc.empty()) {
    return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
  }
  auto valueFormat = output::normalizeValueFormat(flags.valueFormat);
  if (!valueFormat.ok()) return valueFormat.error();
  flags.valueFormat = *valueFormat;
  auto dynamicFields = parseDynamicFieldFlags(flags.dynamicFields);
  if (!dynamicFields.ok()) return dynamicFields.error();

  // 2. Card metadata; a failed read previews the card as a chart card,
  // unless an option needs to know the card.
  auto [meta, metaErr] = getCardMeta(rt, cardID);
  if (metaErr) {
    if (rt.Verbose) {
      *rt.Err << support::ForTerminal(*rt.Err,
                                      fmt::format("检测卡片类型失败: {}，默认使用 CHART\n", metaErr.Message()));
    }
    if (!flags.dynamicFields.empty()) {
      return support::WrapPrefix(metaErr, "检测卡片类型失败，无法使用 --dynamic-field");
    }
    if (!flags.dynamicParams.empty()) {
      return support::WrapPrefix(metaErr, "使用 --dynamic-param 前需要确认卡片类型，但获取卡片元信息失败");
    }
    if (flags.withDefaultFilters) {
      return support::WrapPrefix(metaErr, "使用 --with-default-filters 前需要获取卡片元信息");
    }
  }
  const Json* content = meta.content ? &*meta.content : nullptr;

  // 3. Dispatch by card type.
  const std::string& type = meta.cardType;
  if (type == "COMPLEX_REPORT_PRO") {
    if (flags.withDefaultFilters) return support::NewError("复杂报表 Pro 首版暂不支持 --with-default-filters");
    return previewComplexReportProCard(rt, cmd, cardID, meta, flags);
  }
  if (flags.withDefaultFilters && type != "CHART") {
    return support::NewError(fmt::format("--with-default-filters 仅支持图表卡片，当前卡片类型为 {}", type));
  }
  if (type == "TEXT") {
    if (!flags.dynamicParams.empty()) return support::NewError("--dynamic-param 仅支持图表卡片，不支持文本卡片");
    if (!flags.dynamicFields.empty()) return support::NewError("--dynamic-field 仅支持图表卡片，不支持 TEXT 卡片");
    const Json textContent = content ? *content : Json();
    return rt.Raw ? previewTextCardRaw(rt, cardID, textContent) : previewTextCard(rt, cardID, textContent);
  }
  if (Error err = checkChartOnlyOptions(flags, *dynamicFields, type)) return err;
  const bool isChart = type == "CHART";
  const bool isSelector = isSelectorCardType(type);

  // 4. Dynamic fields.
  cardDataRequest request;
  auto fields = resolveDynamicFieldFilters(*dynamicFields, content, cardID);
  if (!fields.ok()) return fields.error();
  request.dynamicFields = std::move(*fields);

  // 5. Page defaults.
  cardPageDefaults pageDefaults;
  if (flags.withDefaultFilters) {
    auto built = buildCardPageDefaults(rt, cardID, flags.pageID, meta);
    if (!built.ok()) return built.error();
    pageDefaults = std::move(*built);
  }

  // 6. Column filters.
  auto filters =
      resolveCardColumnFilters(rt, flags.filters, meta, pageDefaults.fieldInfos, pageDefaults.dateOnlyFields);
  if (!filters.ok()) return filters.error();
  request.filters = std::move(*filters);

  // 7. Dynamic parameters; the server's list only without page defaults.
  auto params = buildCardDynamicParams(rt, flags.dynamicParams, content,
                                       mergeDynamicParams(pageDefaults.paramMetadata, pageDefaults.dynamicParams),
                                       !flags.withDefaultFilters);
  if (!params.ok()) return params.error();
  request.dynamicParams = std::move(*params);

  // 8. What was given explicitly, before any merge with page defaults.
  std::set<std::string> explicitTargets;
  for (const Json& f : request.filters) {
    std::string key = columnFilterTarget(f);
    if (!key.empty()) explicitTargets.insert(key);
  }
  std::set<std::string> explicitDpIDs;
  for (const Json& p : request.dynamicParams) {
    std::string id = textMember(p, "dpId");
    if (!id.empty()) explicitDpIDs.insert(id);
  }

  // 9. The user's values win over the page's for the same field or parameter.
  if (flags.withDefaultFilters) {
    request.filters = mergeDefaultColumnFilters(pageDefaults.filters, request.filters);
    request.dynamicParams = mergeDefaultDynamicParams(pageDefaults.dynamicParams, request.dynamicParams);
  }

  // 10. Summary.
  std::string summary = describeAppliedFilters(request.filters, request.dynamicParams, flags.withDefaultFilters,
                                               isChart, explicitTargets, pageDefaults, explicitDpIDs);

  // 11. What the page contributed.
  if (flags.withDefaultFilters) {
    std::string runtimeResolved;
    if (!pageDefaults.runtimeSelectors.empty()) {
      runtimeResolved = " runtimeResolved=" + support::Join(pageDefaults.runtimeSelectors, ",");
    }
    *rt.Err << support::ForTerminal(
        *rt.Err, fmt::format("已应用页面默认筛选: page={} selectors={} filters={} dynamicParams={}{}; 筛选: {}\n",
                             pageDefaults.pageID, support::Join(pageDefaults.selectors, ","),
                             pageDefaults.filters.size(), pageDefaults.dynamicParams.size(), runtimeResolved, summary));
  }

  // 12. Row counts.
  const bool sorting = !flags.sortAsc.empty() || !flags.sortDesc.empty();
  int64_t requestLimit = flags.limit;
  int64_t cut = 0;
  if (sorting) {
    requestLimit = std::max<int64_t>(flags.limit, kSortFetchFloor);
    cut = flags.limit;
  } else if (isSelector && !cmd.Changed("limit")) {
    requestLimit = 0;
  }

  // 13. The raw road: the server's JSON as it came, from one request.
  if (rt.Raw) {
    if (!flags.output.empty() && cmd.Changed("format") && rt.Format.kind() != render::OutputFormat::JSON) {
      return support::NewError(
          fmt::format("--raw 输出原始 JSON，和 -f {} 不兼容；请移除 -f 或使用 -f json", rt.Format.text()));
    }
    auto body = fetchRawCardDataByType(rt, cardID, type, requestLimit, request);
    if (!body.ok()) return wrapDataError(body.error());
    const bool toTerminal = output::targetIsTerminal(cmd.Out(), cmd.Err(), flags.output, false);
    return writeCardPreviewOutput(rt, cmd, cardID, flags.output, unwrapEvalStringFor(toTerminal, *body) + "\n", "json",
                                  -1, false, {}, summary);
  }

  // 14. The table road.
  // Chart pages become table rows as they arrive, so the decoded rows of
  // only one page are held at a time.
  const CellFormatOptions cellOptions{flags.valueFormat, flags.precision};
  chartRows streamed;
  bool streaming = false;
  // Typed sort keys are kept only for sorting and raw values.
  const bool sortKeys = sorting || support::EqualFold(cellOptions.valueFormat, "raw");
  // A csv file that nothing has to see whole (no sorting, a paged chart
  // read) is written page by page as the rows arrive, into a temporary file
  // renamed over the target at the end.
  std::optional<cardCSVStream> csvStream;
  if (!sorting && !isSelector && requestLimit > 0 && !flags.output.empty() && !output::namesStdout(flags.output) &&
      !output::namesStderr(flags.output)) {
    std::string format = rt.Format.name();
    if (format == "csv" || (format == "auto" && !cmd.Changed("format"))) {
      if (auto file = support::StreamedFile::OpenReplacing(flags.output))
        csvStream.emplace(std::move(*file), flags.columns);
    }
  }
  // A person at a terminal sees the read go on; nobody else sees anything.
  render::ProgressLine progress(*rt.Err, "正在获取数据");
  int64_t pagesRead = 0;
  int64_t rowsRead = 0;
  auto takePageRows = [&](Json& chartMain, chartPageCells* cells) {
    streaming = true;
    const bool pageSortKeys = sortKeys && !csvStream;
    chartRows page = cells ? chartPageRows(chartMain, *cells, cellOptions, pageSortKeys)
                           : extractChartRows(chartMain, cellOptions, pageSortKeys);
    // The page asked for next and the rows read so far.
    ++pagesRead;
    rowsRead += static_cast<int64_t>(page.rows.size());
    progress.Set(render::ProgressPages(pagesRead + 1, rowsRead));
    if (csvStream) {
      csvStream->writePage(chartMain, std::move(page.rows));
    } else {
      std::move(page.rows.begin(), page.rows.end(), std::back_inserter(streamed.rows));
      std::move(page.sortRows.begin(), page.sortRows.end(), std::back_inserter(streamed.sortRows));
    }
    chartMain["data"] = Json::array();
    auto row = chartMain.find("row");
    if (row != chartMain.end() && row->is_object()) (*row)["values"] = Json::array();
  };
  auto data = fetchCardDataForTable(rt, cardID, type, requestLimit, request, takePageRows);
  progress.Finish();
  if (!data.ok()) return wrapDataError(data.error());
  if (csvStream && csvStream->begun()) {
    Json reply = unwrapAPIResponse(std::move(*data->decoded));
    data->decoded.reset();
    return csvStream->finish(cmd, *rt.Err, buildCardPreviewSchema(reply, type), summary);
  }
  csvStream.reset();
  if (!data->decoded) {
    auto decoded = unwrapEvalResult(data->body);
    if (!decoded.ok()) {
      *rt.Out << unwrapEvalStringFor(*rt.Out, data->body) << "\n";
      return {};
    }
    data->decoded = std::move(*decoded);
    data->body.clear();
  }
  Json reply = unwrapAPIResponse(std::move(*data->decoded));
  data->decoded.reset();
  if (sorting && isSelector && cardDataTruncated(type, reply)) {
    return support::NewError(buildTruncatedSortError(requestLimit));
  }
  render::TabularData table = isSelector
                                  ? buildSelectorTabular(reply, cardID, type)
                                  : buildChartTabular(reply, cardID, cellOptions, streaming ? &streamed : nullptr);
  const int64_t fetchedRows = static_cast<int64_t>(table.Rows.size());
  std::vector<cardPreviewSchemaColumn> schema = buildCardPreviewSchema(reply, type);
  const bool truncated = cardDataTruncated(type, reply);
  reply = Json();  // the table holds all it needs; free the decoded rows before rendering

  auto asc = resolveCardColumnReference(table, flags.sortAsc);
  if (!asc.ok()) return asc.error();
  auto desc = resolveCardColumnReference(table, flags.sortDesc);
  if (!desc.ok()) return desc.error();
  auto columns = resolveCardColumnReferences(table, flags.columns);
  if (!columns.ok()) return columns.error();
  if (Error err = output::applyOutputTransforms(table, *asc, *desc, cut, *columns, *rt.Err)) return err;
  schema = filterCardPreviewSchema(schema, *columns);

  if (isChart || isSelector) setSummaryItem(table, "展示行", std::to_string(table.Rows.size()));
  if (isChart && sorting && truncated) {
    setSummaryItem(table, "排序范围", fmt::format("仅本次取数 {} 行内排序，非全量 Top N", fetchedRows));
  }
  setSummaryItem(table, "筛选", summary);

  std::string format = rt.Format.name();
  const bool autoFile = flags.output.empty() && static_cast<int64_t>(table.Rows.size()) > kAutoFileRowThreshold;
  if (format == "auto" && (autoFile || (!flags.output.empty() && !cmd.Changed("format")))) format = "csv";
  // Server texts reach a terminal escaped; files and pipes get them as they are.
  const bool toTerminal = output::targetIsTerminal(cmd.Out(), cmd.Err(), flags.output, autoFile);
  std::string text = render::RenderTabular(table, format, toTerminal);
  return writeCardPreviewOutput(rt, cmd, cardID, flags.output, text, format, static_cast<int64_t>(table.Rows.size()),
                                autoFile, schema, summary);
}

}  // namespace tessvar::cmdcore::card
