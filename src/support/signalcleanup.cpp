#include "support/signalcleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "support/files.h"

namespace tessvar::support {

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// Paths registered at the same time: downloads and scaffolds hold one each.
constexpr int kCleanupSlots = 64;
// Folders deeper than this below a registered one are left in place.
constexpr int kCleanupMaxDepth = 64;

sigset_t fatalSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  return set;
}

// The registry. Everything below is read and written only under
// `gRegistryLock`, and only by a thread that holds the fatal signals back
// meanwhile, so the handler can never find the lock taken by the very
// thread it interrupted.
std::atomic<bool> gRegistryLock{false};
const char* gPaths[kCleanupSlots] = {};
RemovedOnSignal::Kind gKinds[kCleanupSlots] = {};
int gRegistered = 0;
bool gInstalled[kSignalCount] = {};
pid_t gOwner = 0;  // the process that installed the handler
// The registered terminal line: its descriptor (-1 for none), the bytes
// that erase it, and whether it is drawn now.
int gLineFd = -1;
const char* gLineErase = nullptr;
size_t gLineEraseSize = 0;
bool gLineDrawn = false;

void lockRegistry() {
  while (gRegistryLock.exchange(true, std::memory_order_acquire)) sched_yield();
}
void unlockRegistry() { gRegistryLock.store(false, std::memory_order_release); }

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties the open folder `dirfd`, with system calls only (no allocation,
// no locks: this runs inside a signal handler). Entries are read again
// until a pass removes nothing, since removing them while reading may hide
// others.
void removeBelow(int dirfd, int depth) {
  alignas(struct dirent64) char buf[2048];
  for (;;) {
    if (::lseek(dirfd, 0, SEEK_SET) < 0) return;
    bool removed = false;
    for (;;) {
      ssize_t n = ::getdents64(dirfd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buf + off);
        off += entry->d_reclen;
        const char* name = entry->d_name;
        if (isDotOrDotDot(name)) continue;
        if (entry->d_type != DT_DIR && ::unlinkat(dirfd, name, 0) == 0) {
          removed = true;
          continue;
        }
        if (depth >= kCleanupMaxDepth) continue;
        int sub = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        removeBelow(sub, depth + 1);
        ::close(sub);
        if (::unlinkat(dirfd, name, AT_REMOVEDIR) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

void removeRegistered(const char* path, RemovedOnSignal::Kind kind) {
  if (kind == RemovedOnSignal::Kind::File) {
    ::unlink(path);
    return;
  }
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    removeBelow(fd, 0);
    ::close(fd);
  }
  ::rmdir(path);
}

extern "C" void removeRegisteredOnSignal(int sig) {
  const int savedErrno = errno;
  const pid_t self = ::getpid();
  // The paths are made and filled by the main thread: the work is done
  // there, so that nothing is written into a folder while it is removed.
  if (::gettid() != self && ::tgkill(self, self, sig) == 0) {
    errno = savedErrno;
    return;
  }
  lockRegistry();  // kept: the process ends below
  // A child between fork and exec removes nothing of its parent's.
  if (self == gOwner) {
    // The line first: whatever comes after (the shell's prompt) starts on a
    // clean row.
    if (gLineFd >= 0 && gLineDrawn) WriteAll(gLineFd, std::string_view(gLineErase, gLineEraseSize));
    for (int i = 0; i < kCleanupSlots; ++i) {
      if (gPaths[i] != nullptr) removeRegistered(gPaths[i], gKinds[i]);
    }
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // not reached: the signal's default action ends the process
}

// Under the lock: takes over the signals whose disposition is the default.
void installHandlers() {
  gOwner = ::getpid();
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (::sigaction(kFatalSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours {};
    ours.sa_handler = removeRegisteredOnSignal;
    ours.sa_mask = fatalSignalSet();
    ours.sa_flags = SA_RESTART;
    gInstalled[i] = ::sigaction(kFatalSignals[i], &ours, nullptr) == 0;
  }
}

// Under the lock: gives back the signals still handled here.
void uninstallHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (!gInstalled[i]) continue;
    gInstalled[i] = false;
    struct sigaction current {};
    if (::sigaction(kFatalSignals[i], nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != removeRegisteredOnSignal) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(kFatalSignals[i], &dfl, nullptr);
  }
}

}  // namespace

FatalSignalHold::FatalSignalHold() {
  sigset_t set = fatalSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

FatalSignalHold::~FatalSignalHold() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RemovedOnSignal::RemovedOnSignal(RemovedOnSignal&& other) noexcept : slot_(other.slot_), path_(std::move(other.path_)) {
  other.slot_ = -1;
}

RemovedOnSignal& RemovedOnSignal::operator=(RemovedOnSignal&& other) noexcept {
  if (this != &other) {
    Release();
    slot_ = other.slot_;
    path_ = std::move(other.path_);
    other.slot_ = -1;
  }
  return *this;
}

RemovedOnSignal::~RemovedOnSignal() { Release(); }

Result<RemovedOnSignal> RemovedOnSignal::Make(Kind kind, const std::function<Result<std::string>()>& make) {
  FatalSignalHold hold;
  Result<std::string> made = make();
  if (!made.ok()) return made.error();
  RemovedOnSignal guard;
  guard.path_ = std::make_unique<char[]>(made->size() + 1);
  std::memcpy(guard.path_.get(), made->c_str(), made->size() + 1);
  // Nothing under the lock allocates or waits: a handler spinning on it
  // must never wait for a lock that the thread it interrupted holds.
  lockRegistry();
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (gPaths[i] != nullptr) continue;
    if (gRegistered++ == 0) installHandlers();
    gKinds[i] = kind;
    gPaths[i] = guard.path_.get();
    guard.slot_ = i;
    break;
  }
  unlockRegistry();
  if (guard.slot_ < 0) guard.path_.reset();
  return guard;
}

void RemovedOnSignal::Release() {
  if (slot_ < 0) return;
  {
    FatalSignalHold hold;
    lockRegistry();
    gPaths[slot_] = nullptr;
    if (--gRegistered == 0) uninstallHandlers();
    unlockRegistry();
  }
  slot_ = -1;
  path_.reset();
}

ClearedOnSignal::~ClearedOnSignal() { Release(); }

bool ClearedOnSignal::Register(int fd, std::string_view erase) {
  Release();
  fd_ = fd;
  FatalSignalHold hold;
  lockRegistry();
  const bool free = gLineFd < 0;
  if (free) {
    if (gRegistered++ == 0) installHandlers();
    gLineFd = fd;
    gLineErase = erase.data();
    gLineEraseSize = erase.size();
    gLineDrawn = false;
  }
  unlockRegistry();
  registered_ = free;
  return free;
}

bool ClearedOnSignal::Write(std::string_view bytes, bool drawn) {
  if (fd_ < 0) return false;
  if (!registered_) return WriteAll(fd_, bytes);
  // Under the lock the handler takes first, so that it waits for a write
  // under way on another thread; the signals are held back so that it never
  // interrupts this one while it holds the lock.
  FatalSignalHold hold;
  lockRegistry();
  const bool ok = WriteAll(fd_, bytes);
  // A clear that failed may have left the line up.
  gLineDrawn = drawn || !ok;
  unlockRegistry();
  return ok;
}

void ClearedOnSignal::Release() {
  if (registered_) {
    FatalSignalHold hold;
    lockRegistry();
    gLineFd = -1;
    gLineErase = nullptr;
    gLineEraseSize = 0;
    gLineDrawn = false;
    if (--gRegistered == 0) uninstallHandlers();
    unlockRegistry();
  }
  registered_ = false;
  fd_ = -1;
}

}  // namespace tessvar::support
