/*
 * Runs queued tasks on a fixed set of threads, and runs n numbered tasks at once on top of that.
 * Tasks enter one queue under mu_; a worker woken through wake_ takes the front one and runs it
 * outside the lock. Destroying the pool sets closing_, lets the queue drain and joins the threads.
 */
#include "support/workers.h"

#include <pthread.h>

#include <csignal>
#include <string>
#include <system_error>

namespace tessvar::support {

namespace {

// Blocks the interrupts on the calling thread for its lifetime, so the
// threads it starts meanwhile inherit the mask.
class interruptsBlocked {
 public:
  interruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~interruptsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  interruptsBlocked(const interruptsBlocked&) = delete;
  interruptsBlocked& operator=(const interruptsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

WorkerPool::WorkerPool(size_t workers) {
  threads_.reserve(workers);
  interruptsBlocked blocked;
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads_.emplace_back([this, i] { loop(i); });
    } catch (const std::exception& e) {
      startError_ = NewError(std::string("无法启动工作线程: ") + e.what());
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::push(std::unique_ptr<detail::PoolTask> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::loop(size_t worker) {
  for (;;) {
    std::unique_ptr<detail::PoolTask> task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // Closing alone does not end a worker: it leaves only when the queue is empty too, so queued
      // tasks still run.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task->Run(worker);
  }
}

void RunConcurrently(size_t n, const std::function<void(size_t)>& task) {
  if (n == 0) return;
  // One slot per index, so tasks store their exceptions without a lock.
  std::vector<std::exception_ptr> thrown(n);
  auto run = [&](size_t k) {
    try {
      task(k);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  {
    WorkerPool pool(n - 1);
    const size_t onThreads = pool.Workers();
    for (size_t k = 1; k <= onThreads; ++k) pool.Post([&run, k](size_t) { run(k); });
    // Covers threads that failed to start: with n = 4 and one thread, task 1 is posted and 2, 3
    // and 0 run here.
    for (size_t k = onThreads + 1; k < n; ++k) run(k);
    run(0);
  }
  // Leaving the block above joined the workers, so every slot is final.
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace tessvar::support
