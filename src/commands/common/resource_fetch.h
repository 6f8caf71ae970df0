// The command layer's reads of directory trees, search results and resource
// details: through the run's client of the context's profile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/endpoints.h"
#include "commands/common/context.h"
#include "support/error.h"

namespace tessvar::commands {

// Like the other reads here, returns the answer as undecoded text, or the client's error when no
// client could be built.
support::Result<std::string> fetchTreeData(const Context& ctx, std::string_view resourceType);
// The first 500 matches.
support::Result<std::string> fetchSearchData(const Context& ctx, std::string_view resourceType,
                                             std::string_view keyword, std::string_view directoryID);
// The general form of fetchSearchData, which is this call with a limit of 500 and an offset of 0.
// Use it directly when a command has its own limit or must read beyond the first matches.
support::Result<std::string> fetchSearchDataWithPagination(const Context& ctx, std::string_view resourceType,
                                                           std::string_view keyword, std::string_view directoryID,
                                                           int64_t limit, int64_t offset);
// For a search that is not tied to a resource type or directory; limit and offset have no
// defaults, so each caller states them.
support::Result<std::string> fetchGlobalSearchData(const Context& ctx, std::string_view keyword, int64_t limit,
                                                   int64_t offset);
// `opts` is passed on unchanged, and leaving it out passes an empty list.
support::Result<std::string> fetchDetailData(const Context& ctx, std::string_view resourceType,
                                             std::string_view resourceID,
                                             const std::vector<apiclient::GetDetailOptions>& opts = {});

}  // namespace tessvar::commands
