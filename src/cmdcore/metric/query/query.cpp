/*
 * Defines the `metric query` command and takes it from flags to one of two data roads. Flags are
 * checked and normalised first, then a context is built from the metric's detail reply:
 * dimensions, a sorting check, field maps and the filter plan. With that context the command
 * either writes the dry-run plan, refuses a filter that needs several queries, or hands over to
 * the generic or the card road. The flag check must come before the context, because it rewrites
 * options in place that the context reads.
 */
#include "cmdcore/metric/query/query.h"

#include <fmt/format.h>

#include "cmdcore/metric/query/advcalc.h"
#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/query/execute.h"
#include "cmdcore/metric/query/sorting.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/values.h"
#include "cmdcore/output/output.h"
#include "render/format.h"
#include "support/encoding.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

// This list and the symbol list below fill the two `{}` slots of the long help, in that order.
constexpr const char* kMetricQueryOperators =
    "EQ, NE, LT, LE, GT, GE, BT, IN, IS_NULL, NOT_NULL, CONTAINS, NOT_CONTAINS, STARTSWITH, NOT_STARTSWITH, "
    "ENDSWITH, NOT_ENDSWITH";
constexpr const char* kMetricQuerySymbols = "= -> EQ, != / <> -> NE, < -> LT, <= -> LE, > -> GT, >= -> GE";

// Goes through fmt::format, so a literal brace has to be doubled, as in the `--filter-json`
// example. A single brace added here would be read as a placeholder and break the formatting.
constexpr const char* kMetricQueryLong =
    "查询指标数据。优先使用指标详情中的 metricChartCdId 查询；没有趋势图或明细图时回退到 metricValueCdId。\n"
    "\n"
    "筛选 (--filter):\n"
    "  格式 \"列名 操作符 值\"，可多次指定。\n"
    "  操作符: {}\n"
    "  符号操作符在解析时规范化: {}\n"
    "\n"
    "输出格式 (-f):\n"
    "  auto      对齐表格，自动精简 (默认)\n"
    "  csv       CSV 格式\n"
    "  expanded  纵向展示，每行一个字段\n"
    "  table     对齐表格\n"
    "  json      版本化 JSON envelope（schemaVersion/resultMode/rowCount/data 或 path）\n"
    "\n"
    "Agent 稳定契约:\n"
    "  -f json 为统一入口。\n"
    "  inline 消费 data；file 读取 path 中的行数组，勿把行数组当 envelope。\n"
    "  先确认命令执行成功（退出码 0）再解析 stdout；stderr 只含提示和错误，请与 stdout 分开处理。\n"
    "  中文业务列请用方括号形式取值，例如 .data[0][\"城市\"]。\n"
    "\n"
    "筛选输入三选一：--filter、可重复 --filter-json、单个 --filter-file 互斥。\n"
    "\n"
    "示例:\n"
    "  tessvar metric query metric_xxx\n"
    "  tessvar metric query metric_xxx --limit 20\n"
    "  tessvar metric query metric_xxx --dim 日期 --dim 城市\n"
    "  tessvar metric query metric_xxx --dim \"订单日期 toMonth\" --sort-asc \"订单日期 toMonth\"\n"
    "  tessvar metric query metric_xxx --filter \"城市 EQ 上海\"\n"
    "  tessvar metric query metric_xxx --filter-json "
    "'{{\"field\":\"城市\",\"operator\":\"IN\",\"values\":[\"杭州\",\"上海\"]}}' "
    "--dry-run -f json\n"
    "  tessvar metric query metric_xxx --filter-file filters.json --dry-run -f json\n"
    "  tessvar metric query metric_xxx --sort-desc 订购数量 --columns \"日期,订购数量\"\n"
    "  tessvar metric query metric_xxx --compare yoy\n"
    "  tessvar metric query metric_xxx --xtd ytd\n"
    "  tessvar metric query metric_xxx --recent 7d\n"
    "  tessvar metric query metric_xxx --percentage --percentage-dim 城市\n"
    "  tessvar metric query metric_xxx --rank-top 10 --rank-order desc --rank-dim 城市\n"
    "  tessvar metric query metric_xxx --limit 10000 -f csv -o data.csv\n"
    "  tessvar metric query metric_xxx -f json\n"
    "  tessvar metric query metric_xxx --raw";

bool metricQueryBlank(std::string_view s) { return support::IsBlank(s); }

}  // namespace

