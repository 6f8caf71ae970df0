// The effective schedule of an ETL flow, worked out from its detail: the
// server keeps trigger settings that may no longer apply, and only
// "config" -> "enableSchedule" says whether the flow starts by itself.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/json.h"

namespace tessvar::etlsched {

// One plain statement of the schedule, as the ETL digest prints it.
struct Status {
  std::string EffectiveState;  // "已启用", "已关闭" or "未知"
  std::string EffectiveMode;   // the trigger in words, only when enabled
  std::string TriggerType;     // the detail's "triggerType", unchanged
  std::string Cron;
  std::string UpstreamSummary;  // "部分开启", "全部关闭" or empty
  std::vector<std::string> UpstreamItems;
  std::string Note;  // why the state is not "已启用"

  bool operator==(const Status&) const = default;
};

// The status of an ETL detail object; none when `detail` is not an object or
// says nothing about triggers at all. Values of an unexpected kind count as
// absent. Never fails.
std::optional<Status> Build(const support::Json& detail);

// "cronType value", either one alone, or empty (also when `cron` is not a
// non-empty object).
std::string formatCron(const support::Json& cron);

// The upstream summary and one item per input that refreshes the flow:
// "dsId (name)" or the dsId alone.
std::pair<std::string, std::vector<std::string>> formatUpstreamInputs(const support::Json& inputs);

}  // namespace tessvar::etlsched
