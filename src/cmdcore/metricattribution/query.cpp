/*
 * Runs a contribution analysis for one saved metric tree and prints a table, or the server's raw
 * answer. The handler checks the target, dimension and sort flags first, then fetches the tree and
 * its root metric, whose dimensions give names to filters, --dim and --scan-dim. Filters and the
 * time comparison are settled next, and one of three runners takes over. The index runner sends
 * one decompose request, the dim runner one drill request, and the scan runner one drill request
 * per chosen dimension, gathering the rows in a single table. The fetched detail is passed on as
 * const, because bodies, tables and raw output all read from it.
 */
#include "cmdcore/metricattribution/query.h"

#include <chrono>
#include <set>

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/group.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/metricattribution/api.h"
#include "cmdcore/metricattribution/tables.h"
#include "render/format.h"
#include "support/dates.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metricattribution {

using metric::stringValue;
using support::Error;
using support::Json;
using support::Result;

namespace {

// Sent as nodeNum by the dim target when --limit is zero or negative.
constexpr int64_t kDimDefaultNodeNum = 20;
// Takes effect when --group-limit is zero or negative; leaving the flag out already gives 5.
constexpr int64_t kScanDefaultNodeNum = 5;

// Falls back to a static empty object, so callers can look up members without a null check.
// Otherwise the reference points into `detail`, which has to outlive it.
const Json& attributionConfig(const Json& detail) {
  static const Json empty = Json::object();
  const Json* config = support::JsonObjectMember(detail, "config");
  return config == nullptr ? empty : *config;
}

// Walks the list depth first, adding a parent before its subs. `seen` is shared by the recursion
// and by the caller's separate calls, so the first entry with a given fdId wins across all of
// them.
void collectAttributionDimensions(const Json& list, std::vector<metricAttributionDimension>& out,
                                  std::set<std::string>& seen) {
  if (!list.is_array()) return;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    const std::string fdID = support::JsonTextMember(item, "fdId");
    const std::string name = support::JsonTextMember(item, "name");
    // The insert comes last in the condition, so an entry without a name does not claim its fdId.
    // With {a, ""} followed by {a, "城市"}, the second is still listed.
    if (!fdID.empty() && !name.empty() && seen.insert(fdID).second) {
      out.push_back({name, fdID, support::JsonTextMember(item, "fdType")});
    }
    // Placed outside the check above: the subs of a nameless or repeated entry are still visited.
    if (const Json* subs = support::JsonListMember(item, "subs")) collectAttributionDimensions(*subs, out, seen);
  }
}

// Sorting and limiting change the table in place, so they must come before rendering.
void printAttributionTable(const Runtime& rt, render::TabularData& table, std::string_view target,
                           const attributionOptions& o) {
  applyMetricAttributionResultTransforms(table, target, o.sort, o.limit);
  render::RenderTabularTo(*rt.Out, table, rt.Format.name());
  rt.Out->flush();
}

// Sends one decompose request and turns the answer into a table. An answer that can't be parsed is
// printed as received and the run still succeeds; a failed request is an error.
Error runAttributionIndex(const Runtime& rt, std::string_view treeID, const attributionOptions& o,
                          const attributionDetail& d, const attributionTimeComparison& tc,
                          const std::vector<Json>& filters) {
  auto body = queryMetricTreeDecompose(rt, treeID, buildMetricAttributionIndexBody(d.detail, tc, filters));
  if (!body.ok()) return support::WrapPrefix(body.error(), "查询指标拆解数据失败");
  // With --raw a placeholder error stands in for the parse result, which leads into the same
  // print-as-received branch below. Its text is not shown to the user.
  auto parsed = rt.Raw ? Result<Json>(support::NewError("raw")) : unwrapEvalResult(*body);
  if (!parsed.ok()) {
    metric::metricPrintBody(rt, *body);
    return {};
  }
  auto table = buildMetricAttributionIndexTabular(treeID, d.detail, unwrapAPIResponse(*parsed));
  printAttributionTable(rt, table, "index", o);
  return {};
}