std::unique_ptr<cli::Command> newMetricQueryCmd(Provider provider, std::shared_ptr<metricOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("query <metric_id>", "查询指标数据");
  cmd->longHelp = fmt::format(kMetricQueryLong, kMetricQueryOperators, kMetricQuerySymbols);
  cmd->args = cli::ExactArgs(1);
  // The lambda holds its own shared pointer to the options. The flags below are bound to raw
  // addresses inside that object, so this capture keeps those addresses valid as long as the
  // command can run.
  cmd->run = [provider, opts](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runMetricQuery(self, args[0], provider, *opts);
  };

  metricOptions& o = *opts;
  cli::FlagSet& f = cmd->Flags();
  // The defaults given here are what the options hold when a flag is absent. Rules between flags,
  // such as the exclusive filter inputs, are not enforced at this point but in
  // validateMetricQueryFlags.
  f.Int(&o.queryLimit, "limit", "", 50, "数据行数限制");
  f.StringSlice(&o.queryDims, "dim", "", {},
                "维度名称，可多次指定，也支持逗号/顿号分隔；日期粒度可写为 \"订单日期 toMonth\"");
  f.StringArray(&o.queryFilters, "filter", "", {},
                "筛选条件，格式: \"列名 操作符 值\"，可多次指定；与 --filter-json/--filter-file 互斥");
  f.StringArray(&o.queryFilterJSON, "filter-json", "", {},
                "结构化筛选 JSON，可多次指定；与 --filter/--filter-file 互斥；叶子格式: "
                "{\"field\":\"城市\",\"operator\":\"IN\",\"values\":[\"杭州\",\"上海\"]}");
  f.String(&o.queryFilterFile, "filter-file", "", "",
           "单个 JSON 文件中的 AND/OR 条件树；与 --filter/--filter-json 互斥");
  f.String(&o.queryCombineType, "combine-type", "", "AND",
           "多条件组合方式: AND 或 OR；多分支 OR 仅可 dry-run，真实取数会拒绝以避免聚合失真");
  f.Bool(&o.queryDryRun, "dry-run", "", false,
         "只校验并规范化查询计划，不执行指标取数；使用 -f json，且不支持文件输出");
  f.String(&o.querySortAsc, "sort-asc", "", "",
           "按列升序排序；日期粒度可写为 \"订单日期 toMonth\" (与 --sort-desc 互斥)");
  f.String(&o.querySortDesc, "sort-desc", "", "",
           "按列降序排序；日期粒度可写为 \"订单日期 toMonth\" (与 --sort-asc 互斥)");
  f.StringSlice(&o.queryColumns, "columns", "", {}, "只显示指定列，逗号分隔 (客户端执行)");
  f.Int(&o.queryPrecision, "precision", "", 6, "无指标格式时的数值最大小数位数 (-1 保留原始精度)");
  f.String(&o.queryValueFormat, "value-format", "", "formatted",
           "数值输出方式: formatted 按指标格式输出, raw 保留原始数值");
  f.String(&o.queryCompare, "compare", "", "", "泛化查询：同比/环比类型，支持 yoy|mom|qoq|wow|dod");
  f.String(&o.queryCompareValue, "compare-value", "", "", "泛化查询：对比值类型，支持 value|rate|rawdata");
  f.String(&o.queryXTD, "xtd", "", "", "泛化查询：累计类型，支持 ytd|qtd|mtd|wtd|dtd");
  f.Bool(&o.queryLast, "last", "", false, "泛化查询：期末值");
  f.String(&o.queryRecent, "recent", "", "", "泛化查询：最近 N 个周期，例如 7d、4w、3m、2q、2y");
  f.String(&o.queryRecentBase, "recent-base", "", "", "泛化查询：最近 N 个周期的基准日期，格式 YYYY-MM-DD");
  f.Bool(&o.queryPercentage, "percentage", "", false, "泛化查询：占比");
  f.String(&o.queryPercentageDim, "percentage-dim", "", "", "泛化查询：占比维度名称");
  f.Int(&o.queryRankTop, "rank-top", "", 0, "泛化查询：Top N 排名");
  f.String(&o.queryRankOrder, "rank-order", "", "", "泛化查询：排名顺序 asc|desc");
  f.String(&o.queryRankDim, "rank-dim", "", "", "泛化查询：排名范围维度名称");
  f.String(&o.queryAdvCalcJSON, "adv-calc-json", "", "", "泛化查询：直接传原始 AdvMetricSetting JSON");
  f.String(&o.queryOutput, "output", "o", "", "将查询结果写入文件；未指定且结果超过 1000 行时自动写入文件");
  return cmd;
}

