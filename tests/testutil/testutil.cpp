/*
 * Runs programs as child processes for tests, and supplies the temporary directories, environment
 * changes, log checks and terminal rendering used around such runs. RunProcess and Interactive
 * both describe the child with a ChildSpec and start it through spawnChild, then close the
 * parent's copies of the child's ends, since an open copy would hide the end of a stream.
 * RunProcess drives the streams from one poll loop until both outputs end, while Interactive keeps
 * its pipes between calls and lets the test set the pace. Both ignore SIGPIPE for the whole test
 * process from the first run on.
 */
#include "testutil/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tessvar::testutil {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessvar-test-XXXXXX").string();
  // mkdtemp overwrites the six X in the buffer it is given, so tmpl has to be writable and holds
  // the real name only after this call.
  if (::mkdtemp(tmpl.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error_code a failed removal is dropped; an exception leaving a destructor would end
  // the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const { return path_ + "/" + name; }

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  std::string p = Join(name);
  std::ofstream f(p, std::ios::binary);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> SyncLogEnvironment(const std::string& logFile) {
  // The sanitizers' runtime wants to come first, and the library goes
  // before it.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Passed as RunOptions::env these entries replace inherited ones, so the current ASAN_OPTIONS
  // are carried over and the extra flag follows after a colon.
  return {{"LD_PRELOAD", TESSVAR_SYNCLOG_LIBRARY},
          {"TESSVAR_TEST_SYNC_LOG", logFile},
          {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
}

// Finds the first rename onto the target, reads the source path out of that line, then looks for
// the source's fsync before it and the folder's fsync after it. For target /t/a the log "fsync
// /t/x", "rename /t/x /t/a", "fsync /t" gives "".
std::string DurableRenameProblem(const std::string& logText, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The log holds absolute paths, so symbolic links in the folder are resolved before comparing.
  // The last component is left as it is, because the target may be missing or a link itself.
  fs::path folder = fs::canonical(fs::absolute(target).parent_path(), ec);
  if (ec) return "no folder for " + target;
  const std::string to = (folder / fs::path(target).filename()).string();
  const std::vector<std::string> lines = SplitLines(logText);
  auto rename = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    // Paths may contain spaces, so the line is matched by its start and its end instead of being
    // split into words. The size test comes first because the subtraction below it would wrap
    // around on a short line.
    return line.rfind("rename ", 0) == 0 && line.size() > to.size() + 1 &&
           line.compare(line.size() - to.size() - 1, std::string::npos, " " + to) == 0;
  });
  if (rename == lines.end()) return "no rename to " + to + " in:\n" + logText;
  // Cuts off "rename " (7 characters) in front and the space and target behind: "rename /t/x /t/a"
  // has 16 characters, and 16 - 7 - 4 - 1 leaves the 4 of "/t/x".
  const std::string from = rename->substr(7, rename->size() - 7 - to.size() - 1);
  // The search stops at the rename, so getting `rename` back means that no earlier line matched; a
  // sync after the rename does not count.
  if (std::find(lines.begin(), rename, "fsync " + from) == rename) {
    return "no fsync of " + from + " before its rename in:\n" + logText;
  }
  if (std::find(rename + 1, lines.end(), "fsync " + folder.string()) == lines.end()) {
    return "no fsync of " + folder.string() + " after the rename in:\n" + logText;
  }
  return "";
}

std::vector<std::string> PlantStampedNames(const std::string& dir, const std::string& prefix, const std::string& suffix,
                                           const std::string& content) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  // Both ends are included, which makes 121 files: one for the current second and one for each of
  // the 120 after it.
  for (int i = 0; i <= 120; ++i) {
    std::time_t t = now + i;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    // strftime returns the number of characters written, 15 for a stamp like "20261217_125216",
    // and the string takes exactly that many from the buffer.
    names.push_back(prefix + std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local)) + suffix);
    std::ofstream(dir + "/" + names.back(), std::ios::binary) << content;
  }
  // Local time can step back within the two minutes, when summer time ends, so the order of
  // creation need not be the order of names.
  std::sort(names.begin(), names.end());
  return names;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  // In "/usr/bin:/bin" the pieces start at 0 and 9; after the second one start is 14, past the
  // size of 13, and the loop ends.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // The first match wins, as in a shell's search. An empty piece is skipped, so the current
    // directory is not searched on its account.
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\n\nb" gives "a", "" and "b". After "a\n" start equals the size, so no empty last line is
  // added.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error_code a directory that cannot be opened gives an empty list instead of an
  // exception, so WaitForDirEntry can also wait for one that does not exist yet.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> DirEntriesContaining(const std::string& dir, const std::string& fragment) {
  std::vector<std::string> names = DirEntries(dir);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& n) { return n.find(fragment) == std::string::npos; }),
              names.end());
  return names;
}

