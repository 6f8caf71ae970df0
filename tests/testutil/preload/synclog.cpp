// Preloaded into the program by the tests that check the order of its
// file-system calls: each fsync, fdatasync and rename is written, with
// absolute paths, as one line to the file named by TESSVAR_TEST_SYNC_LOG,
// and then done. Plain system calls only, so that it works in any thread
// and next to the sanitizers' runtime.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using SyncFn = int (*)(int);
using RenameFn = int (*)(const char*, const char*);

SyncFn realFsync = nullptr;
SyncFn realFdatasync = nullptr;
RenameFn realRename = nullptr;

__attribute__((constructor)) void findRealCalls() {
  realFsync = reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, "fsync"));
  realFdatasync = reinterpret_cast<SyncFn>(dlsym(RTLD_NEXT, "fdatasync"));
  realRename = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
}

// Appends `text` to `out` within `size`, keeping it terminated.
void append(char* out, size_t size, const char* text) {
  size_t used = strlen(out);
  size_t n = strlen(text);
  if (used + n >= size) n = size - used - 1;
  memcpy(out + used, text, n);
  out[used + n] = '\0';
}

void absolute(const char* path, char* out, size_t size) {
  out[0] = '\0';
  while (path[0] == '.' && path[1] == '/') path += 2;
  if (path[0] != '/') {
    if (getcwd(out, size) == nullptr) out[0] = '\0';
    append(out, size, "/");
  }
  append(out, size, path);
}

void logLine(const char* line) {
  const char* log = getenv("TESSVAR_TEST_SYNC_LOG");
  if (log == nullptr || *log == '\0') return;
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t n = write(fd, line, strlen(line));
  (void)n;
  close(fd);
}

void logSync(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n < 0 ? 0 : n] = '\0';
  char line[PATH_MAX + 16] = "fsync ";
  append(line, sizeof line, path);
  append(line, sizeof line, "\n");
  logLine(line);
}

}  // namespace

extern "C" int fsync(int fd) {
  logSync(fd);
  return realFsync(fd);
}

extern "C" int fdatasync(int fd) {
  logSync(fd);
  return realFdatasync(fd);
}

extern "C" int rename(const char* from, const char* to) {
  char a[PATH_MAX], b[PATH_MAX];
  absolute(from, a, sizeof a);
  absolute(to, b, sizeof b);
  char line[2 * PATH_MAX + 16] = "rename ";
  append(line, sizeof line, a);
  append(line, sizeof line, " ");
  append(line, sizeof line, b);
  append(line, sizeof line, "\n");
  logLine(line);
  return realRename(from, to);
}