// Resolves --dim to a known dimension before sending anything, so an unknown name ends the run
// without a drill request. Raw and unparseable answers are handled as for the index target.
Error runAttributionDim(const Runtime& rt, std::string_view treeID, const attributionOptions& o,
                        const attributionDetail& d, const attributionTimeComparison& tc,
                        const std::vector<Json>& filters, const std::vector<metricAttributionDimension>& dims) {
  auto dim = metricAttributionResolveDimension(o.dim, dims);
  if (!dim.ok()) return dim.error();
  // --limit serves twice here: as the node count asked of the server and as the limit of the
  // printed table. With --limit 3 both are 3; with 0 the server is asked for 20 while the table
  // step still receives 0.
  const int64_t nodeNum = o.limit > 0 ? o.limit : kDimDefaultNodeNum;
  auto body = queryMetricTreeDrill(rt, treeID, buildMetricAttributionDimBody(*dim, tc, filters, nodeNum, o.sort));
  if (!body.ok()) return support::WrapPrefix(body.error(), "查询维度贡献数据失败");
  auto parsed = rt.Raw ? Result<Json>(support::NewError("raw")) : unwrapEvalResult(*body);
  if (!parsed.ok()) {
    metric::metricPrintBody(rt, *body);
    return {};
  }
  auto table = buildMetricAttributionDimTabular(treeID, d.detail, dim->Name, unwrapAPIResponse(*parsed));
  printAttributionTable(rt, table, "dim", o);
  return {};
}

// Queries the chosen dimensions one after another, in order. Output is written after the loop, so
// a request that fails midway returns its error with no partial table or JSON printed.
Error runAttributionScan(const Runtime& rt, std::string_view treeID, const attributionOptions& o,
                         const attributionDetail& d, const attributionTimeComparison& tc,
                         const std::vector<Json>& filters, const std::vector<metricAttributionDimension>& dims) {
  auto chosen = metricAttributionSelectScanDimensions(o, d.detail, dims);
  if (!chosen.ok()) return chosen.error();
  const int64_t nodeNum = o.groupLimit > 0 ? o.groupLimit : kScanDefaultNodeNum;
  render::TabularData table = newMetricAttributionScanTabular(treeID, d.detail, chosen->size());
  Json responses = Json::array();
  for (const metricAttributionDimension& dim : *chosen) {
    auto body = queryMetricTreeDrill(rt, treeID, buildMetricAttributionDimBody(dim, tc, filters, nodeNum, o.sort));
    if (!body.ok()) return support::WrapPrefix(body.error(), "查询维度 " + dim.Name + " 贡献数据失败");
    auto parsed = unwrapEvalResult(*body);
    // In raw mode each dimension yields one entry, holding either the parsed answer or, if parsing
    // failed, its text under a different key. One unreadable answer therefore doesn't stop a raw
    // scan, whereas in table mode it ends the run just below.
    if (rt.Raw) {
      Json entry = {{"维度", dim.Name}};
      if (parsed.ok()) {
        entry["原始响应"] = std::move(*parsed);
      } else {
        entry["原始响应文本"] = unwrapEvalString(*body);
      }
      responses.push_back(std::move(entry));
      continue;
    }
    if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "解析维度 " + dim.Name + " 响应失败");
    for (auto& row : metricAttributionScanRows(dim.Name, unwrapAPIResponse(*parsed))) {
      table.Rows.push_back(std::move(row));
    }
  }
  // Raw output is one JSON value combining the whole tree answer with the per-dimension entries,
  // since several bodies printed in a row would not form a single document.
  if (rt.Raw) {
    return rt.printJSONValue(Json{{"metricTree", d.whole}, {"responses", std::move(responses)}, {"target", "scan"}});
  }
  printAttributionTable(rt, table, "scan", o);
  return {};
}

