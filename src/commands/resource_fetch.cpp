/*
 * Fetches the answer to a tree, search, global search or detail request as text. Each function
 * first obtains the client from getAPIClient, returns that error unchanged on failure, and
 * otherwise passes its arguments to the matching apiclient call. Nothing is parsed here; that is
 * left to the callers.
 */
#include "commands/resource_fetch.h"

#include "commands/provider.h"

namespace tessvar::commands {

using support::Result;

Result<std::string> fetchTreeData(std::string_view resourceType) {
  auto client = getAPIClient();
  if (!client.ok()) return client.error();
  // The first dereference takes the pointer out of the result and the second reaches the client,
  // so the ok() check has to come first.
  return apiclient::DirectoryTree(**client, resourceType);
}

Result<std::string> fetchSearchData(std::string_view resourceType, std::string_view keyword,
                                    std::string_view directoryID) {
  // Asks for one page only: a caller wanting the next one must use the paginated function with
  // limit 500 and offset 500.
  return fetchSearchDataWithPagination(resourceType, keyword, directoryID, 500, 0);
}

Result<std::string> fetchSearchDataWithPagination(std::string_view resourceType, std::string_view keyword,
                                                  std::string_view directoryID, int64_t limit, int64_t offset) {
  auto client = getAPIClient();
  if (!client.ok()) return client.error();
  return apiclient::SearchWithPagination(**client, resourceType, keyword, directoryID, limit, offset);
}

Result<std::string> fetchGlobalSearchData(std::string_view keyword, int64_t limit, int64_t offset) {
  auto client = getAPIClient();
  if (!client.ok()) return client.error();
  return apiclient::GlobalSearch(**client, keyword, limit, offset);
}

Result<std::string> fetchDetailData(std::string_view resourceType, std::string_view resourceID,
                                    const std::vector<apiclient::GetDetailOptions>& opts) {
  auto client = getAPIClient();
  if (!client.ok()) return client.error();
  return apiclient::GetDetail(**client, resourceType, resourceID, opts);
}

}  // namespace tessvar::commands
