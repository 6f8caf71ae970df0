#include "support/outfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "support/files.h"
#include "support/paths.h"
#include "support/unicode.h"
#include "support/workers.h"

namespace tessvar::support {

namespace {

// Makes a completed rename durable; file systems without directory sync
// are accepted as they are.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string tempPrefixFor(const std::string& target) { return "." + PathBase(target) + ".tmp-"; }

// `exactMode`: set the temporary file's mode to it (not limited by the
// umask), so that a replaced file keeps the mode it had.
Error writeAtomic(const std::string& target, std::string_view data, mode_t mode, std::string_view tempPrefix,
                  std::string_view tempSuffix, std::optional<mode_t> exactMode) {
  auto file = StreamedFile::Create(target, mode, tempPrefix, tempSuffix);
  if (!file.ok()) return file.error();
  if (exactMode) {
    if (Error e = file->Chmod(*exactMode)) return e;
  }
  if (Error e = file->Write(data)) return e;
  if (Error e = file->Sync()) return e;
  if (Error e = file->Close()) return e;
  return file->Commit();
}

// Removes `path` only while it is still the file (device and inode) this
// writer made: its owner may have renamed or removed it, and a file that
// has taken the name since is not ours.
void unlinkIfOurs(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path.c_str());
}

}  // namespace

mode_t ProcessUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!HasPrefix(line, "Umask:")) continue;
    std::string digits = TrimmedCopy(line.substr(6));
    if (!digits.empty() && digits.size() <= 4 && digits.find_first_not_of("01234567") == std::string::npos) {
      return static_cast<mode_t>(std::stoul(digits, nullptr, 8) & 0777);
    }
    break;
  }
  return 077;
}

Error WriteFileInPlace(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return NewError(fmt::format("open {}: {}", path, std::strerror(errno)));
  if (!WriteAll(fd, text)) {
    Error err = NewError(fmt::format("write {}: {}", path, std::strerror(errno)));
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return NewError(fmt::format("close {}: {}", path, std::strerror(errno)));
  return {};
}

Error WriteFileAtomic(const std::string& target, std::string_view data, mode_t mode, std::string_view tempPrefix,
                      std::string_view tempSuffix) {
  return writeAtomic(target, data, mode, tempPrefix, tempSuffix, std::nullopt);
}

Error WriteOutputFile(const std::string& path, std::string_view data) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return PathError("stat", path, errno);
    return writeAtomic(path, data, 0644, tempPrefixFor(path), "", std::nullopt);
  }
  if (!S_ISREG(st.st_mode)) {
    // A pipe or a device cannot be replaced; it is written as it is.
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return PathError("open", path, errno);
    Error e;
    if (!WriteAll(fd, data)) e = PathError("write", path, errno);
    if (::close(fd) != 0 && e.ok()) e = PathError("close", path, errno);
    return e;
  }
  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = path;
  if (struct stat lst{}; ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return PathError("realpath", path, errno);
    target = real;
    std::free(real);
  }
  return writeAtomic(target, data, 0600, tempPrefixFor(target), "", static_cast<mode_t>(st.st_mode & 07777));
}

Error RewriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode) {
  struct stat st {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;
  } else if (errno == ENOENT) {
    mode = newMode & ~ProcessUmask();
  } else {
    return PathError("stat", path, errno);
  }
  return WriteFileAtomic(path, data, mode, tempPrefixFor(path), "");
}

Error ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from + " " + to, errno);
  syncDir(PathFolder(to));
  return Error();
}

// ---------------------------------------------------------------------------
// StreamedFile

// Flushes the file to the disk on a worker of its own while the writer
// goes on. Only a sync flushes the disk's own cache, and that takes time in
// proportion to what has not been flushed yet: flushed as it grows, a file
// of many megabytes waits at its last sync for its last megabyte only.
class StreamedFile::Flusher {
 public:
  explicit Flusher(int fd) : fd_(fd) {}

  // Flushes what has been written so far, unless a flush is still under
  // way: a later ask takes it then.
  void Ask() {
    if (last_.Valid()) {
      if (!last_.Ready()) return;
      collect();
    }
    last_ = pool_.Submit([fd = fd_] { return ::fdatasync(fd) == 0 ? 0 : errno; });
  }
  // Waits for a flush under way: the first failure's errno, or 0.
  int Finish() {
    if (last_.Valid()) collect();
    return error_;
  }

 private:
  void collect() {
    const int failed = last_.Get();
    if (error_ == 0) error_ = failed;
  }

