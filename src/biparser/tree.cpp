/*
 * Turns a nested directory answer into a flat list of JSON records and prints such a list as an
 * indented text tree. Flattening stores the nesting in each record as a depth and a path,
 * filtering then judges records one by one, and rendering rebuilds the tree shape from the list
 * order and the levels alone. The steps share no state, but rendering relies on the pre-order that
 * flattening produces, because it finds siblings by looking forward in the list.
 */
#include "biparser/tree.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::biparser {

using support::Json;

namespace {

// A level as the depth filter reads it: an integer, the integer part of a
// float, and 0 for anything else.
int64_t levelOf(const Json& node) {
  const Json* v = support::JsonMember(node, "level");
  if (v == nullptr) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_float()) return support::TruncToInt64(v->get<double>());
  return 0;
}

// A level as the sibling scan reads it: integers only.
int64_t integerLevelOf(const Json& node) {
  const Json* v = support::JsonMember(node, "level");
  if (v != nullptr && v->is_number_integer()) return v->get<int64_t>();
  return 0;
}

bool nonEmptyText(const Json* v) { return v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty(); }

// Emits the node's own record before those of its children, which gives the pre-order. The level
// comes from the recursion depth, not from a level in the answer.
void flattenDir(const Json& node, int64_t depth, const std::string& parentPath,
                const std::vector<std::string>& ancestors, TreeNodes& out) {
  const std::string* namePtr = support::JsonStringMember(node, "name");
  std::string name = namePtr ? *namePtr : std::string();
  // An unnamed root adds nothing to the paths below it: its child "Sales" gets the path "Sales",
  // not "/Sales".
  std::string path = parentPath.empty() ? name : parentPath + "/" + name;
  std::string idText = treeNodeIDString(node);

  const Json* id = support::JsonMember(node, "id");
  const Json* pgId = support::JsonMember(node, "pgId");
  const Json* type = support::JsonMember(node, "type");
  const Json* parent = support::JsonMember(node, "parentDirId");
  const Json* isPage = support::JsonMember(node, "isPage");
  const Json* pgType = support::JsonMember(node, "pgType");

  Json rec = Json::object();
  // The raw id keeps its JSON type, so a numeric id stays a number here while ancestorIds holds
  // text forms. A null id counts as missing, as in treeNodeIDString.
  if (id != nullptr && !id->is_null()) {
    rec["id"] = *id;
  } else {
    rec["id"] = pgId != nullptr ? *pgId : Json(nullptr);
  }
  rec["name"] = name;
  rec["type"] = type != nullptr ? *type : Json(nullptr);
  rec["level"] = depth;
  rec["parentId"] = parent != nullptr ? *parent : Json(nullptr);
  rec["ancestorIds"] = ancestors;
  rec["path"] = path;
  rec["fullPath"] = path;
  // An explicit boolean wins, so false stays false even when pgId is filled. With neither a
  // boolean nor a non-empty pgId or pgType text the member is left out, and FilterTreeNodes then
  // counts the node as a directory.
  if (isPage != nullptr && isPage->is_boolean()) {
    rec["isPage"] = *isPage;
  } else if (nonEmptyText(pgId) || nonEmptyText(pgType)) {
    rec["isPage"] = true;
  }
  if (pgType != nullptr && pgType->is_string()) rec["pgType"] = *pgType;
  out.push_back(std::move(rec));

  const Json* contents = support::JsonMember(node, "contents");
  if (contents == nullptr || !contents->is_array()) return;
  std::vector<std::string> childAncestors = ancestors;
  // A node without an id is left out of the chain, so ancestorIds can be shorter than the level.
  if (!idText.empty()) childAncestors.push_back(idText);
  for (const Json& child : *contents) {
    if (child.is_object()) flattenDir(child, depth + 1, path, childAncestors, out);
  }
}

void rebaseFilteredTreeLevels(TreeNodes& nodes) {
  if (nodes.empty()) return;
  int64_t minLevel = std::numeric_limits<int64_t>::max();
  for (const Json& n : nodes) minLevel = std::min(minLevel, levelOf(n));
  // A kept node at level 0 leaves levels and names as they are. Otherwise levels 2 and 3 become 0
  // and 1, and names turn into full paths, which still show the folders that were dropped.
  if (minLevel <= 0) return;
  for (Json& n : nodes) {
    n["level"] = levelOf(n) - minLevel;
    const Json* full = support::JsonMember(n, "fullPath");
    if (nonEmptyText(full)) n["name"] = *full;
  }
}

