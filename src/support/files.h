// Files: reading, temporary files and folders, whole-file locks and the
// errors of file-system calls. Output files are written by support/outfile.h.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/signalcleanup.h"

namespace tessvar::support {

Result<std::string> ReadFile(const std::string& path);

// Writes all of `data` to `fd`, again after an interrupted call. False when
// the descriptor takes no more, with the failing errno left in errno (EIO
// when it took nothing). System calls only, so a signal handler may call it.
bool WriteAll(int fd, std::string_view data);

// Creates a new file in `dir` named prefix + random digits + suffix,
// exclusively (O_CREAT|O_EXCL) with `mode`. Returns the open descriptor and
// the path.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix, std::string_view suffix, mode_t mode);

// CreateTempFile for a file that stands beside its target until it is
// renamed over it: an interrupt or SIGTERM before `onSignal` is released
// removes it (see support/signalcleanup.h).
struct SignalGuardedTempFile {
  TempFile file;
  RemovedOnSignal onSignal;
};
Result<SignalGuardedTempFile> CreateTempFileRemovedOnSignal(const std::string& dir, std::string_view prefix,
                                                            std::string_view suffix, mode_t mode);

// A new private folder (0700) in `parent` named `prefix` and six random
// characters; an interrupt or SIGTERM before `onSignal` is released removes
// it with everything in it.
struct SignalGuardedTempDir {
  std::string path;
  RemovedOnSignal onSignal;
};
Result<SignalGuardedTempDir> MakeTempDirRemovedOnSignal(const std::string& parent, std::string_view prefix);

// An exclusive lock on byte 0 of a lock file (created with 0600 when missing,
// never removed), held through an open-file-description lock so that two
// threads of one process exclude each other too. Released on destruction.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Waits without time limit.
  static Result<FileLock> Acquire(const std::string& path);
  // Does not wait: fails with ErrLockBusy() when another holder has it.
  static Result<FileLock> TryAcquire(const std::string& path);

  bool held() const { return fd_ >= 0; }
  void Release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Sentinel of TryAcquire when the lock is held elsewhere.
const Error& ErrLockBusy();

// The value behind PathError(), for callers that need the parts.
class FileError final : public ErrorValue {
 public:
  FileError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), err_(err) {}
  std::string Message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int errnum() const { return err_; }

 private:
  std::string op_;
  std::string path_;
  int err_;
};

// The lower-case text of an errno value ("no such file or directory").
std::string ErrnoText(int err);

// A file-system error with the path and errno text, e.g.
// "open /x/config.json: no such file or directory" (op + " " + path + ": " + reason).
Error PathError(std::string_view op, std::string_view path, int err);
// True when `err` (along its chain) is a PathError for ENOENT.
bool IsNotExist(const Error& err);

}  // namespace tessvar::support
