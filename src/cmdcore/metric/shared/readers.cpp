/*
 * Reads a metric's detail and then its lineage. A request's body is decoded by unwrapEvalResult
 * and peeled by unwrapAPIResponse, and an error gains a prefix that names the metric and whether
 * the request or the parsing failed. The lineage readers take the resource type from the detail,
 * so the detail has to be fetched first.
 */
#include "cmdcore/metric/shared/readers.h"

#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/status_error.h"

namespace tessvar::cmdcore::metric {

using support::Json;
using support::Result;

namespace {

// The lineage answer of one request: parsed, "response" when an object.
Result<Json> decodeLineage(std::string_view metricID, const Result<std::string>& body) {
  // Takes the whole request result, not just the body, so that the lineage readers share one pair
  // of error texts.
  const std::string id(metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标 " + id + " 血缘失败");
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标 " + id + " 血缘失败");
  return unwrapAPIResponse(std::move(*reply));
}

}  // namespace

Result<Json> fetchMetricDetailMap(const Runtime& rt, std::string_view metricID) {
  const std::string id(metricID);
  auto body = metricGet(rt, metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标 " + id + " 详情失败");
  auto reply = unwrapEvalResult(*body);
  if (!reply.ok()) return support::WrapPrefix(reply.error(), "解析指标 " + id + " 详情失败");
  return unwrapAPIResponse(std::move(*reply));
}

Result<std::optional<Json>> fetchMetricLineageMap(const Runtime& rt, std::string_view metricID, const Json& detail) {
  const std::string type = metricUniformResourceType(detail);
  if (type.empty()) return std::optional<Json>();
  auto lineage = decodeLineage(metricID, metricLineage(rt, metricID, type));
  if (!lineage.ok()) return lineage.error();
  return std::optional<Json>(std::move(*lineage));
}

Result<metricPrimaryLineage> fetchMetricLineagePrimaryMap(const Runtime& rt, std::string_view metricID,
                                                          const Json& detail) {
  const std::string type = metricUniformResourceType(detail);
  // Without a type nothing is sent, and the flag stays false, so the caller is not told to try the
  // fallback endpoint either.
  if (type.empty()) return metricPrimaryLineage{};
  auto body = metricLineagePrimary(rt, metricID, type);
  // This test has to come before decodeLineage, which would turn the missing endpoint into an
  // ordinary failure and lose the flag.
  if (!body.ok() && IsEndpointUnavailableError(body.error())) return metricPrimaryLineage{std::nullopt, true};
  auto lineage = decodeLineage(metricID, body);
  if (!lineage.ok()) return lineage.error();
  return metricPrimaryLineage{std::move(*lineage), false};
}

Result<std::optional<Json>> fetchMetricLineageFallbackMap(const Runtime& rt, std::string_view metricID,
                                                          const Json& detail) {
  const std::string type = metricUniformResourceType(detail);
  if (type.empty()) return std::optional<Json>();
  auto lineage = decodeLineage(metricID, metricLineageFallback(rt, metricID, type));
  if (!lineage.ok()) return lineage.error();
  return std::optional<Json>(std::move(*lineage));
}

}  // namespace tessvar::cmdcore::metric