// The steps are ordered by dependency: the tree names the root metric, the root metric gives the
// dimensions, and filters are parsed against those dimensions. Flag checks that need no server
// data run before the provider is called.
Error runMetricAttributionQuery(cli::Command& cmd, const Provider& provider, const attributionOptions& o,
                                const std::string& treeID) {
  // The target is trimmed and lower-cased, so " Scan " is accepted and a blank value means index.
  // --sort is compared exactly, so "DESC" is refused.
  std::string target = support::ToLower(support::TrimSpace(o.target));
  if (target.empty()) target = "index";
  if (target != "index" && target != "dim" && target != "scan") {
    return support::NewError("--target 只支持 index、dim、scan");
  }
  if (target == "dim" && support::TrimSpace(o.dim).empty()) return support::NewError("--target dim 时必须指定 --dim");
  // An empty sort passes; the drill request then orders by descending contribution.
  if (!o.sort.empty() && o.sort != "asc" && o.sort != "desc") return support::NewError("--sort 只支持 asc 或 desc");

  auto rtp = provider(cmd);
  if (!rtp.ok()) return rtp.error();
  // `rt` refers to the runtime reached through `rtp`, so `rtp` must stay in scope until the runner
  // returns.
  const Runtime& rt = **rtp;

  auto d = fetchMetricAttributionDetail(rt, treeID);
  if (!d.ok()) return d.error();
  // Without this ID the root metric can't be fetched, and there would be no dimensions to resolve
  // names against.
  const std::string rootID = support::JsonTextMember(d->detail, "metricId");
  if (rootID.empty()) return support::NewError("指标树详情缺少根指标 ID");
  auto root = fetchMetricRootMetricDetail(rt, rootID);
  if (!root.ok()) return root.error();
  const auto dims = metricAttributionMetricDimensions(*root);
  // Parsing the filters and building the request conditions must use the same map, so that both
  // see the same columns.
  const filter::FieldMap fields = metricAttributionFieldInfoMap(dims);
  auto conditions = filter::ParseFilterFlagsWithColumns(o.filters, fields);
  if (!conditions.ok()) return conditions.error();
  const std::vector<Json> filters = filter::BuildColumnFilters(*conditions, fields);
  // Settled before any analysis request, so a malformed period or JSON flag fails before the
  // decompose or drill call.
  auto tc = metricAttributionResolveTimeComparison(o, d->detail);
  if (!tc.ok()) return tc.error();

  if (target == "index") return runAttributionIndex(rt, treeID, o, *d, *tc, filters);
  if (target == "dim") return runAttributionDim(rt, treeID, o, *d, *tc, filters, dims);
  return runAttributionScan(rt, treeID, o, *d, *tc, filters, dims);
}

}  // namespace

// Request and parse failures both end up under the same outer prefix; a parse failure carries a
// second, inner one that tells them apart.
Result<attributionDetail> fetchMetricAttributionDetail(const Runtime& rt, std::string_view treeID) {
  auto body = getMetricAttributionTree(rt, treeID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标树详情失败");
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) {
    return support::WrapPrefix(support::WrapPrefix(parsed.error(), "解析指标树详情失败"), "获取指标树详情失败");
  }
  attributionDetail d;
  // Must be taken before the next line moves `parsed` away.
  d.detail = unwrapAPIResponse(*parsed);
  d.whole = std::move(*parsed);
  return d;
}

