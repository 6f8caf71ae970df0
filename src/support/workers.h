// The one worker pool of the program: a fixed set of threads fed from one
// queue, and the two ways work is spread over it (a run over numbered items
// with a bounded number of results waiting, and a few tasks at once).
//
// Interrupts are the calling thread's business: the workers start with
// SIGINT, SIGTERM, SIGHUP and SIGQUIT blocked, so a handler always runs on
// the thread that can act on it. An exception never ends the process from a
// worker; it is carried to whoever waits for the task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tessvar::support {

template <class T>
class Pending;

namespace detail {

template <class T>
struct PendingState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<T> value;
  std::exception_ptr thrown;
};

template <>
struct PendingState<void> {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr thrown;
};

// A queued task: move-only, so a task may own what it works on.
class PoolTask {
 public:
  virtual ~PoolTask() = default;
  virtual void Run(size_t worker) = 0;
};

template <class F>
class PoolTaskOf final : public PoolTask {
 public:
  explicit PoolTaskOf(F f) : f_(std::move(f)) {}
  void Run(size_t worker) override { f_(worker); }

 private:
  F f_;
};

}  // namespace detail

// One submitted task's outcome.
template <class T>
class Pending {
 public:
  Pending() = default;
  bool Valid() const { return state_ != nullptr; }
  bool Ready() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
  }
  // Waits for the task; its value, or its exception thrown here. Once.
  T Get() {
    std::shared_ptr<detail::PendingState<T>> state = std::move(state_);
    std::unique_lock lock(state->mu);
    state->cv.wait(lock, [&] { return state->done; });
    // The exception leaves the shared state, so that it dies on this thread
    // whichever thread drops the state last.
    if (std::exception_ptr thrown = std::exchange(state->thrown, nullptr)) std::rethrow_exception(thrown);
    if constexpr (!std::is_void_v<T>) return std::move(*state->value);
  }

 private:
  friend class WorkerPool;
  explicit Pending(std::shared_ptr<detail::PendingState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::PendingState<T>> state_;
};

class WorkerPool {
 public:
  // Starts up to `workers` threads. One that cannot be started is not
  // retried: the pool runs with those it has (see StartError).
  explicit WorkerPool(size_t workers);
  // Runs what is still queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads actually running.
  size_t Workers() const { return threads_.size(); }
  // "无法启动工作线程: <reason>" when fewer threads started than were asked
  // for; no error otherwise.
  const Error& StartError() const { return startError_; }

  // Runs `f` on a worker, or at once on the calling thread when the pool has
  // none.
  template <class F>
  auto Submit(F&& f) -> Pending<std::invoke_result_t<std::decay_t<F>&>> {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    auto state = std::make_shared<detail::PendingState<R>>();
    auto run = [state, fn = std::forward<F>(f)](size_t) mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
        } else {
          state->value.emplace(fn());
        }
      } catch (...) {
        state->thrown = std::current_exception();
      }
      std::lock_guard lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    };
    if (threads_.empty()) {
      run(0);
    } else {
      Post(std::move(run));
    }
    return Pending<R>(std::move(state));
  }

  // Queues `task`, which is called with the number of the worker running it
  // (0 to Workers() - 1) and must not throw. Only for a pool with workers.
  template <class F>
  void Post(F task) {
    push(std::make_unique<detail::PoolTaskOf<F>>(std::move(task)));
  }

 private:
  void push(std::unique_ptr<detail::PoolTask> task);
  void loop(size_t worker);

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<detail::PoolTask>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
  Error startError_;
};

// Turns taken in the order of their numbers, 0, 1, 2, ...: for tasks on
// several workers whose last step must come in the order the tasks were
// handed out.
class Turns {
 public:
  // Turn `n`. Wait() returns once turns 0 to n-1 have ended; the turn ends
  // when this is destroyed, after waiting for it, so that a task that fails
  // still passes the turn on.
  class Turn {
   public:
    Turn(Turns& turns, int64_t n) : turns_(turns), n_(n) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      std::unique_lock<std::mutex> lock(turns_.mu_);
      awaitLocked(lock);
      ++turns_.ended_;
      turns_.changed_.notify_all();
    }
    void Wait() {
      std::unique_lock<std::mutex> lock(turns_.mu_);
      awaitLocked(lock);
    }

   private:
    void awaitLocked(std::unique_lock<std::mutex>& lock) {
      turns_.changed_.wait(lock, [this] { return turns_.ended_ == n_; });
    }

    Turns& turns_;
    int64_t n_;
  };

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int64_t ended_ = 0;
};

enum class Order { Input, Completed };

