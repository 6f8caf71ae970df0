// Temporary files and folders that an interrupted process must not leave
// behind, and a line drawn in place on a terminal that it must not leave on
// the screen. While one is registered, SIGINT, SIGTERM and SIGHUP clear the
// line, remove every registered path and then end the process by the same
// signal, with its default disposition, so a shell still sees 130 for
// Ctrl-C and 143 for SIGTERM. Signals are process-wide, and so is the
// registry: a fixed table of paths prepared beforehand, walked by the
// handler with async-signal-safe calls only.
//
// A signal whose disposition is not the default when the first
// registration is made (ignored, or caught by someone else) is left alone. The
// handler is installed only while something is registered.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tessvar::support {

// Holds SIGINT, SIGTERM and SIGHUP back from the calling thread for its
// lifetime; one that arrives meanwhile is delivered at its end. For steps
// that must not be cut in two by an interrupt.
class FatalSignalHold {
 public:
  FatalSignalHold();
  ~FatalSignalHold();
  FatalSignalHold(const FatalSignalHold&) = delete;
  FatalSignalHold& operator=(const FatalSignalHold&) = delete;

 private:
  sigset_t previous_;
};

// One registered path, from Make until Release or destruction. It never
// removes anything itself: a failure on the ordinary road is cleaned up by
// its owner, as before.
class RemovedOnSignal {
 public:
  enum class Kind {
    File,    // unlinked
    Folder,  // removed with everything in it (links are removed, never followed)
  };

  RemovedOnSignal() = default;
  RemovedOnSignal(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal& operator=(RemovedOnSignal&& other) noexcept;
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  ~RemovedOnSignal();

  // Runs `make`, which creates a file or a folder and returns its path,
  // with the fatal signals held back, and registers the path it returns, so
  // that no interrupt falls between the two. `make` must not register
  // anything itself. When the table is full the path is made but not
  // registered.
  static Result<RemovedOnSignal> Make(Kind kind, const std::function<Result<std::string>()>& make);

  // Ends the registration (after the path was renamed into place, or removed
  // by its owner).
  void Release();
  bool Registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
  std::unique_ptr<char[]> path_;
};

// One line drawn in place on a terminal (a progress line), from Register
// until Release or destruction. Every write that draws or clears the line
// goes through Write: the handler then never cuts such a write in two, and
// it knows whether the line is up, so it erases a drawn line and writes
// nothing over other output. One line is registered at a time.
class ClearedOnSignal {
 public:
  ClearedOnSignal() = default;
  ClearedOnSignal(const ClearedOnSignal&) = delete;
  ClearedOnSignal& operator=(const ClearedOnSignal&) = delete;
  ~ClearedOnSignal();

  // Registers the line on descriptor `fd`, erased by writing `erase` (a
  // text that outlives the registration, such as a literal). False, and
  // nothing registered, when another line is.
  bool Register(int fd, std::string_view erase);
  // Writes `bytes` whole to the descriptor, with the fatal signals held
  // back; afterwards the line counts as drawn when `drawn`. Without a
  // registration it only writes. False when the write failed.
  bool Write(std::string_view bytes, bool drawn);
  void Release();
  bool Registered() const { return registered_; }

 private:
  int fd_ = -1;
  bool registered_ = false;
};

}  // namespace tessvar::support