bool WaitForDirEntry(const std::string& dir, const std::string& fragment, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The directory is looked at before the clock, so even a timeout of 0 gets one look.
    if (!DirEntriesContaining(dir, fragment).empty()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void EnvGuard::Set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // The old value is copied before the change below, because setenv and unsetenv may invalidate
  // the pointer that getenv returned. Unset is kept apart from empty.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

EnvGuard::~EnvGuard() {
  // Undone in reverse, so a variable set twice ends at its first value: if A was unset and became
  // "1" and then "2", the steps back are "1" and then unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else ::unsetenv(it->first.c_str());
  }
}

namespace {

bool dropped(const std::string& entry) { return entry.rfind("TESSVAR_", 0) == 0 || entry.rfind("ORVELLE_", 0) == 0; }

// The present flags are read first, since F_SETFL replaces them all.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A pseudo-terminal, in raw mode when `raw` (else with the system's
// defaults): [0] is the parent's side, [1] the child's.
void openTerminal(int fds[2], bool raw) {
  termios settings{};
  ::cfmakeraw(&settings);
  // With null settings the terminal starts with echo and line editing on. The raw settings leave
  // out the output processing that would turn "\n" into "\r\n" and spoil comparisons of captured
  // bytes.
  if (::openpty(&fds[0], &fds[1], nullptr, raw ? &settings : nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
}

// A pipe, or a pseudo-terminal in raw mode when `terminal` (so bytes pass
// unchanged): [0] is the parent's reading end, [1] the child's.
void openOutput(int fds[2], bool terminal) {
  if (terminal) return openTerminal(fds, true);
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
}

// Whether the terminal of this side still echoes what is typed.
bool echoes(int terminalFd) {
  termios t{};
  // A failed query counts as echo still being on, so a secret answer is held back rather than
  // typed too early.
  return ::tcgetattr(terminalFd, &t) != 0 || (t.c_lflag & ECHO) != 0;
}

}  // namespace

void OpenRawPty(int fds[2]) { openTerminal(fds, true); }

std::string ScreenText(std::string_view raw) {
  // Each row a list of cells; a cell holds one character (all its bytes).
  std::vector<std::vector<std::string>> rows(1);
  size_t col = 0;
  // Writes at the current column, replacing what is there or lengthening the row: "abc\rX" leaves
  // "Xbc", since a carriage return alone erases nothing.
  auto put = [&](std::string cell) {
    auto& row = rows.back();
    if (row.size() <= col) row.resize(col + 1);
    row[col++] = std::move(cell);
  };
  for (size_t i = 0; i < raw.size();) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == '\r') {
      col = 0;
      ++i;
    } else if (c == '\n') {
      rows.emplace_back();
      col = 0;
      ++i;
    } else if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      // After ESC and "[" come parameters up to a final byte between 0x40 and 0x7e. In "\x1b[0K"
      // the final byte is K and params is "0".
      size_t end = i + 2;
      while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7e)) ++end;
      // A sequence cut off at the end of the text shows nothing, and nothing can follow it.
      if (end >= raw.size()) break;
      const std::string_view params = raw.substr(i + 2, end - i - 2);
      // Only the forms that erase from the cursor to the end of the row have an effect; "\x1b[2K"
      // or a colour code is stepped over.
      if (raw[end] == 'K' && (params.empty() || params == "0") && rows.back().size() > col) rows.back().resize(col);
      i = end + 1;
    } else if (c == 0x1b) {
      // Skips the escape and the one byte after it. This may step past the end, which the loop
      // condition allows for.
      i += 2;
    } else {
      // The first byte of a UTF-8 character tells its length, so 0xe4 takes 3 bytes into one cell.
      // A stray continuation byte counts as 1, and substr shortens a character cut off at the end.
      size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      put(std::string(raw.substr(i, len)));
      i += len;
    }
  }
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r > 0) out += '\n';
    std::string line;
    for (const std::string& cell : rows[r]) line += cell.empty() ? " " : cell;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
  }
  return out;
}

namespace {

// The environment and argument vector of a child, as RunProcess documents.
struct ChildSpec {
  std::optional<TempDir> ownConfig;
  std::vector<std::string> envStrings, argvStrings;
  // These point into the strings above, so each string vector is filled completely before the
  // first pointer is taken; a later push_back could move the characters. Both lists end with the
  // null pointer that exec expects.
  std::vector<char*> envp, argv;

