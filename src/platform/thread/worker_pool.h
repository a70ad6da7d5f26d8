#pragma once
// A small pool of "worker-pool" threads for work that splits into independent pieces (compressing the
// bands of an image). Its owner keeps it for as long as work may be posted (the daemon's context; a test or
// benchmark makes its own). The threads start on first use and wait for work until the pool stops: `stop`
// or the destructor runs the tasks posted so far and joins them. Any thread may post; tasks run in posting
// order, several at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/thread/joinable_thread.h"

namespace kestrova::platform {

class WorkerPool {
 public:
  // One thread per core, at most 16.
  [[nodiscard]] static std::size_t default_size();

  // A pool of up to `threads` threads, started on first use (fewer when the system refuses some).
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // stops
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many threads run tasks, starting them on first use; 0 when none could be started or once stopped
  // (then `post` runs the task at once, on the caller's thread).
  [[nodiscard]] std::size_t size();
  void post(std::move_only_function<void()> task);
  // Runs the tasks posted so far, then joins the threads; later posts run on their caller's thread. Never
  // from a task.
  void stop();

 private:
  void start_locked();
  void run();

  const std::size_t wanted_;  // threads to start on first use
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> tasks_;  // guarded by lock_
  std::vector<JoinableThread> threads_;                // guarded by lock_; emptied by stop
  bool started_ = false;                               // guarded by lock_
  bool stopping_ = false;                              // guarded by lock_
};

}  // namespace kestrova::platform
