// app list: the open apps of the environment, optionally filtered by name.
#include <ostream>

#include <fmt/format.h>

#include "commands/app/internal.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

using support::Error;

namespace {

// Prints the platform's open apps as text lines or as a JSON array. runAppList makes a single
// listing request with the limit, filters the answer by name on this side and hands the remaining
// apps to one of the two output forms. The limit therefore applies before the filter: with a limit
// of 200, a name is looked for among at most the apps of that one answer.
struct listOptions {
  int64_t limit = 200;
  std::string name;
};

// "  %-26s %s" with the id padded by characters, then the optional pieces.
std::string appListLine(const openAppSummary& app) {
  std::string line = "  " + app.AppID;
  // Counts characters, not bytes: an id of 10 gets 16 spaces, and one of 26 or more gets none,
  // leaving only the single space before the name.
  for (size_t n = support::RuneCount(app.AppID); n < 26; ++n) line += ' ';
  line += " " + app.AppName;
  if (!app.Version.empty()) line += "  v" + app.Version;
  if (!app.Utime.empty()) line += "  更新 " + app.Utime;
  if (!app.UpdaterName.empty()) line += "  by " + app.UpdaterName;
  return line;
}

Error runAppList(cli::Command& cmd, const Context& ctx, const listOptions& o) {
  auto json = appOutputIsJSON(ctx, "list");
  if (!json.ok()) return json.error();
  auto client = getAPIClient(ctx);
  if (!client.ok()) return client.error();
  auto apps = listOpenApps(**client, o.limit);
  if (!apps.ok()) return normalizeAppPublishRemoteError("list", apps.error());

  std::string want = support::ToLower(support::TrimSpace(o.name));
  std::vector<openAppSummary> kept;
  for (openAppSummary& app : *apps) {
    // Matching apps are moved out, so the fetched list must not be read after this loop.
    if (want.empty() || support::ToLower(app.AppName).find(want) != std::string::npos) kept.push_back(std::move(app));
  }

  std::ostream& out = cmd.Out();
  if (*json) {
    // With no match this stays an empty array, so scripts get valid JSON and not the text notice
    // below.
    support::OrderedJson list = support::OrderedJson::array();
    for (const openAppSummary& app : kept) list.push_back(openAppSummaryJson(app));
    out << support::WriteJsonIndent(list) << "\n";
    return {};
  }
  if (kept.empty()) {
    out << "没有 Veloapp\n";
    return {};
  }
  out << fmt::format("Veloapp: {} 个\n", kept.size());
  for (const openAppSummary& app : kept) printAppLine(out, appListLine(app));
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newAppListCmd(const Context& ctx) {
  auto cmd = std::make_unique<cli::Command>("list", "列出平台上的 Veloapp（appId / 名称 / 版本 / 更新时间）");
  cmd->longHelp =
      "列出当前环境下的 Veloapp。\n"
      "\n"
      "用途:迁移编排在复用运行时 Veloapp 时需要按名称拿到 appId;没有这个命令,\n"
      "\"应用名称已存在\" 就是一条无法自行恢复的死路。\n"
      "\n"
      "  tessvar app list                       # 全部\n"
      "  tessvar app list --name my-app         # 按名称子串过滤(大小写不敏感)\n"
      "  tessvar app list --name my-app -f json # 供脚本消费";
  cmd->args = cli::NoArgs();
  // Shared with the run lambda because the flags write through raw pointers into it.
  auto o = std::make_shared<listOptions>();
  cli::FlagSet& f = cmd->Flags();
  f.Int64(&o->limit, "limit", "", 200, "最多返回条数");
  f.String(&o->name, "name", "", "", "按名称子串过滤（大小写不敏感）");
  cmd->run = [ctx, o](cli::Command& c, const std::vector<std::string>&) -> Error { return runAppList(c, ctx, *o); };
  return cmd;
}

}  // namespace tessvar::commands::app
