/*
 * Runs a metric query along one of two roads and writes the reply either raw or as a table. The
 * generic road packs metric, dimensions, filters and sorting into one request body. The card road
 * opens an edit session on a card, writes dimensions and sorting into the card's edit
 * configuration, and then asks for data under that session, so these steps must keep their order.
 * Both roads check their input before their requests, stop at the first error, and end in the same
 * two writers.
 */
#include "cmdcore/metric/query/execute.h"

#include <utility>

#include <fmt/format.h>

#include "cmdcore/metric/query/advcalc.h"
#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/query/results.h"
#include "cmdcore/metric/query/sorting.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/output/output.h"
#include "support/encoding.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::LiteralValue;
using support::Result;

// The request bodies take one flat list of conditions, which a plan can supply only when it has
// exactly one group. No group, or more than one, gives an empty list.
std::vector<filter::FilterCondition> metricQueryConditions(const metricFilterPlan& plan) {
  if (plan.Groups.size() == 1) return plan.Groups.front();
  return {};
}

namespace {

metricQueryCellOptions metricQueryCells(const metricOptions& opts) {
  return {opts.queryValueFormat, opts.queryPrecision};
}

metricQueryOutputOptions metricQueryOutput(const cli::Command& cmd, const metricOptions& opts) {
  return {opts.queryOutput, cmd.Changed("format")};
}

// --raw: the reply as it came (a JSON string's content) and a line break.
Error writeMetricQueryRaw(const Runtime& rt, const cli::Command& cmd, const metricQueryContext& ctx,
                          const metricOptions& opts, std::string_view reply) {
  // The destination has to be known before the text is prepared, because the unwrapping depends on
  // whether the output goes to a terminal.
  const output::resultDestination dest =
      metricQueryDestination(rt, metricQueryOutput(cmd, opts), ctx.metricID, "json", -1);
  return writeMetricQueryContent(rt, dest, unwrapEvalStringFor(dest.terminal, reply) + "\n", -1, {}, false);
}

// The sort, no cut, the chosen columns; then the table to its destination.
Error writeMetricQueryTable(const Runtime& rt, const cli::Command& cmd, const metricQueryContext& ctx,
                            const metricOptions& opts, render::TabularData& table) {
  // The zero stands for the cut. The row limit has already gone out in the request body, so it is
  // not applied a second time here; the transforms change `table` in place before it is written.
  if (Error err =
          output::applyOutputTransforms(table, opts.querySortAsc, opts.querySortDesc, 0, opts.queryColumns, *rt.Err)) {
    return err;
  }
  return writeMetricQueryOutput(rt, metricQueryOutput(cmd, opts), ctx.metricID, table);
}

// ---- the edit configuration as the server wrote it ------------------------

LiteralValue* metricLiteralMember(LiteralValue& obj, std::string_view key) {
  // Returns a pointer into `obj`, or null when the key is missing or `obj` is not an object.
  // Appending a member afterwards may move the storage and leave the pointer dangling.
  if (obj.kind() != LiteralValue::Kind::Object) return nullptr;
  LiteralValue* found = nullptr;  // a repeated key: the last one counts, as in decoding
  for (auto& [k, v] : obj.members()) {
    if (k == key) found = &v;
  }
  return found;
}

void metricSetLiteralMember(LiteralValue& obj, std::string_view key, LiteralValue value) {
  // An existing member is overwritten where it stands, which keeps the member order; a new one
  // goes to the end. `obj` must be an object, since the lookup gives null for other kinds too and
  // the code would then go on to append.
  if (LiteralValue* member = metricLiteralMember(obj, key)) {
    *member = std::move(value);
    return;
  }
  obj.members().emplace_back(std::string(key), std::move(value));
}

// The edit object (the "response" object when there is one) with every
// number as the server spelled it, so that it goes back unchanged.
Result<LiteralValue> metricQueryEditLiteral(std::string_view body) {
  auto doc = support::ParseJsonLiteral(body);
  // A reply may be a JSON string that itself contains the JSON document. One such layer is
  // removed; a second one would fail the object check below.
  if (doc.ok() && doc->kind() == LiteralValue::Kind::String) doc = support::ParseJsonLiteral(doc->text());
  if (!doc.ok()) return doc.error();
  if (doc->kind() != LiteralValue::Kind::Object) return support::NewError("无法解析 JSON 响应");
  // The wrapper is removed only when "response" is an object. Otherwise the whole document is
  // taken as the edit configuration.
  if (LiteralValue* response = metricLiteralMember(*doc, "response");
      response != nullptr && response->kind() == LiteralValue::Kind::Object) {
    return std::move(*response);
  }
  return std::move(*doc);
}

LiteralValue* metricLiteralZoneData(LiteralValue& editConfig) {
  LiteralValue* node = &editConfig;
  for (const char* key : {"content", "meta", "chartMain", "zoneData"}) {
    // Each step down needs an object; a missing or differently typed level ends in null and
    // nothing is created. The result points into `editConfig`, so writing through it changes the
    // document that is sent back.
    node = metricLiteralMember(*node, key);
    if (node == nullptr || node->kind() != LiteralValue::Kind::Object) return nullptr;
  }
  return node;
}

LiteralValue metricLiteralList(const std::vector<Json>& items) {
  std::vector<LiteralValue> out;
  out.reserve(items.size());
  for (const Json& item : items) out.push_back(metricLiteral(item));
  return LiteralValue::Array(std::move(out));
}

}  // namespace

