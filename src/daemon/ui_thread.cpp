#include "daemon/ui_thread.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "common/sync/thread_check.h"
#include "platform/x11/display_probe.h"

namespace kestrova {
namespace {

const QEvent::Type kRunTasksEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// Receives the wake event on the UI thread and drains the queue.
class TaskPump : public QObject {
 public:
  bool event(QEvent* e) override;
};

struct UiThreadState {
  std::mutex queue_lock;
  std::deque<UiTask> queue;  // guarded by queue_lock

  std::mutex start_lock;
  std::condition_variable started_cv;
  bool started = false;     // guarded by start_lock
  UiThreadId id;            // written once before `started`
  std::unique_ptr<QApplication> app;  // UI thread only; reset under start_lock
  std::unique_ptr<TaskPump> pump;     // created and reset on the UI thread under start_lock
};

UiThreadState& state() {
  static auto* s = new UiThreadState;  // never destroyed: workers may post during exit
  return *s;
}

void run_queued_tasks() {
  auto& s = state();
  std::deque<UiTask> tasks;
  {
    std::lock_guard g(s.queue_lock);
    tasks.swap(s.queue);
  }
  for (auto& task : tasks) task();
}

bool TaskPump::event(QEvent* e) {
  if (e->type() != kRunTasksEvent) return QObject::event(e);
  run_queued_tasks();
  return true;
}

}  // namespace

void start_daemon_ui_thread(int& argc, char** argv) {
  auto& s = state();
  ui_thread_checker().bind_to_current_thread();
  if (!platform::x_display_reachable()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // Daemon windows are placed in physical pixels of the root window; Qt must not scale them.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  s.app = std::make_unique<QApplication>(argc, argv);
  s.app->setQuitOnLastWindowClosed(false);
  s.pump = std::make_unique<TaskPump>();
  std::lock_guard g(s.start_lock);
  s.id = std::this_thread::get_id();
  s.started = true;
  s.started_cv.notify_all();
}

int run_daemon_ui_thread() {
  KESTROVA_CHECK_UI_THREAD();
  auto& s = state();
  int code = s.app->exec();
  run_queued_tasks();
  std::lock_guard g(s.start_lock);
  s.pump.reset();  // later wakes fail instead of posting to a dead loop
  s.app.reset();
  return code;
}

void quit_daemon_ui_thread() {
  post_ui_task([] { QCoreApplication::quit(); });
}

void ui_thread_queue_init() {
  auto& s = state();
  std::unique_lock g(s.start_lock);
  s.started_cv.wait(g, [&] { return s.started; });
}

UiThreadId ui_thread_id() {
  ui_thread_queue_init();
  return state().id;
}

UiTaskQueueGuard ui_thread_queue_lock() {
  auto& s = state();
  return UiTaskQueueGuard(std::unique_lock(s.queue_lock), s.queue);
}

std::expected<void, int> wake_ui_thread(UiThreadId thread) {
  auto& s = state();
  std::lock_guard g(s.start_lock);
  if (thread != s.id || !s.pump) return std::unexpected(ESRCH);
  QCoreApplication::postEvent(s.pump.get(), new QEvent(kRunTasksEvent));
  return {};
}

void post_ui_task(UiTask task) {
  ui_thread_queue_init();
  ui_thread_queue_lock().push(std::move(task));
  (void)wake_ui_thread(ui_thread_id());
}

}  // namespace kestrova
