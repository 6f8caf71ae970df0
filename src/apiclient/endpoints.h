// The endpoint operations that the command layer calls by name: datasets
// (preview, SQL execution, fields, associations), directory trees and
// search, global search, the signed-in user's profile, and resource detail
// with its lineage.
//
// Each builds its request, sends it through the client's pipeline and
// returns the answer's body text unless said otherwise. Identifiers that go
// into a request path are escaped as one path segment; "." and ".." are
// refused, so that no id can change which endpoint is called.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/client.h"
#include "filter/filter.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::apiclient {

// The resource types the commands pass.
inline constexpr std::string_view kResourceDataset = "DATA_SET";
inline constexpr std::string_view kResourceETL = "ETL";
inline constexpr std::string_view kResourcePage = "PAGE";

// The options of the resource detail request.
struct GetDetailOptions {
  bool SkipLineage = false;     // no lineage request at all
  bool RequireLineage = false;  // lineage failures are errors; forward lineage is checked
};

// GET "/api/user/profile".
support::Result<std::string> WhoAmI(Client& c);

// POST "/api/data-source/{id}/preview-with-filter" with "limit", and
// "filter" / "sortFactor" when given.
support::Result<std::string> PreviewDataset(Client& c, std::string_view datasetID, int64_t limit,
                                            const std::optional<support::Json>& filter,
                                            const std::optional<std::map<std::string, std::string>>& sort);

// POST "/api/data-source/execute-sql-query"; when the server lacks that
// endpoint, POST "/api/public-api/data-source/execute-sql-query" with the
// query and inputs only.
support::Result<std::string> ExecuteDatasetSQLQuery(Client& c, std::string_view sql,
                                                    const std::vector<std::string>& inputs, int64_t limit,
                                                    bool disableCache);
// Whether an error says that the SQL endpoint does not exist on the server.
bool IsExecuteSQLUnsupportedEndpointError(const support::Error& err);

// GET "/api/data-source/{id}/associations".
// GET "/api/data-source/{id}": the dataset's columns as field facts, keyed
// by column name (and alias).
support::Result<filter::FieldMap> GetDatasetFieldInfo(Client& c, std::string_view datasetID);

support::Result<std::string> GetDatasetAssociations(Client& c, std::string_view datasetID);

// "PAGE": GET "/api/page-v3"; other types: GET
// "/api/directory/{type}/authorized-tree".
support::Result<std::string> DirectoryTree(Client& c, std::string_view resourceType);

// "PAGE": GET "/api/page-v3" (nothing else is sent); other types: GET
// "/api/directory/{type}/search?..." with the paging and filter parameters.
support::Result<std::string> SearchWithPagination(Client& c, std::string_view resourceType, std::string_view keyword,
                                                  std::string_view directoryID, int64_t limit, int64_t offset);
// The first 500 matches.
support::Result<std::string> Search(Client& c, std::string_view resourceType, std::string_view keyword,
                                    std::string_view directoryID);

// POST "/api/global-search" over every resource type.
support::Result<std::string> GlobalSearch(Client& c, std::string_view keyword, int64_t limit, int64_t offset);

// The resource ("PAGE", "DATA_SET" or "ETL") and, unless skipped, its
// lineage, as the compact JSON {"data": ..., "lineage": ...}. Only the first
// options record is read. A detail body that is not a JSON object comes back
// unchanged.
support::Result<std::string> GetDetail(Client& c, std::string_view resourceType, std::string_view resourceID,
                                       const std::vector<GetDetailOptions>& opts = {});

// The lineage of a resource reduced to its direct neighbours. With
// `requireLineage` the answer's shape and its forward lineage are checked.
support::Result<support::Json> fetchLineage(Client& c, std::string_view resourceID, std::string_view resourceTypeName,
                                            bool requireLineage);

// The forward lineage of `resourceID` must be complete: every node named and
// typed, every downstream link of the resource pointing at a listed node.
support::Error validateForwardLineage(const support::Json& lineage, std::string_view resourceID);

}  // namespace tessvar::apiclient
