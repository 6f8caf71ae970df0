// Dashboard insight on a fake server: pages with their cards, the pages'
// insight settings, the two generate calls, the LLM configuration reads and
// the dashboard agents with scripted task and message polls.
//
// Pages (GET /api/page/{pgId}; any other id answers 404):
//   pg-insight  PAGE; cards cd-insight (INTELLIGENT_INSIGHT), cd-region
//               (SELECTOR), cd-city (TREE_SELECTOR), cd-chart (CHART) and
//               cd-dup (listed as CHART, then again as SELECTOR); insight
//               on, analyses an-trend "销售趋势" and an-region "区域对比";
//               its own LLM configuration llm-own "专属模型"
//   pg-off      PAGE; card cd-off-insight; insight switched off
//   pg-bare     PAGE without cards; settings without "resourceId" but
//               "enabled": true
//   pg-plain    PAGE without cards, sent as a JSON string; insight on, no
//               analyses
//   pg-screen   pgType DATA_SCREEN
// Pages other than pg-insight follow the system default LLM configuration
// (llm-insight "洞察模型").
//
// Agents: ag-sales with sessions s-1 (its own) and s-2 (listed with agent
// ag-other); a question gets message kInsightAgentMessageId and task
// kInsightAgentTaskId, whose polls follow the scripts of the options.
//
// Tests that need an answer of their own add a route for the same path
// after the fixture; later routes win.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/server.h"

namespace tessvar::fakebi {

inline constexpr const char* kInsightAgentTaskId = "tk-agent-1";
inline constexpr const char* kInsightAgentMessageId = "msg-agent-1";
inline constexpr const char* kInsightPageContent = "## 销售看板洞察\n\n销售额环比增长 12%，华东区贡献最大。";
inline constexpr const char* kInsightCardContent = "华东区销售额领先。";
inline constexpr const char* kInsightAgentAnswer = "华东区贡献了 60% 的增长。";

struct InsightFixtureOptions {
  // Whether a request may be answered; refused ones get the server's 401
  // error body. Empty lets every request in.
  std::function<bool(const Request&)> authorize = {};
  // The "response" of successive polls of the task and of the final
  // message; the last one repeats. The defaults run once and then finish
  // with kInsightAgentAnswer.
  std::vector<nlohmann::json> taskPolls = {};
  std::vector<nlohmann::json> messagePolls = {};
  // The "response" of the question; the default names the asked agent, the
  // given session (else "s-new") and the two ids above.
  std::optional<nlohmann::json> createAnswer = std::nullopt;
  // Milliseconds each poll, and each generate call, is held before it is
  // answered.
  int pollDelayMs = 0;
  int generateDelayMs = 0;
};

// A generate answer whose first choice carries `content`.
Response InsightGenerateAnswer(const std::string& content);

class InsightService {
 public:
  // Installs the routes on `server`; this object must outlive the server's
  // requests.
  explicit InsightService(Server& server, InsightFixtureOptions options = {});

  // New scripts and delays; the poll counts start again.
  void SetOptions(InsightFixtureOptions options);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tessvar::fakebi
