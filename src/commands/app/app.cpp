/*
 * Wires the app command group to the real platform and gives its subcommands a few shared helpers.
 * DefaultSeams fills a table of callables, most of them thin adapters that turn their arguments
 * into one process or HTTP request. NewAppCmd hands that table, or a caller's substitute, to
 * create and publish, while list and download receive the context alone. The helpers settle the
 * output format, word JSON type errors and print console lines.
 */
#include "commands/app/app.h"

#include <unistd.h>

#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "commands/app/internal.h"
#include "oidclogin/login.h"
#include "render/format.h"
#include "support/terminal.h"
#include "support/unicode.h"

namespace tessvar::commands::app {

Seams DefaultSeams() {
  Seams s;
  s.getURLFunc =
      [](const std::string& url, std::chrono::milliseconds timeout,
         const std::function<http::BodySink(const http::Response& head)>& sinkFor) -> support::Result<http::Response> {
    http::Request req;
    req.method = "GET";
    req.url = url;
    req.sinkFor = sinkFor;
    return http::Client(http::Client::Options{.timeout = timeout}).Do(req);
  };
  s.lookPathFunc = lookPath;
  s.stdinIsTerminalFunc = [] { return ::isatty(STDIN_FILENO) == 1; };
  s.runCommandFunc = [](std::ostream& out, const std::string& program, const ProgramArgs& args,
                        const std::string& dir) {
    return runProcess(processSpec{.program = program, .args = args, .dir = dir, .output = &out});
  };
  s.runCommandQuietFunc = [](const std::string& program, const ProgramArgs& args, const std::string& dir) {
    return runProcess(processSpec{.program = program, .args = args, .dir = dir});
  };
  s.runOutputCommandFunc = [](const std::string& program, const ProgramArgs& args, const std::string& dir) {
    CommandOutput r;
    // The output is captured straight into the result, so whatever the program printed before
    // failing is returned together with the error.
    r.err = runProcess(processSpec{.program = program, .args = args, .dir = dir, .capture = &r.output});
    return r;
  };
  s.startCommandFunc = [](const std::string& program, const ProgramArgs& args, const std::string& dir,
                          const std::string& logPath) {
    return startProcess(processSpec{.program = program, .args = args, .dir = dir, .logPath = logPath});
  };
  // These two take the Seams as an argument at call time, so a member replaced later is the one
  // they see.
  s.isPortAvailableFunc = isPortAvailable;
  s.waitForURLFunc = waitForURL;
  s.openBrowserFunc = oidclogin::OpenInBrowser;
  // The editor's launcher runs without a working folder of its own, its
  // output shown.
  s.openIDECommandFunc = [](std::ostream& out, const std::string& program, const ProgramArgs& args) {
    return runProcess(processSpec{.program = program, .args = args, .output = &out});
  };
  return s;
}

support::Result<bool> appOutputIsJSON(const Context& ctx, std::string_view command) {
  // The root has read and checked the format of a run; options set by other
  // callers may still have blanks around the name.
  const render::FormatChoice& chosen = ctx.flags().format;
  // An unrecognised name leaves this empty, which equals neither format below and so ends in the
  // error.
  const std::optional<render::OutputFormat> format =
      chosen.known() ? chosen.kind() : render::LookupFormat(support::TrimSpace(chosen.text()));
  if (format == render::OutputFormat::Auto) return false;
  if (format == render::OutputFormat::JSON) return true;
  return support::NewError("app " + std::string(command) + " 仅支持 -f auto 或 -f json");
}

// Names only the kind of value found, never its content.
support::Error jsonWrongKind(const support::Json& v, std::string_view into) {
  return support::NewError(fmt::format("json: cannot unmarshal {} into {}", v.type_name(), into));
}

// The newline does not flush; a caller about to let a child program write must flush first, as
// create does before opening the editor.
void printAppLine(std::ostream& out, std::string_view text) { out << support::ForTerminal(out, text) << "\n"; }

std::unique_ptr<cli::Command> NewAppCmd(Context ctx, Seams seams) {
  auto cmd = cli::NewGroupCommand("app", "Veloapp创建和管理", "");
  cmd->AddCommand(newAppCreateCmd(ctx, seams));
  cmd->AddCommand(newAppPublishCmd(ctx, seams));
  cmd->AddCommand(newAppListCmd(ctx));
  cmd->AddCommand(newAppDownloadCmd(ctx));
  return cmd;
}

}  // namespace tessvar::commands::app
