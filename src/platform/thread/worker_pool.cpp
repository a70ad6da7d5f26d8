/*
 * Tasks pass from post through one locked queue to threads that each loop in run. Threads start
 * lazily under the same lock, and stop lets them empty the queue before joining.
 */
#include "platform/thread/worker_pool.h"

#include <algorithm>
#include <thread>

namespace kestrova::platform {

std::size_t WorkerPool::default_size() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
}

WorkerPool::WorkerPool(std::size_t threads) : wanted_(threads) {}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::start_locked() {
  // A stopped pool never starts threads again, even if it had none before.
  if (started_ || stopping_) return;
  started_ = true;
  for (std::size_t i = 0; i < wanted_; ++i) {
    auto started = start_joinable_thread("worker-pool", [this] { run(); });
    if (!started) break;  // fewer threads; none at all means tasks run on their callers' threads
    threads_.push_back(std::move(*started));
  }
}

std::size_t WorkerPool::size() {
  std::lock_guard g(lock_);
  start_locked();
  return threads_.size();
}

void WorkerPool::post(std::move_only_function<void()> task) {
  {
    std::lock_guard g(lock_);
    start_locked();
    if (!threads_.empty()) {
      tasks_.push_back(std::move(task));
      wake_.notify_one();
      return;
    }
  }
  // Run outside the lock, so the task may itself post.
  task();
}

void WorkerPool::stop() {
  std::vector<JoinableThread> threads;
  {
    std::lock_guard g(lock_);
    stopping_ = true;
    // Taken out under the lock but joined after it is released, since the workers need the lock to
    // finish the queue.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (JoinableThread& t : threads) t.join();
}

void WorkerPool::run() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock g(lock_);
      wake_.wait(g, [&] { return !tasks_.empty() || stopping_; });
      // Tests the queue, not stopping_, so remaining tasks still run after a stop.
      if (tasks_.empty()) return;  // stopping, and everything posted has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace kestrova::platform