  ChildSpec(const std::string& binary, const std::vector<std::string>& args, const RunOptions& opts) {
    std::string configDir = opts.configDir;
    if (configDir.empty()) {
      ownConfig.emplace();
      configDir = ownConfig->path();
    }
    // One entry per name, so later assignments win: inherited values, then the two fixed ones,
    // then opts.env. A test can therefore hand back a TESSVAR_ variable that was dropped here.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      size_t eq = entry.find('=');
      if (eq == std::string::npos || dropped(entry)) continue;
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["TESSVAR_CONFIG_DIR"] = configDir;
    env["TESSVAR_USAGE_STATS"] = "0";
    for (const auto& [k, v] : opts.env) env[k] = v;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    argvStrings.push_back(opts.argv0.empty() ? binary : opts.argv0);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
};

// Starts `binary` with `in`, `out` and `err` as its standard streams, like
// fork and exec but without copying the test's address space: after a fork
// every page the test (whose sanitizer heap runs to hundreds of megabytes)
// writes again faults once more. SIGPIPE, ignored by the test, gets its
// default action back unless `ignoreSigpipe`. Returns the child or -1 with
// errno set when it cannot be started.
pid_t spawnChild(const std::string& binary, ChildSpec& spec, int in, int out, int err, bool ignoreSigpipe) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) throw std::runtime_error("posix_spawn_file_actions_init failed");
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw std::runtime_error("posix_spawnattr_init failed");
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Leaving SIGPIPE out of this set is thus enough
  // for the child to inherit the test's ignored state.
  if (!ignoreSigpipe) sigaddset(&defaults, SIGPIPE);
  // The copies made by dup2 do not carry close-on-exec, while the descriptors opened here do, so
  // the child keeps 0, 1 and 2 but none of the originals.
  int rc = ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions, err, 2);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so `binary` has to be a path; FindProgram can supply one.
  if (rc == 0) rc = ::posix_spawn(&pid, binary.c_str(), &actions, &attr, spec.argv.data(), spec.envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // The posix_spawn functions return the error number instead of setting errno, which callers
    // read.
    errno = rc;
    return -1;
  }
  return pid;
}

}  // namespace

