/*
 * Plays a chat service on a fake server by installing the same four routes under each configured
 * prefix. All handlers share one State, which holds the options and two counters, so an insight
 * started under one prefix can be polled under another. An insight takes two steps: the start
 * hands out a message id, and the polls for that id then move from "not found" through "waiting"
 * to the final answer. The theme list and the synchronous question leave the counters alone.
 * RequestsTo reads the server's own request record, not State.
 */
#include "fakebi/askvane.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tessvar::fakebi {

using nlohmann::json;

// Handlers only read `options` once the constructor has filled it, so it needs no lock; `mu`
// guards `started` and `polls`, which change with requests.
struct AskvaneService::State {
  AskvaneFixtureOptions options;
  std::mutex mu;
  int started = 0;
  std::map<std::string, int> polls;  // message id -> polls answered
};

namespace {

// Tests whether `prefix` is itself an element of the list; it does not compare the beginnings of
// strings.
bool hasPrefix(const std::vector<std::string>& list, const std::string& prefix) {
  return std::find(list.begin(), list.end(), prefix) != list.end();
}

// The value of one query parameter (no percent-decoding beyond what the
// fixture's ids need).
std::string queryValue(const std::string& query, const std::string& name) {
  // Walks the "&"-separated parts and returns the first match: in "a=1&message_id=msg-2" the
  // second part starts at 4 and yields "msg-2". A missing parameter and an empty value both give
  // "".
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string::npos) end = query.size();
    std::string part = query.substr(pos, end - pos);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return "";
}

}  // namespace

// `code` and `httpStatus` are independent, so an error code can travel in an HTTP 200 answer, as
// the "not found" polls do.
Response AskvaneEnvelope(int code, const std::string& message, const json& data, int httpStatus) {
  json body = {{"code", code}, {"message", message}, {"data", data}};
  return JSON(body.dump(), httpStatus);
}

// The measure cells differ in type on purpose of coverage: one is a number, the other a string.
// Under the given format 123456789 is divided by 10000 and reads 12,345.7万, and "98765.4" reads
// 9.9万.
std::string AskvaneChartBlock() {
  json block = {{"data_info",
                 {{"columns", json::array({{{"name", "城市"}}, {{"name", "销售额"}}})},
                  {"preview", json::array({json::array({"上海", 123456789}), json::array({"北京", "98765.4"})})},
                  {"truncated", false}}},
                {"viz_config",
                 {{"chartMeta",
                   {{"chartMain",
                     {{"zoneData",
                       {{"metric", json::array({{{"name", "销售额"},
                                                 {"fieldFormat",
                                                  {{"numberFormat",
                                                    {{"divideDataBy", 10000},
                                                     {"decimalPlaces", 1},
                                                     {"suffix", "万"},
                                                     {"useThousandsSeparator", true}}}}}}})}}}}}}}}}};
  return "```Quelliz.json\n" + block.dump() + "\n```";
}

std::string AskvaneService::DefaultInsightAnswer() {
  return "## 销售额分析\n\n" + AskvaneChartBlock() + "\n\n上海领先。";
}

