#include "fakebi/insight.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

using nlohmann::json;

struct InsightService::State {
  std::mutex mu;
  InsightFixtureOptions options;
  size_t taskPolls = 0;
  size_t messagePolls = 0;
};

namespace {

json insightCard(const std::string& id, const std::string& type) { return json{{"cdId", id}, {"cdType", type}}; }

json insightPage(const std::string& id, const std::string& type, json cards) {
  return json{{"response", {{"pgId", id}, {"name", id}, {"pgType", type}, {"cards", std::move(cards)}}}};
}

json insightSettings(const std::string& resourceId, bool enabled, json analyses) {
  json setting = {{"enabled", enabled}, {"content", {{"analysis", std::move(analyses)}}}};
  if (!resourceId.empty()) setting["resourceId"] = resourceId;
  return json{{"response", std::move(setting)}};
}

// The answer of poll `n` (counted from 0) of a script: the last one repeats.
json insightScripted(const std::vector<json>& script, size_t n) { return script[std::min(n, script.size() - 1)]; }

std::vector<json> defaultTaskPolls() {
  return {{{"taskId", kInsightAgentTaskId}, {"status", "PROCESSING"}},
          {{"taskId", kInsightAgentTaskId}, {"status", "FINISHED"}}};
}

std::vector<json> defaultMessagePolls() {
  return {
      {{"messageId", kInsightAgentMessageId}, {"status", "RUNNING"}},
      {{"messageId", kInsightAgentMessageId}, {"status", "SUCCESS"}, {"answer", {{"content", kInsightAgentAnswer}}}}};
}

void insightHold(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

Response InsightGenerateAnswer(const std::string& content) {
  json answer = {
      {"id", "gen-1"},
      {"choices", json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return JSON(json{{"response", std::move(answer)}}.dump());
}

InsightService::InsightService(Server& server, InsightFixtureOptions options) : state_(std::make_shared<State>()) {
  SetOptions(std::move(options));
  std::shared_ptr<State> st = state_;
  auto guarded = [st](Handler h) -> Handler {
    return [st, h](const Request& r) -> Response {
      std::function<bool(const Request&)> authorize;
      {
        std::lock_guard<std::mutex> lock(st->mu);
        authorize = st->options.authorize;
      }
      if (authorize && !authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    };
  };
  auto fixed = [&](const std::string& method, const std::string& path, Response response) {
    server.Route(method, path, guarded([response](const Request&) { return response; }));
  };
  auto generateDelay = [st] {
    std::lock_guard<std::mutex> lock(st->mu);
    return st->options.generateDelayMs;
  };
  auto pollDelay = [st] {
    std::lock_guard<std::mutex> lock(st->mu);
    return st->options.pollDelayMs;
  };

  // Pages and their insight settings.
  fixed("GET", "/api/page/pg-insight",
        JSON(insightPage("pg-insight", "PAGE",
                         json::array({insightCard("cd-insight", "INTELLIGENT_INSIGHT"),
                                      insightCard("cd-region", "SELECTOR"), insightCard("cd-city", "TREE_SELECTOR"),
                                      insightCard("cd-chart", "CHART"), insightCard("cd-dup", "CHART"),
                                      insightCard("", "SELECTOR"), "not a card", insightCard("cd-dup", "SELECTOR")}))
                 .dump()));
  fixed(
      "GET", "/api/page/pg-off",
      JSON(insightPage("pg-off", "PAGE", json::array({insightCard("cd-off-insight", "INTELLIGENT_INSIGHT")})).dump()));
  fixed("GET", "/api/page/pg-bare", JSON(insightPage("pg-bare", "PAGE", json::array()).dump()));
  fixed("GET", "/api/page/pg-plain", JSON(json(insightPage("pg-plain", "PAGE", json::array()).dump()).dump()));
  fixed("GET", "/api/page/pg-screen", JSON(insightPage("pg-screen", "DATA_SCREEN", json::array()).dump()));

  fixed("GET", "/api/prompt-setting/PAGE/pg-insight",
        JSON(insightSettings(
                 "pg-insight", true,
                 json::array(
                     {{{"id", "an-trend"}, {"name", "销售趋势"}}, "x", {{"id", "an-region"}, {"name", "区域对比"}}}))
                 .dump()));
  fixed("GET", "/api/prompt-setting/PAGE/pg-off", JSON(insightSettings("pg-off", false, json::array()).dump()));
  fixed("GET", "/api/prompt-setting/PAGE/pg-bare", JSON(insightSettings("", true, json::array()).dump()));
  fixed("GET", "/api/prompt-setting/PAGE/pg-plain", JSON(insightSettings("pg-plain", true, json::array()).dump()));

  // The generate calls of every page and card.
  for (const char* kind : {"page", "card"}) {
    const std::string content = std::string(kind) == "page" ? kInsightPageContent : kInsightCardContent;
    server.Route("POST", std::string("/api/") + kind + "/{id}/intelligent-insight/generate",
                 guarded([content, generateDelay](const Request&) {
                   insightHold(generateDelay());
                   return InsightGenerateAnswer(content);
                 }));
  }

  // The LLM configurations.
  server.Route("GET", "/api/llm-config/resource/{pgId}",
               guarded([](const Request&) { return JSON(R"({"response":null})"); }));
  fixed("GET", "/api/llm-config/resource/pg-insight",
        JSON(R"({"response":{"llmConfigId":"llm-own","name":"专属模型"}})"));
  fixed("GET", "/api/llm-config/feature-default/list",
        JSON(R"({"response":[{"featureCode":"chat","llmConfigId":"llm-chat"},)"
             R"({"featureCode":"intelligent_insight","llmConfigId":"llm-insight"}]})"));
  fixed(
      "GET", "/api/llm-config/list",
      JSON(
          R"({"response":[{"llmConfigId":"llm-chat","name":"对话模型"},{"llmConfigId":"llm-insight","name":"洞察模型"}]})"));

  // The dashboard agents.
  server.Route("GET", "/api/agent2/list", guarded([](const Request& r) {
                 json agents = json::array({{{"agentId", "ag-sales"}, {"name", "销售助手"}}});
                 return JSON(json{{"response", {{"total", 1}, {"list", agents}, {"query", r.query}}}}.dump());
               }));
  fixed(
      "GET", "/api/agent2/ag-sales",
      JSON(
          R"({"response":{"agentId":"ag-sales","name":"销售助手","experts":[{"expertId":"ex-1","name":"归因专家"}]}})"));
  fixed("GET", "/api/agent2-session/ag-sales/sessions",
        JSON(R"({"response":[{"sessionId":"s-1","agentId":"ag-sales","title":"上月销售"},)"
             R"({"sessionId":"s-2","agentId":"ag-other","title":"别的智能体"}]})"));
  fixed("GET", "/api/agent2-message/s-1/messages",
        JSON(R"({"response":[{"messageId":"msg-0","question":"上月销售","answer":{"content":"上月销售额 100 万"}}]})"));
  server.Route("POST", "/api/agent2-message/create", guarded([st](const Request& r) {
                 std::optional<json> answer;
                 {
                   std::lock_guard<std::mutex> lock(st->mu);
                   answer = st->options.createAnswer;
                 }
                 if (!answer) {
                   json body = json::parse(r.body, nullptr, false);
                   const std::string session = body.is_object() ? body.value("sessionId", "s-new") : "s-new";
                   answer = json{{"agentId", body.is_object() ? body.value("agentId", "") : ""},
                                 {"sessionId", session},
                                 {"messageId", kInsightAgentMessageId},
                                 {"taskId", kInsightAgentTaskId}};
                 }
                 return JSON(json{{"response", *answer}}.dump());
               }));
  server.Route("GET", std::string("/api/task/") + kInsightAgentTaskId, guarded([st, pollDelay](const Request&) {
                 insightHold(pollDelay());
                 std::lock_guard<std::mutex> lock(st->mu);
                 return JSON(json{{"response", insightScripted(st->options.taskPolls, st->taskPolls++)}}.dump());
               }));
  server.Route("GET", std::string("/api/agent2-message/") + kInsightAgentMessageId,
               guarded([st, pollDelay](const Request&) {
                 insightHold(pollDelay());
                 std::lock_guard<std::mutex> lock(st->mu);
                 return JSON(json{{"response", insightScripted(st->options.messagePolls, st->messagePolls++)}}.dump());
               }));
}

void InsightService::SetOptions(InsightFixtureOptions options) {
  if (options.taskPolls.empty()) options.taskPolls = defaultTaskPolls();
  if (options.messagePolls.empty()) options.messagePolls = defaultMessagePolls();
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->options = std::move(options);
  state_->taskPolls = 0;
  state_->messagePolls = 0;
}

}  // namespace tessvar::fakebi
