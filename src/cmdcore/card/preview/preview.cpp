#include "cmdcore/card/preview/preview.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "cmdcore/card/data/data.h"
#include "cmdcore/card/dynamic/dynfield.h"
#include "cmdcore/card/dynamic/dynparam.h"
#include "cmdcore/card/selectors/pagedefaults.h"
#include "cmdcore/card/shared/colfilter.h"
#include "cmdcore/card/shared/filterkey.h"
#include "cmdcore/card/textreport/complexreport.h"
#include "cmdcore/card/textreport/textcard.h"
#include "cmdcore/output/destination.h"
#include "cmdcore/output/output.h"
#include "render/format.h"
#include "render/progress.h"
#include "render/transforms.h"
#include "support/compiler.h"
#include "support/files.h"
#include "support/json.h"
#include "support/outfile.h"
#include "support/terminal.h"
#include "support/textfmt.h"
#include "support/unicode.h"
#include "support/workers.h"

namespace tessvar::cmdcore::card {

using support::Error;
using support::Json;
using support::Result;

// ---------------------------------------------------------------------------
// Transforms, checks and summaries.

namespace {

std::string sourceLabel(const std::string& key, const std::map<std::string, std::string>& sources,
                        const std::set<std::string>& runtimeSet, const char* fallback) {
  auto it = sources.find(key);
  if (it == sources.end()) return fallback;
  std::string label = "页面默认·" + it->second;
  if (runtimeSet.count(it->second)) label += "·运行态求值";
  return label;
}

}  // namespace

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
std::string describeAppliedFilters(const std::vector<Json>& filters, const std::vector<Json>& dynamicParams,
                                   bool withDefaultFilters, bool isChart,
                                   const std::set<std::string>& explicitFilterTargets,
                                   const cardPageDefaults& pageDefaults, const std::set<std::string>& explicitDpIDs) {
  std::set<std::string> runtimeSet(pageDefaults.runtimeSelectors.begin(), pageDefaults.runtimeSelectors.end());
  std::vector<std::string> items;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    std::string label = support::JsonTextMember(f, "name");
    std::string parent = support::JsonTextMember(f, "parentFdName");
    std::string granularity = support::JsonTextMember(f, "granularity");
    if (!parent.empty() && !granularity.empty()) label = parent + "(" + support::ToLower(granularity) + ")";
    std::string op = support::JsonTextMember(f, "filterType");
    op = support::ToUpper(!support::IsBlank(op) ? op : "IN");
    std::vector<std::string> values;
    if (const Json* v = support::JsonMember(f, "filterValue")) {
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
    std::string name = support::JsonTextMember(p, "name");
    std::string dpID = support::JsonTextMember(p, "dpId");
    std::string label = !support::IsBlank(name) ? name : (!support::IsBlank(dpID) ? dpID : std::string());
    const Json* value = support::JsonMember(p, "defaultValue");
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
TESSVAR_GCC12_STRING_BOUNDS_END

namespace {

// count above a positive limit, both numbers.
bool countExceedsLimit(const Json& obj) {
  const Json* count = support::JsonMember(obj, "count");
  const Json* limit = support::JsonMember(obj, "limit");
  if (!count || !limit) return false;
  auto c = support::JsonNumber(*count);
  auto l = support::JsonNumber(*limit);
  return c && l && *l > 0 && *c > *l;
}

}  // namespace

bool cardDataTruncated(std::string_view cardType, const Json& reply) {
  if (isSelectorCardType(cardType)) {
    return support::JsonBoolMember(reply, "exceedLimit").value_or(false) || countExceedsLimit(reply);
  }
  const Json* chartMain = support::JsonMember(reply, "chartMain");
  if (!chartMain || !chartMain->is_object()) return false;
  return support::JsonBoolMember(*chartMain, "hasMoreData").value_or(false) || countExceedsLimit(*chartMain);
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
  return output::autoResultFileName("card", cardID, rt.invocationStamp(), format);
}

namespace {

// Where a result goes; `rows` is -1 for raw JSON.
output::resultDestination cardPreviewDestination(const Runtime& rt, const cli::Command& cmd, std::string_view cardID,
                                                 const cardPreviewFlags& flags, std::string_view format, int64_t rows) {
  return output::chooseResultDestination(
      cmd.Out(), cmd.Err(), {flags.output, format, cmd.Changed("format"), rows, "card", cardID, rt.invocationStamp()});
}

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

// A result to its destination, with the report of a written file. `rows`
// is -1 for raw JSON.
Error writeCardPreviewOutput(cli::Command& cmd, const output::resultDestination& dest, std::string_view text,
                             int64_t rows, const std::vector<cardPreviewSchemaColumn>& schema,
                             std::string_view summary) {
  auto written = output::writeResult(dest, cmd.Out(), cmd.Err(), text);
  if (!written.ok()) return written.error();
  if (!dest.toFile()) return {};
  return writeCardOutputReport(cmd, *written, rows, schema, summary);
}

}  // namespace

// ---------------------------------------------------------------------------
// The steps of the preview.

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

// The csv rows of a chart preview written to its file page by page. The
// headers and the column choice come from the first page (later pages
// carry the same chart description); a column error is kept and given
// once all pages have been read, where the held table would give it.
class cardCSVStream {
 public:
  cardCSVStream(support::StreamedFile file, std::vector<std::string> columns)
      : file_(std::move(file)), columns_(std::move(columns)) {}

  bool begun() const { return begun_; }

  // Takes the headers and the column choice from the first page.
  void start(const Json& chartMain) {
    if (!begun_) begin(chartMain);
  }

  // One page's rows, after start. May run on another thread than the
  // rest, one call at a time.
  void writeRows(std::vector<std::vector<std::string>> rows) {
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

// What the flags and the card's metadata make of one chart or selector
// preview: the data request, the page defaults it took, the applied-filter
// summary and the rows to ask for.
struct cardPreviewPlan {
  std::string type;
  bool isChart = false;
  bool isSelector = false;
  cardDataRequest request;
  cardPageDefaults pageDefaults;
  std::string summary;
  bool sorting = false;
  int64_t requestLimit = 0;  // 0 sends no limit
  int64_t cut = 0;           // rows kept after sorting; 0 keeps all
};

// Step 1: the flag checks, before any request. The value format is
// normalised in place; the dynamic-field texts come back parsed.
Result<std::vector<dynamicFieldSelector>> checkPreviewFlags(cardPreviewFlags& flags) {
  if (!flags.pageID.empty() && !flags.withDefaultFilters) {
    return support::NewError("--page-id 仅与 --with-default-filters 一起使用");
  }
  if (!flags.sortAsc.empty() && !flags.sortDesc.empty()) {
    return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
  }
  auto valueFormat = output::normalizeValueFormat(flags.valueFormat);
  if (!valueFormat.ok()) return valueFormat.error();
  flags.valueFormat = *valueFormat;
  return parseDynamicFieldFlags(flags.dynamicFields);
}

// Step 2: the card's metadata. A failed read previews the card as a chart
// card, unless an option needs to know the card.
Result<cardMeta> readPreviewMeta(const Runtime& rt, std::string_view cardID, const cardPreviewFlags& flags) {
  auto [meta, metaErr] = getCardMeta(rt, cardID);
  if (!metaErr) return std::move(meta);
  if (rt.Verbose) {
    *rt.Err << support::ForTerminal(*rt.Err, fmt::format("检测卡片类型失败: {}，默认使用 CHART\n", metaErr.Message()));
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
  return std::move(meta);
}

// Step 3: the refusals that depend on the card type (a complex report has
// its own), in the order the preview checks them.
Error checkCardTypeOptions(const cardPreviewFlags& flags, const std::vector<dynamicFieldSelector>& dynamicFields,
                           const std::string& type) {
  if (flags.withDefaultFilters && type != "CHART") {
    return support::NewError(fmt::format("--with-default-filters 仅支持图表卡片，当前卡片类型为 {}", type));
  }
  if (type == "TEXT") {
    if (!flags.dynamicParams.empty()) return support::NewError("--dynamic-param 仅支持图表卡片，不支持文本卡片");
    if (!flags.dynamicFields.empty()) return support::NewError("--dynamic-field 仅支持图表卡片，不支持 TEXT 卡片");
    return {};
  }
  if (!flags.dynamicParams.empty() && type != "CHART") {
    return support::NewError(fmt::format("--dynamic-param 仅支持图表卡片，当前卡片类型为 {}", type));
  }
  if (!dynamicFields.empty() && type != "CHART") {
    return support::NewError(fmt::format("--dynamic-field 仅支持图表卡片，不支持 {} 卡片", type));
  }
  return {};
}

// Step 4: the data request from the dynamic fields, the page defaults, the
// column filters and the dynamic parameters; the user's values win over the
// page's for the same field or parameter.
Error gatherDataRequest(const Runtime& rt, std::string_view cardID, const cardPreviewFlags& flags, const cardMeta& meta,
                        const std::vector<dynamicFieldSelector>& dynamicFields, cardPreviewPlan& plan) {
  const Json* content = meta.content ? &*meta.content : nullptr;
  cardDataRequest& request = plan.request;
  cardPageDefaults& pageDefaults = plan.pageDefaults;

  auto fields = resolveDynamicFieldFilters(dynamicFields, content, cardID);
  if (!fields.ok()) return fields.error();
  request.dynamicFields = std::move(*fields);

  if (flags.withDefaultFilters) {
    auto built = buildCardPageDefaults(rt, cardID, flags.pageID, meta);
    if (!built.ok()) return built.error();
    pageDefaults = std::move(*built);
  }

  auto filters =
      resolveCardColumnFilters(rt, flags.filters, meta, pageDefaults.fieldInfos, pageDefaults.dateOnlyFields);
  if (!filters.ok()) return filters.error();
  request.filters = std::move(*filters);

  // The server's list of parameters only without page defaults.
  auto params = buildCardDynamicParams(rt, flags.dynamicParams, content,
                                       mergeDynamicParams(pageDefaults.paramMetadata, pageDefaults.dynamicParams),
                                       !flags.withDefaultFilters);
  if (!params.ok()) return params.error();
  request.dynamicParams = std::move(*params);

  // What was given explicitly, before any merge with page defaults.
  std::set<std::string> explicitTargets;
  for (const Json& f : request.filters) {
    std::string key = columnFilterTarget(f);
    if (!key.empty()) explicitTargets.insert(key);
  }
  std::set<std::string> explicitDpIDs;
  for (const Json& p : request.dynamicParams) {
    std::string id = support::JsonTextMember(p, "dpId");
    if (!id.empty()) explicitDpIDs.insert(id);
  }

  if (flags.withDefaultFilters) {
    request.filters = mergeDefaultColumnFilters(pageDefaults.filters, request.filters);
    request.dynamicParams = mergeDefaultDynamicParams(pageDefaults.dynamicParams, request.dynamicParams);
  }
  plan.summary = describeAppliedFilters(request.filters, request.dynamicParams, flags.withDefaultFilters, plan.isChart,
                                        explicitTargets, pageDefaults, explicitDpIDs);
  return {};
}

// What the page contributed, on standard error.
void notePageDefaults(const Runtime& rt, const cardPageDefaults& pageDefaults, std::string_view summary) {
  std::string runtimeResolved;
  if (!pageDefaults.runtimeSelectors.empty()) {
    runtimeResolved = " runtimeResolved=" + support::Join(pageDefaults.runtimeSelectors, ",");
  }
  *rt.Err << support::ForTerminal(
      *rt.Err, fmt::format("已应用页面默认筛选: page={} selectors={} filters={} dynamicParams={}{}; 筛选: {}\n",
                           pageDefaults.pageID, support::Join(pageDefaults.selectors, ","), pageDefaults.filters.size(),
                           pageDefaults.dynamicParams.size(), runtimeResolved, summary));
}

// Step 5: the rows to ask for. Sorting sees only what was fetched, so it
// fetches at least kSortFetchFloor rows and cuts to --limit afterwards; a
// selector card without --limit gets the server's own count.
void planRowCounts(const cli::Command& cmd, const cardPreviewFlags& flags, cardPreviewPlan& plan) {
  plan.sorting = !flags.sortAsc.empty() || !flags.sortDesc.empty();
  plan.requestLimit = flags.limit;
  if (plan.sorting) {
    plan.requestLimit = std::max<int64_t>(flags.limit, kSortFetchFloor);
    plan.cut = flags.limit;
  } else if (plan.isSelector && !cmd.Changed("limit")) {
    plan.requestLimit = 0;
  }
}

// The raw road: the server's JSON as it came, from one request.
Error previewRawReply(const Runtime& rt, cli::Command& cmd, std::string_view cardID, const cardPreviewFlags& flags,
                      const cardPreviewPlan& plan) {
  if (!flags.output.empty() && cmd.Changed("format") && rt.Format.kind() != render::OutputFormat::JSON) {
    return support::NewError(
        fmt::format("--raw 输出原始 JSON，和 -f {} 不兼容；请移除 -f 或使用 -f json", rt.Format.text()));
  }
  auto body = fetchRawCardDataByType(rt, cardID, plan.type, plan.requestLimit, plan.request);
  if (!body.ok()) return wrapDataError(body.error());
  const output::resultDestination dest = cardPreviewDestination(rt, cmd, cardID, flags, "json", -1);
  return writeCardPreviewOutput(cmd, dest, unwrapEvalStringFor(dest.terminal, *body) + "\n", -1, {}, plan.summary);
}

// The CSV road's file: a csv result named with -o that nothing has to see
// whole (no sorting, a paged chart read) is written page by page as the
// rows arrive, into a temporary file renamed over the target at the end.
std::optional<cardCSVStream> openCSVStream(const Runtime& rt, const cli::Command& cmd, std::string_view cardID,
                                           const cardPreviewFlags& flags, const cardPreviewPlan& plan) {
  if (plan.sorting || plan.isSelector || plan.requestLimit <= 0) return std::nullopt;
  const output::resultDestination dest = cardPreviewDestination(rt, cmd, cardID, flags, rt.Format.name(), -1);
  if (dest.target != output::resultTarget::NamedFile || dest.format != "csv") return std::nullopt;
  auto file = support::StreamedFile::OpenReplacing(dest.path);
  if (!file) return std::nullopt;
  return cardCSVStream(std::move(*file), flags.columns);
}

// The rows of a paged chart read, taken page by page as they arrive.
struct pagedChartRows {
  chartRows rows;
  bool paged = false;  // at least one page came
};

// Step 6: the data. Chart pages become table rows as they arrive, so the
// decoded rows of only one page are held at a time; they go to `csvStream`
// when there is one, else into `kept`.
Result<cardDataReply> readPreviewData(const Runtime& rt, std::string_view cardID, const cardPreviewPlan& plan,
                                      const CellFormatOptions& cellOptions, cardCSVStream* csvStream,
                                      pagedChartRows& kept) {
  // Typed sort keys are kept only for sorting and raw values.
  const bool sortKeys = plan.sorting || support::EqualFold(cellOptions.valueFormat, "raw");
  // A person at a terminal sees the read go on; nobody else sees anything.
  render::ProgressLine progress(*rt.Err, "正在获取数据");
  int64_t pagesRead = 0;
  int64_t rowsRead = 0;
  const bool pageSortKeys = sortKeys && !csvStream;
  auto take = [&](chartRows page) {
    if (csvStream) {
      csvStream->writeRows(std::move(page.rows));
    } else {
      std::move(page.rows.begin(), page.rows.end(), std::back_inserter(kept.rows.rows));
      std::move(page.sortRows.begin(), page.sortRows.end(), std::back_inserter(kept.rows.sortRows));
    }
  };
  // A page's rows are formatted on one of two workers, taking turns, while
  // the next pages are read, and taken in page order: a page's rows wait
  // for the page before to be taken. At most two pages are with the
  // workers, so at most three pages' values are held. (After `take` and the
  // turns, which the workers' last tasks may still use.)
  support::Turns turns;
  // Started with the first page, so that asking for it does not wait for
  // the workers' threads.
  std::optional<support::WorkerPool> writer;
  // The pages with the workers, oldest first; each gives back its emptied
  // lists for a later page's values.
  std::deque<support::Pending<chartPageCells>> writing;
  auto oldestDone = [&writing] {
    chartPageCells emptied = writing.front().Get();
    writing.pop_front();
    return emptied;
  };
  auto takePageRows = [&](Json& chartMain, chartPageCells* cells) {
    kept.paged = true;
    chartPageCells emptied;
    if (writing.size() == 2) emptied = oldestDone();
    // A page decoded whole is taken here, after the pages before it.
    while (!cells && !writing.empty()) oldestDone();
    if (csvStream) csvStream->start(chartMain);
    const int64_t page = pagesRead;
    // The page asked for next and the rows read so far.
    ++pagesRead;
    if (cells) {
      rowsRead += static_cast<int64_t>(cells->rowCount());
      if (!writer) writer.emplace(2);
      writing.push_back(writer->Submit([&take, &turns, &cellOptions, pageSortKeys, page, values = std::move(*cells),
                                        formats = output::extractMetricValueFormats(chartMain)]() mutable {
        support::Turns::Turn mine(turns, page);
        chartRows rows = chartPageRows(formats, values, cellOptions, pageSortKeys);
        mine.Wait();
        take(std::move(rows));
        return std::move(values);
      }));
      *cells = std::move(emptied);
    } else {
      chartRows rows = extractChartRows(chartMain, cellOptions, pageSortKeys);
      rowsRead += static_cast<int64_t>(rows.rows.size());
      support::Turns::Turn mine(turns, page);
      mine.Wait();
      take(std::move(rows));
    }
    progress.Set(render::ProgressPages(pagesRead + 1, rowsRead));
    chartMain["data"] = Json::array();
    auto row = chartMain.find("row");
    if (row != chartMain.end() && row->is_object()) (*row)["values"] = Json::array();
  };
  auto data = fetchCardDataForTable(rt, cardID, plan.type, plan.requestLimit, plan.request, takePageRows);
  while (!writing.empty()) oldestDone();
  progress.Finish();
  return data;
}

// The table road: the whole table sorted, cut and narrowed as asked, then
// printed or written at once. A reply that is no JSON is printed as it came.
Error previewWholeTable(const Runtime& rt, cli::Command& cmd, std::string_view cardID, const cardPreviewFlags& flags,
                        const cardPreviewPlan& plan, const CellFormatOptions& cellOptions, cardDataReply data,
                        pagedChartRows& kept) {
  if (!data.decoded) {
    auto decoded = unwrapEvalResult(data.body);
    if (!decoded.ok()) {
      *rt.Out << unwrapEvalStringFor(*rt.Out, data.body) << "\n";
      return {};
    }
    data.decoded = std::move(*decoded);
    data.body.clear();
  }
  Json reply = unwrapAPIResponse(std::move(*data.decoded));
  data.decoded.reset();
  if (plan.sorting && plan.isSelector && cardDataTruncated(plan.type, reply)) {
    return support::NewError(buildTruncatedSortError(plan.requestLimit));
  }
  render::TabularData table = plan.isSelector
                                  ? buildSelectorTabular(reply, cardID, plan.type)
                                  : buildChartTabular(reply, cardID, cellOptions, kept.paged ? &kept.rows : nullptr);
  const int64_t fetchedRows = static_cast<int64_t>(table.Rows.size());
  std::vector<cardPreviewSchemaColumn> schema = buildCardPreviewSchema(reply, plan.type);
  const bool truncated = cardDataTruncated(plan.type, reply);
  reply = Json();  // the table holds all it needs; free the decoded rows before rendering

  auto asc = resolveCardColumnReference(table, flags.sortAsc);
  if (!asc.ok()) return asc.error();
  auto desc = resolveCardColumnReference(table, flags.sortDesc);
  if (!desc.ok()) return desc.error();
  auto columns = resolveCardColumnReferences(table, flags.columns);
  if (!columns.ok()) return columns.error();
  if (Error err = output::applyOutputTransforms(table, *asc, *desc, plan.cut, *columns, *rt.Err)) return err;
  schema = filterCardPreviewSchema(schema, *columns);

  if (plan.isChart || plan.isSelector) setSummaryItem(table, "展示行", std::to_string(table.Rows.size()));
  if (plan.isChart && plan.sorting && truncated) {
    setSummaryItem(table, "排序范围", fmt::format("仅本次取数 {} 行内排序，非全量 Top N", fetchedRows));
  }
  setSummaryItem(table, "筛选", plan.summary);

  const auto rows = static_cast<int64_t>(table.Rows.size());
  const output::resultDestination dest = cardPreviewDestination(rt, cmd, cardID, flags, rt.Format.name(), rows);
  // Server texts reach a terminal escaped; files and pipes get them as they are.
  std::string text = render::RenderTabular(table, dest.format, dest.terminal);
  return writeCardPreviewOutput(cmd, dest, text, rows, schema, plan.summary);
}

// Step 7, the chart and selector roads: the raw reply, or the data read and
// then either the CSV file finished or the whole table put out.
Error previewCardData(const Runtime& rt, cli::Command& cmd, std::string_view cardID, const cardPreviewFlags& flags,
                      const cardPreviewPlan& plan) {
  if (rt.Raw) return previewRawReply(rt, cmd, cardID, flags, plan);
  const CellFormatOptions cellOptions{flags.valueFormat, flags.precision};
  std::optional<cardCSVStream> csvStream = openCSVStream(rt, cmd, cardID, flags, plan);
  pagedChartRows kept;
  auto data = readPreviewData(rt, cardID, plan, cellOptions, csvStream ? &*csvStream : nullptr, kept);
  if (!data.ok()) return wrapDataError(data.error());
  if (csvStream && csvStream->begun()) {
    Json reply = unwrapAPIResponse(std::move(*data->decoded));
    data->decoded.reset();
    return csvStream->finish(cmd, *rt.Err, buildCardPreviewSchema(reply, plan.type), plan.summary);
  }
  // No page came to the stream: its temporary file goes before the target
  // is written whole.
  csvStream.reset();
  return previewWholeTable(rt, cmd, cardID, flags, plan, cellOptions, std::move(*data), kept);
}

}  // namespace

Error runCardPreview(const Runtime& rt, cli::Command& cmd, std::string_view cardID, cardPreviewFlags flags) {
  auto dynamicFields = checkPreviewFlags(flags);
  if (!dynamicFields.ok()) return dynamicFields.error();
  auto meta = readPreviewMeta(rt, cardID, flags);
  if (!meta.ok()) return meta.error();

  const std::string& type = meta->cardType;
  if (type == "COMPLEX_REPORT_PRO") {
    if (flags.withDefaultFilters) return support::NewError("复杂报表 Pro 首版暂不支持 --with-default-filters");
    return previewComplexReportProCard(rt, cmd, cardID, *meta, flags);
  }
  if (Error err = checkCardTypeOptions(flags, *dynamicFields, type)) return err;
  if (type == "TEXT") {
    const Json textContent = meta->content ? *meta->content : Json();
    return rt.Raw ? previewTextCardRaw(rt, cardID, textContent) : previewTextCard(rt, cardID, textContent);
  }

  cardPreviewPlan plan;
  plan.type = type;
  plan.isChart = type == "CHART";
  plan.isSelector = isSelectorCardType(type);
  if (Error err = gatherDataRequest(rt, cardID, flags, *meta, *dynamicFields, plan)) return err;
  if (flags.withDefaultFilters) notePageDefaults(rt, plan.pageDefaults, plan.summary);
  planRowCounts(cmd, flags, plan);
  return previewCardData(rt, cmd, cardID, flags, plan);
}

}  // namespace tessvar::cmdcore::card
