#include "fakebi/control_text.h"

#include <nlohmann/json.hpp>

namespace tessvar::fakebi {

namespace {

using nlohmann::json;

json controlHeader(const std::string& title, const std::string& origin, const std::string& fdType) {
  return json{{"title", title}, {"originTitle", origin}, {"fdType", fdType}};
}

}  // namespace

void AddControlTextFixtures(Server& server) {
  json zones = {{"dimension", json::array({{{"name", "城市"}, {"fdType", "STRING"}}})},
                {"metric", json::array({{{"name", "数量"}, {"fdType", "INT"}, {"aggrType", "SUM"}}})}};
  json card = {{"response",
                {{"cdId", kControlCardId},
                 {"cdType", "CHART"},
                 {"name", kControlCardName},
                 {"content", {{"chartType", "TABLE"}, {"meta", {{"chartMain", {{"zoneData", zones}}}}}}}}}};
  json chartMain = {{"row",
                     {{"meta", json::array({controlHeader("城市", "city", "STRING")})},
                      {"values", json::array({json::array({{{"title", kControlCell}}})})}}},
                    {"column", {{"values", json::array({json::array({controlHeader("数量", "quantity", "INT")})})}}},
                    {"data", json::array({json::array({{{"v", 7}}})})},
                    {"count", 1},
                    {"offset", 0},
                    {"limit", 1000},
                    {"hasMoreData", false}};
  json data = {{"response", {{"chartMain", chartMain}}}};
  server.Route("GET", std::string("/api/card/") + kControlCardId, JSON(card.dump()));
  server.Route("POST", std::string("/api/card/") + kControlCardId + "/data", JSON(data.dump()));
}

}  // namespace tessvar::fakebi
