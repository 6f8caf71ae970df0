// The data routes of `metric query` on a fake server: the card edit session
// of a metric's chart card (session, edit configuration, modify, data) and
// the generic metric data API. Every request lands in the server's request
// log, so tests read the bodies that were sent from there.
#pragma once

#include <functional>

#include "fakebi/server.h"

namespace tessvar::fakebi {

struct MetricQueryFixtureOptions {
  // Where the session reply holds "sessionId".
  enum class Session { InResponse, TopLevel, Empty };
  Session session = Session::InResponse;
  // The edit configuration without content.meta.chartMain.zoneData.
  bool editWithoutZoneData = false;
  // The shape of the session data reply.
  enum class Data { Rows, NullData, NoChartMain, NoExtra, NotJSON, JSONString, JSONStringObject };
  Data data = Data::Rows;
  // Rows of the session data reply and of the generic reply.
  int cardRows = 3;
  int genericRows = 3;
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize{};
};

// The edit configuration every card answers with: a saved advanced
// calculation column "订单量_同比", and numbers spelled as a server may
// write them (1.50, 2.0, 1e3, a 20-digit integer).
extern const char* const kMetricQueryEditReply;

// Installs, for every card id:
//   GET  /api/card/{cdId}/edit/session              {"sessionId": "sess-<cdId>"} (see options)
//   GET  /api/card/{cdId}/edit                      kMetricQueryEditReply (or without zone data)
//   POST /api/oriput/card/{cdId}/edit/{sid}/modify  {"result": "ok"}
//   POST /api/card/{cdId}/edit/{sid}/data           cardRows rows of 城市, 订单量 and an unnamed value
//                                                   column, with an acceleration report
//   POST /api/metric-platform/metric-data/v2        genericRows rows: 城市 and a dimension without
//                                                   label, three metric columns with their formats
// Later calls replace the routes, so a test may install other options.
void AddMetricQueryFixtures(Server& server, const MetricQueryFixtureOptions& options = {});

}  // namespace tessvar::fakebi
