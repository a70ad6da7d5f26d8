#pragma once
// A small pool of "worker-pool" threads for work that splits into independent pieces (compressing the
// bands of an image). The threads start on first use, one per core (at most 16), and then wait for work
// for the life of the process. Any thread may post; tasks run in posting order, several at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kestrova::platform {

class WorkerPool {
 public:
  // The process's pool. Never destroyed, so its threads may outlive static destruction.
  static WorkerPool& shared();

  // How many threads run tasks; 0 when none could be started (then `post` runs the task at once, on the
  // caller's thread).
  [[nodiscard]] std::size_t size() const { return threads_; }
  void post(std::move_only_function<void()> task);

  // A pool of `threads` threads (fewer when the system refuses some).
  explicit WorkerPool(std::size_t threads);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  void run();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> tasks_;  // guarded by lock_
  std::size_t threads_ = 0;                            // set in the constructor only
};

}  // namespace kestrova::platform
