// `url <resource-type> <resource-id>` (alias `resource-url`): the addresses
// under which a person opens a BI resource in the web front end, and its API
// address, built from the selected profile's base URL. Datasets and ETL
// flows need their parent directory and metric directories their project;
// when not given, they are looked up on the server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "support/error.h"
#include "support/json.h"

namespace tessvar::commands::url {

std::unique_ptr<cli::Command> NewURLCmd(const Context& ctx);

// The options of one `url` run.
struct URLOptions {
  std::string pageID;
  std::string parentID;  // --parent-id and --dir-id
  std::string projectID;
};

// The addresses of one resource; every member from WebURL on is left out of
// the JSON form when empty.
struct resourceURLResult {
  std::string ResourceType;
  std::string ResourceID;
  std::string Profile;
  std::string BaseURL;
  std::string WebURL;
  std::string APIURL;
  std::string PageID;
  std::string PageURL;
  std::string ParentID;
  std::string ProjectID;
  std::vector<std::string> Notes;
};

// The JSON form, members in the order above.
support::OrderedJson resourceURLResultJSON(const resourceURLResult& r);

// Reads the configuration, picks the profile and fills the result; the
// parent and project look-ups go through the context's client.
support::Result<resourceURLResult> buildResourceURL(const Context& ctx, const URLOptions& opts,
                                                    std::string_view resourceType, std::string_view resourceID);

// The type name ("card", "dataset", "page", "etl", "dataset-dir",
// "metric-dir", "metric-tree") of a type argument or one of its aliases.
support::Result<std::string> normalizeResourceURLType(std::string_view resourceType);

// The base without trailing "/" joined by "/" to the parts, each stripped of
// "/" at both ends; parts that end up empty are dropped.
std::string joinResourceURL(std::string_view base, const std::vector<std::string>& parts);

// The parent directory of an ETL flow; `isDirectory` when the id names a
// directory of the ETL tree itself (then there is no parent).
struct ETLParent {
  std::string parentID;
  bool isDirectory = false;
};
support::Result<ETLParent> resolveETLParentID(const Context& ctx, const std::string& etlID);
support::Result<std::string> resolveETLParentIDFromDetail(const Context& ctx, const std::string& etlID);
support::Result<std::string> resolveDatasetParentIDFromDetail(const Context& ctx, const std::string& datasetID);

// The one metric project whose directory tree holds the directory.
support::Result<std::string> resolveMetricDirectoryProjectID(const Context& ctx, const std::string& dirID);
support::Result<bool> metricDirectoryExistsInProject(const Context& ctx, const std::string& projectID,
                                                     const std::string& dirID);

// The first node, depth first (a node before its "contents"), whose "id"
// or else "dirId" text equals `id`; nullptr when there is none.
const support::Json* findResourceURLNodeByID(const support::Json& tree, std::string_view id);

// The objects a value holds: a list's object entries; for an object the
// first non-empty list of its "data", "contents", "list" or "projects".
std::vector<const support::Json*> resourceURLListFromValue(const support::Json& value);

// The first of the values that is a text with something besides blanks,
// trimmed; empty when there is none. Absent values are nullptr.
std::string firstResourceURLString(const std::vector<const support::Json*>& values);

// The result as indented JSON when `format` is exactly "json", otherwise as
// labelled lines.
void printResourceURL(cli::Command& cmd, std::string_view format, const resourceURLResult& r);

}  // namespace tessvar::commands::url
