// `ds search`: a page of the dataset search, or with --id the digest of
// one dataset.
#include <fmt/format.h>

#include "commands/common/apifetch.h"
#include "commands/common/resource_fetch.h"
#include "commands/ds/ds.h"
#include "commands/ds/internal.h"
#include "commands/resource/resource.h"
#include "support/unicode.h"

namespace tessvar::commands::ds {

using support::Error;
using support::Json;

namespace {

// Filled by the flags that makeDsSearchCmd registers. The 500 for limit appears there as well, so
// a change of the default has to be made in both places.
struct DsSearchOptions {
  std::string dirID;
  std::string id;
  int limit = 500;
  int offset = 0;
};

// An id that is more than blanks wins over everything else. The keyword then serves as a check on
// the dataset's name instead of a search term, and limit and offset are neither checked nor used.
Error runDsSearch(const Context& ctx, cli::Command& cmd, const DsSearchOptions& o, const std::string& keyword) {
  if (!support::TrimSpace(o.id).empty()) return dsFindByID(ctx, cmd, o.id, keyword);
  if (o.limit <= 0) return support::NewError("--limit 必须大于 0");
  if (o.offset < 0) return support::NewError("--offset 不能小于 0");
  auto body = fetchSearchDataWithPagination(ctx, kDatasetType, keyword, o.dirID, o.limit, o.offset);
  if (!body.ok()) return support::Wrap(body.error(), "搜索失败: " + body.error().Message());
  resource::printSearchResults(ctx, cmd, *body, kDatasetType, keyword, o.dirID);
  return {};
}

}  // namespace

// Fetches one dataset by id and, when a keyword is given, insists that the name contains it
// regardless of case: "sales" accepts "Monthly Sales", while "cost" ends in the not-found error.
Error dsFindByID(const Context& ctx, cli::Command& cmd, const std::string& id, const std::string& keyword) {
  apiclient::GetDetailOptions options{.SkipLineage = true, .RequireLineage = false};
  auto body = fetchDetailData(ctx, kDatasetType, id, {options});
  if (!body.ok()) return support::Wrap(body.error(), "获取详情失败: " + body.error().Message());
  auto obj = resource::readOrPrintBody(ctx, cmd, *body);
  // Without an object there is nothing to check or render, so the command ends as a success and
  // the keyword is not compared.
  if (!obj) return {};
  const Json& detail = resource::detailOf(*obj);
  const std::string wanted(support::TrimSpace(keyword));
  if (!wanted.empty()) {
    const std::string name = support::ToLower(support::JsonTextMember(detail, "name"));
    if (name.find(support::ToLower(wanted)) == std::string::npos) {
      return support::NewError(fmt::format("未找到匹配的数据集: id={}, keyword={}", id, wanted));
    }
  }
  resource::printText(cmd, renderDatasetDetail(ctx, detail, nullptr));
  return {};
}

std::unique_ptr<cli::Command> makeDsSearchCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("search [keyword]", "搜索数据集");
  cmd->SetSilenceUsage(true);
  cmd->longHelp =
      "搜索数据集。后台自动使用 %keyword% 模式进行模糊搜索。\n不提供关键词则搜索所有数据集。\n"
      "使用 --limit 和 --offset 分页浏览搜索结果。\n使用 --id 按数据集 ID 直接获取该数据集的详情。";
  cmd->args = cli::MaximumNArgs(1);
  // The flags write through raw pointers into this object after the function has returned. The run
  // closure holds a share of it, which keeps those pointers valid as long as the command can run.
  auto o = std::make_shared<DsSearchOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.String(&o->dirID, "dir-id", "d", "", "搜索目录 ID (可选)");
  f.String(&o->id, "id", "", "", "按数据集 ID 精确查找");
  f.Int(&o->limit, "limit", "", 500, "返回条数限制 (--id 模式下忽略)");
  f.Int(&o->offset, "offset", "", 0, "分页偏移量 (--id 模式下忽略)");
  cmd->run = [ctx, o](cli::Command& self, const std::vector<std::string>& args) -> Error {
    return runDsSearch(ctx, self, *o, args.empty() ? std::string() : args[0]);
  };
  return cmd;
}

}  // namespace tessvar::commands::ds
