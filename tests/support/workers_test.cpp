/*
 * Checks the thread helpers: a worker pool, an indexed run over it, a one-off concurrent run and
 * turns that end in a set order. Tasks run on other threads and hand their results or exceptions
 * back to the caller, which waits in Get, in the Run functions or in a join. Captured locals must
 * therefore outlive that wait, and the tests read plain variables only after it. Several tests
 * include a pool of zero workers, which must give the same results.
 */
#include "support/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessvar::support {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, SubmitCarriesValuesAndExceptionsToTheCaller) {
  for (size_t workers : {0, 1, 3}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    EXPECT_EQ(pool.Workers(), workers);
    EXPECT_FALSE(pool.StartError());
    Pending<int> value = pool.Submit([] { return 42; });
    // The exception is held with the pending result and thrown again by Get on the calling thread,
    // not where the task ran.
    Pending<std::string> thrown = pool.Submit([]() -> std::string { throw std::runtime_error("boom"); });
    std::atomic<bool> ran{false};
    Pending<void> nothing = pool.Submit([&] { ran = true; });
    EXPECT_EQ(value.Get(), 42);
    EXPECT_THROW(
        {
          try {
            // The inner catch checks the message and throws again, so that the outer macro can
            // still check the type.
            thrown.Get();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "boom");
            throw;
          }
        },
        std::runtime_error);
    // Get on a void result waits for the task, which makes the check of ran below meaningful.
    nothing.Get();
    EXPECT_TRUE(ran);
  }
}

TEST(WorkerPool, WorkersHaveTheInterruptsBlockedAndTheCallerKeepsItsMask) {
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  // If SIGINT were blocked before the pool exists, the check at the end could not tell whether the
  // pool had changed the caller's mask.
  ASSERT_FALSE(sigismember(&before, SIGINT));
  WorkerPool pool(2);
  // With a null set pthread_sigmask only reads the mask of the calling thread, so the query has to
  // run inside a task.
  std::vector<int> blocked = pool.Submit([] {
                                   sigset_t mask;
                                   ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
                                   std::vector<int> out;
                                   for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
                                     out.push_back(sigismember(&mask, sig));
                                   }
                                   return out;
                                 })
                                 .Get();
  // The four interrupting signals are blocked in the worker, and SIGPIPE, last in the list, is
  // not.
  EXPECT_EQ(blocked, (std::vector<int>{1, 1, 1, 1, 0}));
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_FALSE(sigismember(&after, SIGINT));
  EXPECT_FALSE(sigismember(&after, SIGTERM));
}

TEST(WorkerPool, TheDestructorRunsWhatIsQueued) {
  std::atomic<int> done{0};
  {
    // The inner scope ends the pool before the count is read. The counter is declared outside it,
    // so tasks that run during destruction still have a live object to add to.
    WorkerPool pool(1);
    for (int i = 0; i < 20; ++i) pool.Post([&](size_t) { done.fetch_add(1); });
  }
  EXPECT_EQ(done.load(), 20);
}

struct runShape {
  size_t workers;
  size_t n;
  size_t window;
  Order order;
};

TEST(RunIndexed, EveryIndexOnceInOrderWithinTheWindowOnDistinctWorkers) {
  const std::vector<runShape> shapes = {
      {0, 7, 2, Order::Input}, {1, 9, 1, Order::Input},      {4, 50, 6, Order::Input},
      {4, 3, 8, Order::Input}, {4, 50, 6, Order::Completed}, {8, 200, 10, Order::Completed},
  };
  for (const runShape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.workers << " workers, " << shape.n << " items, window " << shape.window);
    WorkerPool pool(shape.workers);
    std::atomic<size_t> outstanding{0};  // taken and not yet consumed
    std::atomic<size_t> most{0};
    // At least one slot exists because zero workers still pass a worker index. A vector of atomics
    // can't grow, so its size is fixed here, and at() throws for an index out of range.
    std::vector<std::atomic<int>> busy(std::max<size_t>(shape.workers, 1));
    std::atomic<bool> sharedWorker{false};
    std::vector<size_t> seen;
    std::vector<size_t> unstarted = RunIndexed<std::string>(
        pool, shape.n, shape.window, shape.order,
        [&](size_t index, size_t worker) {
          // fetch_add returns the old value, so one is added to count this item. On failure the
          // exchange loads the current maximum into prev, and the loop ends once that is no
          // smaller than now.
          const size_t now = outstanding.fetch_add(1) + 1;
          size_t prev = most.load();
          while (now > prev && !most.compare_exchange_weak(prev, now)) {
          }
          // A nonzero old value means that two items held the same worker index at the same time.
          if (busy.at(worker).fetch_add(1) != 0) sharedWorker = true;
          // Uneven delays upset the finishing order: index 8 sleeps 296 microseconds and index 9
          // only 33, so input order has to be restored by RunIndexed.
          std::this_thread::sleep_for(std::chrono::microseconds((index * 37) % 300));
          busy[worker].fetch_sub(1);
          return std::to_string(index);
        },
        [&](size_t index, std::string&& value) {
          EXPECT_EQ(value, std::to_string(index));
          // This vector has no lock, so the test relies on consumer calls not overlapping. The
          // count drops here and not in the producer, so finished results that wait to be consumed
          // fill the window too.
          seen.push_back(index);
          outstanding.fetch_sub(1);
          return true;
        });
    EXPECT_TRUE(unstarted.empty());
    EXPECT_FALSE(sharedWorker);
    EXPECT_LE(most.load(), shape.window);
    ASSERT_EQ(seen.size(), shape.n);
    if (shape.order == Order::Input) {
      for (size_t i = 0; i < shape.n; ++i) EXPECT_EQ(seen[i], i);
    } else {
      // As many distinct indexes as calls means that no index was delivered twice.
      EXPECT_EQ(std::set<size_t>(seen.begin(), seen.end()).size(), shape.n);
    }
  }
}

