// Cancellation with an optional deadline, in the manner of request contexts:
// a Context is cheap to copy; cancelling a parent cancels its children.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "support/error.h"

namespace tessvar::support {

// Sentinels: "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  struct State;

  // A context that is never cancelled.
  static Context Background();
  // The same as Background().
  Context();

  // No error while live; ErrCanceled() or ErrDeadlineExceeded() once done.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // Waits up to `d` (bounded also by the deadline); returns true when the
  // context is done by then.
  bool WaitFor(Clock::duration d) const;
  // Blocks until done (never returns for Background()).
  void Wait() const;

  const std::shared_ptr<State>& state() const { return state_; }

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend struct ContextFactory;
};

using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout);

}  // namespace tessvar::support
