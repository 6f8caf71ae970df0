/*
 * Implements cancellation as a tree of shared State objects, each guarded by its own mutex.
 * Deriving a context copies the earlier of the two deadlines into the child and registers it with
 * its parent; cancelling walks down that list and wakes the waiters. No timer runs: a passed
 * deadline is noticed when someone asks through errLocked, and the waiting methods sleep no longer
 * than the deadline.
 */
#include "support/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tessvar::support {

const Error& ErrCanceled() {
  static const Error err = NewError("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err = NewError("context deadline exceeded");
  return err;
}

// Children are held weakly: a parent never keeps a finished child alive, and
// nothing refers back from child to parent (a child's deadline already
// includes its parent's).
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  bool background = false;

  // Under `mu`: the error, noticing a passed deadline.
  Error errLocked() {
    // The first error recorded stays, so a context that has reported its deadline does not turn
    // into a cancelled one later.
    if (!err && deadline && Clock::now() >= *deadline) err = ErrDeadlineExceeded();
    return err;
  }
};

namespace {

using State = Context::State;
using Clock = Context::Clock;

void cancelState(const std::shared_ptr<State>& s, const Error& why) {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard<std::mutex> lock(s->mu);
    // If a deadline set the error, the children are not told, but their own deadlines are no later
    // than this one and have passed too.
    if (s->err) return;
    s->err = why;
    // Taking the list out under the lock lets the children be cancelled after it is released, so
    // no two state mutexes are held at once here.
    children.swap(s->children);
  }
  s->cv.notify_all();
  for (auto& w : children) {
    if (auto child = w.lock()) cancelState(child, why);
  }
}

// now + d without overflowing the clock's range.
Clock::time_point addClamped(Clock::time_point now, Clock::duration d) {
  Clock::rep sum = 0;
  if (__builtin_add_overflow(now.time_since_epoch().count(), d.count(), &sum)) {
    return d.count() > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return Clock::time_point(Clock::duration(sum));
}

// Its error and deadline are never set and no child is registered with it, which is why the other
// methods test the flag without locking.
const std::shared_ptr<State>& backgroundState() {
  static const std::shared_ptr<State> s = [] {
    auto st = std::make_shared<State>();
    st->background = true;
    return st;
  }();
  return s;
}

}  // namespace

struct ContextFactory {
  static Context make(std::shared_ptr<State> s) { return Context(std::move(s)); }

  static std::pair<Context, CancelFunc> derive(const Context& parent, std::optional<Clock::time_point> deadline) {
    auto child = std::make_shared<State>();
    const std::shared_ptr<State>& p = parent.state();
    if (!p->background) {
      // Held from the error check to the registration, so a concurrent cancel of the parent either
      // is seen here or finds the child in the list.
      std::lock_guard<std::mutex> lock(p->mu);
      if (p->deadline && (!deadline || *p->deadline < *deadline)) deadline = p->deadline;
      child->deadline = deadline;
      if (Error e = p->errLocked()) {
        child->err = e;
      } else {
        auto& kids = p->children;
        // Drops entries of children that are gone; otherwise a long-lived parent's list would grow
        // with every derived context.
        kids.erase(std::remove_if(kids.begin(), kids.end(), [](const std::weak_ptr<State>& w) { return w.expired(); }),
                   kids.end());
        kids.push_back(child);
      }
    } else {
      child->deadline = deadline;
    }
    // Holds the child strongly, so its state lives as long as the cancel function does. A second
    // call finds the error set and does nothing.
    CancelFunc cancel = [child] { cancelState(child, ErrCanceled()); };
    return {make(child), std::move(cancel)};
  }
};

Context::Context() : state_(backgroundState()) {}

Context Context::Background() { return ContextFactory::make(backgroundState()); }

Error Context::Err() const {
  if (state_->background) return Error();
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->errLocked();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (state_->background) return std::nullopt;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration d) const {
  Clock::time_point until = addClamped(Clock::now(), d);
  std::unique_lock<std::mutex> lock(state_->mu);
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  // Looping guards against spurious wake-ups. A zero or negative `d` does not sleep and just
  // reports the current state.
  while (!state_->errLocked()) {
    if (Clock::now() >= until) break;
    state_->cv.wait_until(lock, until);
  }
  return static_cast<bool>(state_->errLocked());
}

void Context::Wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  while (!state_->errLocked()) {
    if (state_->deadline) {
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      state_->cv.wait(lock);
    }
  }
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return ContextFactory::derive(parent, std::nullopt);
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return ContextFactory::derive(parent, deadline);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  return ContextFactory::derive(parent, addClamped(Context::Clock::now(), timeout));
}

}  // namespace tessvar::support
