#include "support/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/encoding.h"
#include "support/paths.h"

namespace tessvar::support {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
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
  const FileError* fe = As<FileError>(err);
  return fe != nullptr && fe->errnum() == ENOENT;
}

namespace {

// Closes a descriptor once, keeping errno of the caller's interest intact.
void closeQuietly(int fd) {
  if (fd >= 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Makes a completed rename durable; file systems without directory sync
// are accepted as they are.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Error writeAll(int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    done += static_cast<size_t>(n);
  }
  return Error();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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

Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix, mode_t mode) {
  if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos) {
    return NewError("createtemp " + std::string(prefix) + "*" + std::string(suffix) +
                    ": pattern contains path separator");
  }
  std::string base = dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  constexpr int kAttempts = 10000;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto rnd = RandomBytes(4);
    if (!rnd.ok()) return rnd.error();
    uint32_t v = 0;
    std::memcpy(&v, rnd->data(), sizeof v);
    std::string path = joinPath(base, std::string(prefix) + std::to_string(v) + std::string(suffix));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (errno == EINTR) continue;
      return PathError("open", path, errno);
    }
    // The exact mode regardless of the process umask.
    if (::fchmod(fd, mode) != 0) {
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
  const std::string base = (parent == "/" ? std::string() : parent) + "/" + std::string(prefix);
  std::string path;
  auto guard = RemovedOnSignal::Make(RemovedOnSignal::Kind::Folder, [&]() -> Result<std::string> {
    std::string pattern = base + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return PathError("mkdir", base + "*", errno);
    path = pattern;
    return path;
  });
  if (!guard.ok()) return guard.error();
  return SignalGuardedTempDir{std::move(path), std::move(*guard)};
}

namespace {

// `exactMode`: set the temporary file's mode to it (not limited by the
// umask), so that a replaced file keeps the mode it had.
Error writeAtomic(const std::string& target, std::string_view data, mode_t mode, std::string_view tempPrefix,
                  std::string_view tempSuffix, std::optional<mode_t> exactMode) {
  auto tmp = CreateTempFile(dirOf(target), tempPrefix, tempSuffix, mode);
  if (!tmp.ok()) return tmp.error();
  const std::string tmpPath = tmp->path;
  int fd = tmp->fd;
  auto failWith = [&](Error e) {
    closeQuietly(fd);
    ::unlink(tmpPath.c_str());
    return e;
  };
  if (exactMode && ::fchmod(fd, *exactMode) != 0) return failWith(PathError("chmod", tmpPath, errno));
  if (Error e = writeAll(fd, data, tmpPath)) return failWith(e);
  if (::fsync(fd) != 0) return failWith(PathError("sync", tmpPath, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return failWith(PathError("close", tmpPath, errno));
  if (::rename(tmpPath.c_str(), target.c_str()) != 0) {
    return failWith(PathError("rename", tmpPath + " " + target, errno));
  }
  syncDir(dirOf(target));
  return Error();
}

}  // namespace

Error WriteFileAtomic(const std::string& target, std::string_view data, mode_t mode, std::string_view tempPrefix,
                      std::string_view tempSuffix) {
  return writeAtomic(target, data, mode, tempPrefix, tempSuffix, std::nullopt);
}

Error WriteOutputFile(const std::string& path, std::string_view data) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return PathError("stat", path, errno);
    return writeAtomic(path, data, 0644, "." + PathBase(path) + ".tmp-", "", std::nullopt);
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device cannot be replaced; it is written as it is.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    Error e = writeAll(fd, data, path);
    if (::close(fd) != 0 && e.ok()) e = PathError("close", path, errno);
    return e;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = path;
  if (struct stat lst {}; ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return PathError("realpath", path, errno);
    target = real;
    std::free(real);
  }
  return writeAtomic(target, data, 0600, "." + PathBase(target) + ".tmp-", "",
                     static_cast<mode_t>(st.st_mode & 07777));
}

Error ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from + " " + to, errno);
  syncDir(dirOf(to));
  return Error();
}

// ---------------------------------------------------------------------------
// FileLock

const Error& ErrLockBusy() {
  static const Error err = NewError("file lock is held by another process");
  return err;
}

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    Release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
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
Result<FileLock> lockFile(const std::string& path, bool wait, FileLock (*make)(int)) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  // Open-file-description locks belong to this descriptor, not to the
  // process, so a second descriptor in another thread is refused too.
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return make(fd);
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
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