// ---- the generic road -----------------------------------------------------

Result<Json> buildMetricQueryDataV2Body(std::string_view /*metricID*/, const Json& detail,
                                        const std::vector<std::string>& dims,
                                        const std::vector<filter::FilterCondition>& conditions,
                                        const filter::FieldMap& fieldInfo, const std::optional<Json>& advCalc,
                                        const metricOptions& opts) {
  const std::string projectID = support::JsonTextMember(detail, "projectId");
  // The project id and the name are required parts of the body, so their absence is reported
  // before any name is resolved.
  if (projectID.empty()) return support::NewError("指标详情缺少 projectId");
  const std::string name = support::JsonTextMember(detail, "name");
  if (name.empty()) return support::NewError("指标详情缺少名称");
  auto dimensions = resolveMetricQueryDimensions(detail, dims);
  if (!dimensions.ok()) return dimensions.error();

  Json body = Json::object();
  body["projectId"] = projectID;
  // Without a calculation, "advCalc" is still present with the value null. Dimensions, filters and
  // sorting, by contrast, are left out of the body when they are empty.
  body["metricItems"] = Json::array(
      {Json{{"name", name}, {"alias", metricQueryAdvancedAlias(opts, detail)}, {"advCalc", advCalc.value_or(Json())}}});
  body["limit"] = opts.queryLimit;
  if (!dimensions->empty()) body["dimensions"] = *dimensions;

  std::vector<Json> filters = filter::BuildColumnFilters(conditions, fieldInfo);
  auto recent = metricQueryRecentBaseFilter(opts, detail);
  if (!recent.ok()) return recent.error();
  // `recent` is a Result around an optional: the check above is for failure, this one for there
  // being no such filter. When there is one, it joins the user's conditions in the same list.
  if (*recent) filters.push_back(std::move(**recent));
  if (!filters.empty()) body["filters"] = filters;

  auto sorting = metricQuerySorting(opts.querySortAsc, opts.querySortDesc, detail, opts);
  if (!sorting.ok()) return sorting.error();
  // The default order applies only when the sort options give none. It may be empty as well, and
  // then no "sorting" is sent.
  if (sorting->empty()) {
    sorting = metricQueryDefaultSorting(detail, dims, opts);
    if (!sorting.ok()) return sorting.error();
  }
  if (!sorting->empty()) body["sorting"] = *sorting;
  return body;
}

