// The `app` command group: open apps (Veloapp), the static web projects the
// BI platform hosts. `publish` builds, packs, uploads and creates or updates
// an app; `list` shows the apps of the environment; `download` fetches one
// app's whole package and checks it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/common/context.h"
#include "http/http.h"
#include "support/error.h"

namespace tessvar::commands::app {

// How the app commands reach processes, the network and the console. Every
// caller goes through these members; DefaultSeams() holds the plain platform
// operations, and tests put others in their place.
struct Seams {
  // One plain GET of a URL with no BI credentials or headers; a zero
  // time-out means none.
  std::function<support::Result<http::Response>(const std::string& url, std::chrono::milliseconds timeout)>
      getURLFunc;
  // The absolute path of an executable found on PATH.
  std::function<support::Result<std::string>(const std::string& name)> lookPathFunc;
  // Whether standard input is a console.
  std::function<bool()> stdinIsTerminalFunc;
};

Seams DefaultSeams();

// The group with its subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> NewAppCmd(Context ctx, Seams seams = DefaultSeams());

}  // namespace tessvar::commands::app
