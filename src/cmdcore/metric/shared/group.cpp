/*
 * Supplies what the metric subcommands do alike: obtain a runtime bound to the metric contract,
 * decide whether the JSON envelope applies, and print. The printers write to the runtime's own
 * output stream and flush it before they return.
 */
#include "cmdcore/metric/shared/group.h"

#include "cmdcore/metric/shared/api.h"
#include "render/format.h"
#include "support/terminal.h"

namespace tessvar::cmdcore::metric {

void resetMetricOptions(metricOptions& opts) { opts = metricOptions{}; }

Provider metricProvider(Provider provider) {
  // The inner provider runs at each call. Its error passes through unchanged, and on success
  // WithContract's result goes into a new shared Runtime.
  return [provider = std::move(provider)](cli::Command& cmd) -> support::Result<std::shared_ptr<Runtime>> {
    auto base = provider(cmd);
    if (!base.ok()) return base.error();
    return std::make_shared<Runtime>((*base)->WithContract(MetricContract()));
  };
}

bool metricJSONEnvelopeRequested(const Runtime& rt) {
  return !rt.Raw && rt.Format.kind() == render::OutputFormat::JSON;
}

support::Error validateMetricJSONEnvelopeOptions(const cli::Command& cmd, const Runtime& rt) {
  if (!metricJSONEnvelopeRequested(rt)) return {};
  const cli::Flag* output = cmd.Flags().Lookup("output");
  if (output == nullptr) return {};
  const std::string target = output->ValueString();
  // The target is compared as exact text against these three names of standard error. A command
  // without an output flag has nothing to refuse.
  if (target == "/dev/stderr" || target == "/proc/self/fd/2" || target == "/dev/fd/2") {
    return support::NewError("-f json 不能与 stderr 输出目标同时使用");
  }
  return {};
}

void metricPrintText(const Runtime& rt, std::string_view text) {
  *rt.Out << support::ForTerminal(*rt.Out, text);
  rt.Out->flush();
}

void metricPrintTable(const Runtime& rt, const render::TabularData& table, std::string_view format) {
  render::RenderTabularTo(*rt.Out, table, format);
  rt.Out->flush();
}

void metricPrintBody(const Runtime& rt, std::string_view body) {
  *rt.Out << unwrapEvalStringFor(*rt.Out, body) << '\n';
  rt.Out->flush();
}

}  // namespace tessvar::cmdcore::metric
