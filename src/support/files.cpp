/*
 * Wraps POSIX file calls so that their failures come back as FileError values with the operation,
 * the path and the errno. Temporary names come from random bytes, and the signal-guarded variants
 * create their file or folder inside a callback given to RemovedOnSignal::Make and return its
 * guard beside the path. FileLock owns one descriptor, -1 when it holds none: lockFile opens and
 * locks it, and Release, the destructor and move assignment give it up.
 */
#include "support/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/encoding.h"

namespace tessvar::support {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Lowers the first letter unless the second is a capital too, so "No such file" becomes "no such
  // file" while a leading abbreviation stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string FileError::Message() const { return op_ + " " + path_ + ": " + ErrnoText(err_); }

Error PathError(std::string_view op, std::string_view path, int err) {
  return MakeError<FileError>(std::string(op), std::string(path), err);
}

bool IsNotExist(const Error& err) {
  // The first FileError along the chain decides; one wrapped further in is not looked at.
  const FileError* fe = As<FileError>(err);
  return fe != nullptr && fe->errnum() == ENOENT;
}

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
  // An empty folder gives the bare name, and a folder ending in "/" gets no second slash.
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string out;
  char buf[65536];
  // Reads until a read returns zero and does not ask for the size, so it also works where the size
  // is unknown, as with a pipe. A folder opens without error but fails here with "read".
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is built before the descriptor is closed, because close may change errno.
      Error e = PathError("read", path, errno);
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that takes nothing sets no errno, so one is supplied for the caller and the loop
    // cannot spin.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // A short write is normal; the next turn continues with the bytes that are left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix, mode_t mode) {
  // A slash in either part would put the file in another folder than the one asked for.
  if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos) {
    return NewError("createtemp " + std::string(prefix) + "*" + std::string(suffix) +
                    ": pattern contains path separator");
  }
  std::string base = dir;
  // An empty folder means TMPDIR, or /tmp when that is unset or empty.
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  constexpr int kAttempts = 10000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto rnd = RandomBytes(4);
    if (!rnd.ok()) return rnd.error();
    // Four random bytes become a number from 0 to 4294967295, which stands in the name between
    // prefix and suffix.
    uint32_t v = 0;
    std::memcpy(&v, rnd->data(), sizeof v);
    std::string path = joinPath(base, std::string(prefix) + std::to_string(v) + std::string(suffix));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      // The name is taken, and O_EXCL has left that file untouched; the next attempt draws another
      // number.
      if (errno == EEXIST) continue;
      if (errno == EINTR) continue;
      return PathError("open", path, errno);
    }
    // The exact mode regardless of the process umask.
    if (::fchmod(fd, mode) != 0) {
      // The error is captured before close and unlink can change errno; the file is then removed
      // so that a failed call leaves nothing behind.
      Error e = PathError("chmod", path, errno);
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    return TempFile{fd, path};
  }
  return PathError("createtemp", joinPath(base, std::string(prefix) + "*" + std::string(suffix)), EEXIST);
}

Result<SignalGuardedTempFile> CreateTempFileRemovedOnSignal(const std::string& dir, std::string_view prefix,
                                                            std::string_view suffix, mode_t mode) {
  // The callback can return just the path, so the open descriptor leaves it through this variable.
  TempFile file;
  auto guard = RemovedOnSignal::Make(RemovedOnSignal::Kind::File, [&]() -> Result<std::string> {
    auto made = CreateTempFile(dir, prefix, suffix, mode);
    if (!made.ok()) return made.error();
    file = *made;
    return file.path;
  });
  if (!guard.ok()) return guard.error();
  return SignalGuardedTempFile{std::move(file), std::move(*guard)};
}

Result<SignalGuardedTempDir> MakeTempDirRemovedOnSignal(const std::string& parent, std::string_view prefix) {
  // A parent of "/" is dropped to avoid a double slash: "/" with "job" gives "/job", and "/tmp"
  // gives "/tmp/job".
  const std::string base = (parent == "/" ? std::string() : parent) + "/" + std::string(prefix);
  std::string path;
  auto guard = RemovedOnSignal::Make(RemovedOnSignal::Kind::Folder, [&]() -> Result<std::string> {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string of its own;
    // base stays as it was for the error text.
    std::string pattern = base + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return PathError("mkdir", base + "*", errno);
    path = pattern;
    return path;
  });
  if (!guard.ok()) return guard.error();
  return SignalGuardedTempDir{std::move(path), std::move(*guard)};
}

// ---------------------------------------------------------------------------
// FileLock

const Error& ErrLockBusy() {
  static const Error err = NewError("file lock is held by another process");
  return err;
}

// The source is left with -1, so its destructor neither unlocks nor closes the descriptor that now
// belongs here.
FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  // Without this test, moving a lock onto itself would release it.
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  // Makes a second call harmless, such as the destructor's after an explicit Release.
  if (fd_ < 0) return;
  // Starts from zeros because open-file-description locks require l_pid to be 0. The explicit
  // unlock frees the lock even while a forked child still holds a copy of the descriptor, which
  // closing alone would not do.
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  (void)::fcntl(fd_, F_OFD_SETLK, &fl);
  ::close(fd_);
  fd_ = -1;
}

namespace {
// The FileLock constructor that takes a descriptor is private, so the two member functions pass in
// a lambda that may call it.
Result<FileLock> lockFile(const std::string& path, bool wait, FileLock (*make)(int)) {
  // Never through a symbolic link: one planted under the lock's name would
  // have a file made, or another file locked, wherever it leads.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  // One byte is enough as long as each holder locks the same one, and the range may lie past the
  // end, so the lock file can stay empty.
  fl.l_len = 1;
  // Open-file-description locks belong to this descriptor, not to the
  // process, so a second descriptor in another thread is refused too.
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return make(fd);
    // Saved at once, since close may overwrite errno before it is examined below.
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    // Systems may report a lock held elsewhere with either of these two values. When waiting, they
    // are passed on as ordinary errors.
    if (!wait && (err == EAGAIN || err == EACCES)) return ErrLockBusy();
    return PathError("lock", path, err);
  }
}
}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path) {
  return lockFile(path, true, [](int fd) { return FileLock(fd); });
}

Result<FileLock> FileLock::TryAcquire(const std::string& path) {
  return lockFile(path, false, [](int fd) { return FileLock(fd); });
}

}  // namespace tessvar::support
