// Child processes of the app commands: started with posix_spawn and an
// argument vector (never through a shell), standard input /dev/null, their
// output relayed to the command's writer as it comes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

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
    return support::NewError("exit status " + std::to_string(WEXITSTATUS(status)));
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

}  // namespace

Error runProcess(const processSpec& spec) {
  spawnActions actions;
  spawnAttributes attributes;
  posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ownedFd readEnd, writeEnd;
  if (spec.output != nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return support::PathError("pipe", "", errno);
    readEnd.fd = fds[0];
    writeEnd.fd = fds[1];
    // Both ends close on exec; the copies on 1 and 2 stay open.
    posix_spawn_file_actions_adddup2(&actions.fa, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.fa, writeEnd.fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions.fa, spec.dir.c_str());

  std::vector<std::string> words;
  words.push_back(spec.program);
  words.insert(words.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions.fa, &attributes.attr, argv.data(), environ);
  if (rc != 0) return support::PathError("fork/exec", spec.program, rc);
  writeEnd.reset();

  if (spec.output != nullptr) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(readEnd.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      spec.output->write(buf, n);
      spec.output->flush();
    }
  }
  return waitStatus(pid);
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
