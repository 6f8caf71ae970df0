/*
 * Resolves typed dimension names against the metric detail and derives the field maps from that
 * same detail, without keeping state between calls. resolveMetricQueryDimensions handles the specs
 * one at a time: each is tried whole as a physical name, then a public name, then a display alias,
 * and only then split into a base and a date function. Whatever field is found passes through
 * metricQueryDimensionZoneObj, which settles its alias and key. The maps walk the same candidates,
 * and physical names take precedence over public ones there too. Failures found here carry a code
 * that metricErrorCode can read back.
 */
#include "cmdcore/metric/query/dims.h"

#include <fmt/format.h>

#include <map>

#include "cmdcore/metric/shared/values.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;
using support::Result;

namespace {

Error dimensionError(std::string_view code, std::string message) {
  return filter::NewValidationError(std::string(code), std::move(message));
}

// Calls `visit` for each dimension field with its subs, then the "fdInfos"
// fields; stops when `visit` returns true.
template <class Visit>
bool walkMetricQueryFields(const Json& detail, bool dimsOnly, Visit&& visit) {
  // A candidate is visited before its own subs, so a parent wins over a child of the same name.
  // The walk goes one level down: subs of subs are not looked at.
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    if (visit(*cand)) return true;
    for (const Json* sub : metricObjectElements(*cand, "subs")) {
      if (visit(*sub)) return true;
    }
  }
  if (dimsOnly) return false;
  for (const Json* field : metricObjectElements(detail, "fdInfos")) {
    if (visit(*field)) return true;
  }
  return false;
}

// Applied to type and granularity texts from the detail, so that " date " still compares equal to
// "DATE".
std::string upperTrim(std::string_view s) { return support::ToUpper(support::TrimSpace(s)); }

}  // namespace

std::string metricErrorCode(const Error& err) {
  // Only a filter::ValidationError yields a code. An empty result therefore means an uncoded
  // error, not success.
  const auto* coded = support::As<filter::ValidationError>(err);
  return coded ? coded->Code : std::string();
}

std::vector<std::string> normalizeMetricQueryDims(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    // Both Chinese separators become ASCII commas first, so a single split covers all three:
    // "城市，日期、城市" turns into "城市,日期,城市" and yields 城市 and 日期.
    std::string text = support::ReplaceAll(support::ReplaceAll(value, "，", ","), "、", ",");
    for (const std::string& piece : support::Split(text, ",")) {
      std::string spec = support::TrimmedCopy(piece);
      if (spec.empty()) continue;
      // Repeats are compared as exact text after trimming, so "City" and "city" both stay. The
      // scan of the output list keeps the order in which the names were given.
      bool seen = false;
      for (const auto& s : out) seen = seen || s == spec;
      if (!seen) out.push_back(std::move(spec));
    }
  }
  return out;
}

std::string dateFunctionGranularity(std::string_view upperFunction) {
  // The transparent comparator lets find take the string_view without building a string. Keys
  // match as a whole, so TODAYOFWEEK is never taken for TODAY, and a caller has to upper-case the
  // word first.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"TOYEAR", "YEAR"},           {"TOQUARTER", "QUARTER"}, {"TOMONTH", "MONTH"}, {"TOWEEK", "WEEK"},
      {"TODAYOFWEEK", "DAYOFWEEK"}, {"TODATE", "DAY"},        {"TODAY", "DAY"},     {"TOHOUR", "HOUR"},
      {"TOMINUTE", "MINUTE"},       {"TOSECOND", "SECOND"},
  };
  auto it = table.find(upperFunction);
  return it == table.end() ? std::string() : it->second;
}

bool metricQueryFieldMatchesPhysicalName(const Json& field, std::string_view name) {
  return support::JsonTextMember(field, "name") == name;
}

bool metricQueryFieldMatchesDisplayAlias(const Json& field, std::string_view name) {
  return support::JsonTextMember(field, "alias") == name || support::JsonTextMember(field, "originTitle") == name;
}

