/*
 * Builds the tree, search and get subcommands for whichever resource type is passed in, and holds
 * the printing helpers they share. A handler fetches a body as text, wraps a failed fetch in a
 * prefixed error, and hands the body to readOrPrintBody. That either returns a JSON object or has
 * already printed the body, in which case the handler ends without an error. A parsed object goes
 * on to a renderer and printText, while the fallbacks print the body through printLine.
 */
#include "commands/resource/resource.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>

#include "apiclient/endpoints.h"
#include "biparser/search.h"
#include "biparser/tree.h"
#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "render/search_text.h"
#include "support/endpoint.h"
#include "support/terminal.h"

namespace tessvar::commands::resource {

using support::Error;
using support::Json;

namespace {

// A mistyped command line of these subcommands gets the one error line on
// standard error and nothing on standard output, where callers (agents
// among them) read results; --help still shows the usage.
std::unique_ptr<cli::Command> newResourceCmd(std::string use, std::string shortHelp) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(shortHelp));
  cmd->SetSilenceUsage(true);
  return cmd;
}

// The rendered text as it is; the body as received, with a line break, when
// rendering failed.
void printRenderedOrBody(cli::Command& cmd, const support::Result<std::string>& text, const std::string& body) {
  // The render error itself is not reported: the callers return success either way, so the plain
  // body is the only sign of it.
  if (text.ok()) {
    printText(cmd, *text);
  } else {
    printLine(cmd, body);
  }
}

}  // namespace

void printText(cli::Command& cmd, std::string_view text) { cmd.Out() << support::ForTerminal(cmd.Out(), text); }

void printLine(cli::Command& cmd, std::string_view text) { cmd.Out() << text << "\n"; }

void printBody(cli::Command& cmd, std::string_view body) { cmd.Out() << unwrapEvalStringFor(cmd.Out(), body) << "\n"; }

// The body read as a JSON object; when it cannot be, or with --raw, it has
// been printed as it came (a JSON string unquoted) and nothing is returned.
std::optional<Json> readOrPrintBody(const Context& ctx, cli::Command& cmd, const std::string& body) {
  // Tested before parsing, so a --raw run does not depend on the body being readable JSON.
  if (ctx.flags().raw) {
    printBody(cmd, body);
    return std::nullopt;
  }
  auto obj = unwrapEvalResult(body);
  if (!obj.ok()) {
    printBody(cmd, body);
    return std::nullopt;
  }
  // The move hands over the parsed tree; returning the plain lvalue would copy the whole document.
  return std::move(*obj);
}

// The result refers into `body`, so the caller must keep that object alive while using it, as
// runGet does with its local. For example {"data":{"id":1}} gives {"id":1}, while {"data":[1]}
// gives the whole object because the member is a list.
const Json& detailOf(const Json& body) {
  const Json* data = support::JsonMember(body, "data");
  return data != nullptr && data->is_object() ? *data : body;
}

std::string detailFallbackJSON(const Json& detail) { return support::WriteJsonIndent(detail); }

std::unique_ptr<cli::Command> makeTreeCmd(Context ctx, std::string resourceType, const std::string& label) {
  auto cmd = newResourceCmd("tree", fmt::format("获取{}目录树", label));
  cmd->longHelp = fmt::format(
      "获取{}目录树。\n\n节点很多的环境建议用 --max-depth/--keyword 缩小输出，避免全量树被输出预算截断。", label);
  cmd->args = cli::ArbitraryArgs();
  struct Options {
    std::string keyword;
    int maxDepth = 0;
  };
  // The flag parser writes through raw pointers into this struct after the factory has returned.
  // The run handler shares ownership, which keeps the struct alive and lets it see the parsed
  // values rather than the defaults.
  auto o = std::make_shared<Options>();
  cmd->Flags().String(&o->keyword, "keyword", "k", "", "按名称或路径过滤输出");
  cmd->Flags().Int(&o->maxDepth, "max-depth", "", 0, "最大展示深度；0 表示不限制");
  cmd->run = [ctx, resourceType, o](cli::Command& self, const std::vector<std::string>&) -> Error {
    auto body = fetchTreeData(ctx, resourceType);
    if (!body.ok()) return support::WrapPrefix(body.error(), "获取目录树失败");
    auto obj = readOrPrintBody(ctx, self, *body);
    if (!obj) return {};
    auto nodes = biparser::FlattenDirectoryTree(*obj);
    // An object that cannot be flattened into a tree is still shown as received, and the command
    // succeeds.
    if (!nodes.ok()) {
      printLine(self, *body);
      return {};
    }
    // Keyword and depth are applied to the flat node list before any text is made. They shape the
    // rendered text only: if rendering fails, the body is printed unfiltered.
    printRenderedOrBody(self,
                        biparser::RenderDirectoryTreeAsText(
                            biparser::FilterTreeNodes(*nodes, o->keyword, o->maxDepth, ""), resourceType),
                        *body);
    return {};
  };
  return cmd;
}

