/*
 * Turns the filter input of a metric query into one tree plus its OR of AND groups, and writes the
 * dry-run plan. Both input forms, structured JSON and flag texts, end in the same plan, so the
 * later steps need not know which was used. Names are first rewritten to the metric's physical
 * field names and then checked, and the first refusal ends the build. The tree serves the check
 * and the plan's "filters" output, while the groups decide how many queries the filter stands for
 * and whether it can run.
 */
#include "cmdcore/metric/query/filterplan.h"

#include <fmt/format.h>

#include <map>

#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/values.h"
#include "support/files.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using filter::StructuredNode;
using support::Error;
using support::Json;
using support::LiteralValue;
using support::Result;

namespace {

// A field missing from the map, or one with an empty type, counts as "STRING", so a leaf always
// leaves here with some type.
std::string filterPlanFieldType(const filter::FieldMap& fields, const std::string& name) {
  auto it = fields.find(name);
  return it == fields.end() || it->second.FdType.empty() ? std::string("STRING") : it->second.FdType;
}

// The structured parser is run without field knowledge so that a field the
// metric cannot filter on is reported by the field check below, which says
// why (the metric's own name, a display alias, a field without id); the
// leaves then take their field types from the map as the parser would.
void applyFilterPlanFieldTypes(StructuredNode& node, const filter::FieldMap& fields) {
  // Only leaves get a type; a group node keeps its own and just passes the walk on to its
  // children.
  if (node.IsLeaf()) node.FieldType = filterPlanFieldType(fields, node.Field);
  for (auto& child : node.Conditions) applyFilterPlanFieldTypes(child, fields);
}

// Group nodes have a blank field and are left alone; each named node is rewritten in place, so
// running it again on a physical name changes nothing.
void canonicalizeFilterNode(StructuredNode& node, const Json& detail) {
  if (!support::IsBlank(node.Field)) node.Field = metricQueryCanonicalFilterFieldName(detail, node.Field);
  for (auto& child : node.Conditions) canonicalizeFilterNode(child, detail);
}

// Walks the tree depth first and returns the first error in the order of the conditions. A node
// with a blank field is taken as a group, so an empty root passes, which is the case of no filter
// at all. For a field that is not in `fields`, the checks below go from the most specific reason
// to the general one, so their order decides which message the user sees.
Error validateFilterNode(const StructuredNode& node, const Json& detail, const filter::FieldMap& fields,
                         const filter::FieldMap& baseFields, bool structured) {
  if (support::IsBlank(node.Field)) {
    for (const auto& child : node.Conditions) {
      if (Error err = validateFilterNode(child, detail, fields, baseFields, structured)) return err;
    }
    return {};
  }
  const std::string field = support::TrimmedCopy(node.Field);
  // Being a key of the filter map is the whole test; what follows only picks the explanation for a
  // refusal.
  if (fields.count(field)) return {};
  // The same mistake has two codes: structured input reports "FILTER_UNKNOWN_FIELD", `--filter`
  // input the unsupported-dimension code.
  const std::string code = structured ? "FILTER_UNKNOWN_FIELD" : std::string(kMetricUnsupportedDimension);
  const std::string metricName = support::JsonTextMember(detail, "name");
  if (!metricName.empty() && node.Field == metricName) {
    return filter::NewValidationError(
        code, fmt::format("指标名 {} 不能作为筛选字段（后端会忽略该条件并返回全量数据），请改用指标详情中的字段名",
                          support::Quote(node.Field)));
  }
  // The field does exist in the metric but carries no id, so the message can say that rather than
  // call it unknown.
  if (auto it = baseFields.find(node.Field); it != baseFields.end() && support::IsBlank(it->second.FdID)) {
    return filter::NewValidationError(
        code, fmt::format("指标 {} 的字段 {} 解析不出 fdId，筛选条件会被后端忽略，请改用其它字段", metricName,
                          support::Quote(node.Field)));
  }
  // The name belongs to a field by some other label, such as an alias, so the message can give the
  // raw name to use instead.
  if (auto match = findMetricQueryFieldMatching(detail, node.Field, false, metricQueryFieldMatchesName)) {
    return filter::NewValidationError(
        code,
        fmt::format("筛选只接受原始字段名：{} 不能作为筛选字段，该字段的原始字段名是 {}", support::Quote(node.Field),
                    support::Quote(support::JsonFirstText(*match, {"name", "alias", "originTitle"}))));
  }
  return filter::NewValidationError(
      code, fmt::format(
                "指标 {} 不支持筛选字段 {}；可筛字段来自适用维度、时间维度或指标字段，请先用 `tessvar metric get` 核对",
                metricName, support::Quote(node.Field)));
}

LiteralValue filterPlanStrings(const std::vector<std::string>& texts) {
  std::vector<LiteralValue> items;
  items.reserve(texts.size());
  for (const auto& t : texts) items.push_back(LiteralValue::String(t));
  return LiteralValue::Array(std::move(items));
}

}  // namespace

