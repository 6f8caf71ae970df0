// The `insight` command group: the platform's intelligent insight of
// dashboards. `page` and `card` check the page, card and selector presets
// locally and then ask the server to generate the insight; `inspect` shows
// how a page's insight is configured; `agent` reaches the dashboard agents
// (list, get, ask, sessions, messages).
#pragma once

#include <chrono>
#include <memory>

#include "cli/command.h"
#include "commands/common/context.h"

namespace tessvar::commands::insight {

// Every request of `page`, `card` and `inspect`, reads included, may take
// this long: generating an insight renders the page and asks an LLM.
inline constexpr std::chrono::milliseconds kInsightRequestTimeout{300000};

// What the group's handlers are bounded by; tests lower it.
struct Limits {
  std::chrono::milliseconds requestTimeout = kInsightRequestTimeout;
};

// The group with `inspect`, `page`, `card` and `agent`, ready to be attached
// to the root.
std::unique_ptr<cli::Command> NewInsightCmd(const Context& ctx, Limits limits = {});

}  // namespace tessvar::commands::insight
