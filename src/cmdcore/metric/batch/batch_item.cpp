// One query of a batch: its local checks, the detail read, the card-road
// preparation, then the plan (dry run) or the data in a session of its own,
// adapted; whatever happens it ends as one result record.
#include <chrono>

#include <fmt/format.h>

#include "cmdcore/metric/batch/batch.h"
#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/query/filterplan.h"
#include "cmdcore/metric/query/query.h"
#include "cmdcore/metric/query/sorting.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/values.h"
#include "filter/filter.h"
#include "support/compiler.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::LiteralValue;
using support::Result;

namespace {

LiteralValue batchText(std::string_view s) { return LiteralValue::String(std::string(s)); }
// Numbers are carried as literal text, so the integer is written out in decimal with no detour
// through floating point.
LiteralValue batchInt(int64_t n) { return LiteralValue::Number(std::to_string(n)); }

// Copies the rows, so the result object can still be used after it has been rendered.
LiteralValue batchRowsLiteral(const std::vector<std::vector<LiteralValue>>& rows) {
  std::vector<LiteralValue> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(LiteralValue::Array(row));
  return LiteralValue::Array(std::move(out));
}

LiteralValue batchErrorLiteral(const metricBatchError& e) {
  std::vector<std::pair<std::string, LiteralValue>> m;
  m.emplace_back("code", batchText(e.Code));
  m.emplace_back("message", batchText(e.Message));
  // Zero stands for no status, so the two status members appear only when the cause supplied one.
  if (e.HTTPStatus != 0) m.emplace_back("httpStatus", batchInt(e.HTTPStatus));
  if (e.BusinessStatus != 0) m.emplace_back("businessStatus", batchInt(e.BusinessStatus));
  return LiteralValue::Object(std::move(m));
}

}  // namespace

// Rows are plain arrays, and a cell finds its name and role through its position in "columns".
// Both lists must therefore keep the same order.
LiteralValue metricBatchData::ToLiteral() const {
  std::vector<LiteralValue> columns;
  columns.reserve(Columns.size());
  for (const metricBatchColumn& c : Columns) {
    columns.push_back(LiteralValue::Object({{"name", batchText(c.Name)}, {"role", batchText(c.Role)}}));
  }
  std::vector<std::pair<std::string, LiteralValue>> m;
  m.emplace_back("resultMode", batchText("inline"));
  m.emplace_back("valueFormat", batchText(ValueFormat));
  m.emplace_back("columns", LiteralValue::Array(std::move(columns)));
  m.emplace_back("rows", batchRowsLiteral(Rows));
  // Present only when the value format is "both"; for "formatted" the display text is already in
  // "rows".
  if (FormattedRows) m.emplace_back("formattedRows", batchRowsLiteral(*FormattedRows));
  m.emplace_back("rowCount", batchInt(RowCount));
  m.emplace_back("offset", batchInt(Offset));
  m.emplace_back("limit", batchInt(Limit));
  return LiteralValue::Object(std::move(m));
}

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
LiteralValue metricBatchResult::ToLiteral() const {
  std::vector<std::pair<std::string, LiteralValue>> m;
  m.emplace_back("id", batchText(ID));
  m.emplace_back("metricId", batchText(MetricID));
  m.emplace_back("status", batchText(Status));
  // The timing members depend on `ran`, which `runMetricBatchItem` sets. A record built by
  // `metricBatchFailure` alone has none, so no empty timestamps are written.
  if (ran) {
    m.emplace_back("startedAt", batchText(StartedAt));
    m.emplace_back("finishedAt", batchText(FinishedAt));
    m.emplace_back("durationMs", batchInt(DurationMS));
  }
  // `runMetricBatchItemSteps` fills one of these three per record: the result on success, the plan
  // on a dry run, the error on failure.
  if (Result) m.emplace_back("result", Result->ToLiteral());
  if (Plan) m.emplace_back("plan", metricLiteral(*Plan));
  if (Error) m.emplace_back("error", batchErrorLiteral(*Error));
  return LiteralValue::Object(std::move(m));
}
TESSVAR_GCC12_STRING_BOUNDS_END