Result<metricFilterPlan> buildMetricFilterPlan(const std::vector<std::string>& filterTexts,
                                               const std::vector<std::string>& structuredTexts,
                                               const std::string& filterFile, const Json& detail,
                                               std::string_view combineType, const filter::FieldMap& fields) {
  // A copy, because a filter file replaces the whole list with its own text; from there on file
  // and `--filter-json` input take the same path.
  std::vector<std::string> structured = structuredTexts;
  if (!support::IsBlank(filterFile)) {
    auto text = support::ReadFile(filterFile);
    if (!text.ok())
      return filter::NewValidationError("FILTER_FILE_READ_FAILED", "读取筛选文件失败: " + text.error().Message());
    structured = {std::move(*text)};
  }

  metricFilterPlan plan;
  if (!structured.empty()) {
    auto parsed = filter::ParseStructuredFilters(structured, combineType, {});
    if (!parsed.ok()) return parsed.error();
    plan.Root = std::move(parsed->Root);
    plan.Groups = std::move(parsed->Groups);
    // Must come after the parse, which was given an empty field map and so could not know the
    // types.
    applyFilterPlanFieldTypes(plan.Root, fields);
  } else {
    auto conditions = filter::ParseFilterFlagsWithColumns(filterTexts, fields);
    // The flag parser's message is kept but gets a validation code, so callers see a coded error
    // for either input form.
    if (!conditions.ok()) return filter::NewValidationError("FILTER_INVALID_NODE", conditions.error().Message());
    // Repeats the normalising of the flag check, so the function also works for a caller that
    // passes " or " or a blank text.
    std::string combine = support::ToUpper(support::TrimSpace(combineType));
    if (combine.empty()) combine = "AND";
    plan.Root.CombineType = combine;
    for (const auto& c : *conditions) {
      StructuredNode leaf;
      leaf.Field = c.ColumnName;
      leaf.FieldType = filterPlanFieldType(fields, c.ColumnName);
      leaf.Operator = c.Operator;
      leaf.Values = c.Values;
      leaf.Granularity = c.Granularity;
      plan.Root.Conditions.push_back(std::move(leaf));
    }
    if (!conditions->empty()) {
      // With filters A and B, OR gives two groups of one condition, {A} and {B}; otherwise there
      // is one group {A, B}. A single filter gives one group either way, so it can still be run
      // under OR. Without filters no group is added.
      if (combine == "OR") {
        for (const auto& c : *conditions) plan.Groups.push_back({c});
      } else {
        plan.Groups.push_back(*conditions);
      }
    }
  }
  // Has to run before the check: a public dimension's name need not be a key of `fields`, while
  // the physical name it is rewritten to can be.
  normalizeMetricFilterPlanPublicDimensions(plan, detail);
  if (Error err = validateMetricFilterPlanFields(plan, detail, fields, !structured.empty())) return err;
  return plan;
}

// A physical name wins over a public dimension of the same name. The rewrite happens only with
// exactly one public match: none or several leave the name as given, so an ambiguous name is not
// silently bound to one of them.
std::string metricQueryCanonicalFilterFieldName(const Json& detail, std::string_view name) {
  if (findMetricQueryFieldMatching(detail, name, false, metricQueryFieldMatchesPhysicalName)) return std::string(name);
  std::vector<Json> publics = metricQueryPublicDimensionMatches(detail, name);
  if (publics.size() == 1) {
    std::string physical = support::JsonTextMember(publics.front(), "name");
    return physical.empty() ? std::string(name) : physical;
  }
  return std::string(name);
}

// The tree and the groups hold separate copies of each name, so both are rewritten; otherwise
// "filters" and "normalizedQueries" in the dry run would name different fields.
void normalizeMetricFilterPlanPublicDimensions(metricFilterPlan& plan, const Json& detail) {
  canonicalizeFilterNode(plan.Root, detail);
  for (auto& group : plan.Groups) {
    for (auto& c : group) c.ColumnName = metricQueryCanonicalFilterFieldName(detail, c.ColumnName);
  }
}