AskvaneService::AskvaneService(Server& server, AskvaneFixtureOptions options)
    : server_(server), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // The handlers capture this pointer by value and never `this`, so the state lives as long as any
  // route holding it.
  std::shared_ptr<State> st = state_;

  // Runs the authorization check before the wrapped handler. A rejected request therefore uses up
  // no message number and no poll, waits for no delay, and gets no theme-list cookie.
  auto guarded = [st](Handler h) -> Handler {
    return [st, h](const Request& r) -> Response {
      if (st->options.authorize) {
        if (std::optional<Response> rejection = st->options.authorize(r)) return *rejection;
      }
      return h(r);
    };
  };

  for (const std::string& prefix : st->options.prefixes) {
    server.Route("POST", prefix + "/theme/list-theme", guarded([st, prefix](const Request& r) {
                   // Parsing without exceptions turns a malformed body into a value that is not an
                   // object, which then counts as a request without the insight filter.
                   json body = json::parse(r.body, nullptr, false);
                   Response resp;
                   if (hasPrefix(st->options.noThemesPrefixes, prefix)) {
                     // Here "data" has no "themes" member at all, unlike the empty array that a
                     // filter without matches leaves.
                     resp = AskvaneEnvelope(0, "success", json::object());
                   } else {
                     bool insightOnly = body.is_object() && body.value("is_insight", false) == true;
                     json themes = json::array();
                     for (const AskvaneTheme& t : st->options.themes) {
                       if (insightOnly && !t.insight) continue;
                       themes.push_back({{"theme_id", t.id}, {"theme_name", t.name}});
                     }
                     resp = AskvaneEnvelope(0, "success", {{"themes", themes}});
                   }
                   if (!st->options.themeListCookie.empty()) {
                     resp.headers.emplace_back("Set-Cookie",
                                               "uIdToken=" + st->options.themeListCookie + "; Path=/; HttpOnly");
                   }
                   return resp;
                 }));

    server.Route("POST", prefix + "/chat/send-message-sync", guarded([st](const Request&) {
                   // `queryData` replaces the whole default object; nothing is merged into it.
                   json data = st->options.queryData.value_or(json{
                       {"answer", {{"explain", "最近30天营业收入按城市汇总如下。"}}},
                       {"query_result",
                        {{"columns", json::array({{{"name", "城市"}}, {{"name", "营业收入"}}})},
                         {"preview", json::array({json::array({"上海", 1200000}), json::array({"北京", 980000.5})})},
                         {"truncated", false},
                         {"row_limit", 100}}},
                       {"final_status", "success"}});
                   return AskvaneEnvelope(0, "success", data);
                 }));

    server.Route("POST", prefix + "/chat/send-message", guarded([st](const Request&) {
                   // The pause comes before the lock, so delayed starts do not hold each other up
                   // on the mutex.
                   if (st->options.startDelayMs > 0) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(st->options.startDelayMs));
                   }
                   int n = 0;
                   {
                     std::lock_guard lock(st->mu);
                     n = ++st->started;
                   }
                   return AskvaneEnvelope(0, "success", {{"message_id", "msg-" + std::to_string(n)}});
                 }));

    server.Route("GET", prefix + "/chat/get-agent-answer", guarded([st](const Request& r) {
                   if (st->options.pollDelayMs > 0) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(st->options.pollDelayMs));
                   }
                   std::string id = queryValue(r.query, "message_id");
                   int n = 0;
                   {
                     std::lock_guard lock(st->mu);
                     // `n` is the number of earlier polls for this id. An id seen for the first
                     // time starts at 0, even if no start ever handed it out.
                     n = st->polls[id]++;
                   }
                   const AskvaneFixtureOptions& o = st->options;
                   // With notFoundPolls 1 and waitingPolls 2, n = 0 is "not found", n = 1 and 2
                   // are "waiting", and n = 3 and later get the final answer again and again. With
                   // both at 0 the first poll is final.
                   if (n < o.notFoundPolls) return AskvaneEnvelope(404, "Message not found.", nullptr);
                   if (n < o.notFoundPolls + o.waitingPolls) {
                     return AskvaneEnvelope(0, "success", {{"status", "waiting"}});
                   }
                   json data = o.finalPoll.value_or(
                       json{{"status", "success"}, {"answer", DefaultInsightAnswer()}, {"detail", ""}});
                   return AskvaneEnvelope(0, "success", data);
                 }));
  }
}

std::vector<Request> AskvaneService::RequestsTo(const std::string& endpoint) const {
  std::vector<Request> out;
  for (const Request& r : server_.Requests()) {
    bool underService = r.path.find("/public-api/") != std::string::npos;
    // Matching at the end keeps "/chat/send-message" from also picking up
    // "/chat/send-message-sync". The size check must come first, since the subtraction would wrap
    // around for a path shorter than the endpoint. Prefixes without "/public-api/" are not found
    // here.
    bool endsWith = r.path.size() >= endpoint.size() &&
                    r.path.compare(r.path.size() - endpoint.size(), endpoint.size(), endpoint) == 0;
    if (underService && endsWith) out.push_back(r);
  }
  return out;
}

}  // namespace tessvar::fakebi