  const int fd_;
  WorkerPool pool_{1};
  Pending<int> last_;
  int error_ = 0;
};

Result<StreamedFile> StreamedFile::Create(const std::string& target, mode_t mode) {
  return Create(target, mode, tempPrefixFor(target), "");
}

Result<StreamedFile> StreamedFile::Create(const std::string& target, mode_t mode, std::string_view tempPrefix,
                                          std::string_view tempSuffix) {
  auto made = CreateIn(PathFolder(target), tempPrefix, tempSuffix, mode);
  if (made.ok()) made->target_ = target;
  return made;
}

Result<StreamedFile> StreamedFile::CreateIn(const std::string& dir, std::string_view tempPrefix,
                                            std::string_view tempSuffix, mode_t mode) {
  auto temp = CreateTempFileRemovedOnSignal(dir, tempPrefix, tempSuffix, mode);
  if (!temp.ok()) return temp.error();
  StreamedFile f;
  f.temp_ = temp->file.path;
  f.fd_ = temp->file.fd;
  f.onSignal_ = std::move(temp->onSignal);
  if (struct stat st{}; ::fstat(f.fd_, &st) == 0) {
    f.dev_ = st.st_dev;
    f.ino_ = st.st_ino;
  }
  return f;
}

std::optional<StreamedFile> StreamedFile::OpenReplacing(const std::string& target) {
  struct stat lst {};
  mode_t mode = 0;
  if (::lstat(target.c_str(), &lst) == 0) {
    // Only a plain file of our own is replaced: links, pipes, devices and
    // files of other owners are written in place, as they always were.
    if (!S_ISREG(lst.st_mode) || lst.st_nlink != 1 || lst.st_uid != ::geteuid()) return std::nullopt;
    mode = static_cast<mode_t>(lst.st_mode & 07777);
  } else if (errno == ENOENT) {
    mode = static_cast<mode_t>(0644 & ~ProcessUmask());
  } else {
    return std::nullopt;
  }
  auto made = Create(target, mode);
  if (!made.ok()) return std::nullopt;
  return std::move(*made);
}

StreamedFile::StreamedFile(StreamedFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      committed_(o.committed_),
      dev_(o.dev_),
      ino_(o.ino_),
      written_(o.written_),
      flushAskedAt_(o.flushAskedAt_),
      synced_(o.synced_),
      flusher_(std::move(o.flusher_)),
      flushError_(o.flushError_),
      onSignal_(std::move(o.onSignal_)) {
  o.fd_ = -1;
  o.temp_.clear();
}

StreamedFile::~StreamedFile() {
  flusher_.reset();  // before its descriptor is closed
  if (fd_ >= 0) ::close(fd_);
  if (committed_ || temp_.empty()) return;
  unlinkIfOurs(temp_, dev_, ino_);
}

Error StreamedFile::Write(std::string_view data) {
  synced_ = false;
  if (!WriteAll(fd_, data)) return PathError("write", temp_, errno);
  // Large outputs go to the disk while the rest is produced, so that the
  // sync before the rename waits for their last megabyte only.
  constexpr size_t kFlushStep = size_t{1} << 20;
  written_ += data.size();
  if (written_ - flushAskedAt_ >= kFlushStep) {
    if (!flusher_) flusher_ = std::make_unique<Flusher>(fd_);
    flusher_->Ask();
    flushAskedAt_ = written_;
  }
  return {};
}

void StreamedFile::stopFlushing() {
  if (!flusher_) return;
  const int failed = flusher_->Finish();
  flusher_.reset();
  if (flushError_ == 0) flushError_ = failed;
}

// A failed flush fails the sync that follows: the data it could not write
// may be lost.
Error StreamedFile::flushFailure() const {
  if (flushError_ != 0) return PathError("sync", temp_, flushError_);
  return {};
}

Error StreamedFile::Chmod(mode_t mode) {
  synced_ = false;
  if (::fchmod(fd_, mode) != 0) return PathError("chmod", temp_, errno);
  return {};
}

Error StreamedFile::Sync() {
  stopFlushing();
  if (Error err = flushFailure()) return err;
  if (::fsync(fd_) != 0) return PathError("sync", temp_, errno);
  synced_ = true;
  return {};
}

Error StreamedFile::Close() {
  // A failed flush is reported by the sync of Commit.
  stopFlushing();
  int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) != 0) return PathError("close", temp_, fd < 0 ? EBADF : errno);
  return {};
}

