// The chat service's public API (Askvane) on a fake server, under one or
// more path prefixes: the theme list, the synchronous question, the
// insight start and its polls. Every answer is the service's envelope
// {"code", "message", "data"}.
//
// Tests that need an answer of their own add a route for the same path
// after the fixture; later routes win.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebi/server.h"

namespace tessvar::fakebi {

inline constexpr const char* kAskvaneChatPrefix = "/api/chat/public-api";
inline constexpr const char* kAskvanePublicPrefix = "/public-api";

// An envelope answer.
Response AskvaneEnvelope(int code, const std::string& message, const nlohmann::json& data, int httpStatus = 200);

// The visualisation block of an insight answer: a chart of two columns
// ("城市", "销售额") whose measure "销售额" is shown in 万 with one decimal
// and separators.
std::string AskvaneChartBlock();

struct AskvaneTheme {
  std::string id;
  std::string name;
  bool insight = false;  // listed when "is_insight" is true
};

struct AskvaneFixtureOptions {
  // The prefixes the service answers under; other paths get the server's
  // 404.
  std::vector<std::string> prefixes = {kAskvaneChatPrefix, kAskvanePublicPrefix};
  // Prefixes whose theme list answers {"code":0,"data":{}} (no themes).
  std::vector<std::string> noThemesPrefixes;
  std::vector<AskvaneTheme> themes = {
      {"th-sales", "经营主题", true},
      {"th-hr", "人力主题", false},
  };
  // Whether a request may be answered: nullopt lets it in, otherwise the
  // rejection is the answer. Empty lets every request in.
  std::function<std::optional<Response>(const Request&)> authorize;
  // A "Set-Cookie: uIdToken=<value>" on every theme-list answer, when set.
  std::string themeListCookie;
  // The "data" of the synchronous question; the default answers with an
  // explanation and a two-row table.
  std::optional<nlohmann::json> queryData;
  // Polls of one insight answered "Message not found." (code 404 in HTTP
  // 200), then polls answered with status "waiting", then the final poll.
  int notFoundPolls = 0;
  int waitingPolls = 0;
  // The "data" of the final poll; the default is status "success" with an
  // answer holding AskvaneChartBlock().
  std::optional<nlohmann::json> finalPoll;
  // Milliseconds each poll (and each insight start) is held before it is
  // answered.
  int pollDelayMs = 0;
  int startDelayMs = 0;
};

class AskvaneService {
 public:
  // Installs the routes on `server`; this object must outlive the server's
  // requests.
  AskvaneService(Server& server, AskvaneFixtureOptions options = {});

  // The insight answer the default final poll carries.
  static std::string DefaultInsightAnswer();

  // Requests of one endpoint ("/theme/list-theme", "/chat/send-message-sync",
  // "/chat/send-message", "/chat/get-agent-answer") under any prefix, in
  // arrival order.
  std::vector<Request> RequestsTo(const std::string& endpoint) const;

 private:
  struct State;
  Server& server_;
  std::shared_ptr<State> state_;
};

}  // namespace tessvar::fakebi
