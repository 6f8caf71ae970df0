/*
 * Turns the ascending or descending sort text of a metric query into a list with at most one JSON
 * entry, and checks entries that the metric detail alone could not resolve. A text is looked up as
 * a physical field name, then a dimension, then a display alias; a hit yields an entry with a key.
 * A miss yields a bare entry or a validation error, depending on the caller's rule. Bare entries
 * from the card rule are meant to go through one of the two validators, which recognise them by
 * their missing identifiers and let every other list pass.
 */
#include "cmdcore/metric/query/sorting.h"

#include <fmt/format.h>

#include "cmdcore/metric/query/advcalc.h"
#include "cmdcore/metric/query/dims.h"
#include "cmdcore/metric/shared/values.h"
#include "filter/filter.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

Json metricQueryResolvedSortEntry(const Json& target, std::string_view ordering) {
  Json entry = Json::object();
  entry["name"] = support::JsonFirstText(target, {"name", "alias", "originTitle"});
  entry["ordering"] = std::string(ordering);
  // The identifier falls back from "key" to "fdId", "id" and finally "name". A target with only
  // name "region" and fdId "f1" gets key "f1", a copied fdId "f1" and, by the default below,
  // metaType "METRIC".
  entry["key"] = support::JsonFirstText(target, {"key", "fdId", "id", "name"});
  for (const char* key : {"id", "dsId", "fdId", "fdType", "metaType", "alias", "parentFdName", "granularity"}) {
    // Empty texts are left out, which matters later: metricQuerySortingNeedsCardMeta reads an
    // empty or absent identifier as a sign of a bare entry.
    std::string v = support::JsonTextMember(target, key);
    if (!v.empty()) entry[key] = v;
  }
  if (!entry.contains("metaType")) entry["metaType"] = "METRIC";
  return entry;
}

Result<std::vector<Json>> metricQuerySortingWithCardDerived(std::string_view asc, std::string_view desc,
                                                            const Json& detail, bool cardRule,
                                                            const metricOptions& opts) {
  // The ascending text wins. When it is not blank the descending text is never looked at, so
  // giving both is no error here.
  std::string text = support::TrimmedCopy(asc);
  std::string ordering = "asc";
  if (text.empty()) {
    text = support::TrimmedCopy(desc);
    ordering = "desc";
  }
  if (text.empty()) return std::vector<Json>{};

  std::optional<Json> target;
  // A physical name is tried first, so it takes precedence over another field's display alias. The
  // dimension form is preferred for the entry, but if it cannot be resolved, for whatever reason,
  // the matched field itself serves as the target.
  if (auto field = findMetricQueryFieldMatching(detail, text, false, metricQueryFieldMatchesPhysicalName)) {
    auto dim = metricQueryResolveDimension(detail, text);
    target = dim.ok() ? *dim : *field;
  } else {
    auto dim = metricQueryResolveDimension(detail, text);
    if (dim.ok()) {
      target = *dim;
    } else if (metricErrorCode(dim.error()) != kMetricUnsupportedDimension) {
      return dim.error();
    } else {
      target = findMetricQueryFieldMatching(detail, text, false, metricQueryFieldMatchesDisplayAlias);
    }
  }
  if (target) return std::vector<Json>{metricQueryResolvedSortEntry(*target, ordering)};
  // Under the card rule an unknown name is accepted for now, without a key. The caller has to
  // confirm it against the saved zone data, or refuse it in a dry run.
  if (cardRule) return std::vector<Json>{Json{{"name", text}, {"ordering", ordering}}};

  const std::string name = support::JsonTextMember(detail, "name");
  const std::string alias = metricQueryAdvancedAlias(opts, detail);
  // Under the generic rule the only bare name accepted is an advanced alias that differs from the
  // metric's own name. If both are equal, an unresolved text ends in the error below.
  if (alias != name && text == alias) return std::vector<Json>{Json{{"name", text}, {"ordering", ordering}}};
  return filter::NewValidationError(
      std::string(kMetricUnsupportedDimension),
      fmt::format("指标 {} 不支持排序字段 {}；排序目标可以是适用维度、指标名 {}，或泛化结果列名 <{}>_<后缀>（{}），"
                  "请先用 `tessvar metric get` 核对字段",
                  name, support::Quote(text), support::Quote(name), name, kMetricAdvancedSortSuffixes));
}

Result<std::vector<Json>> metricQuerySorting(std::string_view asc, std::string_view desc, const Json& detail,
                                             const metricOptions& opts) {
  return metricQuerySortingWithCardDerived(asc, desc, detail, false, opts);
}

Result<std::vector<Json>> metricQueryCardSorting(std::string_view asc, std::string_view desc, const Json& detail,
                                                 const metricOptions& opts) {
  return metricQuerySortingWithCardDerived(asc, desc, detail, true, opts);
}

