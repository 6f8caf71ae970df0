// Child processes of the app commands: started with posix_spawn and an
// argument vector (never through a shell), standard input /dev/null, no
// descriptor of ours but the three standard ones; their output relayed to the
// command's writer as it comes, kept, discarded, or appended to a log file
// for a program left running in a process group of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include "commands/app/internal.h"
#include "support/env.h"
#include "support/files.h"
#include "support/unicode.h"

extern char** environ;

namespace tessvar::commands::app {

using support::Error;
using support::Result;

namespace {

// Closes a descriptor once, when it goes out of scope.
struct ownedFd {
  int fd = -1;
  ~ownedFd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The spawn attributes: signals back to their defaults and none blocked,
// so the child starts as it would from a shell.
struct spawnAttributes {
  posix_spawnattr_t attr;
  spawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~spawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct spawnActions {
  posix_spawn_file_actions_t fa;
  spawnActions() { posix_spawn_file_actions_init(&fa); }
  ~spawnActions() { posix_spawn_file_actions_destroy(&fa); }
};

Error waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return support::PathError("wait", "", errno);
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return support::MakeError<exitError>(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return support::NewError("signal: " + support::ToLower(name != nullptr ? name : "unknown"));
  }
  return support::NewError("exit status unknown");
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Where the child's standard output and standard error go.
enum class childOutput { Discard, Pipe, CaptureStdout, File };

// Starts the program of `spec`: standard input /dev/null, outputs as `mode`
// says (`fd` is the pipe's write end or the log file), the working folder,
// no descriptor of ours beyond the three, optionally a process group of its
// own.
Result<pid_t> spawnChild(const processSpec& spec, childOutput mode, int fd, bool ownGroup) {
  spawnActions actions;
  spawnAttributes attributes;
  posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  switch (mode) {
    case childOutput::Discard:
      posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case childOutput::Pipe:
    case childOutput::File:
      posix_spawn_file_actions_adddup2(&actions.fa, fd, STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions.fa, fd, STDERR_FILENO);
      break;
    case childOutput::CaptureStdout:
      posix_spawn_file_actions_adddup2(&actions.fa, fd, STDOUT_FILENO);
      posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
  }
  // A child that outlives us must not keep our sockets, locks or pipes.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, STDERR_FILENO + 1);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, spec.dir.c_str());
  if (ownGroup) {
    posix_spawnattr_setpgroup(&attributes.attr, 0);
    short flags = 0;
    posix_spawnattr_getflags(&attributes.attr, &flags);
    posix_spawnattr_setflags(&attributes.attr, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
  }

  std::vector<std::string> words;
  words.push_back(spec.program);
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions.fa, &attributes.attr, argv.data(), environ);
  if (rc != 0) return support::PathError("fork/exec", spec.program, rc);
  return pid;
}

// What the waiting thread tells the owner of a background child.
struct childExit {
  std::mutex mu;
  bool ended = false;
};

class groupProcess final : public BackgroundProcess {
 public:
  groupProcess(pid_t pid, std::shared_ptr<childExit> exit) : pid_(pid), exit_(std::move(exit)) {}

  void Stop(std::chrono::milliseconds grace) override {
    if (gone()) return;
    ::kill(-pid_, SIGTERM);
    if (waitGone(grace)) return;
    ::kill(-pid_, SIGKILL);
    (void)waitGone(std::chrono::seconds(2));
  }

 private:
  // No member of the group is left (the leader has been reaped by the
  // waiting thread, so its id cannot have been handed out again while any
  // member lived).
  bool gone() const {
    {
      std::lock_guard<std::mutex> lock(exit_->mu);
      if (!exit_->ended) return false;
    }
    return ::kill(-pid_, 0) != 0 && errno == ESRCH;
  }
  bool waitGone(std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!gone()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  pid_t pid_;
  std::shared_ptr<childExit> exit_;
};

// Passes what the child writes to the pipe `fd` on to spec's capture or
// output until the child has ended and what it wrote is read. A process it
// left behind may still hold the pipe (a background job of a setup script,
// an editor's own window): that must not keep the command waiting.
void relayChildOutput(const processSpec& spec, int fd, pid_t pid) {
  ownedFd exited;
  // Without a pidfd (an old kernel) the pipe is read to its end.
  exited.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  char buf[8192];
  for (;;) {
    if (exited.fd >= 0 && !ended) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {exited.fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        exited.reset();
        continue;
      }
      if (fds[1].revents != 0) {
        // From here on only what is already in the pipe is read.
        ended = true;
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      } else if (fds[0].revents == 0) {
        continue;
      }
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of the pipe, or nothing more once the child has ended
    if (spec.capture != nullptr) {
      spec.capture->append(buf, static_cast<size_t>(n));
    } else {
      spec.output->write(buf, n);
      spec.output->flush();
    }
  }
}

}  // namespace

std::string exitError::Message() const { return "exit status " + std::to_string(code_); }

Error runProcess(const processSpec& spec) {
  ownedFd readEnd, writeEnd;
  childOutput mode = childOutput::Discard;
  if (spec.capture != nullptr || spec.output != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return support::PathError("pipe", "", errno);
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    mode = spec.capture != nullptr ? childOutput::CaptureStdout : childOutput::Pipe;
  }
  auto pid = spawnChild(spec, mode, writeEnd.fd, false);
  if (!pid.ok()) return pid.error();
  writeEnd.reset();

  if (readEnd.fd >= 0) relayChildOutput(spec, readEnd.fd, *pid);
  return waitStatus(*pid);
}

Result<std::shared_ptr<BackgroundProcess>> startProcess(const processSpec& spec) {
  ownedFd log;
  log.fd = ::open(spec.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log.fd < 0) return support::PathError("open", spec.logPath, errno);
  auto pid = spawnChild(spec, childOutput::File, log.fd, true);
  if (!pid.ok()) return pid.error();
  // The child holds its own copies of the log; ours is closed on return.
  auto exit = std::make_shared<childExit>();
  std::thread([p = *pid, exit] {
    int status = 0;
    while (::waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(exit->mu);
    exit->ended = true;
  }).detach();
  return std::shared_ptr<BackgroundProcess>(std::make_shared<groupProcess>(*pid, exit));
}

Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    return support::NewError("exec: \"" + name + "\": executable file not found");
  }
  // Folders named relative to wherever the program happens to run are
  // passed over, so a file in the working folder is never taken for npm.
  for (const std::string& dir : support::Split(support::EnvValue("PATH"), ":")) {
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return support::NewError("exec: \"" + name + "\": executable file not found in $PATH");
}

}  // namespace tessvar::commands::app
