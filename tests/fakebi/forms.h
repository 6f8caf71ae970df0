// A set of data-entry forms on a fake server, answering like the form
// service below "/survey-engine/api/": every answer an envelope
// {"code", "msg", "data"}.
//
// The forms:
//   fm-orders      销售订单: STRING, NUMBER, DATE_TIME, multi-choice and
//                  single-choice fields, "状态" and "状态 IN", a TABLE field
//                  明细 (sub-form fd_items), a field with an empty type;
//                  all-columns in its first shape, with built-in columns,
//                  one of them named like the defined 订单号; 120 rows
//   fm-visits      拜访记录: "状态" without "状态 IN"; all-columns as a bare
//                  list of columns; 3 rows
//   fd_items       明细, the sub-form of fm-orders; all-columns fails; its
//                  rows carry the parent's "rowId" and their own "subId"
//   fm-list-data   a query answer whose data is a list
//   fm-code-500, fm-code-500-text, fm-code-0-text, fm-code-err,
//   fm-code-none, fm-no-data, fm-not-object
//                  query answers with the code 500, "500", "0", "ERR", no
//                  code, code 0 without data, and a body that is no object
// The data answers take "limit" and "offset" from the request, as the
// service does, and report them back.
#pragma once

#include <functional>
#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

enum class FormListShape {
  Contents,  // data {"contents": [...]}
  Data,      // data {"data": [...]}
  Bare,      // data [...]
};

struct FormFixtureOptions {
  FormListShape listShape = FormListShape::Contents;
  // Whether a request may be answered; empty lets every request in.
  // Refused requests get the server's 401 error body.
  std::function<bool(const Request&)> authorize;
};

// The total row count of fm-orders.
inline constexpr int kFormOrderRows = 120;

// Installs the form routes on `server`:
//   GET  /survey-engine/api/form/list
//   GET  /survey-engine/api/folder/list          one folder with two forms
//   GET  /survey-engine/api/form/{fmId}
//   GET  /survey-engine/api/form/{fmId}/all-columns
//   POST /survey-engine/api/form/{fmId}/data
// Unknown forms get an envelope with code 404.
void AddFormFixtures(Server& server, const FormFixtureOptions& options = {});

}  // namespace tessvar::fakebi
