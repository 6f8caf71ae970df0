/*
 * Turns the raw trigger settings of a flow into a status for display. Build looks up the members,
 * lets formatCron and formatUpstreamInputs reduce them to text, and then chooses the state from
 * the enable flag alone. Settings found are reported even when the flag is off or missing, and the
 * note then explains how to read them.
 */
#include "etlsched/status.h"

namespace tessvar::etlsched {

using support::Json;

namespace {

std::string effectiveMode(const std::string& triggerType) {
  // A type not listed here is shown as it came, so a new server value still reaches the reader.
  if (triggerType == "CRON") return "定时触发";
  if (triggerType == "AFTER_REFRESH") return "任一上游更新后触发";
  if (triggerType == "AFTER_ALL_REFRESH") return "全部上游更新后触发";
  return triggerType;
}

}  // namespace

std::string formatCron(const Json& cron) {
  if (!cron.is_object() || cron.empty()) return "";
  std::string type = support::JsonTextMember(cron, "cronType");
  std::string value = support::JsonTextMember(cron, "value");
  if (!type.empty() && !value.empty()) return type + " " + value;
  return type.empty() ? value : type;
}

std::pair<std::string, std::vector<std::string>> formatUpstreamInputs(const Json& inputs) {
  // No inputs gives an empty summary, which differs from "全部关闭": there inputs exist but none
  // yields an item.
  if (!inputs.is_array() || inputs.empty()) return {};
  std::vector<std::string> items;
  for (const Json& input : inputs) {
    const Json* cascade = support::JsonMember(input, "cascadeUpdateEnabled");
    // Only an explicit true counts; a missing or non-boolean flag is treated as off.
    if (cascade == nullptr || !cascade->is_boolean() || !cascade->get<bool>()) continue;
    std::string dsId = support::JsonTextMember(input, "dsId");
    if (dsId.empty()) continue;
    std::string name = support::JsonTextMember(input, "name");
    items.push_back(name.empty() ? dsId : dsId + " (" + name + ")");
  }
  // The summary must be chosen before `items` is moved into the result.
  std::string summary = items.empty() ? "全部关闭" : "部分开启";
  return {std::move(summary), std::move(items)};
}

std::optional<Status> Build(const Json& detail) {
  if (!detail.is_object()) return std::nullopt;
  std::string triggerType = support::JsonTextMember(detail, "triggerType");
  const Json* enable = nullptr;
  if (const Json* config = support::JsonMember(detail, "config"))
    enable = support::JsonMember(*config, "enableSchedule");
  // Keeps a missing flag apart from a false one; `enable` may be read only when this is true.
  const bool known = enable != nullptr && enable->is_boolean();
  const Json* cron = support::JsonMember(detail, "cron");
  std::string cronText = cron != nullptr ? formatCron(*cron) : std::string();
  const Json* inputs = support::JsonMember(detail, "inputs");
  auto upstream =
      inputs != nullptr ? formatUpstreamInputs(*inputs) : std::pair<std::string, std::vector<std::string>>{};

  // A flag alone is enough for a status, even with no trigger settings beside it.
  if (triggerType.empty() && cronText.empty() && upstream.first.empty() && upstream.second.empty() && !known) {
    return std::nullopt;
  }
  Status s;
  // Copied, not moved, because effectiveMode still reads `triggerType` below.
  s.TriggerType = triggerType;
  s.Cron = std::move(cronText);
  s.UpstreamSummary = std::move(upstream.first);
  s.UpstreamItems = std::move(upstream.second);
  if (!known) {
    s.EffectiveState = "未知";
    s.Note = "响应中缺少 config.enableSchedule，无法仅凭 triggerType/cron 判断是否会自动触发。";
  } else if (enable->get<bool>()) {
    s.EffectiveState = "已启用";
    s.EffectiveMode = effectiveMode(triggerType);
  } else {
    s.EffectiveState = "已关闭";
    s.Note = "config.enableSchedule=false 时不会自动触发；底层 triggerType/cron 可能只是残留配置。";
  }
  return s;
}

}  // namespace tessvar::etlsched
