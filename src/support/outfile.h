// Output files, written one of four ways:
//
// - in place (WriteFileInPlace): opened with truncation, for the result
//   files that have always been written so, devices and FIFOs included;
// - replaced atomically (WriteFileAtomic and the writers built on it): the
//   whole text goes into a temporary file beside the target, which a rename
//   puts in place, so that a failure leaves the old file as it was;
// - streamed (StreamedFile): the same temporary file, written piece by
//   piece as the content is produced and renamed once complete; downloads
//   go this way too;
// - new (NewFile, WriteNewFile): a file under a name nobody else has, for
//   the results whose name the program picks (the automatic files), so
//   that two runs in one second keep two files.
//
// A renamed file is synced before its rename and its folder after it, so a
// crash never leaves an empty file under the name. Every temporary file
// stays registered for removal on SIGINT, SIGTERM and SIGHUP
// (support/signalcleanup.h) until it is renamed or removed, so an
// interrupt never leaves one behind.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/signalcleanup.h"

namespace tessvar::support {

// The process's file-creation mask, read without changing it; the
// strictest one (077) when it cannot be read.
mode_t ProcessUmask();

// Writes `text` into `path`: created with 0644 (less the umask), or
// truncated when it exists. Errors name the path with the C library's
// text ("open out.csv: Permission denied").
Error WriteFileInPlace(const std::string& path, std::string_view text);

// Writes `data` to a temporary file in the target's directory (created
// exclusively with `mode`, named prefix + random + suffix), fsyncs it,
// renames it over `target`, then fsyncs the directory. On any failure the
// temporary file is removed and the target is left as it was.
Error WriteFileAtomic(const std::string& target, std::string_view data, mode_t mode, std::string_view tempPrefix,
                      std::string_view tempSuffix);

// Writes a command's output file so that a failed write leaves an existing
// file as it was: a temporary file in the target's directory, fsynced and
// renamed over it. A replaced file keeps its mode; a new one is created with
// 0644. A target that exists and is not a regular file (a FIFO, a terminal
// device) is written in place.
Error WriteOutputFile(const std::string& path, std::string_view data);

// WriteFileAtomic for a file that is rewritten as a whole: an existing file
// keeps its permission bits; a new one gets `newMode` less the umask.
Error RewriteFileAtomic(const std::string& path, std::string_view data, mode_t newMode);

// Renames `from` over `to` and fsyncs the directory of `to`.
Error ReplaceFile(const std::string& from, const std::string& to);

// A file written as its content is produced: a temporary file beside the
// target, renamed over it by Commit. Until then an interrupt removes it,
// and so does the destructor.
class StreamedFile {
 public:
  // A new temporary file ".<name>.tmp-<random>" beside `target`, with
  // exactly `mode`.
  static Result<StreamedFile> Create(const std::string& target, mode_t mode);
  // The same with a name of the caller's: prefix + random + suffix.
  static Result<StreamedFile> Create(const std::string& target, mode_t mode, std::string_view tempPrefix,
                                     std::string_view tempSuffix);
  // A temporary file in `dir` without a target of its own: its owner puts
  // it in place with ReplaceFile.
  static Result<StreamedFile> CreateIn(const std::string& dir, std::string_view tempPrefix, std::string_view tempSuffix,
                                       mode_t mode);
  // For a result file that replaces what is there: nullopt when the target
  // is to be written in place instead (a link, a pipe or device, a file with
  // several names or of another owner) or no temporary file can be made
  // beside it. A replaced file keeps its mode; a new one gets 0644 less the
  // umask.
  static std::optional<StreamedFile> OpenReplacing(const std::string& target);

  StreamedFile(StreamedFile&& o) noexcept;
  StreamedFile& operator=(StreamedFile&&) = delete;
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  // Closes the file and removes it unless it was committed or has been
  // moved away since.
  ~StreamedFile();

  // Errors name the temporary file (PathError).
  Error Write(std::string_view data);
  Error Chmod(mode_t mode);
  Error Sync();
  Error Close();
  // Syncs the file (also one its owner has closed already) unless Sync
  // came after the last change, closes it when still open and renames it
  // over the target (a file made by Create or OpenReplacing), syncing the
  // folder after the rename.
  Error Commit();

  const std::string& Path() const { return temp_; }
  const std::string& Target() const { return target_; }

 private:
  StreamedFile() = default;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  size_t written_ = 0;
  size_t flushAskedAt_ = 0;
  bool synced_ = false;
  // Flushes a large file to the disk while the rest is written (see Write);
  // its first failure (an errno) is kept for the next sync.
  class Flusher;
  std::unique_ptr<Flusher> flusher_;
  int flushError_ = 0;
  RemovedOnSignal onSignal_;

  void stopFlushing();
  Error flushFailure() const;
};

// The parts of a file name that its numbered form keeps: the folder ("."
// for a bare name), the stem and the extension (the last "." of the file
// name and what follows it; empty without a dot).
struct NumberedNameParts {
  std::string dir;
  std::string stem;
  std::string ext;
};
NumberedNameParts SplitForNumbering(const std::string& path);

// Which name a NewFile takes.
enum class NewFileName {
  GivenFirst,  // the name given when it is free, else its numbered form
  Numbered,    // the numbered form at once
};

// A result file that replaces nothing: created exclusively under the name
// given or, when that is taken, under its numbered form, the stem, "_", a
// run of random digits and the extension, beside it ("card_c1.csv" becomes
// "card_c1_3141592653.csv"). A link or anything else under the name counts
// as taken. Until Keep, an interrupt removes the file, and so does the
// destructor as long as the name still holds the file made here.
class NewFile {
 public:
  // Created with exactly `mode`. Errors name the path with the C library's
  // text, as WriteFileInPlace does.
  static Result<NewFile> Create(const std::string& path, mode_t mode, NewFileName naming = NewFileName::GivenFirst);

  NewFile(NewFile&& o) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  Error Write(std::string_view data);
  Error Close();
  // The file stays where it is: its content is complete, or a complete
  // file has been renamed over it.
  void Keep();

  // The name taken, with the folder part as given (a bare name stays bare).
  const std::string& Path() const { return path_; }

 private:
  NewFile() = default;
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  RemovedOnSignal onSignal_;
};

// Writes `data` into a NewFile (GivenFirst, 0644 less the umask) and
// returns the name taken; a file that cannot be written whole is removed
// again.
Result<std::string> WriteNewFile(const std::string& path, std::string_view data);

}  // namespace tessvar::support