// Works like the tree fetch but keeps just the unwrapped part, as the dimensions are read from
// there.
Result<Json> fetchMetricRootMetricDetail(const Runtime& rt, std::string_view metricID) {
  auto body = metric::metricGet(rt, metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取根指标详情失败");
  auto parsed = unwrapEvalResult(*body);
  if (!parsed.ok()) {
    return support::WrapPrefix(support::WrapPrefix(parsed.error(), "解析根指标详情失败"), "获取根指标详情失败");
  }
  return unwrapAPIResponse(std::move(*parsed));
}

// Both sources feed one list through one `seen` set. A missing member is skipped, so the result
// may be empty.
std::vector<metricAttributionDimension> metricAttributionMetricDimensions(const Json& rootDetail) {
  std::vector<metricAttributionDimension> dims;
  std::set<std::string> seen;
  if (const Json* applicable = support::JsonListMember(rootDetail, "applicableDims")) {
    collectAttributionDimensions(*applicable, dims, seen);
  }
  if (const Json* timeDim = support::JsonMember(rootDetail, "timeDim")) {
    // The single time dimension is wrapped in a list to reuse the collector. If its fdId already
    // came with the applicable dimensions, it is not added again.
    collectAttributionDimensions(Json::array({*timeDim}), dims, seen);
  }
  return dims;
}

// Keyed by display name, since filters are written with names. If two dimensions share a name, the
// later one fills the entry.
filter::FieldMap metricAttributionFieldInfoMap(const std::vector<metricAttributionDimension>& dims) {
  filter::FieldMap fields;
  for (const auto& dim : dims) {
    filter::FieldInfo info;
    info.FdID = dim.FdID;
    info.FdType = dim.FdType;
    fields[dim.Name] = info;
  }
  return fields;
}

// Expresses the previous period as a distance in days back from the current one. Lengths are
// compared before trimming, so surrounding spaces count towards the 10 characters.
Result<attributionOffset> metricAttributionInferOffset(std::string_view period, std::string_view lastPeriod) {
  if (period.size() != lastPeriod.size()) return support::NewError("暂不支持不同粒度的 --period/--last-period 组合");
  // Two months such as 2024-05 and 2024-04 have equal lengths and pass the check above, but are
  // refused here.
  if (period.size() != 10) return support::NewError("目前仅支持 YYYY-MM-DD 格式的 --period/--last-period");
  auto current = support::ParseDateYMD(support::TrimSpace(period));
  if (!current.ok()) return support::WrapPrefix(current.error(), "解析 --period 失败");
  auto last = support::ParseDateYMD(support::TrimSpace(lastPeriod));
  if (!last.ok()) return support::WrapPrefix(last.error(), "解析 --last-period 失败");
  // Going through sys_days counts real calendar days across month ends: 2024-03-01 against
  // 2024-02-28 gives 2, because of the leap day.
  const int64_t days = (std::chrono::sys_days(*current) - std::chrono::sys_days(*last)).count();
  // Equal dates give 0 and are refused as well.
  if (days <= 0) return support::NewError("--last-period 必须早于 --period");
  return attributionOffset{days, "DAY", "DAY"};
}

// Picks the setting by precedence: --time-comparison-json, then the saved setting with the two
// period flags written into it, then the saved setting unchanged. The contribution flag comes from
// the saved configuration in every case.
Result<attributionTimeComparison> metricAttributionResolveTimeComparison(const attributionOptions& o,
                                                                         const Json& detail) {
  const Json& config = attributionConfig(detail);
  attributionTimeComparison tc;
  tc.comparison = support::JsonBoolMember(config, "comparisonEnabled").value_or(false);
  tc.contribution = support::JsonBoolMember(config, "contributionCalcEnabled").value_or(false);

  const std::string_view given = support::TrimSpace(o.timeComparisonJSON);
  if (!given.empty()) {
    auto parsed = support::ParseJson(given);
    // A JSON null is let through: it turns the comparison on but leaves the setting unset, so the
    // request carries none. Arrays, numbers and strings are refused.
    if (parsed.ok() && !parsed->is_object() && !parsed->is_null()) {
      parsed = support::NewError("不是 JSON 对象");
    }
    if (!parsed.ok()) return support::WrapPrefix(parsed.error(), "--time-comparison-json 不是合法 JSON");
    if (parsed->is_object()) tc.setting = std::move(*parsed);
    tc.comparison = true;
    return tc;
  }

  // With nothing saved, `setting` stays unset and the request bodies leave the member out.
  const Json* saved = support::JsonObjectMember(config, "timeComparisonSetting");
  if (saved == nullptr || saved->empty()) return tc;
  // A copy, so that the detail printed by --raw stays as the server sent it.
  Json setting = *saved;
  const bool hasPeriod = !o.period.empty();
  const bool hasLast = !o.lastPeriod.empty();
  // The saved setting goes out unchanged, and the saved comparison switch decides whether
  // comparison is on. Giving both periods turns it on regardless.
  if (!hasPeriod && !hasLast) {
    tc.setting = std::move(setting);
    return tc;
  }
  if (hasPeriod != hasLast) return support::NewError("--period 和 --last-period 需要同时指定");
  // `adv` points into the copy, so the writes below edit `setting` in place. A new key is added to
  // `setting` itself after the last use of `adv`.
  auto adv = setting.find("advValue");
  if (adv == setting.end() || !adv->is_object()) {
    return support::NewError("默认时间对比配置缺少 advValue，无法根据 --period/--last-period 构造请求");
  }
  auto window = adv->find("window");
  if (window == adv->end() || !window->is_object()) {
    (*adv)["window"] = Json::object();
    // Looked up again because the earlier iterator may have been the end position.
    window = adv->find("window");
  }
  (*window)["period"] = Json::array({o.period});
  (*window)["withMacro"] = false;
  // The window holds just the current period; the previous one is conveyed by the offset. For
  // 2024-05-08 against 2024-05-01 the offset is 7 with type DAY.
  auto offset = metricAttributionInferOffset(o.period, o.lastPeriod);
  if (!offset.ok()) return offset.error();
  (*adv)["offset"] = offset->days;
  (*adv)["offsetType"] = offset->offsetType;
  (*adv)["granularity"] = offset->granularity;
  (*adv)["mode"] = "NORMAL";
  setting["advType"] = "COMPARATIVE";
  tc.setting = std::move(setting);
  tc.comparison = true;
  return tc;
}

// Matches the trimmed name exactly, including case, and returns the first hit. The error quotes
// the text as the user gave it.
Result<metricAttributionDimension> metricAttributionResolveDimension(
    std::string_view dim, const std::vector<metricAttributionDimension>& dims) {
  const std::string_view name = support::TrimSpace(dim);
  for (const auto& d : dims) {
    if (d.Name == name) return d;
  }
  return support::NewError("维度不存在或不适用于该指标: " + std::string(dim));
}

// Candidates come from --scan-dim if given, else from the tree's saved dimension IDs, else from
// all dimensions of the root metric. Exclusions apply last, so they also remove a dimension named
// by --scan-dim.
Result<std::vector<metricAttributionDimension>> metricAttributionSelectScanDimensions(
    const attributionOptions& o, const Json& detail, const std::vector<metricAttributionDimension>& dims) {
  std::vector<metricAttributionDimension> chosen;
  std::set<std::string> taken;
  if (!o.scanDims.empty()) {
    for (const std::string& value : o.scanDims) {
      auto dim = metricAttributionResolveDimension(value, dims);
      if (!dim.ok()) return dim.error();
      // Naming a dimension twice queries it once, at its first position.
      if (taken.insert(dim->FdID).second) chosen.push_back(*dim);
    }
  } else {
    const Json* content = support::JsonObjectMember(attributionConfig(detail), "dimensionDecompositionContent");
    const Json* ids = content == nullptr ? nullptr : support::JsonListMember(*content, "decomposableDimensionIds");
    if (ids != nullptr) {
      // The saved order of the IDs sets the scan order. An ID that the root metric doesn't offer
      // is dropped without an error.
      for (const Json& id : *ids) {
        const std::string fdID = stringValue(id);
        if (fdID.empty()) continue;
        for (const auto& d : dims) {
          if (d.FdID == fdID) {
            if (taken.insert(fdID).second) chosen.push_back(d);
            break;
          }
        }
      }
    }
    // Covers a missing or empty ID list as well as one in which no ID matched.
    if (chosen.empty()) chosen = dims;
  }
  if (!o.excludeDims.empty()) {
    std::set<std::string> excluded;
    // Excluded names are not checked against the known dimensions, so an unknown one removes
    // nothing.
    for (const std::string& value : o.excludeDims) excluded.insert(std::string(support::TrimSpace(value)));
    std::erase_if(chosen, [&](const metricAttributionDimension& d) { return excluded.count(d.Name) > 0; });
  }
  // An empty choice would send no requests, so it is reported as an error instead.
  if (chosen.empty()) return support::NewError("没有可扫描的适用维度，请使用 --scan-dim 指定维度");
  return chosen;
}

// Sends the saved relation tree back as the thing to decompose, or null when none is saved.
// Contribution calculation is fixed to false here, whatever `tc.contribution` says.
Json buildMetricAttributionIndexBody(const Json& detail, const attributionTimeComparison& tc,
                                     const std::vector<Json>& filters) {
  const Json* content = support::JsonObjectMember(attributionConfig(detail), "metricDecompositionContent");
  const Json* relation = content == nullptr ? nullptr : support::JsonMember(*content, "metricRelationTree");
  Json body = {{"comparisonEnabled", tc.comparison},
               {"contributionCalcEnabled", false},
               {"metricDecomposeInfo",
                {{"filters", Json(filters)}, {"metricRelationTree", relation == nullptr ? Json() : *relation}}}};
  // Added conditionally, so an unset setting is absent from the body rather than null.
  if (tc.setting) body["timeComparisonSetting"] = *tc.setting;
  return body;
}

// Used by both the dim and scan targets. Any sort other than "asc", including an empty one, asks
// for descending contribution.
Json buildMetricAttributionDimBody(const metricAttributionDimension& dim, const attributionTimeComparison& tc,
                                   const std::vector<Json>& filters, int64_t nodeNum, std::string_view sort) {
  Json body = {{"comparisonEnabled", tc.comparison},
               {"contributionCalcEnabled", tc.contribution},
               {"drillInfo",
                {{"dimensionFdId", dim.FdID},
                 {"drillFilters", Json(filters)},
                 {"nodeNum", nodeNum},
                 {"orderBy", sort == "asc" ? "contributionAsc" : "contributionDesc"}}}};
  if (tc.setting) body["timeComparisonSetting"] = *tc.setting;
  return body;
}

// The flags write into the record behind `opts`, and the handler captures the shared pointer,
// which keeps that record alive for as long as the command can run.
std::unique_ptr<cli::Command> newMetricAttributionQueryCmd(Provider provider,
                                                           std::shared_ptr<attributionOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("query <metric_tree_id>", "查询指标树贡献数据");
  cmd->longHelp =
      "对指定指标树执行贡献分析，支持指标拆解、单维度拆解和全维扫描。\n"
      "\t\n"
      "\t示例:\n"
      "\t  tessvar metric_attribution query mt_xxx --target index\n"
      "\t  tessvar metric_attribution query mt_xxx --target dim --dim 渠道\n"
      "\t  tessvar metric_attribution query mt_xxx --target scan --scan-dim 渠道 --scan-dim 城市\n"
      "\t  tessvar metric_attribution query mt_xxx --target scan --exclude-dim 城市 --group-limit 3\n"
      "\t  tessvar metric_attribution query mt_xxx --target dim --dim 渠道 -f json";
  // The handler reads args[0] without a check and relies on this rule.
  cmd->args = cli::ExactArgs(1);
  attributionOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  f.String(&o.target, "target", "", "index", "分析目标: index / dim / scan");
  f.String(&o.dim, "dim", "", "", "指定维度名，仅 target=dim 生效");
  f.StringSlice(&o.scanDims, "scan-dim", "", {}, "指定扫描维度，可多次传入，仅 target=scan 生效");
  f.StringSlice(&o.excludeDims, "exclude-dim", "", {}, "排除扫描维度，可多次传入，仅 target=scan 生效");
  f.String(&o.period, "period", "", "", "本期时间，格式 YYYY-MM-DD");
  f.String(&o.lastPeriod, "last-period", "", "", "上期时间，格式 YYYY-MM-DD");
  f.String(&o.timeComparisonJSON, "time-comparison-json", "", "", "原始时间对比配置 JSON，优先级高于默认配置");
  f.String(&o.sort, "sort", "", "desc", "排序方式: asc / desc");
  f.Int(&o.limit, "limit", "", 0, "index / dim 模式返回条数限制");
  f.Int(&o.groupLimit, "group-limit", "", 5, "scan 模式下每个维度返回 Top N");
  f.StringArray(&o.filters, "filter", "", {}, "筛选条件，格式: \"列名 操作符 值\"，可多次指定");
  // The provider is stored here and called at run time, so building the command needs no runtime.
  cmd->run = [provider = std::move(provider), opts](cli::Command& self, const std::vector<std::string>& args) {
    return runMetricAttributionQuery(self, provider, *opts, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metricattribution