Error StreamedFile::Commit() {
  // The content reaches the disk before the name does, so that a crash
  // just after the rename cannot leave an empty file under it.
  if (!synced_ && fd_ >= 0) {
    if (Error err = Sync()) return err;
  } else if (!synced_) {
    // Closed by its owner: the data of a file are synced through any
    // descriptor of it.
    if (Error err = flushFailure()) return err;
    int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return PathError("open", temp_, errno);
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) err = errno;
    else if (st.st_dev != dev_ || st.st_ino != ino_) err = ESTALE;
    else if (::fsync(fd) != 0) err = errno;
    ::close(fd);
    if (err != 0) return PathError("sync", temp_, err);
    synced_ = true;
  }
  if (fd_ >= 0) {
    if (Error err = Close()) return err;
  }
  if (Error err = ReplaceFile(temp_, target_)) return err;
  committed_ = true;
  onSignal_.Release();
  return {};
}

// ---------------------------------------------------------------------------
// NewFile

NumberedNameParts SplitForNumbering(const std::string& path) {
  // The extension starts at the last dot of the file name.
  size_t nameStart = path.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  NumberedNameParts parts;
  parts.dir = nameStart == 0 ? std::string(".") : path.substr(0, nameStart - 1);
  if (parts.dir.empty()) parts.dir = "/";
  const std::string base = path.substr(nameStart);
  const size_t dot = base.rfind('.');
  parts.ext = dot == std::string::npos ? std::string() : base.substr(dot);
  parts.stem = dot == std::string::npos ? base : base.substr(0, dot);
  return parts;
}

namespace {

// Opens a new file exclusively under `path` or its numbered form.
Result<TempFile> createNewFile(const std::string& path, mode_t mode, NewFileName naming) {
  if (naming == NewFileName::GivenFirst) {
    // O_EXCL also refuses a link under the name, dangling or not.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) {
        Error err = NewError(fmt::format("chmod {}: {}", path, std::strerror(errno)));
        ::close(fd);
        ::unlink(path.c_str());
        return err;
      }
      return TempFile{fd, path};
    }
    if (errno != EEXIST) return NewError(fmt::format("open {}: {}", path, std::strerror(errno)));
  }
  const NumberedNameParts parts = SplitForNumbering(path);
  auto made = CreateTempFile(parts.dir, parts.stem + "_", parts.ext, mode);
  if (!made.ok()) return made.error();
  // A bare name stays bare.
  if (path.find_first_of("/\\") == std::string::npos && HasPrefix(made->path, "./")) made->path.erase(0, 2);
  return made;
}

}  // namespace

Result<NewFile> NewFile::Create(const std::string& path, mode_t mode, NewFileName naming) {
  TempFile made;
  auto guard = RemovedOnSignal::Make(RemovedOnSignal::Kind::File, [&]() -> Result<std::string> {
    auto created = createNewFile(path, mode, naming);
    if (!created.ok()) return created.error();
    made = *created;
    return made.path;
  });
  if (!guard.ok()) return guard.error();
  NewFile f;
  f.path_ = made.path;
  f.fd_ = made.fd;
  f.onSignal_ = std::move(*guard);
  if (struct stat st{}; ::fstat(f.fd_, &st) == 0) {
    f.dev_ = st.st_dev;
    f.ino_ = st.st_ino;
  }
  return f;
}

NewFile::NewFile(NewFile&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(o.fd_),
      kept_(o.kept_),
      dev_(o.dev_),
      ino_(o.ino_),
      onSignal_(std::move(o.onSignal_)) {
  o.fd_ = -1;
  o.path_.clear();
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (kept_ || path_.empty()) return;
  unlinkIfOurs(path_, dev_, ino_);
}

Error NewFile::Write(std::string_view data) {
  if (!WriteAll(fd_, data)) return NewError(fmt::format("write {}: {}", path_, std::strerror(errno)));
  return {};
}

Error NewFile::Close() {
  int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) != 0) {
    return NewError(fmt::format("close {}: {}", path_, std::strerror(fd < 0 ? EBADF : errno)));
  }
  return {};
}

void NewFile::Keep() {
  kept_ = true;
  onSignal_.Release();
}

Result<std::string> WriteNewFile(const std::string& path, std::string_view data) {
  auto file = NewFile::Create(path, static_cast<mode_t>(0644 & ~ProcessUmask()));
  if (!file.ok()) return file.error();
  if (Error err = file->Write(data)) return err;
  if (Error err = file->Close()) return err;
  file->Keep();
  return file->Path();
}

}  // namespace tessvar::support