// produce(index, worker) for every index 0..n-1 on the pool's workers
// (`worker` names the thread, for scratch state of its own; 0 on the calling
// thread when the pool has no worker). Items taken but not yet consumed
// never number more than `window` (at least 1). consume runs on the calling
// thread, in input order or as the items complete, and returns false to
// stop; an exception from produce or consume stops the run the same way and
// is thrown here once no worker is inside produce. After a stop, values
// still on their way are dropped and the indices never started are
// returned, in order.
template <class T>
std::vector<size_t> RunIndexed(WorkerPool& pool, size_t n, size_t window, Order order,
                               const std::function<T(size_t index, size_t worker)>& produce,
                               const std::function<bool(size_t index, T&& value)>& consume) {
  std::vector<size_t> unstarted;
  if (n == 0) return unstarted;
  if (window == 0) window = 1;
  if (pool.Workers() == 0) {
    for (size_t i = 0; i < n; ++i) {
      if (!consume(i, produce(i, 0))) {
        for (size_t j = i + 1; j < n; ++j) unstarted.push_back(j);
        break;
      }
    }
    return unstarted;
  }

  struct Shared {
    std::mutex mu;
    std::condition_variable taken;  // an item was consumed, or the run stopped
    std::condition_variable ready;  // an item is ready, or a driver left
    size_t next = 0;                // the next index to start
    size_t consumed = 0;
    bool stop = false;
    size_t drivers = 0;  // workers still inside the run
    std::exception_ptr thrown;
    std::map<size_t, T> byIndex;                 // Order::Input
    std::deque<std::pair<size_t, T>> completed;  // Order::Completed
  } s;

  const size_t drivers = std::min(n, pool.Workers());
  s.drivers = drivers;
  for (size_t d = 0; d < drivers; ++d) {
    pool.Post([&s, &produce, n, window, order](size_t worker) {
      for (;;) {
        size_t index;
        {
          std::unique_lock lock(s.mu);
          s.taken.wait(lock, [&] { return s.stop || s.next >= n || s.next - s.consumed < window; });
          if (s.stop || s.next >= n) break;
          index = s.next++;
        }
        try {
          T value = produce(index, worker);
          std::lock_guard lock(s.mu);
          if (order == Order::Input) {
            s.byIndex.emplace(index, std::move(value));
          } else {
            s.completed.emplace_back(index, std::move(value));
          }
          s.ready.notify_one();
        } catch (...) {
          std::lock_guard lock(s.mu);
          if (!s.thrown) s.thrown = std::current_exception();
          s.stop = true;
          s.taken.notify_all();
          break;
        }
      }
      // The last thing a driver does is touch `s` under its lock: the caller
      // may return as soon as it sees no driver left.
      std::lock_guard lock(s.mu);
      --s.drivers;
      s.ready.notify_all();
    });
  }

  std::exception_ptr consumeThrown;
  for (;;) {
    std::optional<std::pair<size_t, T>> item;
    {
      std::unique_lock lock(s.mu);
      s.ready.wait(lock, [&] {
        if (s.stop || s.drivers == 0) return true;
        if (order == Order::Input) return !s.byIndex.empty() && s.byIndex.begin()->first == s.consumed;
        return !s.completed.empty();
      });
      if (s.stop) break;
      if (order == Order::Input) {
        if (!s.byIndex.empty() && s.byIndex.begin()->first == s.consumed) {
          auto it = s.byIndex.begin();
          item.emplace(it->first, std::move(it->second));
          s.byIndex.erase(it);
        }
      } else if (!s.completed.empty()) {
        item.emplace(std::move(s.completed.front()));
        s.completed.pop_front();
      }
      if (!item) break;  // every driver has left and nothing is waiting
    }
    bool more = false;
    try {
      more = consume(item->first, std::move(item->second));
    } catch (...) {
      consumeThrown = std::current_exception();
    }
    std::lock_guard lock(s.mu);
    ++s.consumed;
    if (!more) s.stop = true;
    s.taken.notify_all();
    if (s.stop) break;
  }

  std::unique_lock lock(s.mu);
  s.stop = true;
  s.taken.notify_all();
  s.ready.wait(lock, [&] { return s.drivers == 0; });
  for (size_t i = s.next; i < n; ++i) unstarted.push_back(i);
  if (s.thrown) std::rethrow_exception(s.thrown);
  if (consumeThrown) std::rethrow_exception(consumeThrown);
  return unstarted;
}

// task(0) .. task(n - 1) at the same time: task 0 on the calling thread,
// every other on a thread of its own, or on the calling thread before task
// 0 when no more threads can be had. The first exception by index is
// thrown here once every task has ended.
void RunConcurrently(size_t n, const std::function<void(size_t)>& task);

}  // namespace tessvar::support
