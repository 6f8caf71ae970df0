/*
 * Plays the server's side of a card edit session and of the generic metric data call. The session
 * id is derived from the card id, but later handlers neither compare it nor require that a session
 * or a modify call came first; they go by the path alone. Replies are assembled per request from
 * shared const options, and the data reply takes just one thing from the request body, its
 * `limit`.
 */
#include "fakebi/metric_query.h"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

// Sent as raw text because parsing and writing it again would lose the number spellings; "serial"
// is also too large for a signed 64-bit integer, though it fits an unsigned one. "cdId" stays
// cd-m3-chart whichever card is asked for. The third metric has an empty "advCalc", so the
// presence of that key alone does not tell it from the calculated column.
const char* const kMetricQueryEditReply = R"({"result": "ok", "response": {
  "cdId": "cd-m3-chart", "version": 2.0,
  "content": {"meta": {"chartMain": {"chartType": "LINE", "ratio": 1.50, "zoneData": {
    "row": [{"name": "日期", "fdId": "f_date", "metaType": "DIM"}],
    "sorting": [{"name": "日期", "ordering": "asc"}],
    "metric": [{"name": "订单量", "alias": "订单量", "weight": 1e3},
               {"name": "订单量", "alias": "订单量_同比", "advCalc": {"type": "COMPARATIVE", "rate": 0.10}},
               {"name": "订单量", "title": "空计算", "advCalc": {}}],
    "serial": 12345678901234567890}}}}}})";

namespace {

const char* const kMetricQueryCities[] = {"北京", "上海", "广州", "深圳"};

// The first four rows take their names from the table; after that the number is the row's position
// from 1, so j = 4 gives 城市5 and names stay distinct.
std::string metricQueryCity(int j) {
  return j < 4 ? std::string(kMetricQueryCities[j]) : "城市" + std::to_string(j + 1);
}

std::string metricQuerySessionReply(const MetricQueryFixtureOptions& o, const std::string& cardID) {
  switch (o.session) {
    // Has neither "result" nor "response" around it, unlike the other two shapes.
    case MetricQueryFixtureOptions::Session::TopLevel: return R"({"sessionId": "sess-)" + cardID + R"("})";
    case MetricQueryFixtureOptions::Session::Empty: return R"({"result": "ok", "response": {"sessionId": ""}})";
    case MetricQueryFixtureOptions::Session::InResponse: break;
  }
  return R"({"result": "ok", "response": {"sessionId": "sess-)" + cardID + R"("}})";
}

// The chart of the session: 城市, 订单量 (",.2f") and a value column whose
// header path has no label and whose format is empty.
std::string metricQueryChartMain(int rows, const std::string& limit) {
  std::string rowData, data;
  for (int j = 0; j < rows; ++j) {
    if (j > 0) {
      rowData += ",";
      data += ",";
    }
    rowData += R"([{"title": ")" + metricQueryCity(j) + R"("}])";
    // Row j = 0 gives 1000.5 and 1, row j = 1 gives 1001.5 and 2, so a value shows which row it
    // came from.
    data += R"([{"v": )" + std::to_string(1000 + j) + R"(.5}, {"v": )" + std::to_string(j + 1) + "}]";
  }
  // `limit` is JSON text and goes in as it is: a number stays bare and a text keeps its quotes. It
  // does not cut the rows; "count" is the number of rows generated, and "hasMoreData" stays false
  // even when the limit is smaller.
  return R"({"row": {"fields": [{"title": "城市", "fdId": "f_city"}], "data": [)" + rowData +
         R"(]}, "column": {"data": [[{"title": "订单量"}], [{"title": ""}, {}]],
            "metricFieldFormat": {"numberFormat": [{"specifier": ",.2f"}, {}]}},
          "data": [)" +
         data + R"(], "count": )" + std::to_string(rows) + (limit.empty() ? "" : R"(, "limit": )" + limit) +
         R"(, "hasMoreData": false})";
}

// Of the three hits one is complete, one has an empty "accelerateMetricId" and one has nothing but
// that id.
constexpr const char* kMetricQueryAccelerateReport =
    R"({"metricAccelerate": {"used": true, "hits": [
      {"sourceMetricId": "m3", "accelerateMetricId": "acc-9", "acceleratePriority": 1},
      {"accelerateMetricId": ""}, {"accelerateMetricId": "acc-10"}]}})";