bool metricQueryFieldMatchesName(const Json& field, std::string_view name) {
  return metricQueryFieldMatchesPhysicalName(field, name) || metricQueryFieldMatchesDisplayAlias(field, name);
}

// The result points into `detail` and must not outlive it. Nothing here removes duplicates: a time
// dimension that is also listed among the applicable ones appears twice, which is why matches are
// collected through appendMetricQueryUniqueDimension.
std::vector<const Json*> metricQueryDimensionCandidates(const Json& detail) {
  std::vector<const Json*> out = metricObjectElements(detail, "applicableDims");
  if (const Json* timeDim = support::JsonObjectMember(detail, "timeDim")) out.push_back(timeDim);
  return out;
}

std::optional<Json> findMetricQueryFieldMatching(const Json& detail, std::string_view name, bool dimsOnly,
                                                 const metricQueryFieldTest& test) {
  std::optional<Json> found;
  walkMetricQueryFields(detail, dimsOnly, [&](const Json& field) {
    if (!test(field, name)) return false;
    // Copied, so the result stays valid on its own once the walk has ended.
    found = field;
    return true;
  });
  if (found || dimsOnly) return found;
  Json self = Json::object();
  self["name"] = support::JsonTextMember(detail, "name");
  if (!test(self, name)) return std::nullopt;
  return Json{{"id", support::JsonTextMember(detail, "id")},
              {"name", support::JsonTextMember(detail, "name")},
              {"metaType", "METRIC"}};
}

bool sameMetricQueryField(const Json& a, const Json& b) {
  std::string idA = support::JsonTextMember(a, "fdId"), idB = support::JsonTextMember(b, "fdId");
  // When only one side has an id the two count as different, even if their names agree: "7"
  // against "" is false. The comparison by dataset, name and type is reached only when both ids
  // are empty.
  if (!idA.empty() || !idB.empty()) return idA == idB;
  return support::JsonTextMember(a, "dsId") == support::JsonTextMember(b, "dsId") &&
         support::JsonTextMember(a, "name") == support::JsonTextMember(b, "name") &&
         support::JsonTextMember(a, "fdType") == support::JsonTextMember(b, "fdType");
}

void appendMetricQueryUniqueDimension(std::vector<Json>& list, const Json& field) {
  for (const Json& have : list) {
    if (sameMetricQueryField(have, field)) return;
  }
  list.push_back(field);
}

std::optional<Json> metricQueryPublicDimension(const Json& detail, std::string_view fdID) {
  const Json* map = support::JsonObjectMember(detail, "publicDimensionMap");
  // A blank id is turned away before the lookup, so an entry stored under an empty key is never
  // used for fields that have no id.
  if (map == nullptr || support::IsBlank(fdID)) return std::nullopt;
  auto it = map->find(std::string(fdID));
  // An entry without a usable name is treated as if it were absent; callers can then rely on a
  // non-blank "name" in what they get.
  if (it == map->end() || !it->is_object() || support::IsBlank(support::JsonTextMember(*it, "name")))
    return std::nullopt;
  return *it;
}

std::vector<Json> metricQueryPublicDimensionMatches(const Json& detail, std::string_view name) {
  std::vector<Json> out;
  // Only the candidates are compared, not their subs. Two candidates with different ids that share
  // one public name both end up in the result, and callers report that as ambiguous.
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    auto pub = metricQueryPublicDimension(detail, support::JsonTextMember(*cand, "fdId"));
    if (pub && support::JsonTextMember(*pub, "name") == name) appendMetricQueryUniqueDimension(out, *cand);
  }
  return out;
}

