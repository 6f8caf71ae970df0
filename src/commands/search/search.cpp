/*
 * Runs one search across resource types and prints the matches as text. The handler checks the
 * keyword and paging values before any request, fetches the body, refuses a web page, and then
 * either prints the body for --raw or parses, renders and prints it. Unlike the per-type search,
 * an answer that cannot be parsed or rendered is returned as an error instead of being printed as
 * it came.
 */
#include "commands/search/search.h"

#include <cstdint>
#include <string>

#include "biparser/search.h"
#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "commands/resource/resource.h"
#include "render/search_text.h"
#include "support/unicode.h"

namespace tessvar::commands::search {

using support::Error;
using support::Json;

namespace {

constexpr const char* kHTMLAnswer =
    "全局搜索失败: /api/global-search 返回了前端 HTML 页面，不是 JSON 搜索结果；请确认后端全局搜索 API 路径";

// The kind of a decoded value that is neither an object nor a list, named
// as the message has always named it.
std::string scalarKindName(const Json& v) {
  if (v.is_null()) return "<nil>";
  if (v.is_boolean()) return "bool";
  if (v.is_string()) return "string";
  // Only numbers are left at this point, since the caller has already handled objects and lists; 3
  // and 3.5 both give "float64".
  return "float64";
}

}  // namespace

bool looksLikeHTMLResponse(std::string_view body) {
  // Trimming and lowercasing come first so that "\n <HTML lang=..." still matches "<html". Only
  // the start counts: markup later in a JSON text does not match.
  const std::string text = support::ToLower(support::TrimSpace(body));
  return support::HasPrefix(text, "<!doctype html") || support::HasPrefix(text, "<html");
}

support::Result<Json> parseGlobalSearchResult(std::string_view body) {
  auto decoded = support::ParseJson(unwrapEvalString(body));
  if (!decoded.ok()) return support::Wrap(decoded.error(), "无法解析 JSON 响应: " + decoded.error().Message());
  if (decoded->is_object()) {
    const Json* response = support::JsonMember(*decoded, "response");
    // {"response":{...}} passes on the inner object. {"response":[...]} fails the object test and
    // is passed whole, which is the same shape the bare-list branch below builds.
    return biparser::ParseGlobalSearchResults(response != nullptr && response->is_object() ? *response : *decoded);
  }
  if (decoded->is_array()) {
    Json wrapped = Json::object();
    // The list is moved out, so `decoded` must not be read after this; the branch returns at once.
    wrapped["response"] = std::move(*decoded);
    return biparser::ParseGlobalSearchResults(wrapped);
  }
  return support::NewError("期望 JSON object 或资源分组数组，实际为 " + scalarKindName(*decoded));
}

std::unique_ptr<cli::Command> NewSearchCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("search <keyword>", "全局搜索 BI 资源");
  cmd->longHelp =
      "全局搜索 BI 资源。\n"
      "调用 BI /api/global-search 接口，搜索数据集、ETL、页面、卡片等资源。\n"
      "ALL 模式下 --limit 和 --offset 对每种资源类型分别生效。";
  cmd->args = cli::ExactArgs(1);
  cmd->SetSilenceUsage(true);
  struct Options {
    int64_t limit = 50;
    int64_t offset = 0;
  };
  auto o = std::make_shared<Options>();
  cmd->Flags().Int64(&o->limit, "limit", "", 50, "每种资源类型返回条数限制");
  cmd->Flags().Int64(&o->offset, "offset", "", 0, "每种资源类型分页偏移量");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    // Trimmed before the empty check, so an argument of blanks, which the argument count accepts,
    // is refused. The trimmed form is also what is searched for and shown.
    const std::string keyword(support::TrimSpace(args[0]));
    if (keyword.empty()) return support::NewError("keyword 不能为空");
    // A limit of 0 is refused, while an offset of 0 is the normal first page.
    if (o->limit <= 0) return support::NewError("--limit 必须大于 0");
    if (o->offset < 0) return support::NewError("--offset 不能小于 0");
    auto body = fetchGlobalSearchData(ctx, keyword, o->limit, o->offset);
    if (!body.ok()) return support::Wrap(body.error(), "全局搜索失败: " + body.error().Message());
    // Checked before --raw: a front-end page is never a search answer.
    if (looksLikeHTMLResponse(*body)) return support::NewError(kHTMLAnswer);
    if (ctx.flags().raw) {
      resource::printBody(self, *body);
      return {};
    }
    auto parsed = parseGlobalSearchResult(*body);
    if (!parsed.ok()) return support::Wrap(parsed.error(), "解析全局搜索响应失败: " + parsed.error().Message());
    // "GLOBAL" takes the place of a resource type, and the directory is empty because this command
    // has no such option.
    auto text = render::RenderSearchResultsAsText(*parsed, "GLOBAL", keyword, "");
    if (!text.ok()) return support::Wrap(text.error(), "渲染全局搜索结果失败: " + text.error().Message());
    resource::printText(self, *text);
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands::search
