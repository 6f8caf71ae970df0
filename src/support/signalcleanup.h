// Temporary files and folders that an interrupted process must not leave
// behind. While one is registered, SIGINT, SIGTERM and SIGHUP remove every
// registered path and then end the process by the same signal, with its
// default disposition, so a shell still sees 130 for Ctrl-C and 143 for
// SIGTERM. Signals are process-wide, and so is the registry: a fixed table
// of paths prepared beforehand, walked by the handler with
// async-signal-safe calls only.
//
// A signal whose disposition is not the default when the first path is
// registered (ignored, or caught by someone else) is left alone. The
// handler is installed only while something is registered.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>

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

}  // namespace tessvar::support