// Needs no network and stops at the first broken rule, so with several mistakes the order here
// decides which one is reported.
Error validateMetricQueryFlags(const cli::Command& cmd, metricOptions& o) {
  auto valueFormat = output::normalizeValueFormat(o.queryValueFormat);
  if (!valueFormat.ok()) return valueFormat.error();
  o.queryValueFormat = *valueFormat;
  // `-o -` passes, because it names standard output, where the plan is written anyway.
  if (o.queryDryRun && !o.queryOutput.empty() && !output::namesStdout(o.queryOutput)) {
    return support::NewError("--dry-run 不支持文件输出；请移除 -o 或使用 -o -");
  }
  // A path of only blanks counts as not given, the same test buildMetricFilterPlan uses, so both
  // agree on where the filter comes from.
  const bool fileGiven = !metricQueryBlank(o.queryFilterFile);
  if (!o.queryFilters.empty() && (!o.queryFilterJSON.empty() || fileGiven)) {
    return support::NewError("--filter 不能和 --filter-json/--filter-file 同时使用");
  }
  if (!o.queryFilterJSON.empty() && fileGiven) {
    return support::NewError("--filter-json 和 --filter-file 互斥，只能指定一种结构化输入");
  }
  // Asks whether the flag was typed rather than looking at its value: the default is already
  // "AND", so the value cannot tell a user's choice from none.
  if (fileGiven && cmd.Changed("combine-type")) {
    return support::NewError("--filter-file 的根节点已声明 combineType，不能再指定 --combine-type");
  }
  if (!o.querySortAsc.empty() && !o.querySortDesc.empty()) {
    return support::NewError("--sort-asc 和 --sort-desc 互斥，只能指定一个");
  }
  // " or " becomes "OR" and a blank text "AND"; the result is stored back, so later code can
  // compare with the exact upper-case words.
  std::string combine = support::ToUpper(support::TrimSpace(o.queryCombineType));
  if (combine.empty()) combine = "AND";
  o.queryCombineType = combine;
  if (combine != "AND" && combine != "OR") {
    return filter::NewValidationError("FILTER_INVALID_COMBINE_TYPE", "--combine-type 仅支持 AND 或 OR");
  }
  return {};
}

Error validateMetricRawFormat(const cli::Command& cmd, const Runtime& rt) {
  const cli::Flag* output = cmd.LookupFlag("output");
  // There is a conflict only when an output is named and the format was typed by the user. A
  // format that is merely the default is let through, since the user did not ask for it.
  if (output == nullptr || output->ValueString().empty() || !cmd.Changed("format")) return {};
  if (rt.Format.kind() == render::OutputFormat::JSON) return {};
  return support::NewError(
      fmt::format("--raw 输出原始 JSON，和 -f {} 不兼容；请移除 -f 或使用 -f json", rt.Format.text()));
}