std::string metricBatchTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  // Rounding down, not toward zero, keeps the time of day non-negative even for a moment before
  // 1970.
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss<nanoseconds> tod{ns - day};
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  // The fraction is padded to nine digits and then loses its trailing zeros: 120 ms is 120000000
  // ns and prints as ".12". A whole second prints no fraction, and the non-zero test guarantees
  // that the stripping loop meets a digit to stop at.
  if (const int64_t frac = tod.subseconds().count(); frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

// A code carried by the cause wins over `defaultCode`, which only names the stage that failed.
// HTTP and business status are filled in only if the cause is a `StatusError`. The id and metric
// id are copied so the record can be matched to its query.
metricBatchResult metricBatchFailure(std::string_view defaultCode, const Error& cause, const metricBatchItem& item) {
  metricBatchError e;
  e.Code = metricErrorCode(cause);
  if (e.Code.empty()) e.Code = std::string(defaultCode);
  e.Message = cause.Message();
  if (const auto* status = support::As<StatusError>(cause)) {
    e.HTTPStatus = status->Code;
    e.BusinessStatus = status->BusinessStatus;
  }
  metricBatchResult r;
  r.ID = item.ID;
  r.MetricID = item.MetricID;
  r.Status = "error";
  r.Error = std::move(e);
  return r;
}

// Uses nothing but the item itself, so a malformed query is refused before any request is made.
// Later steps rely on the ranges set here.
Error validateMetricBatchItem(const metricBatchItem& item) {
  if (item.MetricID.empty()) return support::NewError("metricId 必填");
  // The id becomes one path segment: "." and ".." would name another endpoint.
  if (auto seg = support::PathSegmentID(item.MetricID); !seg.ok()) return seg.error();
  if (!item.SortAsc.empty() && !item.SortDesc.empty()) return support::NewError("sortAsc 与 sortDesc 互斥");
  // A list that is given but normalizes to nothing is refused, because leaving the field out is
  // the way to ask for the card's own grouping.
  if (item.Dimensions && normalizeMetricQueryDims(*item.Dimensions).empty()) {
    return support::NewError("dimensions 显式提供时不能为空；省略以保留卡片默认分组");
  }
  // The offset is bounded first, so the subtraction cannot go negative, and comparing the limit
  // with the remainder avoids adding two large numbers. At a maximum of 10000, offset 9990 allows
  // a limit of 10 but not 11.
  if (item.Offset < 0 || item.Offset > kMetricBatchMaxRows ||
      (item.Limit && (*item.Limit < 1 || *item.Limit > kMetricBatchMaxRows - item.Offset))) {
    return support::NewError("offset 必须非负，limit 必须为正且 offset+limit 不超过 10000");
  }
  if (item.Offset > 0 && support::IsBlank(item.SortAsc) && support::IsBlank(item.SortDesc)) {
    return support::NewError("offset 分页必须显式指定排序");
  }
  // Without a limit the default page size applies later, so the offset has to leave room for that
  // as well.
  if (!item.Limit && item.Offset + kMetricBatchDefaultLimit > kMetricBatchMaxRows) {
    return support::NewError("offset+limit 不能超过 10000");
  }
  // Only the error matters here. The normalized name is worked out again where it is used.
  if (auto format = normalizeMetricBatchValueFormat(item.ValueFormat); !format.ok()) return format.error();
  // Filters are held as JSON text, and the list decoder writes a null member as the word "null",
  // so this is where it shows up.
  if (item.Filters && support::TrimSpace(*item.Filters) == "null") {
    return support::NewError("filters 不能为 null，请省略或提供条件树");
  }
  return {};
}

// The reply must describe the very metric requested, compared exactly, and must have a non-empty
// name.
Error validateMetricBatchDetail(const Json& detail, std::string_view metricID) {
  const std::string* id = support::JsonStringMember(detail, "id");
  const std::string* name = support::JsonStringMember(detail, "name");
  if (id == nullptr || *id != metricID || name == nullptr || name->empty()) {
    return support::NewError("指标详情缺少或不匹配 id/name");
  }
  return {};
}

// Builds the request and a readable plan from the same prepared query, so a dry run describes what
// a real run would execute. It performs no fetch itself; `runMetricBatchItemSteps` decides whether
// to stop at the plan.
Result<metricBatchCardQuery> prepareMetricBatchCardQuery(const Json& detail, const metricBatchItem& item) {
  auto valueFormat = normalizeMetricBatchValueFormat(item.ValueFormat);
  if (!valueFormat.ok()) return valueFormat.error();
  const std::vector<std::string> dims =
      item.Dimensions ? normalizeMetricQueryDims(*item.Dimensions) : std::vector<std::string>();
  const filter::FieldMap fieldInfo = metricQueryFieldInfoMap(detail);
  std::vector<std::string> structured;
  if (item.Filters) structured.push_back(*item.Filters);
  auto plan = buildMetricFilterPlan({}, structured, "", detail, "AND", metricQueryFilterFieldInfoMap(detail));
  if (!plan.ok()) return plan.error();
  // More than one group means alternatives joined by OR. Running them as separate requests would
  // aggregate each part on its own, and such partial results cannot be merged correctly in
  // general.
  if (plan->Groups.size() > 1) {
    return filter::NewValidationError(
        std::string(kFilterOrExecutionUnsupported),
        "当前指标取数接口不能在单次请求中表达 OR/嵌套筛选；已拒绝执行以避免拆分聚合后产生错误结果");
  }
  const int64_t pageSize = item.Limit.value_or(kMetricBatchDefaultLimit);
  // The request covers every row from the start to the end of the page: offset 20 with limit 10
  // asks for 30 rows. `adaptMetricBatchCardData` then sorts them and drops the first 20.
  auto prepared = prepareMetricCardQuery(detail, dims, item.SortAsc, item.SortDesc, item.Offset + pageSize,
                                         metricQueryConditions(*plan), fieldInfo, "AND");
  if (!prepared.ok()) return prepared.error();

  Json p = Json::object();
  p["queryMode"] = "card";
  p["cardId"] = prepared->cardID;
  p["cardKind"] = prepared->cardKind;
  p["usesSavedCardConfiguration"] = true;
  // Read from the prepared body and not from the item, so the plan shows the request's own limit
  // and not the page size.
  p["limit"] = support::JsonMemberOrNull(prepared->body, "limit");
  p["valueFormat"] = *valueFormat;
  if (!prepared->resolvedDimensions.empty()) p["dimensions"] = prepared->resolvedDimensions;
  if (!prepared->sorting.empty()) p["sorting"] = prepared->sorting;
  if (const Json* filters = support::JsonMember(prepared->body, "filters")) p["filters"] = *filters;
  // The plan has to be complete before this line, as it reads from `prepared`, which is moved out
  // here.
  return metricBatchCardQuery{std::move(*prepared), std::move(p)};
}

namespace {

// Steps 1 to 9 of one item; the caller adds the timings.
metricBatchResult runMetricBatchItemSteps(const Runtime& rt, bool dryRun, metricBatchItem& item) {
  // Each step returns at the first failure with a default code for its stage: an invalid query for
  // the item's own faults, a failed query for requests, an invalid response for replies that
  // cannot be used.
  if (Error err = validateMetricBatchItem(item)) return metricBatchFailure(kBatchInvalidQuery, err, item);
  auto body = metricGet(rt, item.MetricID);
  if (!body.ok()) return metricBatchFailure(kMetricQueryFailed, body.error(), item);
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) return metricBatchFailure(kMetricResponseInvalid, decoded.error(), item);
  const Json detail = unwrapAPIResponse(std::move(*decoded));
  if (Error err = validateMetricBatchDetail(detail, item.MetricID)) {
    return metricBatchFailure(kMetricResponseInvalid, err, item);
  }
  // A card id from the server that cannot be one path segment is a failed
  // query, not a fault of the item.
  if (auto card = chooseMetricQueryCard(detail); card.ok()) {
    if (auto seg = support::PathSegmentID(card->id); !seg.ok()) {
      return metricBatchFailure(kMetricQueryFailed, seg.error(), item);
    }
  }
  auto query = prepareMetricBatchCardQuery(detail, item);
  if (!query.ok()) return metricBatchFailure(kBatchInvalidQuery, query.error(), item);

  metricBatchResult result;
  result.ID = item.ID;
  result.MetricID = item.MetricID;
  // A dry run has already read the metric's detail, but it returns before any card session is
  // opened or data fetched.
  if (dryRun) {
    if (Error err = validateMetricQueryCardSortingForDryRun(detail, query->prepared.sorting)) {
      return metricBatchFailure(kBatchInvalidQuery, err, item);
    }
    result.Status = "planned";
    result.Plan = std::move(query->plan);
    return result;
  }
  auto run = executeMetricCardQuery(
      rt, query->prepared, [](const Runtime& r, std::string_view cardID) { return getCardEditSession(r, cardID); });
  if (!run.ok()) return metricBatchFailure(kMetricQueryFailed, run.error(), item);
  // The sort sent to the server may name its column differently from the item, so the first
  // sorting entry's label is kept as a last candidate for `metricBatchResultSortColumn`. It must
  // be set before the reply is adapted, and clearing it drops any earlier value.
  item.resolvedSort.clear();
  if (!query->prepared.sorting.empty() && query->prepared.sorting.front().is_object()) {
    item.resolvedSort = support::JsonFirstText(query->prepared.sorting.front(), {"alias", "title", "name"});
  }
  auto data = adaptMetricBatchCardData(run->dataText, detail, item);
  if (!data.ok()) return metricBatchFailure(kMetricResponseInvalid, data.error(), item);
  result.Status = "success";
  result.Result = std::move(*data);
  return result;
}

}  // namespace

// The item is taken by value because the steps write `resolvedSort` into it, which leaves the
// caller's list unchanged.
metricBatchResult runMetricBatchItem(const Runtime& rt, bool dryRun, metricBatchItem item) {
  const auto start = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  metricBatchResult result = runMetricBatchItemSteps(rt, dryRun, item);
  result.ran = true;
  // The duration comes from the steady clock, which clock adjustments do not affect, while the
  // timestamps come from the system clock. The gap between the two stamps can therefore differ
  // from `DurationMS`. Failed and planned items are timed as well.
  result.DurationMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  result.StartedAt = metricBatchTimestamp(startedAt);
  result.FinishedAt = metricBatchTimestamp(std::chrono::system_clock::now());
  return result;
}

}  // namespace tessvar::cmdcore::metric
