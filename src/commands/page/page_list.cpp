/*
 * Implements `page tree` and `page search` on top of one fetched page tree. Both commands fetch
 * the body, hand it to readPageTreeOrPrint, and go on only if nodes come back; otherwise the body
 * has already been printed and the command ends in success. The tree command then filters by
 * keyword, depth and kind, while search keeps only page nodes, narrows them by directory and
 * keyword, and cuts out one window of results. Rendering to text is the last step of each.
 */
#include "commands/page/page_list.h"

#include <algorithm>
#include <optional>
#include <string>

#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "commands/resource/resource.h"
#include "render/search_text.h"
#include "support/textfmt.h"
#include "support/unicode.h"

namespace tessvar::commands::page {

using support::Error;
using support::Json;

namespace {

constexpr const char* kPageTreeType = "PAGE";
constexpr int64_t kDefaultPageSearchLimit = 50;

// The page tree as nodes; with --raw, or when the body is not a JSON object,
// the body has been printed as it came and nothing is returned.
std::optional<biparser::TreeNodes> readPageTreeOrPrint(const Context& ctx, cli::Command& cmd, const std::string& body) {
  // Raw output is decided before parsing, so keyword, directory, depth and paging options have no
  // effect on it.
  if (ctx.flags().raw) {
    resource::printBody(cmd, body);
    return std::nullopt;
  }
  auto nodes = parsePageTreeNodes(body);
  // A parse failure is not reported as an error: the user sees the body itself and the caller gets
  // the same nullopt as with --raw.
  if (!nodes.ok()) {
    resource::printBody(cmd, body);
    return std::nullopt;
  }
  return std::move(*nodes);
}

// A node whose "isPage" is missing counts as no page and is left out of the search.
bool isPageNode(const Json& node) { return support::JsonBoolMember(node, "isPage").value_or(false); }

// A node's id in the text form the directory filter compares; an absent or
// null id gives nothing, so it never equals a directory the user names.
std::optional<std::string> idText(const Json* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  // Ids that are not strings are formatted as text, because the directory id from the command line
  // is a string.
  return v->is_string() ? v->get<std::string>() : support::FormatValue(*v);
}

}  // namespace

Error validatePageTreeType(std::string_view kind) {
  std::string k = support::ToLower(support::TrimSpace(kind));
  if (k.empty() || k == "page" || k == "dir") return {};
  return support::NewError("--type 当前仅支持 page 或 dir");
}

support::Result<biparser::TreeNodes> parsePageTreeNodes(std::string_view body) {
  auto obj = unwrapEvalResult(body);
  if (!obj.ok()) return obj.error();
  return biparser::FlattenDirectoryTree(*obj);
}

bool pageNodeInDir(const biparser::TreeNode& node, std::string_view dirID) {
  // The parent is tried first; a node without a usable parent id can still match through its
  // ancestors.
  if (auto parent = idText(support::JsonMember(node, "parentId")); parent && *parent == dirID) return true;
  const Json* ancestors = support::JsonMember(node, "ancestorIds");
  if (ancestors == nullptr || !ancestors->is_array()) return false;
  return std::any_of(ancestors->begin(), ancestors->end(), [&](const Json& a) {
    auto text = idText(&a);
    return text && *text == dirID;
  });
}

Json buildPageSearchResults(const biparser::TreeNodes& nodes, std::string_view keyword, std::string_view dirID,
                            int64_t offset, int64_t limit) {
  const std::string kw = support::ToLower(support::TrimSpace(keyword));
  const std::string dir(support::TrimSpace(dirID));
  // Holds pointers into `nodes` to avoid copying nodes that paging drops; they are valid only
  // while the caller's list lives.
  std::vector<const Json*> matches;
  for (const Json& node : nodes) {
    if (!isPageNode(node)) continue;
    if (!dir.empty() && !pageNodeInDir(node, dir)) continue;
    if (!kw.empty() && !biparser::TreeNodeMatchesKeyword(node, kw)) continue;
    matches.push_back(&node);
  }
  const int64_t total = static_cast<int64_t>(matches.size());
  // A negative offset becomes 0 and one past the end becomes `total`, which gives an empty window.
  // With 120 matches, offset 100 and limit 50, `from` is 100 and `to` becomes 120, so 20 items are
  // returned.
  const int64_t from = std::clamp<int64_t>(offset, 0, total);
  const int64_t size = limit <= 0 ? kDefaultPageSearchLimit : limit;
  // Compares with the remaining count instead of testing from + size, which could overflow int64_t
  // for a very large limit.
  const int64_t to = size >= total - from ? total : from + size;

  Json items = Json::array();
  for (int64_t i = from; i < to; ++i) {
    const Json& node = *matches[static_cast<size_t>(i)];
    Json item = Json::object();
    // Pairs of output key and node key: "pgType" is renamed to "displayType" and "fullPath" to
    // "path". A key the node lacks is left out of the item, not set to null.
    const std::pair<const char*, const char*> copied[] = {
        {"id", "id"}, {"name", "name"}, {"displayType", "pgType"}, {"path", "fullPath"}};
    for (const auto& [to_key, from_key] : copied) {
      if (const Json* v = support::JsonMember(node, from_key)) item[to_key] = *v;
    }
    item["resourceType"] = "PAGE";
    items.push_back(std::move(item));
  }
  Json result = Json::object();
  result["count"] = total;
  result["items"] = std::move(items);
  return result;
}

std::unique_ptr<cli::Command> makePageTreeCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("tree", "获取页面目录树");
  cmd->longHelp =
      "获取页面目录树。\n\n读取当前登录用户的 /api/page-v3，并在客户端按 --keyword、--max-depth 和 --type page|dir "
      "过滤。";
  // Positional arguments are accepted but not read by the handler; filtering goes through the
  // flags alone.
  cmd->args = cli::ArbitraryArgs();
  cmd->SetSilenceUsage(true);
  struct Options {
    std::string keyword;
    int maxDepth = 0;
    std::string kind;
  };
  // The flags store into this object through raw pointers and the handler reads it later, so it is
  // shared with the lambda to outlive this function.
  auto o = std::make_shared<Options>();
  cmd->Flags().String(&o->keyword, "keyword", "k", "", "按名称或路径过滤输出");
  cmd->Flags().Int(&o->maxDepth, "max-depth", "", 0, "最大展示深度；0 表示不限制");
  cmd->Flags().String(&o->kind, "type", "", "", "节点类型过滤: page 或 dir");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    // Runs before the fetch, so a wrong --type fails without a request, also with --raw.
    if (Error err = validatePageTreeType(o->kind)) return err;
    auto body = fetchTreeData(ctx, kPageTreeType);
    if (!body.ok()) return support::Wrap(body.error(), "获取目录树失败: " + body.error().Message());
    auto nodes = readPageTreeOrPrint(ctx, self, *body);
    // Nothing returned means the body is already on the output, hence success and no second print.
    if (!nodes) return {};
    auto text = biparser::RenderDirectoryTreeAsText(biparser::FilterTreeNodes(*nodes, o->keyword, o->maxDepth, o->kind),
                                                    kPageTreeType);
    if (!text.ok()) return support::Wrap(text.error(), "渲染目录树失败: " + text.error().Message());
    resource::printText(self, *text);
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> makePageSearchCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("search [keyword]", "搜索页面");
  cmd->longHelp = "搜索页面。\n读取有权限的页面目录树 /api/page-v3，在客户端按关键词、目录 ID 和分页过滤页面节点。";
  cmd->args = cli::MaximumNArgs(1);
  cmd->SetSilenceUsage(true);
  struct Options {
    int64_t offset = 0;
    int64_t limit = kDefaultPageSearchLimit;
    std::string dirID;
  };
  auto o = std::make_shared<Options>();
  cmd->Flags().Int64(&o->offset, "offset", "", 0, "分页偏移量");
  cmd->Flags().Int64(&o->limit, "limit", "", kDefaultPageSearchLimit, "返回条数限制");
  cmd->Flags().String(&o->dirID, "dir-id", "d", "", "搜索目录 ID (可选)");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // The keyword is optional; without it the name filter is off and every page in the chosen
    // directory matches.
    const std::string keyword = args.empty() ? std::string() : args[0];
    auto body = fetchTreeData(ctx, kPageTreeType);
    if (!body.ok()) return support::Wrap(body.error(), "搜索失败: " + body.error().Message());
    auto nodes = readPageTreeOrPrint(ctx, self, *body);
    if (!nodes) return {};
    Json results = buildPageSearchResults(*nodes, keyword, o->dirID, o->offset, o->limit);
    auto text = render::RenderSearchResultsAsText(results, kPageTreeType, keyword, o->dirID);
    if (!text.ok()) return support::Wrap(text.error(), "渲染搜索结果失败: " + text.error().Message());
    resource::printText(self, *text);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::page