RunResult RunProcess(const std::string& binary, const std::vector<std::string>& args, const RunOptions& opts) {
  // Lives until this function returns, after the child has been waited for, so a fresh
  // configuration directory is there for the whole run.
  ChildSpec spec(binary, args, opts);

  // A child that exits before reading its input must not kill the test.
  static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;

  int in[2], out[2], err[2];
  if (opts.stdinTerminal) {
    // The child reads the terminal's own side; the test types on the other.
    openTerminal(in, false);
    // openTerminal puts the parent's side first; swapped, in[0] is the child's end and in[1] the
    // test's, as with a pipe.
    std::swap(in[0], in[1]);
  } else if (::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  if (!opts.stdoutFile.empty()) {
    // With -1 the poll loop below leaves standard output out, and result.out stays empty.
    out[0] = -1;
    out[1] = ::open(opts.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out[1] < 0) throw std::runtime_error("cannot open " + opts.stdoutFile);
  } else {
    openOutput(out, opts.stdoutTerminal);
    if (opts.stdoutClosed) {
      // Closed before the child exists, so not even its first write is read.
      ::close(out[0]);
      out[0] = -1;
    }
  }
  openOutput(err, opts.stderrTerminal);

  pid_t pid = spawnChild(binary, spec, in[0], out[1], err[1], opts.ignoreSigpipe);
  if (pid < 0) {
    // As a child whose exec failed would have ended.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) ::close(fd);
    }
    RunResult failed;
    failed.err = "execve failed\n";
    failed.exitCode = 127;
    return failed;
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  std::thread beside;
  if (opts.whileRunning) beside = std::thread([&opts, pid] { opts.whileRunning(pid); });

  RunResult result;
  std::string input = opts.stdinText.value_or("");
  size_t written = 0;
  int inFd = in[1];
  // A terminal stays open while the child runs: closing it would hang it up.
  int terminalFd = -1;
  // promptFrom is the position just after the last answered prompt. Two answers to the same prompt
  // therefore need that prompt to be shown twice.
  size_t answered = 0, promptFrom = 0;
  if (opts.stdinTerminal) {
    terminalFd = inFd;
    inFd = -1;
    if (!input.empty()) (void)!::write(terminalFd, input.data(), input.size());
  } else if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a long input could hang both sides: the child stuck on a full output
    // pipe that the test does not read, the test stuck on the child's full input pipe.
    setNonBlocking(inFd);
  }
  // Types the answers whose prompts have been shown; true while the next
  // one waits only for echo to go off.
  auto typeAnswers = [&]() -> bool {
    while (terminalFd >= 0 && answered < opts.answers.size()) {
      const TerminalAnswer& a = opts.answers[answered];
      // Searches all the output collected so far, so a prompt that arrives split over two reads is
      // still found.
      size_t at = result.out.find(a.prompt, promptFrom);
      if (at == std::string::npos) return false;
      // poll does not report a change of echo, so true asks the loop to look again after at most
      // 10 ms.
      if (a.secret && echoes(terminalFd)) return true;
      promptFrom = at + a.prompt.size();
      (void)!::write(terminalFd, a.text.data(), a.text.size());
      ++answered;
    }
    return false;
  };
  int outFd = out[0], errFd = err[0];
  bool signalled = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeoutMs);
  char buf[65536];
  while (outFd >= 0 || errFd >= 0) {
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // What was read before the deadline stays in the result; the killed child is collected by the
    // waitpid below.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    // An answer waiting for echo to go off looks again now and then; the
    // deadline above bounds the wait.
    int wait = typeAnswers() ? std::min<int>(10, static_cast<int>(left.count())) : static_cast<int>(left.count());
    int rc = ::poll(fds.data(), fds.size(), wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) break;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A child that closed its input early is no failure of the run: the rest counts as
        // written, and the pipe is closed.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      ssize_t r = ::read(p.fd, buf, sizeof buf);
      if (r > 0) {
        (p.fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(r));
        // The whole standard error is searched, so text split over two reads still matches.
        // `signalled` keeps later output from sending the signal again.
        if (!signalled && opts.signalOnErr.signal != 0 && p.fd == errFd &&
            result.err.find(opts.signalOnErr.text) != std::string::npos) {
          ::kill(pid, opts.signalOnErr.signal);
          signalled = true;
        }
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {  // a terminal ends with EIO
        ::close(p.fd);
        (p.fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // These are still open when the loop was left early, by the timeout for instance.
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (terminalFd >= 0) ::close(terminalFd);
  if (beside.joinable()) beside.join();
  // A child ended by SIGKILL gives exitCode -1 and termSignal 9; one that returned 3 gives 3 and
  // 0.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Of the options only env, configDir, argv0 and timeoutMs take effect here. The streams are two
// pipes and a file whatever the terminal options say, and the test writes the input itself.
Interactive::Interactive(const std::string& binary, const std::vector<std::string>& args, RunOptions opts)
    : opts_(std::move(opts)) {
  ChildSpec spec(binary, args, opts_);
  static const bool sigpipeIgnored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipeIgnored;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  // Standard error goes to a file: nothing reads it while the test talks.
  errPath_ = errDir_.Join("stderr");
  int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) throw std::runtime_error("cannot open the standard error file");
  pid_ = spawnChild(binary, spec, in[0], out[1], errFd, false);
  if (pid_ < 0) {
    // The message is built before the descriptors are closed, because close may change errno.
    const std::string why = "cannot start " + binary + ": " + std::strerror(errno);
    for (int fd : {in[0], in[1], out[0], out[1], errFd}) ::close(fd);
    throw std::runtime_error(why);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(errFd);
  inFd_ = in[1];
  outFd_ = out[0];
}

Interactive::~Interactive() {
  CloseStdin();
  // Once Wait has collected the child its process id may belong to another process, so it must not
  // be signalled again.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (outFd_ >= 0) ::close(outFd_);
}

bool Interactive::Write(const std::string& text) {
  size_t off = 0;
  // A pipe may take only part of the text, so the rest is offered again from `off`. This blocks
  // while the pipe is full and the child does not read.
  while (inFd_ >= 0 && off < text.size()) {
    ssize_t n = ::write(inFd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return off == text.size();
}

void Interactive::CloseStdin() {
  if (inFd_ >= 0) ::close(inFd_);
  // Wait and the destructor call this too; -1 makes a repeated call do nothing and makes Write
  // fail.
  inFd_ = -1;
}

std::optional<std::string> Interactive::ReadLine() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts_.timeoutMs);
  while (true) {
    // One read may bring several lines: of "a\nb\n" this call returns "a", and the next finds "b"
    // here without reading. Lines already received are thus still handed out after the output has
    // ended.
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    if (outFd_ < 0) return std::nullopt;
    // The time left is worked out anew in each round, so output that trickles in without a line
    // break cannot stretch the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{outFd_, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(outFd_, buf, sizeof buf);
    if (n > 0) {
      pending_.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(outFd_);
      outFd_ = -1;
    }
  }
}

int Interactive::Wait() {
  CloseStdin();
  // A child can be collected only once, so later calls return the remembered code.
  if (exited_) return exitCode_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exited_ = true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exitCode_;
}

std::string Interactive::Stderr() const { return ReadFile(errPath_); }

}  // namespace tessvar::testutil
