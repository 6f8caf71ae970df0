// `page tree` and `page search`: both read the whole authorised page tree
// and filter it on the client; no search endpoint is involved.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "biparser/tree.h"
#include "cli/command.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::page {

std::unique_ptr<cli::Command> makePageTreeCmd(const Context& ctx);
std::unique_ptr<cli::Command> makePageSearchCmd(const Context& ctx);

// The --type of `page tree`: empty, "page" or "dir" (blanks and case do not
// matter); anything else is "--type 当前仅支持 page 或 dir".
support::Error validatePageTreeType(std::string_view kind);

// The page tree answer flattened into its nodes; the error when the body is
// not a JSON object.
support::Result<biparser::TreeNodes> parsePageTreeNodes(std::string_view body);

// Whether the node lies directly in the directory (its parent id in text
// form) or anywhere below it (one of its ancestor ids).
bool pageNodeInDir(const biparser::TreeNode& node, std::string_view dirID);

// The search result object the search renderer prints: "count", the number
// of pages that match before paging, and "items", the page of them from
// `offset` (clamped into range) with at most `limit` entries (0 or less:
// 50). Only page nodes match; the keyword is looked for in the name and the
// full path without regard to case.
support::Json buildPageSearchResults(const biparser::TreeNodes& nodes, std::string_view keyword, std::string_view dirID,
                                     int64_t offset, int64_t limit);

}  // namespace tessvar::commands::page
