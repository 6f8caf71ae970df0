// Directory trees: the nested folder/resource answer of the BI server
// flattened into pre-order node records, filtered, and printed as an
// indented tree with box-drawing connectors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tessvar::biparser {

// One flattened node: "id", "name", "type", "level", "parentId",
// "ancestorIds", "path", "fullPath", plus "isPage" and "pgType" where the
// server gives them.
using TreeNode = support::Json;
using TreeNodes = std::vector<TreeNode>;

// The nodes of a directory answer in pre-order. The root is the "response"
// member when that is an object, else the answer itself. Never fails.
support::Result<TreeNodes> FlattenDirectoryTree(const support::Json& response);

// The nodes that match a keyword (name or full path), a maximum depth (0 or
// less: none) and a kind ("page" or "dir"), with their levels rebased when the
// top of the tree was dropped. Without any filter the input comes back as it is.
TreeNodes FilterTreeNodes(const TreeNodes& nodes, std::string_view keyword, int maxDepth, std::string_view kind);

// Whether the lower-cased name or full path holds `keyword`, which must be
// trimmed and lower-cased already.
bool TreeNodeMatchesKeyword(const TreeNode& node, std::string_view keyword);

// The tree as text under a header naming the resource type ("DATA_SET",
// "ETL", "MASTER_FLOW", anything else).
support::Result<std::string> RenderDirectoryTreeAsText(const TreeNodes& nodes, std::string_view resourceType);

// The id text of a raw node: its "id", else its "pgId", in the default text
// form; empty when both are missing.
std::string treeNodeIDString(const support::Json& node);

}  // namespace tessvar::biparser