std::optional<metricQueryFieldPublicDimension> metricQueryPublicDimensionForField(const Json& detail,
                                                                                  const Json& field) {
  const std::string fdID = support::JsonTextMember(field, "fdId");
  if (auto own = metricQueryPublicDimension(detail, fdID)) return metricQueryFieldPublicDimension{*own, false};
  // A child without a field id cannot be told apart from the other children
  // without one, so it takes no parent's name.
  if (fdID.empty()) return std::nullopt;
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    auto pub = metricQueryPublicDimension(detail, support::JsonTextMember(*cand, "fdId"));
    // A parent without a public dimension is passed over rather than ending the search, so a later
    // candidate holding the same sub can still supply the name.
    if (!pub) continue;
    for (const Json* sub : metricObjectElements(*cand, "subs")) {
      if (support::JsonTextMember(*sub, "fdId") == fdID) return metricQueryFieldPublicDimension{*pub, true};
    }
  }
  return std::nullopt;
}

Json metricQueryDimensionZoneObj(const Json& detail, const Json& field) {
  const std::string name = support::JsonTextMember(field, "name");
  std::string alias;
  if (auto pub = metricQueryPublicDimensionForField(detail, field)) {
    alias = support::JsonTextMember(pub->dimension, "name");
    // The suffix keeps the children of one parent apart from each other and from the parent. With
    // the parent's public name "日期", a sub named "order_month" becomes "日期(order_month)"; a
    // nameless sub of granularity MONTH becomes "日期(MONTH)".
    if (pub->viaParent) alias += "(" + (name.empty() ? support::JsonTextMember(field, "granularity") : name) + ")";
  } else {
    alias = support::JsonFirstText(field, {"alias", "name"});
  }
  Json out = Json::object();
  out["name"] = name;
  out["alias"] = alias;
  out["fdType"] = support::JsonTextMember(field, "fdType");
  out["metaType"] = "DIM";
  // The first non-empty text of the three is taken, so a field without its own key is identified
  // by its id, and by its name only when it has no id either.
  out["key"] = support::JsonFirstText(field, {"key", "fdId", "name"});
  for (const char* key : {"dsId", "fdId", "parentFdName", "granularity"}) {
    std::string v = support::JsonTextMember(field, key);
    if (!v.empty()) out[key] = v;
  }
  return out;
}

Result<metricQueryDimensionSpec> parseMetricQueryDimensionSpec(std::string_view spec) {
  std::vector<std::string> words = support::Fields(support::TrimSpace(spec));
  // One word alone is never a qualified spec. A bare "toMonth" comes back unqualified without an
  // error, and the caller reports it as an unsupported dimension.
  if (words.size() < 2) return metricQueryDimensionSpec{};
  const std::string& last = words.back();
  const std::string upper = support::ToUpper(last);
  std::string granularity = dateFunctionGranularity(upper);
  if (!granularity.empty()) {
    // The base is rebuilt from the remaining words with single spaces: "order date toMonth" gives
    // base "order date" and granularity MONTH, and extra spaces between words collapse.
    words.pop_back();
    return metricQueryDimensionSpec{support::Join(words, " "), granularity, true};
  }
  // The test is on the prefix alone, so "order total" is refused here as well.
  // metricQueryResolveDimension calls this only after the whole spec has failed as a name, so an
  // existing field called "order total" is found before it gets this far.
  if (support::HasPrefix(upper, "TO")) {
    return dimensionError(kMetricInvalidDateGranularity,
                          fmt::format("日期粒度修饰符 {} 不受支持，可选: toYear, toQuarter, toMonth, toWeek, "
                                      "toDayOfWeek, toDate/toDay, toHour, toMinute, toSecond",
                                      support::Quote(last)));
  }
  return metricQueryDimensionSpec{};
}

