// Running the real tessvar binary from tests, and temporary directories.
#pragma once

#include <functional>
#include <map>
#include <sys/types.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessvar::testutil {

// A fresh directory under the system's temporary directory, removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Join(const std::string& name) const;
  // Writes a file below the directory (parent directories must exist) and
  // returns its path.
  std::string WriteFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The names in a directory (hidden ones included), sorted.
std::vector<std::string> DirEntries(const std::string& dir);

// Sets or unsets environment variables of this process for one test and
// restores the previous values on destruction.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();
  // A value of std::nullopt unsets the variable.
  void Set(const std::string& name, std::optional<std::string> value);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

struct RunOptions {
  // Environment additions; they override inherited values.
  std::map<std::string, std::string> env;
  // Text written to the child's standard input (closed after it); without
  // one the child's standard input is empty.
  std::optional<std::string> stdinText;
  // TESSVAR_CONFIG_DIR for the child; a fresh temporary directory when empty.
  std::string configDir;
  // The program to start; TESSVAR_BINARY when empty.
  std::string binary;
  // The child's argv[0]; the program path when empty.
  std::string argv0;
  // The child is killed when it runs longer.
  int timeoutMs = 60000;
  // Standard output and/or standard error are pseudo-terminals (in raw
  // mode, so bytes pass unchanged) instead of pipes: isatty() holds there.
  bool stdoutTerminal = false;
  bool stderrTerminal = false;
  // Runs on a thread of its own while the child runs, given its process id
  // (to wait for what the child has done and signal it); joined before the
  // result is returned.
  std::function<void(pid_t)> whileRunning;
};

struct RunResult {
  int exitCode = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Starts `binary` with `args` without a shell. The child's environment is
// the current one without any TESSVAR_* or ORVELLE_* variable, plus
// TESSVAR_CONFIG_DIR, TESSVAR_USAGE_STATS=0 and then `opts.env`.
RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args, const RunOptions& opts);

// Runs the tessvar binary built with the tests.
inline RunResult RunTessvar(const std::vector<std::string>& args, RunOptions opts = {}) {
#ifdef TESSVAR_BINARY
  std::string binary = opts.binary.empty() ? std::string(TESSVAR_BINARY) : opts.binary;
#else
  std::string binary = opts.binary;
#endif
  return RunProcess(binary, args, opts);
}

// The port of a loopback URI such as http://127.0.0.1:4711/cb; empty when
// it has none.
inline std::string PortOf(const std::string& uri) {
  size_t host = uri.find("://");
  size_t slash = uri.find('/', host == std::string::npos ? 0 : host + 3);
  size_t colon = uri.rfind(':', slash);
  if (colon == std::string::npos || slash == std::string::npos || colon + 1 >= slash) return "";
  return uri.substr(colon + 1, slash - colon - 1);
}

}  // namespace tessvar::testutil
