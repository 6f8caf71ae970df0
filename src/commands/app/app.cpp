#include "commands/app/app.h"

#include <unistd.h>

#include <ostream>

#include "commands/app/internal.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

Seams DefaultSeams() {
  Seams s;
  s.getURLFunc = [](const std::string& url, std::chrono::milliseconds timeout) -> support::Result<http::Response> {
    http::Request req;
    req.method = "GET";
    req.url = url;
    return http::Client(http::Client::Options{.timeout = timeout}).Do(req);
  };
  s.lookPathFunc = lookPath;
  s.stdinIsTerminalFunc = [] { return ::isatty(STDIN_FILENO) == 1; };
  return s;
}

support::Result<bool> appOutputIsJSON(const Context& ctx, std::string_view command) {
  std::string format = support::ToLower(support::TrimSpace(ctx.flags().format));
  if (format.empty() || format == "auto") return false;
  if (format == "json") return true;
  return support::NewError("app " + std::string(command) + " 仅支持 -f auto 或 -f json");
}

void printAppLine(std::ostream& out, std::string_view text) { out << support::ForTerminal(out, text) << "\n"; }

std::unique_ptr<cli::Command> NewAppCmd(Context ctx, Seams seams) {
  auto cmd = cli::NewGroupCommand("app", "Veloapp创建和管理", "");
  cmd->AddCommand(newAppPublishCmd(ctx, seams));
  cmd->AddCommand(newAppListCmd(ctx));
  cmd->AddCommand(newAppDownloadCmd(ctx));
  return cmd;
}

}  // namespace tessvar::commands::app
