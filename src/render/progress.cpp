#include "render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "render/tabular_internal.h"
#include "support/compiler.h"
#include "support/signalcleanup.h"
#include "support/terminal.h"

namespace tessvar::render {

namespace {

// The buffers of the standard streams as the process started. A stream
// whose buffer was replaced since (a test capturing it, say) no longer
// writes to the descriptor, whatever the descriptor is.
std::streambuf* const kProcessStderrBuf = std::cerr.rdbuf();
std::streambuf* const kProcessStdoutBuf = std::cout.rdbuf();

constexpr std::string_view kEraseLine = "\x1b[K";
// What clears a drawn line, also when an interrupt ends the process.
constexpr std::string_view kClearLine = "\r\x1b[K";

bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

// The terminal's width in columns; 0 when it does not say.
size_t progressColumns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace

bool ProgressShownOn(const std::ostream& err) {
  return &err == &std::cerr && std::cerr.rdbuf() == kProcessStderrBuf && support::IsTerminal(err) && !dumbTerminal();
}

std::string ProgressPages(int64_t page, int64_t rows) { return fmt::format("第 {} 页, 已 {} 行", page, rows); }

std::string ProgressDone(int64_t done, int64_t total) { return fmt::format("已完成 {}/{}", done, total); }

// The streams' writes pass through here while the line is up: under the
// line's lock, the line is cleared first.
class progressGuard final : public std::streambuf {
 public:
  progressGuard(ProgressLine::State& line, std::streambuf* inner, bool flushEach)
      : line_(line), inner_(inner), flushEach_(flushEach) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  ProgressLine::State& line_;
  std::streambuf* inner_;
  // Standard output may be buffered further down; its text must reach the
  // terminal before the line can come back below it.
  bool flushEach_;
};

TESSVAR_GCC12_STRING_BOUNDS_BEGIN
struct ProgressLine::State {
  State(std::ostream& err, std::string what, ProgressTiming timing)
      : err(err), what(std::move(what)), timing(timing), start(std::chrono::steady_clock::now()) {}

  std::ostream& err;
  const std::string what;
  const ProgressTiming timing;
  const std::chrono::steady_clock::time_point start;

  std::mutex mu;
  std::condition_variable wake;
  std::string detail;
  bool stop = false;
  bool halted = false;
  bool shown = false;
  // Other output left the cursor inside a line of its own: the line waits
  // until that line is ended rather than overwrite it.
  bool midLine = false;

  std::streambuf* errBuf = nullptr;
  std::streambuf* outBuf = nullptr;
  std::unique_ptr<progressGuard> errGuard;
  std::unique_ptr<progressGuard> outGuard;
  std::string drawn;
  std::thread ticker;
  // The line's own writes go straight to the descriptor, past the stream,
  // so that an interrupt can clear a drawn line before the process ends.
  support::ClearedOnSignal onSignal;

  // `shownAfter`: whether the line is up once `bytes` are written.
  void write(std::string_view bytes, bool shownAfter) {
    errBuf->pubsync();  // other text, written before, comes first
    onSignal.Write(bytes, shownAfter);
  }

  void clearLocked() {
    if (!shown) return;
    write(kClearLine, false);
    shown = false;
    drawn.clear();
  }

  std::string textLocked(std::chrono::steady_clock::duration waited) const {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
    std::string text = what + ": ";
    if (!detail.empty()) text += detail + ", ";
    text += fmt::format("{} 秒", secs);
    text = support::ForTerminal(err, text);
    // A line longer than the terminal would wrap, and the erase sequence
    // reaches only its last row.
    const size_t columns = progressColumns();
    if (columns > 1 && displayWidth(text) > columns - 1) text = cutToWidth(text, static_cast<long>(columns - 1));
    return text;
  }

  void drawLocked() {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < timing.delay || midLine || halted) return;
    std::string text = textLocked(waited);
    if (shown && text == drawn) return;
    write("\r" + text + std::string(kEraseLine), true);
    shown = true;
    drawn = std::move(text);
  }

  void run() {
    std::unique_lock lock(mu);
    while (!stop) {
      wake.wait_for(lock, timing.interval, [&] { return stop; });
      if (!stop) drawLocked();
    }
  }

  // Other output, about to be written through `inner`.
  void beforeOther(std::string_view bytes) {
    clearLocked();
    if (!bytes.empty()) midLine = bytes.back() != '\n';
  }
};
TESSVAR_GCC12_STRING_BOUNDS_END

progressGuard::int_type progressGuard::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  std::lock_guard lock(line_.mu);
  const char ch = traits_type::to_char_type(c);
  line_.beforeOther(std::string_view(&ch, 1));
  int_type r = inner_->sputc(ch);
  if (flushEach_) inner_->pubsync();
  return r;
}

std::streamsize progressGuard::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  std::lock_guard lock(line_.mu);
  line_.beforeOther(std::string_view(s, static_cast<size_t>(n)));
  std::streamsize r = inner_->sputn(s, n);
  if (flushEach_) inner_->pubsync();
  return r;
}

int progressGuard::sync() {
  std::lock_guard lock(line_.mu);
  return inner_->pubsync();
}

namespace {

// Points `stream` at `buf` and keeps the stream's state as it was.
void setBuffer(std::ostream& stream, std::streambuf* buf) {
  const std::ios_base::iostate state = stream.rdstate();
  stream.rdbuf(buf);
  stream.clear(state);
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& err, std::string what, ProgressTiming timing) {
  if (!ProgressShownOn(err)) return;
  auto s = std::make_unique<State>(err, std::move(what), timing);
  s->onSignal.Register(STDERR_FILENO, kClearLine);
  s->errBuf = std::cerr.rdbuf();
  s->errGuard = std::make_unique<progressGuard>(*s, s->errBuf, false);
  // Standard output matters only where it shares the screen.
  if (::isatty(STDOUT_FILENO) == 1 && std::cout.rdbuf() == kProcessStdoutBuf) {
    s->outBuf = std::cout.rdbuf();
    s->outGuard = std::make_unique<progressGuard>(*s, s->outBuf, true);
  }
  try {
    s->ticker = std::thread([state = s.get()] { state->run(); });
  } catch (const std::system_error&) {
    return;  // no thread, no line: the wait goes on silently
  }
  setBuffer(std::cerr, s->errGuard.get());
  if (s->outGuard) setBuffer(std::cout, s->outGuard.get());
  state_ = std::move(s);
}

ProgressLine::~ProgressLine() { Finish(); }

void ProgressLine::Set(std::string detail) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->detail = std::move(detail);
}

void ProgressLine::Halt() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->clearLocked();
  state_->halted = true;
}

void ProgressLine::Finish() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->ticker.join();
  {
    std::lock_guard lock(state_->mu);
    state_->clearLocked();
  }
  state_->onSignal.Release();
  setBuffer(std::cerr, state_->errBuf);
  if (state_->outGuard) setBuffer(std::cout, state_->outBuf);
  state_.reset();
}

}  // namespace tessvar::render
