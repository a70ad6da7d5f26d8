#pragma once
// The daemon UI thread: the process main thread running Qt's event loop. Daemon windows and key
// listeners live only there; other threads reach it by posting one-shot tasks, which it runs in order.
//
// The daemon's context owns the one `DaemonUiThread`; whoever posts from another thread holds a shared
// reference, so a detached worker may still post after the loop has ended: the queue is closed then and
// the task is dropped on the posting thread.
//
// Qt is created on the xcb platform when an X display answers, on the offscreen platform otherwise, so
// the daemon starts and serves requests without any display.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QApplication;
class QObject;

namespace kestrova {

class WindowServices;

using UiTask = std::move_only_function<void()>;

class DaemonUiThread {
 public:
  DaemonUiThread();
  ~DaemonUiThread();
  DaemonUiThread(const DaemonUiThread&) = delete;
  DaemonUiThread& operator=(const DaemonUiThread&) = delete;

  // Main thread only, before any other thread of the process starts: binds the UI thread and picks Qt's
  // platform (xcb or offscreen) by setting the environment, which is not safe once other threads read it.
  void prepare();
  // Main thread only, after `prepare`: creates the Qt application and the window services. `argc` must
  // outlive the application. Tasks posted before this wait for the loop; the request loop may already
  // serve meanwhile, so nothing but UI tasks may need the application.
  void start(int& argc, char** argv);
  // Main thread only: runs the event loop until `quit`, then the tasks queued by then; closes the queue and
  // takes the window services and the application down. Returns Qt's exit code.
  int run();
  // Any thread: ends the event loop.
  void quit();
  // Any thread: queues `task` and wakes the UI thread; dropped once `run` has ended.
  void post(UiTask task);

 private:
  void run_queued_tasks();

  std::mutex lock_;
  // All three guarded by lock_.
  std::deque<UiTask> queue_;
  QObject* pump_ = nullptr;  // receives the wake events while the loop may run
  bool closed_ = false;      // `run` has ended: posts are dropped
  // UI thread only.
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QObject> pump_owner_;
  std::unique_ptr<WindowServices> windows_;
};

}  // namespace kestrova
