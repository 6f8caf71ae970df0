// The top-level `search`: the server's global search over every kind of
// resource (datasets, ETL flows, pages, cards and more), printed as a
// compact list.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::search {

std::unique_ptr<cli::Command> NewSearchCmd(const Context& ctx);

// The global search answer as a search result object ({"count", "items"}):
// a JSON string is read for its content; an object through its "response"
// object when it has one; a bare list as the resource groups.
support::Result<support::Json> parseGlobalSearchResult(std::string_view body);

// Whether the body is a web page (the front end answering in place of the
// API): after blanks, "<!doctype html" or "<html" in any case.
bool looksLikeHTMLResponse(std::string_view body);

}  // namespace tessvar::commands::search
