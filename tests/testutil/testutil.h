// Running the real tessvar binary from tests, and temporary directories.
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// Those that contain `fragment`.
std::vector<std::string> DirEntriesContaining(const std::string& dir, const std::string& fragment);
// Waits until the directory holds an entry whose name contains `fragment`,
// looking every 10 ms for at most `timeoutMs`; whether one came.
bool WaitForDirEntry(const std::string& dir, const std::string& fragment, int timeoutMs = 30000);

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

// The lines of a text without their line breaks (a last line without one
// counts; an empty text has none).
std::vector<std::string> SplitLines(const std::string& text);

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// A pseudo-terminal in raw mode, so that bytes pass unchanged and isatty()
// holds on its terminal end: [0] is the reading (master) end, [1] the
// terminal end; both close on exec.
void OpenRawPty(int fds[2]);

// The text a terminal shows once `raw` has been written to it: a carriage
// return goes back to the start of the row, "\x1b[K" erases to its end, a
// line feed starts the next row at its start (as a terminal that adds the
// carriage return does); other escape sequences change nothing. Rows are
// joined by "\n", each without its trailing blanks.
std::string ScreenText(std::string_view raw);
// The path of the executable of that name on this process's PATH, or ""
// (for tests that hand a child a PATH of their own choosing).
std::string FindProgram(const std::string& name);

// One answer typed on a terminal standard input (RunOptions::answers).
struct TerminalAnswer {
  std::string prompt;  // what standard output shows before it is typed
  std::string text;    // what is typed, line break included
  // Read without echo: typed only once the child has turned echo off, since
  // a program reading a secret discards what was typed before it asked.
  bool secret = false;
};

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
  // Standard output is this file opened for writing (e.g. "/dev/full")
  // instead of a pipe; RunResult::out stays empty.
  std::string stdoutFile;
  // Standard output is a pipe whose reading end is closed before the child
  // starts, as when the reader has gone: its writes fail (EPIPE) or raise
  // SIGPIPE. RunResult::out stays empty.
  bool stdoutClosed = false;
  // The child starts with SIGPIPE ignored, as many launchers start
  // programs; by default it starts with SIGPIPE's default action.
  bool ignoreSigpipe = false;
  // Standard input is a pseudo-terminal too, set up as a person's terminal
  // starts (line editing, echo), and stays open until the child exits;
  // stdinText is typed at once. Each answer is typed once standard output
  // shows its prompt after the previous answer's prompt.
  bool stdinTerminal = false;
  std::vector<TerminalAnswer> answers;
  // Runs on a thread of its own while the child runs, given its process id
  // (to wait for what the child has done and signal it); joined before the
  // result is returned.
  std::function<void(pid_t)> whileRunning;
  // Sent to the child once its standard error has shown `text`: an
  // interrupt at the moment the child tells of (a progress line, say).
  struct SignalOnErr {
    std::string text;
    int signal = 0;  // none
  };
  SignalOnErr signalOnErr;
};

struct RunResult {
  int exitCode = -1;   // -1 when the child did not exit normally
  int termSignal = 0;  // the signal that ended the child; 0 when it exited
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

// The environment of a run that preloads a library logging the program's
// fsync and rename calls to `logFile`, one line each, in order:
// "fsync <path>" and "rename <from> <to>", with absolute paths.
std::map<std::string, std::string> SyncLogEnvironment(const std::string& logFile);
// Empty when such a log shows `target` put in place durably: a file synced,
// then renamed over `target`, then the folder of `target` synced; else
// what the log shows instead.
std::string DurableRenameProblem(const std::string& logText, const std::string& target);

// Takes, in `dir`, every name prefix + stamp + suffix that a program
// started within the next two minutes gives an automatic file (the stamp
// being "20261217_125216" in local time), each a file holding `content`,
// as a run of the same second would; returns those names, sorted.
std::vector<std::string> PlantStampedNames(const std::string& dir, const std::string& prefix, const std::string& suffix,
                                           const std::string& content);

// `binary` started with pipes that the test
// drives itself: it writes standard input piece by piece and reads standard
// output line by line, so it can see that an answer came before it sends
// the next request. The environment is RunProcess's; standard error is
// kept in a file. The child is killed on destruction if still running.
class Interactive {
 public:
  Interactive(const std::string& binary, const std::vector<std::string>& args, RunOptions opts = {});
  ~Interactive();
  Interactive(const Interactive&) = delete;
  Interactive& operator=(const Interactive&) = delete;

  // Writes to the child's standard input; false when it is closed.
  bool Write(const std::string& text);
  void CloseStdin();
  // The next line of standard output without its line break; nullopt at
  // its end, or when none comes within `opts.timeoutMs` (a hung child).
  std::optional<std::string> ReadLine();
  // Closes standard input and waits for the exit; the exit code (-1 when
  // the child did not exit normally).
  int Wait();
  std::string Stderr() const;

 private:
  RunOptions opts_;
  TempDir errDir_;
  std::string errPath_;
  int pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  std::string pending_;
  bool exited_ = false;
  int exitCode_ = -1;
};

// The tessvar binary built with the tests, driven interactively.
inline std::unique_ptr<Interactive> StartTessvar(const std::vector<std::string>& args, RunOptions opts = {}) {
#ifdef TESSVAR_BINARY
  std::string binary = opts.binary.empty() ? std::string(TESSVAR_BINARY) : opts.binary;
#else
  std::string binary = opts.binary;
#endif
  return std::make_unique<Interactive>(binary, args, std::move(opts));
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
