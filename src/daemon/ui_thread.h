#pragma once
// The daemon UI thread: the process main thread running Qt's event loop. Daemon windows and key
// listeners live only there; other threads reach it by queueing one-shot tasks and waking it.
//
// Qt is created on the xcb platform when an X display answers, on the offscreen platform otherwise, so
// the daemon starts and serves requests without any display.

#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>

namespace kestrova {

using UiTask = std::move_only_function<void()>;
using UiThreadId = std::thread::id;

// Main thread only: creates the Qt application. `argc` must outlive the application.
void start_daemon_ui_thread(int& argc, char** argv);
// Main thread only: runs the event loop until `quit_daemon_ui_thread`. Returns Qt's exit code.
int run_daemon_ui_thread();
// Any thread: ends the event loop.
void quit_daemon_ui_thread();

// Makes sure the UI thread and its task queue exist; blocks until the main thread has created them.
void ui_thread_queue_init();
[[nodiscard]] UiThreadId ui_thread_id();

// Guard over the first-in first-out task queue; the queue's lock is held while the guard lives.
class UiTaskQueueGuard {
 public:
  void push(UiTask task) { queue_.push_back(std::move(task)); }

 private:
  friend UiTaskQueueGuard ui_thread_queue_lock();
  UiTaskQueueGuard(std::unique_lock<std::mutex> lock, std::deque<UiTask>& queue)
      : lock_(std::move(lock)), queue_(queue) {}
  std::unique_lock<std::mutex> lock_;
  std::deque<UiTask>& queue_;
};

[[nodiscard]] UiTaskQueueGuard ui_thread_queue_lock();

// Asks the UI thread to run its queued tasks. Fails (with an errno-style code) only when the UI thread
// does not exist; callers ignore the outcome.
std::expected<void, int> wake_ui_thread(UiThreadId thread);

// Convenience: init, queue one task under the lock, wake the thread.
void post_ui_task(UiTask task);

}  // namespace kestrova
