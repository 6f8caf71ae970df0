// Dimension resolution of `metric query`: names as the user writes them
// (physical field names, public dimensions, display aliases, "<base> toXxx")
// turned into the dimension objects the server understands, and the
// field-information maps of the filters and data requests. Everything here
// is a pure function of the metric detail; nothing is sent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::cmdcore::metric {

inline constexpr std::string_view kMetricAmbiguousDimension = "METRIC_AMBIGUOUS_DIMENSION";
inline constexpr std::string_view kMetricUnsupportedDimension = "METRIC_UNSUPPORTED_DIMENSION";
inline constexpr std::string_view kMetricInvalidDateGranularity = "METRIC_INVALID_DATE_GRANULARITY";
inline constexpr std::string_view kMetricUnsupportedDateGranularity = "METRIC_UNSUPPORTED_DATE_GRANULARITY";

// The code of a coded error along the chain, else "".
std::string metricErrorCode(const support::Error& err);

// The --dim values split at ",", "，" and "、", trimmed, empty pieces and
// repeats dropped (first kept), in order.
std::vector<std::string> normalizeMetricQueryDims(const std::vector<std::string>& values);

// The granularity of an upper-cased date function (TOMONTH -> MONTH), or "".
std::string dateFunctionGranularity(std::string_view upperFunction);

using metricQueryFieldTest = std::function<bool(const support::Json& field, std::string_view name)>;
// "name" equals the name.
bool metricQueryFieldMatchesPhysicalName(const support::Json& field, std::string_view name);
// "alias" or "originTitle" equals the name.
bool metricQueryFieldMatchesDisplayAlias(const support::Json& field, std::string_view name);
// "name", "alias" or "originTitle" equals the name.
bool metricQueryFieldMatchesName(const support::Json& field, std::string_view name);

// The first field passing `test`: each applicable dimension then its subs,
// the time dimension then its subs, and unless `dimsOnly` each "fdInfos"
// field, then the metric itself ({"id", "name", "metaType": "METRIC"}).
std::optional<support::Json> findMetricQueryFieldMatching(const support::Json& detail, std::string_view name,
                                                          bool dimsOnly, const metricQueryFieldTest& test);

// The applicable dimensions (objects) followed by the time dimension.
std::vector<const support::Json*> metricQueryDimensionCandidates(const support::Json& detail);

// Same field: equal non-empty "fdId"s, or, both without one, equal "dsId",
// "name" and "fdType".
bool sameMetricQueryField(const support::Json& a, const support::Json& b);
// Appends `field` unless the list already holds the same field.
void appendMetricQueryUniqueDimension(std::vector<support::Json>& list, const support::Json& field);

// The "publicDimensionMap" entry of a field id (an object with a non-blank
// "name").
std::optional<support::Json> metricQueryPublicDimension(const support::Json& detail, std::string_view fdID);
// The candidates whose public dimension has exactly this name.
std::vector<support::Json> metricQueryPublicDimensionMatches(const support::Json& detail, std::string_view name);
struct metricQueryFieldPublicDimension {
  support::Json dimension;
  bool viaParent = false;
};
// The field's own public dimension, else that of the first candidate with
// one that holds the field among its subs.
std::optional<metricQueryFieldPublicDimension> metricQueryPublicDimensionForField(const support::Json& detail,
                                                                                  const support::Json& field);

// The dimension object of a field: "name", "alias", "fdType", "metaType"
// ("DIM") and "key" always; "dsId", "fdId", "parentFdName", "granularity"
// when not empty.
support::Json metricQueryDimensionZoneObj(const support::Json& detail, const support::Json& field);

struct metricQueryDimensionSpec {
  std::string base;
  std::string granularity;
  bool qualified = false;
};
// "<base> toXxx": the base words and the granularity of the date function;
// a last word beginning with "to" that is no date function is refused.
support::Result<metricQueryDimensionSpec> parseMetricQueryDimensionSpec(std::string_view spec);

std::vector<support::Json> metricQueryBaseDimensionMatches(const support::Json& detail, std::string_view base);
support::Result<support::Json> metricQueryResolveQualifiedDimension(const support::Json& detail, std::string_view spec,
                                                                    std::string_view base,
                                                                    std::string_view granularity);
// One spec to its dimension object, or a coded error.
support::Result<support::Json> metricQueryResolveDimension(const support::Json& detail, std::string_view spec);
// Every spec in order; the first failure is returned.
support::Result<std::vector<support::Json>> resolveMetricQueryDimensions(const support::Json& detail,
                                                                         const std::vector<std::string>& specs);

// Field name to its "fdId", "fdType" and "dsId": the dimensions with their
// subs and the "fdInfos" fields (a later name wins), then the public names
// that stand for exactly one candidate.
filter::FieldMap metricQueryBaseFieldInfoMap(const support::Json& detail);
// The base map plus the metric's own name (its id, type "DOUBLE").
filter::FieldMap metricQueryFieldInfoMap(const support::Json& detail);
// The base map without the fields whose id is blank.
filter::FieldMap metricQueryFilterFieldInfoMap(const support::Json& detail);

}  // namespace tessvar::cmdcore::metric