// Runs the checks that need no server first, then fetches the detail, then checks everything that
// depends on the metric's fields. Any failure returns at once, so a context that comes back has a
// resolved dimension for each spec, a sorting that was accepted and a validated filter plan.
Result<metricQueryContext> prepareMetricQueryContext(cli::Command& cmd, const std::string& metricID,
                                                     const Provider& provider, const metricOptions& o) {
  auto rt = provider(cmd);
  if (!rt.ok()) return rt.error();
  const Runtime& runtime = **rt;
  if (Error err = validateMetricJSONEnvelopeOptions(cmd, runtime)) return err;
  // The plan exists only as a JSON envelope, so both another format and raw output are refused
  // before anything is fetched.
  if (o.queryDryRun && (runtime.Raw || runtime.Format.kind() != render::OutputFormat::JSON)) {
    return support::NewError("--dry-run 需要 -f json");
  }
  if (runtime.Raw) {
    if (Error err = validateMetricRawFormat(cmd, runtime)) return err;
  }
  // The id goes into the detail path; an id that cannot be one path
  // segment is refused before the version check sends anything.
  if (auto seg = support::PathSegmentID(metricID); !seg.ok()) return seg.error();
  const bool generic = metricQueryUsesGenericAPI(o);
  // A dry run skips the version check, as it never calls the generic API. It does still fetch the
  // metric detail below, because names cannot be resolved without it.
  if (generic && !o.queryDryRun) {
    if (Error err = ensureMetricGenericVersionSupported(runtime)) return err;
  }

  auto body = metricGet(runtime, metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标详情失败");
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标详情响应失败");

  metricQueryContext ctx;
  ctx.rt = *rt;
  ctx.metricID = metricID;
  ctx.detail = unwrapAPIResponse(std::move(*reply));
  // The specs are normalised before they are resolved, so `dims` and `resolvedDims` match entry by
  // entry.
  ctx.dims = normalizeMetricQueryDims(o.queryDims);
  auto resolved = resolveMetricQueryDimensions(ctx.detail, ctx.dims);
  if (!resolved.ok()) return resolved.error();
  ctx.resolvedDims = std::move(*resolved);
  if (Error err = validateMetricQueryGenericParameters(o)) return err;

  // The sorting is checked here and built again by the road that runs.
  auto sorting = generic ? metricQuerySorting(o.querySortAsc, o.querySortDesc, ctx.detail, o)
                         : metricQueryCardSorting(o.querySortAsc, o.querySortDesc, ctx.detail, o);
  // The sorting itself is not kept in the context; only its error matters here, so that a bad sort
  // stops the command before any data request.
  if (!sorting.ok()) return sorting.error();
  // On a real run the card road checks a bare sort target against the columns saved in the card. A
  // dry run does not open the card, so this check works from the detail alone.
  if (o.queryDryRun && !generic) {
    if (Error err = validateMetricQueryCardSortingForDryRun(ctx.detail, *sorting)) return err;
  }

  // Two maps are built from the same detail: this one stays in the context, while the filter map
  // passed below decides which fields a filter may name.
  ctx.fieldInfo = metricQueryFieldInfoMap(ctx.detail);
  auto plan = buildMetricFilterPlan(o.queryFilters, o.queryFilterJSON, o.queryFilterFile, ctx.detail,
                                    o.queryCombineType, metricQueryFilterFieldInfoMap(ctx.detail));
  if (!plan.ok()) return plan.error();
  ctx.filterPlan = std::move(*plan);
  return ctx;
}

// The order of the branches matters. The dry run comes before the refusal of OR, so a user can
// still inspect a plan that cannot be run; after the refusal both roads may count on at most one
// group of conditions.
Error runMetricQuery(cli::Command& cmd, const std::string& metricID, const Provider& provider, metricOptions& o) {
  if (Error err = validateMetricQueryFlags(cmd, o)) return err;
  auto ctx = prepareMetricQueryContext(cmd, metricID, provider, o);
  if (!ctx.ok()) return ctx.error();
  if (o.queryDryRun) {
    return writeMetricQueryDryRun(*ctx->rt, ctx->metricID, ctx->detail, ctx->dims, ctx->filterPlan, ctx->resolvedDims,
                                  metricQueryUsesGenericAPI(o));
  }
  // For example, two `--filter` texts with `--combine-type OR` give two groups and stop here.
  // Running them one by one and adding up would count rows that match both conditions twice.
  if (ctx->filterPlan.Groups.size() > 1) {
    return filter::NewValidationError(
        "FILTER_OR_EXECUTION_UNSUPPORTED",
        "当前指标取数接口不能在单次请求中表达 OR/嵌套筛选；已拒绝执行以避免拆分聚合后产生错误结果");
  }
  // The same predicate chose the sorting rule in prepareMetricQueryContext, so the road taken here
  // is the one whose sorting was checked.
  if (metricQueryUsesGenericAPI(o)) return runMetricGenericQuery(cmd, *ctx, o);
  return runMetricCardQuery(cmd, *ctx, o);
}

// The chart card is preferred; an empty chart id falls through to the value card, and the kind
// records which was taken. With both ids present the value card is ignored. A missing
// configuration and a configuration without ids give different errors.
Result<metricQueryCard> chooseMetricQueryCard(const Json& detail) {
  const Json* config = support::JsonObjectMember(detail, "metricChartConfig");
  if (config == nullptr) return support::NewError("指标详情缺少 metricChartConfig，无法查询数据");
  if (std::string id = support::JsonTextMember(*config, "metricChartCdId"); !id.empty())
    return metricQueryCard{id, "chart"};
  if (std::string id = support::JsonTextMember(*config, "metricValueCdId"); !id.empty())
    return metricQueryCard{id, "value"};
  return support::NewError("指标详情缺少可查询的卡片 ID");
}

}  // namespace tessvar::cmdcore::metric