Result<std::vector<Json>> metricQueryDefaultSorting(const Json& detail, const std::vector<std::string>& dims,
                                                    const metricOptions& opts) {
  // The default applies only when both sort texts are blank and both recent options are set. An
  // explicit sort in either direction turns it off.
  if (!support::IsBlank(opts.querySortAsc) || !support::IsBlank(opts.querySortDesc) ||
      support::IsBlank(opts.queryRecent) || support::IsBlank(opts.queryRecentBase)) {
    return std::vector<Json>{};
  }
  for (const std::string& spec : dims) {
    auto dim = metricQueryResolveDimension(detail, spec);
    // A dimension that does not resolve is skipped rather than reported, so this default never
    // fails the query because of it.
    if (!dim.ok()) continue;
    const std::string type = support::ToUpper(support::TrimSpace(support::JsonTextMember(*dim, "fdType")));
    // A non-blank granularity marks a date dimension even when the type is something else. For
    // dims "city", "day" with "day" of type "date", the type is upper-cased to "DATE" and the
    // result sorts by "day" descending.
    if (type == "DATE" || type == "SUB_DATE" || !support::IsBlank(support::JsonTextMember(*dim, "granularity"))) {
      // The empty ascending text makes the shared function use the specification as the descending
      // one.
      return metricQuerySortingWithCardDerived("", spec, detail, false, opts);
    }
  }
  return std::vector<Json>{};
}

bool metricQuerySortingNeedsCardMeta(const std::vector<Json>& sorting) {
  // An empty list returns false, so both validators accept a query without sorting.
  if (sorting.size() != 1 || !sorting.front().is_object()) return false;
  const Json& entry = sorting.front();
  if (support::IsBlank(support::JsonTextMember(entry, "name"))) return false;
  for (const char* key : {"key", "id", "fdId", "dsId"}) {
    // One identifier is enough to count as resolved. The entries built by
    // metricQueryResolvedSortEntry normally carry "key" and therefore stop here.
    if (!support::JsonTextMember(entry, key).empty()) return false;
  }
  return true;
}

// Refuses each bare entry without consulting zone data; resolved entries and empty lists pass with
// an empty error.
Error validateMetricQueryCardSortingForDryRun(const Json& detail, const std::vector<Json>& sorting) {
  if (!metricQuerySortingNeedsCardMeta(sorting)) return {};
  return filter::NewValidationError(
      std::string(kMetricUnsupportedDimension),
      fmt::format(
          "指标 {} 无法在 dry-run 中确认排序字段 {}；保存卡片高级计算列不在指标详情中，真实执行会读取卡片编辑配置"
          "校验，其他排序字段请先用 `tessvar metric get` 核对",
          support::JsonTextMember(detail, "name"),
          support::Quote(support::TrimSpace(support::JsonTextMember(sorting.front(), "name")))));
}

bool metricQuerySavedAdvancedSortColumn(const Json& zoneData, std::string_view name) {
  const Json* columns = support::JsonListMember(zoneData, "metric");
  if (columns == nullptr) return false;
  // The name must not be blank, because a column lacking one of the texts compared below would
  // then match. The zone data validator guarantees this through metricQuerySortingNeedsCardMeta.
  const std::string_view want = support::TrimSpace(name);
  for (const Json& column : *columns) {
    if (!column.is_object()) continue;
    const Json* adv = support::JsonObjectMember(column, "advCalc");
    // Plain columns are passed over even if their title matches, since only a column with a filled
    // "advCalc" can justify a bare entry.
    if (adv == nullptr || adv->empty()) continue;
    for (const char* key : {"alias", "title", "originTitle", "name"}) {
      if (support::TrimSpace(support::JsonTextMember(column, key)) == want) return true;
    }
  }
  return false;
}

Error validateMetricQueryCardSortingAgainstZoneData(const Json& detail, const Json& zoneData,
                                                    const std::vector<Json>& sorting) {
  // This check has to come before front() is read: it proves that the list holds exactly one
  // object with a non-blank name.
  if (!metricQuerySortingNeedsCardMeta(sorting)) return {};
  const std::string entryName = support::JsonTextMember(sorting.front(), "name");
  if (metricQuerySavedAdvancedSortColumn(zoneData, entryName)) return {};
  const std::string name = support::JsonTextMember(detail, "name");
  return filter::NewValidationError(
      std::string(kMetricUnsupportedDimension),
      fmt::format("指标 {} 不支持排序字段 {}；排序目标可以是适用维度、指标名 {}、保存卡片中真实存在的高级计算列，"
                  "或泛化结果列名 <{}>_<后缀>（{}），请先用 `tessvar metric get` 核对字段",
                  name, support::Quote(entryName), support::Quote(name), name, kMetricAdvancedSortSuffixes));
}

// Walks down one level per key and creates nothing. The result points into the caller's document,
// so edits through it change editConfig, and it stays usable only while that part of the document
// is neither replaced nor removed.
Json* ensureMetricQueryZoneData(Json& editConfig) {
  Json* node = &editConfig;
  for (const char* key : {"content", "meta", "chartMain", "zoneData"}) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end() || !it->is_object()) return nullptr;
    node = &*it;
  }
  return node;
}

}  // namespace tessvar::cmdcore::metric
