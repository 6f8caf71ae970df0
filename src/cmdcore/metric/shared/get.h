// `metric get <metric_id>`: one metric's detail as a digest text, or the
// "metric.get" envelope.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "cmdcore/provider.h"
#include "cmdcore/runtime.h"
#include "support/error.h"

namespace tessvar::cmdcore::metric {

std::unique_ptr<cli::Command> newMetricGetCmd(Provider provider);
// The handler over an obtained runtime; `metricID` is used untrimmed.
support::Error runMetricGet(const cli::Command& cmd, const Runtime& rt, std::string_view metricID);

}  // namespace tessvar::cmdcore::metric