Error validateMetricFilterPlanFields(const metricFilterPlan& plan, const Json& detail, const filter::FieldMap& fields,
                                     bool structured) {
  // Only the tree is walked, not the groups. The base field map is built once here and handed down
  // the recursion; it serves to explain refusals, not to allow a field.
  return validateFilterNode(plan.Root, detail, fields, metricQueryBaseFieldInfoMap(detail), structured);
}

LiteralValue metricQueryResolvedDimensionContracts(const std::vector<Json>& resolvedDims) {
  std::vector<LiteralValue> out;
  out.reserve(resolvedDims.size());
  for (const Json& dim : resolvedDims) {
    std::vector<std::pair<std::string, LiteralValue>> members;
    members.emplace_back("name", LiteralValue::String(support::JsonTextMember(dim, "name")));
    for (const char* key : {"alias", "fdId", "fdType", "dsId", "parentFdName", "granularity"}) {
      std::string v = support::JsonTextMember(dim, key);
      if (!v.empty()) members.emplace_back(key, LiteralValue::String(std::move(v)));
    }
    out.push_back(LiteralValue::Object(std::move(members)));
  }
  return LiteralValue::Array(std::move(out));
}

// Runs after the plan has passed its checks, hence the constant "valid": true. Validity is kept
// apart from "executable": an OR of several groups is a valid plan that one request cannot carry.
Error writeMetricQueryDryRun(const Runtime& rt, std::string_view /*metricID*/, const Json& detail,
                             const std::vector<std::string>& dims, const metricFilterPlan& plan,
                             const std::vector<Json>& resolvedDims, bool genericPath) {
  auto record = metricContractFromRaw(&detail, nullptr, nullptr);
  if (!record.ok()) return support::WrapPrefix(record.error(), "构造指标查询计划 JSON 契约失败");

  const size_t groups = plan.Groups.size();
  // No group means an unfiltered query, which is still one query and one request. Three groups
  // give "executable" false, "normalizedQueryCount" 3, "requestCount" 0 and one error code.
  const bool executable = groups < 2;
  std::vector<LiteralValue> queries;
  for (const auto& group : plan.Groups) {
    std::vector<LiteralValue> conditions;
    for (const auto& c : group) {
      std::vector<std::pair<std::string, LiteralValue>> members;
      members.emplace_back("field", LiteralValue::String(c.ColumnName));
      if (!c.Granularity.empty()) members.emplace_back("granularity", LiteralValue::String(c.Granularity));
      members.emplace_back("operator", LiteralValue::String(c.Operator));
      members.emplace_back("values", filterPlanStrings(c.Values));
      conditions.push_back(LiteralValue::Object(std::move(members)));
    }
    // Always "AND", since the OR lies between the entries of this list and not inside one.
    queries.push_back(LiteralValue::Object(
        {{"combineType", LiteralValue::String("AND")}, {"conditions", LiteralValue::Array(std::move(conditions))}}));
  }
  std::vector<LiteralValue> errorCodes;
  if (!executable) errorCodes.push_back(LiteralValue::String("FILTER_OR_EXECUTION_UNSUPPORTED"));

  // The plan's keys in ascending byte order.
  LiteralValue data = LiteralValue::Object({
      {"dimensions", dims.empty() ? LiteralValue::Null() : filterPlanStrings(dims)},
      {"errorCodes", LiteralValue::Array(std::move(errorCodes))},
      {"executable", LiteralValue::Bool(executable)},
      {"filters", metricLiteral(plan.Root.ToJson())},
      {"metric", metricContractMetricJSON(*record)},
      {"normalizedQueries", LiteralValue::Array(std::move(queries))},
      {"normalizedQueryCount", LiteralValue::Number(std::to_string(groups == 0 ? 1 : groups))},
      {"queryMode", LiteralValue::String(genericPath ? "metric-data-v2" : "card")},
      {"requestCount", LiteralValue::Number(executable ? "1" : "0")},
      {"resolvedDimensions", metricQueryResolvedDimensionContracts(resolvedDims)},
      {"valid", LiteralValue::Bool(true)},
  });
  return writeMetricJSONEnvelope(*rt.Out, kMetricSchemaVersion, "metric.query.plan", kMetricResultInline, 0, {}, &data,
                                 "");
}

}  // namespace tessvar::cmdcore::metric