Response metricQueryCardData(const MetricQueryFixtureOptions& o, const Request& r) {
  using Data = MetricQueryFixtureOptions::Data;
  std::string limit;
  // Parsing with exceptions off turns a malformed or empty body into a discarded value, which is
  // not an object, so such a request is still answered, just without "limit".
  auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (body.is_object() && body.contains("limit")) limit = body["limit"].dump();
  const std::string chartMain = metricQueryChartMain(o.cardRows, limit);
  switch (o.data) {
    case Data::NullData: return JSON(R"({"result": "ok", "response": {"data": null}})");
    case Data::NoChartMain: return JSON(R"({"result": "ok", "response": {"data": {"extra": {}}}})");
    case Data::NoExtra: return JSON(R"({"result": "ok", "response": {"data": {"chartMain": )" + chartMain + "}}}");
    case Data::NotJSON: return Text("<html>502 Bad Gateway</html>");
    // Valid JSON, but a text instead of an object, so it passes a parser and fails at the first
    // member lookup.
    case Data::JSONString: return JSON(R"("服务繁忙，请稍后再试")");
    case Data::JSONStringObject: {
      const std::string inner =
          R"({"data": {"chartMain": )" + chartMain + R"(, "extra": )" + kMetricQueryAccelerateReport + "}}";
      // Dumping a string value adds the quotes and escapes, so the client gets a JSON text that it
      // must parse a second time to reach "data". There is no "response" level inside.
      return JSON(nlohmann::json(inner).dump());
    }
    case Data::Rows: break;
  }
  return JSON(R"({"result": "ok", "response": {"data": {"chartMain": )" + chartMain + R"(, "extra": )" +
              kMetricQueryAccelerateReport + "}}}");
}

// 城市 and an unnamed dimension; 销售额 (",.1f" in "numberFormat"), a metric
// without label (".0%" in "fieldFormat"."numberFormat") and 金额 without a
// format of its own. The last row has no metric cells.
std::string metricQueryGenericReply(int rows) {
  std::string dimData, metricData;
  for (int j = 0; j < rows; ++j) {
    if (j > 0) dimData += ",";
    // The second dimension has empty labels and carries its value in "v". The remainder keeps the
    // month to one digit: j = 8 gives 2024-09 and j = 9 starts again at 2024-01.
    dimData += R"([")" + metricQueryCity(j) + R"(", {"title": "", "name": "", "v": "2024-0)" +
               std::to_string(j % 9 + 1) + R"("}])";
    // Three rows give three dimension rows but two metric rows, and a single row gives an empty
    // "metricData". Since the skipped row is the last, no stray comma is left behind.
    if (j + 1 == rows) continue;
    if (j > 0) metricData += ",";
    // Row j = 0 gives [{"v": 2000.25}, 0.1, {"v": 0}]: the middle cell is a bare number between
    // two objects.
    metricData += R"([{"v": )" + std::to_string(2000 + j) + R"(.25}, 0.)" + std::to_string(j + 1) + R"(, {"v": )" +
                  std::to_string(j * 10) + "}]";
  }
  return R"({"result": "ok", "response": {
    "dimFields": [{"title": "城市"}, {"alias": ""}],
    "metricFields": [{"name": "销售额", "numberFormat": {"specifier": ",.1f"}},
                     {"fieldFormat": {"numberFormat": {"specifier": ".0%"}}},
                     {"originTitle": "金额"}],
    "dimData": [)" +
         dimData + R"(], "metricData": [)" + metricData + "]}}";
}

}  // namespace

void AddMetricQueryFixtures(Server& server, const MetricQueryFixtureOptions& options) {
  // The handlers share this copy, so changing the options takes another call, which installs new
  // routes over these.
  auto opt = std::make_shared<const MetricQueryFixtureOptions>(options);
  auto guarded = [opt](Handler h) {
    return Handler([opt, h = std::move(h)](const Request& r) {
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };
  server.Route("GET", "/api/card/{cdId}/edit/session",
               guarded([opt](const Request& r) { return JSON(metricQuerySessionReply(*opt, r.params.at("cdId"))); }));
  server.Route("GET", "/api/card/{cdId}/edit", guarded([opt](const Request&) {
                 if (opt->editWithoutZoneData) {
                   // "chartMain" is still there but empty, so a client gets all the way down to it
                   // before "zoneData" is missing.
                   return JSON(R"({"result": "ok", "response": {"content": {"meta": {"chartMain": {}}}}})");
                 }
                 return JSON(kMetricQueryEditReply);
               }));
  // Accepts any body without reading it, and nothing sent here changes what the data route
  // returns; a test has to check the modification in the request log.
  server.Route("POST", "/api/oriput/card/{cdId}/edit/{sessionId}/modify",
               guarded([](const Request&) { return JSON(R"({"result": "ok"})"); }));
  server.Route("POST", "/api/card/{cdId}/edit/{sessionId}/data",
               guarded([opt](const Request& r) { return metricQueryCardData(*opt, r); }));
  server.Route("POST", "/api/metric-platform/metric-data/v2",
               guarded([opt](const Request&) { return JSON(metricQueryGenericReply(opt->genericRows)); }));
}

}  // namespace tessvar::fakebi
