// What a command-layer group is handed when it is built: the global flags
// of the run, and the ways to its configuration, its API client and its
// standard input. Handlers read it when they run, never at build time, and
// reach nothing else of the process.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "config/config.h"
#include "render/format.h"
#include "requestmeta/requestmeta.h"
#include "support/error.h"
#include "support/files.h"

namespace tessvar::commands {

struct GlobalOptions;

// What one run of the command tree builds at most once, when it is first
// asked for, and every road of the run shares: the configuration as it was
// then and the API client of the selected profile over it, with its
// kept-alive connections and its authentication state. A failure is not
// kept; the next call tries again. Safe to use from several threads. It
// also holds the run's request metadata, which every client of the run
// sends.
class RunSession {
 public:
  // `trace`: the running command's error stream, where the verbose trace of
  // the client goes; none falls back to the stream handed to Get. `meta`:
  // the request metadata of the running command.
  explicit RunSession(std::ostream* trace = nullptr, requestmeta::Metadata meta = {})
      : trace_(trace), meta_(std::move(meta)) {}

  struct Built {
    std::shared_ptr<config::Config> config;
    std::shared_ptr<apiclient::Client> client;
  };
  // The run's configuration and client for the profile of `g`, built on the
  // first call for that profile; a client built here traces to the run's stream, else to
  // `fallbackTrace`, when `g.verbose` is set.
  support::Result<Built> Get(const GlobalOptions& g, std::ostream& fallbackTrace);
  // The stream given at construction, else `fallback`.
  std::ostream& Trace(std::ostream& fallback) const { return trace_ != nullptr ? *trace_ : fallback; }
  // The run's request metadata; fixed when the session starts.
  const requestmeta::Metadata& RequestMetadata() const { return meta_; }

 private:
  std::ostream* trace_;
  const requestmeta::Metadata meta_;
  std::mutex mu_;
  std::optional<Built> built_;
  std::string builtProfile_;
};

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
  // Not a flag: the run's configuration and client, started anew by the
  // root for each run of its tree like the hint.
  std::shared_ptr<RunSession> session = std::make_shared<RunSession>();
};

struct Context {
  // The global flags of this run; filled by the time a handler runs.
  const GlobalOptions* globals = nullptr;
  // Loads the configuration file.
  std::function<support::Result<config::Config>()> loadConfig;
  // The API client of the selected profile (--profile, else the default
  // profile) over the configuration, both built once per run on first use.
  std::function<support::Result<std::shared_ptr<apiclient::Client>>()> client;
  // Takes the whole-file lock of that file name in the configuration
  // directory, waiting for it; released when the returned lock goes. For
  // the changes that runs on one machine must make one after the other.
  std::function<support::Result<support::FileLock>(std::string_view name)> lockFile;
  // The run's standard input.
  std::istream* in = nullptr;

  const GlobalOptions& flags() const { return *globals; }
  // The request metadata of the running command, for the requests a handler
  // builds without the run's client.
  const requestmeta::Metadata& requestMetadata() const;
};

// The context of a real run over `globals`: config::Load, the run's client
// of `globals->profile`, locks in config::ConfigDir(), std::cin.
Context NewContext(const GlobalOptions* globals);

// The API client of the context's selected profile (`getAPIClient`).
support::Result<std::shared_ptr<apiclient::Client>> getAPIClient(const Context& ctx);

}  // namespace tessvar::commands
