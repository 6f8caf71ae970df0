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
//   fm-projects    项目: a TABLE field 任务 (sub-form fd_tasks, keyId
//                  k_tasks) and the TABLE fields 异常子表 (fd_broken) and
//                  备忘 (fd_notes)
//   fd_tasks       任务, the sub-form of fm-projects: a STRING field with a
//                  keyId, a multi-choice, a NUMBER, a LABEL and an
//                  IMAGE_SHEET field and the built-in column c_uid 创建人; its
//                  rows as the server wrote them, numbers such as
//                  12345678901234567890123 included; its fixed rows are three
//                  under the parent row p1 (and one without a subId), one
//                  under p2, one under the parent row 77 whose "rowId" is
//                  the number 77, and one under p3 whose "subId" is the
//                  number 9007199254740993; its pages report "count"
//   fd_broken      a sub-form of fm-projects whose data answer is a list
//   fd_notes       a sub-form of fm-projects without rows, whose TABLE
//                  field 备忘 has no keyId
//   fd_orphan      a sub-form whose parent fm-visits has no field for it
//   fd_stray       a sub-form whose parentId is ".."
//   fm-list-data   a query answer whose data is a list
//   fm-code-500, fm-code-500-text, fm-code-0-text, fm-code-err,
//   fm-code-none, fm-no-data, fm-not-object
//                  query answers with the code 500, "500", "0", "ERR", no
//                  code, code 0 without data, and a body that is no object
// The data answers take "limit" and "offset" from the request, as the
// service does, and report them back.
//
// The sub-rows of fd_items, fd_tasks and fd_notes are kept: the update of a
// parent row whose data holds the sub-table field replaces that row's
// sub-rows with the list sent, in its order. A sent row that begins with
// {"rowId": id} keeps that id as its "subId"; one without gets a new id
// ("n1", "n2", ...). Values go back as the form service stores them: a
// multi-choice field's list as it is, another field's one-element list as
// its element; a number written back keeps the digits a double holds.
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
  // The rows of fd_tasks: below zero its fixed rows, else that many
  // generated rows, all under the parent row p1.
  int taskRows = -1;
  // When above zero, the most rows a data request of fd_tasks gets,
  // whatever limit it asks for.
  int taskPageCap = 0;
  // When above zero, each write of a sub-table waits this long before it is
  // applied (reads go on meanwhile), as a slow server's would.
  int subRowWriteDelayMs = 0;
  // When set, another client rewrites the sub-table right after each write
  // of it: the parent row's sub-rows become those it had before the write,
  // plus one row of that client's ("subId" "other-1", "other-2", ...), so
  // the rows just written are gone.
  bool subRowsRewrittenAfterWrite = false;
  // Another client adds this many sub-rows under the parent row right after
  // each write of its sub-table (after the rewrite above, when both are
  // set): "subId" "other-1", "other-2", ..., 任务名 "他人".
  int otherSubRowsAfterWrite = 0;
  // Texts of a written sub-row are stored trimmed of white space at both
  // ends, as a server that normalises what it stores does.
  bool subRowTextsTrimmedOnStore = false;
  // A write of a sub-table is answered as a success and changes nothing
  // (the other client's rows above still come).
  bool subRowWritesIgnored = false;
  // When above zero, another client adds a sub-row under p1 of fd_tasks
  // ("subId" "other-1", 任务名 "他人") as soon as that many data requests
  // of fd_tasks have been answered.
  int otherSubRowAfterReads = 0;
};

// The total row count of fm-orders.
inline constexpr int kFormOrderRows = 120;

// Installs the form routes on `server`:
//   GET  /survey-engine/api/form/list
//   GET  /survey-engine/api/folder/list          one folder with two forms
//   GET  /survey-engine/api/form/{fmId}
//   GET  /survey-engine/api/form/{fmId}/all-columns
//   POST /survey-engine/api/form/{fmId}/data
// and the writes, each answering for the known forms:
//   POST /survey-engine/api/form/{fmId}/data/add     data {"rowId": "r121"}
//        for fm-orders, data null for the others; a row holding the text
//        "拒绝" gets code 400
//   POST /survey-engine/api/form/{fmId}/data/{rowId}/update  keeps the
//        sub-rows of a sub-table field in its data (see above)
//   GET  /survey-engine/api/form/{fmId}/data/{rowId}/remove
//   POST /survey-engine/api/form/{fmId}/data/remove-all  "deleted" 42 for
//        exactly {"filter":null}, code 400 for any other body
//   POST /survey-engine/api/form/{fmId}/data/remove  a JSON array of row ids;
//        fm-orders answers "deleted" with the number of them naming one of
//        its rows, the others data null
// Unknown forms get an envelope with code 404.
void AddFormFixtures(Server& server, const FormFixtureOptions& options = {});

}  // namespace tessvar::fakebi
