// What a command-layer group is handed when it is built: the global flags
// of the run, and the ways to its configuration, its API client and its
// standard input. Handlers read it when they run, never at build time, and
// reach nothing else of the process.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "config/config.h"
#include "render/format.h"
#include "support/error.h"
#include "support/files.h"

namespace tessvar::commands {

// The values of the global flags, filled when the command line is parsed.
struct GlobalOptions {
  bool verbose = false;
  bool brief = false;
  std::string profile;
  // --format as typed and the format it stands for; the root's pre-run
  // reads it from `formatFlag` once, before any handler runs.
  render::FormatChoice format = "auto";
  bool raw = false;
  // Where the flag parser puts the --format text.
  std::string formatFlag = "auto";
  // Not a flag: what every API client of the run shares, so that the
  // not-found hint is said once per run. The root starts it anew for each
  // run of its tree.
  std::shared_ptr<apiclient::NotFoundHintOnce> notFoundHint = std::make_shared<apiclient::NotFoundHintOnce>();
};

struct Context {
  // The global flags of this run; filled by the time a handler runs.
  const GlobalOptions* globals = nullptr;
  // Loads the configuration file.
  std::function<support::Result<config::Config>()> loadConfig;
  // Loads the configuration and builds the API client of the selected
  // profile (--profile, else the default profile).
  std::function<support::Result<std::shared_ptr<apiclient::Client>>()> client;
  // Takes the whole-file lock of that file name in the configuration
  // directory, waiting for it; released when the returned lock goes. For
  // the changes that runs on one machine must make one after the other.
  std::function<support::Result<support::FileLock>(std::string_view name)> lockFile;
  // The run's standard input.
  std::istream* in = nullptr;

  const GlobalOptions& flags() const { return *globals; }
};

// The context of a real run over `globals`: config::Load, a client of
// `globals->profile`, locks in config::ConfigDir(), std::cin.
Context NewContext(const GlobalOptions* globals);

// The API client of the context's selected profile (`getAPIClient`).
support::Result<std::shared_ptr<apiclient::Client>> getAPIClient(const Context& ctx);

}  // namespace tessvar::commands