Error runMetricGenericQuery(cli::Command& cmd, const metricQueryContext& ctx, const metricOptions& opts) {
  const Runtime& rt = *ctx.rt;
  auto advCalc = buildMetricQueryAdvCalc(opts, ctx.detail, ctx.dims);
  if (!advCalc.ok()) return advCalc.error();
  // The calculation and the body are built in full first, so a bad dimension, filter or sort
  // returns before the data request is made.
  auto body = buildMetricQueryDataV2Body(ctx.metricID, ctx.detail, ctx.dims, metricQueryConditions(ctx.filterPlan),
                                         ctx.fieldInfo, *advCalc, opts);
  if (!body.ok()) return body.error();

  if (rt.Raw) {
    // Checked before the request, so a format that does not go with raw output costs no query.
    if (Error err = validateMetricRawFormat(cmd, rt)) return err;
    auto reply = queryMetricDataV2(rt, *body);
    if (!reply.ok()) return support::WrapPrefix(reply.error(), "查询指标数据失败");
    return writeMetricQueryRaw(rt, cmd, ctx, opts, *reply);
  }
  auto table =
      queryMetricDataPublicTabular(rt, ctx.metricID, ctx.detail, *body, metricQueryCells(opts), opts.queryLimit);
  if (!table.ok()) return table.error();
  // Sorting and column choice happen only on this path; the raw branch returned earlier and wrote
  // the reply without them.
  return writeMetricQueryTable(rt, cmd, ctx, opts, *table);
}

// ---- the card road --------------------------------------------------------

Result<preparedMetricCardQuery> prepareMetricCardQuery(const Json& detail, const std::vector<std::string>& dims,
                                                       std::string_view sortAsc, std::string_view sortDesc,
                                                       int64_t limit,
                                                       const std::vector<filter::FilterCondition>& conditions,
                                                       const filter::FieldMap& fieldInfo,
                                                       std::string_view combineType) {
  // Everything that can be checked from the metric detail is checked in this function. It takes no
  // Runtime and opens no session, so a bad card id, dimension or sort fails before the server is
  // asked to start one.
  auto card = chooseMetricQueryCard(detail);
  if (!card.ok()) return card.error();
  // The card id becomes one path segment of every request of the road.
  if (auto seg = support::PathSegmentID(card->id); !seg.ok()) return seg.error();
  // Resolved here so that a wrong name fails early. The names are kept next to the resolved
  // objects because applyMetricQueryEditMeta takes the names and resolves them again.
  auto resolved = resolveMetricQueryDimensions(detail, dims);
  if (!resolved.ok()) return resolved.error();
  // The card rule reads no calculation flag.
  const metricOptions noCalculation{};
  auto sorting = metricQueryCardSorting(sortAsc, sortDesc, detail, noCalculation);
  if (!sorting.ok()) return sorting.error();

  Json body = Json::object();
  // A limit of zero or less is left out, so the request then carries no limit at all.
  if (limit > 0) body["limit"] = limit;
  // "combineType" says how conditions are joined and is sent only with them. Dimensions and
  // sorting are absent from this body because the card road puts them into the edit configuration.
  if (!conditions.empty()) {
    body["filters"] = filter::BuildColumnFilters(conditions, fieldInfo);
    body["combineType"] = std::string(combineType);
  }
  return preparedMetricCardQuery{detail,         card->id, card->kind, dims, std::move(*resolved), std::move(*sorting),
                                 std::move(body)};
}

Result<metricCardQueryExecution> executeMetricCardQuery(const Runtime& rt, const preparedMetricCardQuery& query,
                                                        const metricCardSessionOpener& openSession) {
  // A given opener replaces the default way to get a session; its reply passes through the same
  // decoding and id checks as the default one.
  auto reply = openSession ? openSession(rt, query.cardID) : getCardEditSession(rt, query.cardID);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "获取指标编辑会话失败");
  auto decoded = unwrapEvalResult(*reply);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析指标编辑会话失败");
  const Json session = unwrapAPIResponse(std::move(*decoded));
  std::string sessionID = support::JsonTextMember(session, "sessionId");
  if (sessionID.empty()) return support::NewError("指标编辑会话响应缺少 sessionId");
  // The server's id goes into the next paths; one that cannot be a single
  // segment is refused before them.
  if (auto seg = support::PathSegmentID(sessionID); !seg.ok()) return seg.error();

  // With neither dimensions nor sorting there is nothing to change, so the card's configuration is
  // neither fetched nor modified and the data request follows directly.
  if (!query.dimensionNames.empty() || !query.sorting.empty()) {
    if (Error err =
            applyMetricQueryEditMeta(rt, query.cardID, sessionID, query.detail, query.dimensionNames, query.sorting)) {
      return err;
    }
  }
  // Must come after the edit step and use the same session id, since the changed rows and sorting
  // were sent under that session.
  auto data = queryCardEditData(rt, query.cardID, sessionID, query.body);
  if (!data.ok()) return support::WrapPrefix(data.error(), "查询指标数据失败");
  return metricCardQueryExecution{std::move(sessionID), std::move(*data)};
}

