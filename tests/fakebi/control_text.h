// Server texts that hold terminal control sequences: a chart card whose name
// would set the terminal's window title and whose one cell would clear the
// screen, were they written to a terminal as they are.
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

// Installs GET /api/card/cd-ctl (a table chart card named kControlCardName)
// and POST /api/card/cd-ctl/data (one row: kControlCell and the number 7).
void AddControlTextFixtures(Server& server);

}  // namespace tessvar::fakebi
