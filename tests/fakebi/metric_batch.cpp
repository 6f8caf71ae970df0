/*
 * Generates numbered metrics with a card and a data route each, plus a few that go wrong, by
 * splicing ids and row counts into JSON text. The replies are built while the routes are
 * installed, so a data request passes the access check, then `beforeData`, then any delay, and
 * gets finished text.
 */
#include "fakebi/metric_batch.h"

#include <chrono>
#include <memory>
#include <thread>

#include "fakebi/conformance.h"

namespace tessvar::fakebi {

// Both ids are spliced in without escaping, so they must not contain quotes or backslashes.
std::string MetricBatchDetailReply(const std::string& id, const std::string& cardID) {
  return R"({"result": "ok", "response": {"id": ")" + id + R"(", "name": "订单量", "status": "PUBLISHED",
    "subType": "ATOMIC", "projectId": "p1",
    "applicableDims": [{"fdId": "f_city", "name": "城市", "fdType": "STRING", "dsId": "ds-orders"},
                       {"fdId": "f_region", "name": "区域", "fdType": "STRING", "dsId": "ds-orders"}],
    "timeDim": {"fdId": "f_date", "name": "日期", "fdType": "DATE", "dsId": "ds-orders"},
    "metricChartConfig": {"metricChartCdId": ")" +
         cardID + R"("}}})";
}

std::string MetricBatchDataReply(int rows) {
  std::string rowData, data;
  for (int j = 0; j < rows; ++j) {
    if (j > 0) {
      rowData += ",";
      data += ",";
    }
    rowData += R"([{"title": "城市)" + std::to_string(j + 1) + R"("}])";
    // Written as text because a JSON library would turn 3.50 into 3.5. Row j = 2 gives [{"v":
    // 3.50}, 20.0]; the second value starts again at 0.0 from j = 7.
    data += R"([{"v": )" + std::to_string(j + 1) + R"(.50}, )" + std::to_string((j % 7) * 10) + ".0]";
  }
  return R"({"result": "ok", "response": {"data": {"chartMain": {
    "row": {"fields": [{"title": "城市", "fdId": "f_city"}], "data": [)" +
         rowData + R"(]},
    "column": {"data": [[{"title": "订单量"}], [{"title": "金额汇总"}, {"title": "金额"}]],
               "metricFieldFormat": {"numberFormat": [{"specifier": ",.2f"}, {}]}},
    "data": [)" +
         data + "]}}}}";
}

void AddMetricBatchFixtures(Server& server, const MetricBatchFixtureOptions& options) {
  auto opt = std::make_shared<const MetricBatchFixtureOptions>(options);
  auto guarded = [opt](Handler h) {
    return Handler([opt, h = std::move(h)](const Request& r) {
      if (opt->authorize && !opt->authorize(r)) return ErrorBody(401, 401, "未登录或登录已过期");
      return h(r);
    });
  };
  auto detail = [&](const std::string& id, const std::string& replyID, const std::string& cardID) {
    server.Route("GET", "/api/metric-platform/metrics/" + id,
                 guarded([reply = MetricBatchDetailReply(replyID, cardID)](const Request&) { return JSON(reply); }));
  };
  auto dataRoute = [&](const std::string& cardID, Handler answer) {
    server.Route("POST", "/api/card/" + cardID + "/edit/{sessionId}/data",
                 guarded([opt, answer = std::move(answer)](const Request& r) {
                   // Runs after the access check and before the delay, so a refused request never
                   // reaches a test's latch.
                   if (opt->beforeData) opt->beforeData(r);
                   return answer(r);
                 }));
  };
  const std::string rows = MetricBatchDataReply(opt->rows);
  // A count of 0 installs no numbered metric, but the failing ones below are still there.
  for (int k = 1; k <= opt->metrics; ++k) {
    const std::string id = "bm-" + std::to_string(k);
    detail(id, id, "cd-" + id);
    // `k` and `rows` are captured by value because the handler outlives this loop.
    dataRoute("cd-" + id, [opt, k, rows](const Request&) {
      if (opt->dataDelayMs) {
        if (int ms = opt->dataDelayMs(k); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      }
      return JSON(rows);
    });
  }
  detail("bm-fail", "bm-fail", "cd-bm-fail");
  dataRoute("cd-bm-fail", [](const Request&) { return ErrorBody(500, 500, "数据服务异常"); });
  detail("bm-biz", "bm-biz", "cd-bm-biz");
  dataRoute("cd-bm-biz", [](const Request&) {
    return JSON(R"({"result": "FAIL", "error": {"status": 1002, "msg": "指标数据暂不可用"}})");
  });
  // Requested in lower case but answered in upper case. No data route is installed here for this
  // card or the next.
  detail("bm-case", "BM-CASE", "cd-bm-case");
  detail("bm-dotcard", "bm-dotcard", "..");
}

}  // namespace tessvar::fakebi