Error applyMetricQueryEditMeta(const Runtime& rt, std::string_view cardID, std::string_view sessionID,
                               const Json& detail, const std::vector<std::string>& dims,
                               const std::vector<Json>& sorting) {
  // The one reply is parsed twice: into plain JSON for the checks, and into a literal tree for the
  // write-back. Edits go only into the literal, because plain JSON could respell large or precise
  // numbers elsewhere in the configuration.
  auto body = getCardEditMeta(rt, cardID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标图表编辑配置失败");
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) return support::WrapPrefix(decoded.error(), "解析指标图表编辑配置失败");
  Json editConfig = unwrapAPIResponse(std::move(*decoded));
  const Json* zoneData = ensureMetricQueryZoneData(editConfig);
  if (zoneData == nullptr) return support::NewError("指标图表编辑配置缺少 content.meta.chartMain.zoneData");
  // Runs before any edit, so a sort that does not fit the card's zone data leaves the card
  // unmodified.
  if (Error err = validateMetricQueryCardSortingAgainstZoneData(detail, *zoneData, sorting)) return err;

  auto literal = metricQueryEditLiteral(*body);
  if (!literal.ok()) return support::WrapPrefix(literal.error(), "解析指标图表编辑配置失败");
  LiteralValue* zone = metricLiteralZoneData(*literal);
  if (zone == nullptr) return support::NewError("指标图表编辑配置缺少 content.meta.chartMain.zoneData");

  if (!dims.empty()) {
    auto resolved = resolveMetricQueryDimensions(detail, dims);
    if (!resolved.ok()) return resolved.error();
    // The given dimensions replace the whole "row" list rather than adding to it. When there are
    // none, the card keeps its own rows.
    metricSetLiteralMember(*zone, "row", metricLiteralList(*resolved));
  }
  if (!sorting.empty()) {
    metricSetLiteralMember(*zone, "sorting", metricLiteralList(sorting));
  } else if (!dims.empty()) {
    // New rows without a sort clear the stored sorting, which would otherwise stay beside rows it
    // was not made for. With a sort but no dimensions, only "sorting" changes and "row" stays as
    // it was.
    metricSetLiteralMember(*zone, "sorting", LiteralValue::Array());
  }
  // The complete configuration goes back, not just the changed zone, which is why its untouched
  // parts have to keep their original spelling.
  auto modified = modifyCardEditMeta(rt, cardID, sessionID, *literal);
  if (!modified.ok()) return support::WrapPrefix(modified.error(), "更新指标图表查询配置失败");
  return {};
}

Error runMetricCardQuery(cli::Command& cmd, const metricQueryContext& ctx, const metricOptions& opts) {
  const Runtime& rt = *ctx.rt;
  auto prepared = prepareMetricCardQuery(ctx.detail, ctx.dims, opts.querySortAsc, opts.querySortDesc, opts.queryLimit,
                                         metricQueryConditions(ctx.filterPlan), ctx.fieldInfo, opts.queryCombineType);
  if (!prepared.ok()) return prepared.error();
  // Placed between preparing and executing, so that an unsuitable format is refused before a
  // session is opened or the card's configuration is touched.
  if (rt.Raw) {
    if (Error err = validateMetricRawFormat(cmd, rt)) return err;
  }
  auto run = executeMetricCardQuery(rt, *prepared);
  if (!run.ok()) return run.error();
  if (rt.Raw) return writeMetricQueryRaw(rt, cmd, ctx, opts, run->dataText);

  // The table is built from the same reply text that raw output would print. The card id, card
  // kind and session id are handed over with it.
  auto table = metricQueryTabularFromText(ctx.metricID, ctx.detail, run->dataText, prepared->cardID, prepared->cardKind,
                                          run->sessionID, metricQueryCells(opts));
  if (!table.ok()) return table.error();
  return writeMetricQueryTable(rt, cmd, ctx, opts, *table);
}

}  // namespace tessvar::cmdcore::metric
