// The `app` command group: open apps (Veloapp), the static web projects the
// BI platform hosts. `create` scaffolds a project from the verified startup
// template and starts its development server; `publish` builds, packs,
// uploads and creates or updates an app; `list` shows the apps of the
// environment; `download` fetches one app's whole package and checks it.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/common/context.h"
#include "http/http.h"
#include "support/error.h"

namespace tessvar::commands::app {

// A program left running in the background (the development server), in a
// process group of its own.
class BackgroundProcess {
 public:
  virtual ~BackgroundProcess() = default;
  // Ends the whole group: SIGTERM, then SIGKILL for whatever is left after
  // `grace`.
  virtual void Stop(std::chrono::milliseconds grace) = 0;
};

// What a program run for its standard output gave: the output and the run's
// failure (a non-zero exit included).
struct CommandOutput {
  std::string output;
  support::Error err;
};

struct Seams;

// Programs are named by their path (as lookPathFunc found them) and get their
// arguments as a vector; no shell is involved. An empty folder means ours.
using ProgramArgs = std::vector<std::string>;

// How the app commands reach processes, the network, ports and the console.
// Every caller goes through these members; DefaultSeams() holds the plain
// platform operations, and tests put others in their place. Defaults that
// themselves reach further seams are handed the Seams they belong to.
struct Seams {
  // One plain GET of a URL with no BI credentials or headers; a zero
  // time-out means none. `sinkFor`, when set, may stream the body of the
  // answer whose header it is given (as http::Request::sinkFor).
  std::function<support::Result<http::Response>(
      const std::string& url, std::chrono::milliseconds timeout,
      const std::function<http::BodySink(const http::Response& head)>& sinkFor)>
      getURLFunc;
  // The absolute path of an executable found on PATH.
  std::function<support::Result<std::string>(const std::string& name)> lookPathFunc;
  // Whether standard input is a console.
  std::function<bool()> stdinIsTerminalFunc;

  // Runs a program and waits; both of its outputs go to `out`.
  std::function<support::Error(std::ostream& out, const std::string& program, const ProgramArgs& args,
                               const std::string& dir)>
      runCommandFunc;
  // Runs a program and waits; both outputs are discarded.
  std::function<support::Error(const std::string& program, const ProgramArgs& args, const std::string& dir)>
      runCommandQuietFunc;
  // Runs a program and waits, keeping its standard output.
  std::function<CommandOutput(const std::string& program, const ProgramArgs& args, const std::string& dir)>
      runOutputCommandFunc;
  // Starts a program in its own process group without waiting for it, both
  // outputs appended to `logPath`.
  std::function<support::Result<std::shared_ptr<BackgroundProcess>>(const std::string& program, const ProgramArgs& args,
                                                                    const std::string& dir, const std::string& logPath)>
      startCommandFunc;
  // Whether a local TCP port is free.
  std::function<support::Result<bool>(const Seams& seams, int port)> isPortAvailableFunc;
  // Waits until a URL answers at all, at most `limit`.
  std::function<support::Error(const Seams& seams, const std::string& url, std::chrono::milliseconds limit)>
      waitForURLFunc;
  // Opens a web address in the user's browser.
  std::function<support::Error(const std::string& url)> openBrowserFunc;
  // Opens a project in an editor (the program and its arguments) and waits
  // for the editor's launcher; its output goes to `out`.
  std::function<support::Error(std::ostream& out, const std::string& program, const ProgramArgs& args)>
      openIDECommandFunc;

  // How long the development server may take to answer.
  std::chrono::milliseconds devServerStartLimit{std::chrono::seconds(20)};
  // How long a development server that never answered gets to end after
  // SIGTERM before it is killed.
  std::chrono::milliseconds devServerStopGrace{std::chrono::seconds(3)};
};

Seams DefaultSeams();

// The group with its subcommands, ready to be attached to the root.
std::unique_ptr<cli::Command> NewAppCmd(Context ctx, Seams seams = DefaultSeams());

}  // namespace tessvar::commands::app