std::unique_ptr<cli::Command> makeSearchCmd(Context ctx, std::string resourceType, const std::string& label) {
  auto cmd = newResourceCmd("search [keyword]", fmt::format("搜索{}", label));
  cmd->longHelp = fmt::format("搜索{0}。后台自动使用 %keyword% 模式进行模糊搜索。\n不提供关键词则搜索所有{0}。", label);
  cmd->args = cli::MaximumNArgs(1);
  // Held by a shared pointer for the same reason as the tree options: the flag is filled in after
  // this function returns.
  auto dirID = std::make_shared<std::string>();
  cmd->Flags().String(dirID.get(), "dir-id", "d", "", "搜索目录 ID (可选)");
  cmd->run = [ctx, resourceType, dirID](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // The argument is optional, so args[0] may be read only after the empty check; without a
    // keyword the search runs with an empty one.
    const std::string keyword = args.empty() ? std::string() : args[0];
    auto body = fetchSearchData(ctx, resourceType, keyword, *dirID);
    if (!body.ok()) return support::WrapPrefix(body.error(), "搜索失败");
    printSearchResults(ctx, self, *body, resourceType, keyword, *dirID);
    return {};
  };
  return cmd;
}

void printSearchResults(const Context& ctx, cli::Command& cmd, const std::string& body, const std::string& resourceType,
                        const std::string& keyword, const std::string& directoryID) {
  auto obj = readOrPrintBody(ctx, cmd, body);
  if (!obj) return;
  // The parser works on the unwrapped response, but the fallbacks print the original `body`, so
  // the reader then sees the answer as received.
  auto parsed = biparser::ParseSearchResultsSimple(support::unwrapAPIResponse(*obj));
  if (!parsed.ok()) {
    if (ctx.flags().verbose) {
      cmd.Err() << support::ForTerminal(cmd.Err(), "解析失败 (" + parsed.error().Message() + ")，输出原始 JSON\n");
    }
    printLine(cmd, body);
    return;
  }
  printRenderedOrBody(cmd, render::RenderSearchResultsAsText(*parsed, resourceType, keyword, directoryID), body);
}

Error runGet(const Context& ctx, cli::Command& cmd, const std::string& resourceType, const std::string& id,
             const DetailRenderer& render, const std::function<std::string(const std::string& id)>& append) {
  // --brief takes effect here, at the fetch; further down, the renderer is simply handed whatever
  // lineage the body holds.
  apiclient::GetDetailOptions options{.SkipLineage = ctx.flags().brief, .RequireLineage = false};
  auto body = fetchDetailData(ctx, resourceType, id, {options});
  if (!body.ok()) return support::WrapPrefix(body.error(), "获取详情失败");
  auto obj = readOrPrintBody(ctx, cmd, *body);
  if (!obj) return {};
  const Json* lineage = support::JsonMember(*obj, "lineage");
  // A lineage of null, a list or a scalar counts as none, so a renderer has to test only for
  // nullptr and not for the JSON type. The member is looked up beside "data", not inside it.
  if (lineage != nullptr && !lineage->is_object()) lineage = nullptr;
  const Json& detail = detailOf(*obj);
  // An empty std::function throws when called, so a missing renderer must be handled before the
  // call below. This path does not run `append` either.
  if (!render) {
    printLine(cmd, *body);
    return {};
  }
  std::string text = render(ctx, detail, lineage);
  // Reached only on the rendered path. The extra section joins the digest before printing, so both
  // pass through printText as one text.
  if (append) text += append(id);
  printText(cmd, text);
  return {};
}

std::unique_ptr<cli::Command> makeGetCmd(Context ctx, std::string resourceType, const std::string& label,
                                         DetailRenderer render) {
  auto cmd = newResourceCmd("get <resource_id>", fmt::format("获取{}详情", label));
  // Exactly one argument is enforced here, which is what makes args[0] valid in the handler.
  cmd->args = cli::ExactArgs(1);
  cmd->run = [ctx, resourceType, render](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runGet(ctx, self, resourceType, args[0], render);
  };
  return cmd;
}

}  // namespace tessvar::commands::resource
