/*
 * Reads directory trees, search results and resource details for commands. Each path gets the
 * run's client first, returns its error if there is none, and otherwise lets an apiclient endpoint
 * function make the read. The answer goes back as text; decoding it is left to the caller.
 */
#include "commands/common/resource_fetch.h"

namespace tessvar::commands {

using support::Result;

Result<std::string> fetchTreeData(const Context& ctx, std::string_view resourceType) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::DirectoryTree(**client, resourceType);
}

Result<std::string> fetchSearchData(const Context& ctx, std::string_view resourceType, std::string_view keyword,
                                    std::string_view directoryID) {
  return fetchSearchDataWithPagination(ctx, resourceType, keyword, directoryID, 500, 0);
}

// Both `limit` and `offset` go to the endpoint as given, with no default or range applied here;
// fetchSearchData arrives with 500 and 0.
Result<std::string> fetchSearchDataWithPagination(const Context& ctx, std::string_view resourceType,
                                                  std::string_view keyword, std::string_view directoryID, int64_t limit,
                                                  int64_t offset) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::SearchWithPagination(**client, resourceType, keyword, directoryID, limit, offset);
}

// Takes neither a resource type nor a directory, so the keyword alone selects what is searched
// for.
Result<std::string> fetchGlobalSearchData(const Context& ctx, std::string_view keyword, int64_t limit, int64_t offset) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::GlobalSearch(**client, keyword, limit, offset);
}

Result<std::string> fetchDetailData(const Context& ctx, std::string_view resourceType, std::string_view resourceID,
                                    const std::vector<apiclient::GetDetailOptions>& opts) {
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  return apiclient::GetDetail(**client, resourceType, resourceID, opts);
}

}  // namespace tessvar::commands