std::string generateHeader(std::string_view resourceType, size_t count) {
  std::string title;
  if (resourceType == "DATA_SET") {
    title = "📊 DATA_SET (数据集) 目录结构";
  } else if (resourceType == "ETL") {
    title = "🔧 ETL (Torvix) 目录结构";
  } else if (resourceType == "MASTER_FLOW") {
    title = "🔁 MASTER_FLOW (工作流/经典数据流) 目录结构";
  } else {
    title = "📁 BI 系统目录结构";
  }
  std::string out = title + "\n" + std::string(51, '=') + "\n";
  // An empty list gets neither the count line nor the blank line after it.
  if (count > 0) out += "总共 " + std::to_string(count) + " 个节点\n\n";
  return out;
}

// Skips deeper records, which are descendants, until one at the same level or above decides. In
// the levels 1, 2, 1 the first record has a later sibling; in 1, 2, 0 it is the last one.
bool isLastSibling(int64_t level, size_t index, const TreeNodes& nodes) {
  for (size_t i = index + 1; i < nodes.size(); ++i) {
    int64_t l = integerLevelOf(nodes[i]);
    if (l > level) continue;
    return l < level;
  }
  return true;
}

std::string generateTreeIndent(int64_t level, size_t index, const TreeNodes& nodes) {
  if (level <= 0) return "";
  std::string out;
  // Level 3 gives two bars and then the connector, so the text starts twelve columns in.
  for (int64_t i = 1; i < level; ++i) out += "│   ";
  out += isLastSibling(level, index, nodes) ? "└── " : "├── ";
  return out;
}

std::string renderTreeLine(const Json& node, size_t index, const TreeNodes& nodes) {
  std::string line = generateTreeIndent(levelOf(node), index, nodes);
  if (const std::string* name = support::JsonStringMember(node, "name")) line += *name;
  const Json* id = support::JsonMember(node, "id");
  // Ids that are not text are not printed; such a line ends after the name.
  if (nonEmptyText(id)) line += " (" + id->get<std::string>() + ")";
  line += "\n";
  return line;
}

}  // namespace

std::string treeNodeIDString(const Json& node) {
  const Json* id = support::JsonMember(node, "id");
  if (id == nullptr || id->is_null()) id = support::JsonMember(node, "pgId");
  if (id == nullptr || id->is_null()) return "";
  if (id->is_string()) return id->get<std::string>();
  return support::FormatValue(*id);
}

support::Result<TreeNodes> FlattenDirectoryTree(const Json& response) {
  const Json* root = &response;
  if (const Json* inner = support::JsonMember(response, "response"); inner != nullptr && inner->is_object()) {
    root = inner;
  }
  TreeNodes out;
  flattenDir(*root, 0, "", {}, out);
  return out;
}

bool TreeNodeMatchesKeyword(const TreeNode& node, std::string_view keyword) {
  // A missing member is compared through the text form of null instead of being skipped.
  for (const char* key : {"name", "fullPath"}) {
    const Json* v = support::JsonMember(node, key);
    std::string text = v == nullptr ? support::FormatValue(Json(nullptr))
                                    : (v->is_string() ? v->get<std::string>() : support::FormatValue(*v));
    if (support::ToLower(text).find(keyword) != std::string::npos) return true;
  }
  return false;
}

TreeNodes FilterTreeNodes(const TreeNodes& nodes, std::string_view keyword, int maxDepth, std::string_view kind) {
  std::string kw = support::ToLower(support::TrimSpace(keyword));
  std::string k = support::ToLower(support::TrimSpace(kind));
  // A kind other than "page" or "dir" drops nothing, yet it gets past this return, so the copy is
  // still rebased.
  if (kw.empty() && maxDepth <= 0 && k.empty()) return nodes;
  TreeNodes kept;
  for (const Json& n : nodes) {
    // The limit is inclusive and applies to the levels before rebasing: 2 keeps levels 0, 1 and 2.
    if (maxDepth > 0 && levelOf(n) > maxDepth) continue;
    if (k == "page" && !support::JsonBoolMember(n, "isPage").value_or(false)) continue;
    if (k == "dir" && support::JsonBoolMember(n, "isPage").value_or(false)) continue;
    // A match does not bring its parent folders along, so the kept list can have gaps in its
    // levels.
    if (!kw.empty() && !TreeNodeMatchesKeyword(n, kw)) continue;
    kept.push_back(n);
  }
  // Has to follow the loop, since the new base is the smallest level among the kept nodes.
  rebaseFilteredTreeLevels(kept);
  return kept;
}

support::Result<std::string> RenderDirectoryTreeAsText(const TreeNodes& nodes, std::string_view resourceType) {
  std::string out = generateHeader(resourceType, nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) out += renderTreeLine(nodes[i], i, nodes);
  return out;
}

}  // namespace tessvar::biparser
