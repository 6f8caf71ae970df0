// Server texts that hold terminal control sequences: a chart card whose name
// would set the terminal's window title and whose one cell would clear the
// screen, were they written to a terminal as they are, and one resource of
// every command group that prints server names, each named kControlName.
#pragma once

#include <string>

#include "fakebi/server.h"

namespace tessvar::fakebi {

// The card's id, its name and the text of its one city cell.
inline constexpr const char* kControlCardId = "cd-ctl";
inline constexpr const char* kControlCardName = "Sales\x1b]0;TITLE\x07 report";
inline constexpr const char* kControlCell =
    "\x1b[2J\xc2\x9b"
    "31mShanghai";

// The name every other resource of the set carries: a colour change, a
// carriage return, a bell and a C1 control (U+009B).
inline constexpr const char* kControlName =
    "North\x1b[31m\r\x07"
    "East\xc2\x9b"
    "1m";
// kControlName as a terminal shows it, escaped.
inline constexpr const char* kControlNameEscaped = "North\\x1b[31m\\x0d\\x07East\\u009b1m";

// The ids of the set.
inline constexpr const char* kControlPageId = "pg-ctl";
inline constexpr const char* kControlMetricId = "m-ctl";
inline constexpr const char* kControlFormId = "fm-ctl";
inline constexpr const char* kControlTaskId = "tk-ctl";

// Installs, besides GET /api/card/cd-ctl (a table chart card named
// kControlCardName) and POST /api/card/cd-ctl/data (one row: kControlCell
// and the number 7), answers whose names are kControlName next to plain
// ones (the table rows of each list: the control row, then a plain one):
//   GET  /api/page/pg-ctl          a page with cd-ctl and a selector named
//                                  kControlName whose fixed default value
//                                  kControlName filters cd-ctl's 城市
//   GET  /api/metric-platform/projects, the metric directory tree, metric
//        m-ctl and its accelerations (their datasets' names)
//   POST /api/offline-dev/process/list-paging, GET
//        /api/directory/{MASTER_FLOW,DATA_SET,ETL}/authorized-tree and
//        GET /api/page-v3 (folder and resource names)
//   GET  /survey-engine/api/form/list, /survey-engine/api/folder/list,
//        form fm-ctl (a field named kControlName), its all-columns and
//        POST its data (one row holding kControlName)
//   GET  /api/task/tk-ctl          a task object named kControlName
//   GET  /api/task/tk-ctl-string   a JSON string body, as /api/ctl/string
//   GET  /api/ctl/string           a JSON string body: kControlName in JSON
//                                  escapes (the C1 control as it is)
//   GET  /api/ctl/text             kControlName as plain text
//   GET  /api/server-version, GET /api/user/profile, and GET /auth/index
//        (the login page: kControlName as the default domain)
void AddControlTextFixtures(Server& server);

}  // namespace tessvar::fakebi
