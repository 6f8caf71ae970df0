// A one-line progress note on standard error for a person who watches a
// long wait: what is awaited and how far it has got ("正在获取数据: 第 3 页,
// 已 2000 行, 5 秒"), redrawn in place with a carriage return and an
// erase-line sequence.
//
// It shows only where someone looks at it: when the stream it is given is
// the process's own standard error, still writing to that descriptor, and
// the descriptor is a terminal (not TERM=dumb). Pipes, files, agents and
// captured streams get nothing from it, byte for byte.
//
// While the line is up, the standard streams write through a guard that
// clears the line first, so every other message (and a result printed on a
// terminal's standard output) starts on a clean line; the line comes back at
// the next tick. A small ticker thread of the object redraws it, so a single
// blocking call shows its seconds too; all its writes and the guarded ones
// are serialised. Finish (or destruction) stops the ticker, clears the line
// and gives the streams back, on every road out of the wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace tessvar::render {

struct ProgressTiming {
  // Nothing is drawn before the wait has lasted this long, so that quick
  // commands print exactly what they print without the line.
  std::chrono::milliseconds delay{1000};
  // The ticker's period: the line changes at most this often.
  std::chrono::milliseconds interval{250};
};

class ProgressLine {
 public:
  // "<what>: <detail>, <n> 秒", the detail and its comma left out while it
  // is empty. `err` is the command's error stream.
  ProgressLine(std::ostream& err, std::string what, ProgressTiming timing = {});
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether the line is in use on this run (see above).
  bool Active() const { return state_ != nullptr; }
  // The new detail, shown at the next tick; from any thread.
  void Set(std::string detail);
  // Clears the line and draws it no more, from any thread, while the line
  // lives: for a road that leaves the wait without coming back to Finish
  // (an interrupt that ends the process).
  void Halt();
  // Clears the line and ends it; later calls do nothing. Call it on the
  // thread that made the line, after other threads that write to the
  // standard streams have stopped.
  void Finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Whether a progress line on `err` would be drawn.
bool ProgressShownOn(const std::ostream& err);

// Details: "第 3 页, 已 2000 行" (the page being fetched and the rows read
// before it) and "已完成 3/10".
std::string ProgressPages(int64_t page, int64_t rows);
std::string ProgressDone(int64_t done, int64_t total);

}  // namespace tessvar::render
