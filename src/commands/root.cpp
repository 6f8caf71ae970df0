#include "commands/root.h"

#include "render/format.h"
#include "support/env.h"

namespace tessvar::commands {

namespace {

struct Example {
  std::string_view command;
  std::string_view comment;
  int column;  // display column (counted from 1) where "# " starts
};

// The examples' comments line up at column 47; the server-version line has
// always had its comment one column further right.
constexpr Example kRootExamples[] = {
    {"tessvar auth login", "配置登录", 47},
    {"tessvar auth list", "列出所有环境", 47},
    {"tessvar etl tree", "ETL 目录树", 47},
    {"tessvar etl search 关键词", "搜索 ETL", 47},
    {"tessvar etl get <resource_id>", "ETL 详情", 47},
    {"tessvar server-version", "查看当前 BI 版本", 48},
    {"tessvar version", "查看版本", 47},
};

}  // namespace

std::string RootLongHelp() {
  std::string s =
      "tessvar 通过直接调用 BI 系统 API 获取数据。\n"
      "\n"
      "前置条件:\n"
      "  1. 执行 tessvar auth login 配置认证信息\n"
      "\n"
      "使用示例:";
  for (const Example& e : kRootExamples) {
    std::string line = "  " + std::string(e.command);
    int width = cli::DisplayWidth(line);
    line += std::string(static_cast<size_t>(std::max(1, e.column - 1 - width)), ' ');
    s += "\n" + line + "# " + std::string(e.comment);
  }
  return s;
}

requestmeta::Metadata requestMetadataForCommand(const cli::Command& cmd) {
  std::string path = requestmeta::CommandPath(cmd);
  if (path == "fetch") return requestmeta::WithEnvOverrides(std::string(kProgramName), std::string(version), path);
  return requestmeta::Metadata{std::string(kProgramName), std::string(version), path};
}

support::Error rootPersistentPreRun(cli::Command& cmd, GlobalOptions& globals) {
  cmd.Root()->SetSilenceUsage(true);
  // Read once here; every command takes the format from the options.
  globals.format = globals.formatFlag;
  if (!globals.format.known()) return render::UnknownFormatError(globals.format.text());
  return {};
}

std::unique_ptr<cli::Command> NewRootCmd(std::shared_ptr<GlobalOptions> globals) {
  auto root = std::make_unique<cli::Command>(std::string(kProgramName), "Orvelle BI 命令行工具");
  root->longHelp = RootLongHelp();
  root->persistentPreRun = [globals](cli::Command& cmd, const std::vector<std::string>&) {
    // A new run of the tree says its own not-found hint and builds its own
    // configuration and client, whose trace goes to the running command.
    globals->notFoundHint = std::make_shared<apiclient::NotFoundHintOnce>();
    globals->session = std::make_shared<RunSession>(&cmd.Err(), requestMetadataForCommand(cmd));
    return rootPersistentPreRun(cmd, *globals);
  };

  GlobalOptions& g = *globals;
  cli::FlagSet& pf = root->PersistentFlags();
  // --raw belongs with the resource fetch functions and is registered first.
  pf.Bool(&g.raw, "raw", "", false, "输出原始 JSON (跳过解析和格式化)");
  pf.Bool(&g.verbose, "verbose", "v", false, "显示详细日志");
  pf.Bool(&g.brief, "brief", "", false,
          "轻量输出模式 (省略 Malloy 定义、血缘、计算公式详情，适合 AI 上下文节省 token)");
  pf.String(&g.profile, "profile", "", support::EnvValue("TESSVAR_PROFILE"),
            "使用指定环境配置 (也可通过 TESSVAR_PROFILE 环境变量设置)");
  pf.String(&g.formatFlag, "format", "f", "auto",
            "输出格式，具体支持范围取决于子命令: auto (默认), csv, excel, expanded (竖排), table (对齐表格), json "
            "(结构以子命令契约为准)");
  return root;
}

std::unique_ptr<cli::Command> NewVersionCmd() {
  auto cmd = std::make_unique<cli::Command>("version", "显示版本号");
  cmd->args = cli::NoArgs();
  cmd->run = [](cli::Command& self, const std::vector<std::string>&) -> support::Error {
    self.Out() << version << "\n";
    return {};
  };
  return cmd;
}

}  // namespace tessvar::commands
