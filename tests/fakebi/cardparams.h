// Cards whose preview goes beyond a plain table read, on a fake server:
// chart cards that declare dynamic parameters or dynamic zones, the
// server's dynamic-parameter list, and complex report cards with the page
// that holds them, its selectors, the child cards' datasets and the
// workbook download.
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// How GET /api/dynamic-parameter/query answers.
enum class DynamicParamListShape {
  Array,           // [ ... ]
  Response,        // {"response": [ ... ]}
  Data,            // {"data": [ ... ]}
  StringArray,     // "[ ... ]" (a JSON string holding the array)
  StringResponse,  // "{\"response\": [ ... ]}"
  ServerError,     // 500 with the server's error body
};

struct CardParamFixtureOptions {
  DynamicParamListShape listShape = DynamicParamListShape::Array;
  // Whether a request may be answered; empty lets every request in.
  std::function<bool(const Request&)> authorize;
};

// The bytes of the complex report's workbook (a ZIP header and some
// binary content, NUL bytes included).
const std::string& ComplexReportWorkbook();

// The answer of GET /api/dynamic-parameter/query in the given shape. Its
// list holds 汇率 (srv_rate), two parameters named 同名参数 (srv_a, srv_b),
// 无类型参数 without "valueType" (srv_untyped), and two elements that are
// no candidates (a text, an object without "dpId").
Response DynamicParameterListReply(DynamicParamListShape shape);

// Installs these routes. Card routes are literal paths, so install them
// after AddCardFixtures (later routes win over its "{cdId}" routes).
//   GET  /api/card/cd-params             chart card declaring dp_region,
//                                        DATE_RANGE_PARAM_LEFT (自定义开始),
//                                        dp_day and dp_notype (no valueType)
//   GET  /api/card/cd-plain              chart card without parameters
//   GET  /api/card/cd-zones              chart card with dynamic zones
//                                        (see cardparams.cpp)
//   GET  /api/card/cd-top-zones          zones under a top-level chartMain only
//   POST /api/card/<those>/data          a one-row chart answer
//   GET  /api/dynamic-parameter/query    the list above
//   GET  /api/card/cd-report             complex report on page pg-report
//   GET  /api/card/cd-report-pgids       the same with only "pgIds"
//   GET  /api/card/cd-report-nopage      a complex report without a page
//   GET  /api/card/cd-report-broken      a complex report whose download fails
//   GET  /api/card/cd-report-slow        a complex report whose workbook is still
//                                        streaming half a minute later
//   GET  /api/page/pg-report             the report's page with its selectors
//   GET  /api/data-source/ds-b           child-card dataset with 金额, 数量
//   GET  /api/data-source/ds-broken      500
//   POST /api/complex-report-pro/{cdId}/data  the workbook; 500 for
//                                        cd-report-broken; for cd-report-slow
//                                        64 KiB in 1 KiB pieces half a second apart
void AddCardParamFixtures(Server& server, const CardParamFixtureOptions& options = {});

}  // namespace tessvar::fakebi