TEST(RunIndexed, AStopLeavesTheRestUnstartedAndAnExceptionReachesTheCaller) {
  for (size_t workers : {0, 1, 4}) {
    SCOPED_TRACE(workers);
    WorkerPool pool(workers);
    std::atomic<size_t> produced{0};
    std::vector<size_t> unstarted = RunIndexed<size_t>(
        pool, 100, 3, Order::Input,
        [&](size_t index, size_t) {
          produced.fetch_add(1);
          return index;
        },
        [&](size_t index, size_t&&) { return index != 4; });
    ASSERT_FALSE(unstarted.empty());
    EXPECT_EQ(unstarted.back(), 99u);
    EXPECT_GE(unstarted.front(), 5u);
    // The window bounds what was started past the stop.
    EXPECT_LE(unstarted.front(), 5u + 3u);
    // Each index was either produced or reported as unstarted. Together with the last entry being
    // 99, the step of one below shows that the unstarted indexes form the unbroken tail.
    EXPECT_EQ(produced.load() + unstarted.size(), 100u);
    for (size_t i = 1; i < unstarted.size(); ++i) EXPECT_EQ(unstarted[i], unstarted[i - 1] + 1);

    std::vector<size_t> consumed;
    // The same pool serves again after the stopped run, and once more after this failure, so
    // neither may leave it unusable.
    EXPECT_THROW(RunIndexed<int>(
                     pool, 100, 2, Order::Completed,
                     [&](size_t index, size_t) -> int {
                       if (index == 10) throw std::logic_error("item 10");
                       return 0;
                     },
                     [&](size_t index, int&&) {
                       consumed.push_back(index);
                       return true;
                     }),
                 std::logic_error);
    EXPECT_LT(consumed.size(), 100u);
    EXPECT_THROW(RunIndexed<int>(
                     pool, 10, 2, Order::Input, [](size_t, size_t) { return 1; },
                     [](size_t, int&&) -> bool { throw std::out_of_range("consumer"); }),
                 std::out_of_range);
  }
}

TEST(RunConcurrently, AllTasksRunAtOnceAndTheFirstExceptionByIndexWins) {
  // Every task waits until all have begun: only true concurrency ends this.
  constexpr size_t kTasks = 6;
  std::atomic<size_t> begun{0};
  // Each task writes its own element, so no lock is needed; vector<bool> would pack neighbours
  // into shared bytes and race.
  std::vector<int> ran(kTasks, 0);
  RunConcurrently(kTasks, [&](size_t k) {
    begun.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (begun.load() < kTasks && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ran[k] = 1;
  });
  EXPECT_EQ(begun.load(), kTasks);
  EXPECT_EQ(ran, std::vector<int>(kTasks, 1));

  try {
    // Tasks 2 and 3 both throw, and the lower index decides which one the caller sees, whichever
    // fails first.
    RunConcurrently(5, [](size_t k) {
      if (k == 3 || k == 2) throw std::runtime_error("task " + std::to_string(k));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 2");
  }
}

// Turns end in their order whatever order their tasks reach them in, and a
// turn whose task fails before waiting still lets the later ones go.
TEST(Turns, EndInTheirOrderAlsoAfterAFailure) {
  Turns turns;
  std::mutex mu;
  std::vector<int64_t> order;
  std::vector<std::thread> threads;
  // The later turns start first.
  for (int64_t n = 7; n >= 0; --n) {
    // n is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, n] {
      try {
        // For n = 3 unwinding destroys the turn before the catch block is entered, and that lets
        // turn 4 and later go on. In the other threads the lock is declared after the turn, so the
        // mutex is released before the turn ends.
        Turns::Turn turn(turns, n);
        if (n == 3) throw std::runtime_error("failed");
        turn.Wait();
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(n);
      } catch (const std::runtime_error&) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The joins must come before the vector is read without the lock and before the locals the
  // threads refer to go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace tessvar::support
