/*
 * Runs the lookup of a single metric and ends in one of three outputs: the reply body, the
 * versioned envelope or readable text. The command object checks the argument count and gets its
 * runtime from the provider, then runMetricGet makes the requests in sequence. A failed request
 * ends the run with a prefixed error before any result is written.
 */
#include "cmdcore/metric/shared/get.h"

#include "cmdcore/metric/shared/accelerate.h"
#include "cmdcore/metric/shared/api.h"
#include "cmdcore/metric/shared/detail.h"
#include "cmdcore/metric/shared/envelope.h"
#include "cmdcore/metric/shared/group.h"
#include "render/metric_text.h"

namespace tessvar::cmdcore::metric {

using support::Error;
using support::Json;

Error runMetricGet(const cli::Command& cmd, const Runtime& rt, std::string_view metricID) {
  if (Error err = validateMetricJSONEnvelopeOptions(cmd, rt)) return err;
  auto body = metricGet(rt, metricID);
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取指标详情失败");
  // Leaves before any decoding or further request, so a body that cannot be decoded is still
  // printed.
  if (rt.Raw) {
    metricPrintBody(rt, *body);
    return {};
  }
  const bool envelope = metricJSONEnvelopeRequested(rt);
  auto decoded = unwrapEvalResult(*body);
  if (!decoded.ok()) {
    // An agent asking for the envelope must not get the server's text with
    // a success status in its place.
    if (envelope) return support::WrapPrefix(decoded.error(), "解析指标详情响应失败");
    metricPrintBody(rt, *body);
    return {};
  }
  Json raw = unwrapAPIResponse(std::move(*decoded));

  auto accelerations = fetchMetricAccelerateItems(rt, metricID);
  if (!accelerations.ok()) return support::WrapPrefix(accelerations.error(), "获取指标查询加速信息失败");

  std::optional<Json> lineage;
  // Neither the brief text nor the envelope uses lineage, so both skip its request. An empty
  // resource type leaves lineage unset without an error.
  if (!rt.Brief && !envelope) {
    if (std::string type = metricUniformResourceType(raw); !type.empty()) {
      auto lineageBody = metricLineage(rt, metricID, type);
      if (!lineageBody.ok()) return support::WrapPrefix(lineageBody.error(), "获取指标血缘失败");
      auto lineageReply = unwrapEvalResult(*lineageBody);
      if (!lineageReply.ok()) return support::WrapPrefix(lineageReply.error(), "解析指标血缘响应失败");
      lineage = unwrapAPIResponse(std::move(*lineageReply));
    }
  }

  if (envelope) {
    // The reply is the only source. The acceleration list is always passed, so the record has that
    // member even when the list is empty.
    auto record = metricContractFromRaw(&raw, nullptr, &*accelerations);
    if (!record.ok()) return support::WrapPrefix(record.error(), "构造指标详情 JSON 契约失败");
    return writeMetricInlineJSON(*rt.Out, "metric.get", metricContractMetricJSON(*record), 1, {});
  }

  Json normalized = normalizeMetricDetail(&raw, lineage ? &*lineage : nullptr);
  normalized["查询加速"] = normalizeMetricAccelerations(*accelerations);
  auto text = render::RenderMetricDetailForGpt(normalized);
  // A detail that cannot be rendered as text is printed as JSON instead of failing the command.
  if (!text.ok()) return rt.printJSONValue(normalized);
  std::string out = std::move(*text);
  if (!rt.Brief) out += renderMetricLineageText(normalized.value("血缘关系", Json()));
  metricPrintText(rt, out);
  return {};
}

std::unique_ptr<cli::Command> newMetricGetCmd(Provider provider) {
  auto cmd = std::make_unique<cli::Command>("get <metric_id>", "获取指标详情");
  cmd->longHelp = "获取指标详情。";
  cmd->example =
      "  tessvar metric get metric_xxx\n"
      "  tessvar metric get metric_xxx --brief\n"
      "  tessvar metric get metric_xxx -f json\n"
      "  tessvar metric get metric_xxx --raw";
  cmd->args = cli::ExactArgs(1);
  // The provider is captured by value because the callback runs after this function has returned.
  // ExactArgs(1) is what makes args[0] valid.
  cmd->run = [provider](cli::Command& self, const std::vector<std::string>& args) -> Error {
    auto rt = provider(self);
    if (!rt.ok()) return rt.error();
    return runMetricGet(self, **rt, args[0]);
  };
  return cmd;
}

}  // namespace tessvar::cmdcore::metric