// Searches in three tiers, physical name, public name, display alias, and returns the first tier
// that has a match. Lower tiers cannot make a higher match ambiguous; several matches within one
// tier are all returned for the caller to reject. Subs are not searched, since a base has to be a
// field that can own granularities.
std::vector<Json> metricQueryBaseDimensionMatches(const Json& detail, std::string_view base) {
  std::vector<Json> out;
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    if (metricQueryFieldMatchesPhysicalName(*cand, base)) appendMetricQueryUniqueDimension(out, *cand);
  }
  if (!out.empty()) return out;
  out = metricQueryPublicDimensionMatches(detail, base);
  if (!out.empty()) return out;
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    if (metricQueryFieldMatchesDisplayAlias(*cand, base)) appendMetricQueryUniqueDimension(out, *cand);
  }
  return out;
}

Result<Json> metricQueryResolveQualifiedDimension(const Json& detail, std::string_view spec, std::string_view base,
                                                  std::string_view granularity) {
  const std::string metricName = support::JsonTextMember(detail, "name");
  std::vector<Json> matches = metricQueryBaseDimensionMatches(detail, base);
  if (matches.empty()) {
    return dimensionError(kMetricUnsupportedDimension, fmt::format("指标 {} 不支持基础维度 {}（来自 {}）", metricName,
                                                                   support::Quote(base), support::Quote(spec)));
  }
  if (matches.size() > 1) {
    return dimensionError(
        kMetricAmbiguousDimension,
        fmt::format("指标 {} 中基础维度 {} 对应多个字段，请使用唯一名称或别名", metricName, support::Quote(base)));
  }
  const Json& field = matches.front();
  const bool isDate = upperTrim(support::JsonTextMember(field, "fdType")) == "DATE";
  // A DATE field is already at day level, so DAY resolves to the field itself without a sub. For a
  // field of another type, DAY has to exist among the subs like any other granularity.
  if (granularity == "DAY" && isDate) return metricQueryDimensionZoneObj(detail, field);
  std::vector<std::string> available;
  for (const Json* sub : metricObjectElements(field, "subs")) {
    std::string g = upperTrim(support::JsonTextMember(*sub, "granularity"));
    // Only the sub's text is normalised, so `granularity` must arrive in upper case, as
    // dateFunctionGranularity returns it.
    if (g == granularity) return metricQueryDimensionZoneObj(detail, *sub);
    if (!g.empty()) available.push_back(g);
  }
  // The list collected so far serves the error message only. The day level of a DATE field is
  // added by hand because it has no sub of its own to be listed from.
  if (isDate) available.push_back("DAY(基础字段)");
  return dimensionError(
      kMetricUnsupportedDateGranularity,
      fmt::format("指标 {} 的维度 {} 不支持日期粒度 {}；当前可用粒度: {}", metricName, support::Quote(base),
                  granularity, available.empty() ? std::string("无") : support::Join(available, ", ")));
}

Result<Json> metricQueryResolveDimension(const Json& detail, std::string_view spec) {
  // The whole spec is tried as a name before any splitting, so a field really named "order
  // toMonth" is not read as a date function. Subs are included, and the first physical match wins
  // without an ambiguity check, unlike the public names below.
  if (auto field = findMetricQueryFieldMatching(detail, spec, true, metricQueryFieldMatchesPhysicalName)) {
    return metricQueryDimensionZoneObj(detail, *field);
  }
  const std::string metricName = support::JsonTextMember(detail, "name");
  std::vector<Json> publics = metricQueryPublicDimensionMatches(detail, spec);
  if (publics.size() == 1) return metricQueryDimensionZoneObj(detail, publics.front());
  if (publics.size() > 1) {
    return dimensionError(kMetricAmbiguousDimension,
                          fmt::format("指标 {} 中公共维度 {} 对应多个物理字段，请改用唯一的物理字段名", metricName,
                                      support::Quote(spec)));
  }
  if (auto field = findMetricQueryFieldMatching(detail, spec, true, metricQueryFieldMatchesDisplayAlias)) {
    return metricQueryDimensionZoneObj(detail, *field);
  }
  auto parsed = parseMetricQueryDimensionSpec(spec);
  if (!parsed.ok()) return parsed.error();
  // The original spec goes along only for the error text; the lookup uses the split base and
  // granularity.
  if (parsed->qualified) return metricQueryResolveQualifiedDimension(detail, spec, parsed->base, parsed->granularity);
  return dimensionError(kMetricUnsupportedDimension,
                        fmt::format("指标 {} 不支持维度 {}", metricName, support::Quote(spec)));
}

