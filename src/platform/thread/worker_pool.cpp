#include "platform/thread/worker_pool.h"

#include <algorithm>
#include <thread>

#include "platform/thread/detached_thread.h"

namespace kestrova::platform {

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool =
      new WorkerPool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16));
  return *pool;
}

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    if (!start_detached_thread("worker-pool", [this] { run(); })) break;
    ++threads_;
  }
}

void WorkerPool::post(std::move_only_function<void()> task) {
  if (threads_ == 0) {
    task();
    return;
  }
  {
    std::lock_guard g(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock g(lock_);
      wake_.wait(g, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace kestrova::platform