Result<std::vector<Json>> resolveMetricQueryDimensions(const Json& detail, const std::vector<std::string>& specs) {
  std::vector<Json> out;
  out.reserve(specs.size());
  for (const std::string& spec : specs) {
    auto dim = metricQueryResolveDimension(detail, spec);
    if (!dim.ok()) return dim.error();
    // One object per spec, in the same order. Two specs that reach the same field, for example by
    // name and by alias, give two entries, because nothing here compares resolved fields.
    out.push_back(std::move(*dim));
  }
  return out;
}

namespace {

filter::FieldInfo metricQueryFieldFacts(const Json& field) {
  filter::FieldInfo info;
  info.FdID = support::JsonTextMember(field, "fdId");
  info.FdType = support::JsonTextMember(field, "fdType");
  info.DatasetID = support::JsonTextMember(field, "dsId");
  return info;
}

}  // namespace

filter::FieldMap metricQueryBaseFieldInfoMap(const Json& detail) {
  filter::FieldMap out;
  walkMetricQueryFields(detail, false, [&](const Json& field) {
    std::string name = support::JsonTextMember(field, "name");
    if (!name.empty()) out[name] = metricQueryFieldFacts(field);
    // Returning false keeps the walk going to the end, so every named field is recorded and a
    // later one overwrites an earlier one of the same name.
    return false;
  });
  // Public names in the order they are first met, each with its fields.
  std::vector<std::pair<std::string, std::vector<Json>>> publics;
  for (const Json* cand : metricQueryDimensionCandidates(detail)) {
    auto pub = metricQueryPublicDimension(detail, support::JsonTextMember(*cand, "fdId"));
    if (!pub) continue;
    std::string name = support::JsonTextMember(*pub, "name");
    auto it = std::find_if(publics.begin(), publics.end(), [&](const auto& p) { return p.first == name; });
    if (it == publics.end()) it = publics.insert(publics.end(), {name, {}});
    // The same field met twice counts once, so a time dimension repeated among the applicable ones
    // does not make its public name look shared.
    appendMetricQueryUniqueDimension(it->second, *cand);
  }
  for (const auto& [name, fields] : publics) {
    // A public name never replaces a physical one already in the map. A name shared by two
    // different fields is left out, as it would not say which field is meant.
    if (fields.size() == 1 && !out.count(name)) out[name] = metricQueryFieldFacts(fields.front());
  }
  return out;
}

filter::FieldMap metricQueryFieldInfoMap(const Json& detail) {
  filter::FieldMap out = metricQueryBaseFieldInfoMap(detail);
  std::string name = support::JsonTextMember(detail, "name");
  // A field that has the metric's own name keeps its entry; the metric is added only when the name
  // is still free.
  if (!name.empty() && !out.count(name)) {
    filter::FieldInfo self;
    self.FdID = support::JsonTextMember(detail, "id");
    self.FdType = "DOUBLE";
    out[name] = self;
  }
  return out;
}

filter::FieldMap metricQueryFilterFieldInfoMap(const Json& detail) {
  filter::FieldMap out = metricQueryBaseFieldInfoMap(detail);
  for (auto it = out.begin(); it != out.end();) {
    // erase returns the next valid iterator, which the loop needs because the erased one can no
    // longer be advanced. Starting from the base map also keeps the metric's own name out, unless
    // a field bears it.
    it = support::IsBlank(it->second.FdID) ? out.erase(it) : std::next(it);
  }
  return out;
}

}  // namespace tessvar::cmdcore::metric
