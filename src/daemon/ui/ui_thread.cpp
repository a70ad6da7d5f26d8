#include "daemon/ui/ui_thread.h"

#include <QApplication>
#include <QEvent>
#include <QObject>

#include "common/sync/thread_check.h"
#include "daemon/ui/window_services.h"
#include "platform/x11/display_probe.h"

namespace kestrova {
namespace {

const QEvent::Type kRunTasksEvent = static_cast<QEvent::Type>(QEvent::User + 1);

// Receives the wake event on the UI thread and drains the queue.
class TaskPump : public QObject {
 public:
  explicit TaskPump(std::function<void()> drain) : drain_(std::move(drain)) {}
  bool event(QEvent* e) override {
    if (e->type() != kRunTasksEvent) return QObject::event(e);
    drain_();
    return true;
  }

 private:
  std::function<void()> drain_;
};

}  // namespace

DaemonUiThread::DaemonUiThread() = default;

DaemonUiThread::~DaemonUiThread() {
  // Tasks that never ran go here, with whatever they hold (the UI thread ran `run` to its end first).
  std::deque<UiTask> dropped;
  std::lock_guard g(lock_);
  dropped.swap(queue_);
  closed_ = true;
}

void DaemonUiThread::prepare() {
  ui_thread_checker().bind_to_current_thread();
  if (!platform::x_display_reachable()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // Daemon windows are placed in physical pixels of the root window; Qt must not scale them.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
}

void DaemonUiThread::start(int& argc, char** argv) {
  KESTROVA_CHECK_UI_THREAD();
  app_ = std::make_unique<QApplication>(argc, argv);
  app_->setQuitOnLastWindowClosed(false);
  windows_ = std::make_unique<WindowServices>();
  pump_owner_ = std::make_unique<TaskPump>([this] { run_queued_tasks(); });
  std::lock_guard g(lock_);
  pump_ = pump_owner_.get();
  if (!queue_.empty()) QCoreApplication::postEvent(pump_, new QEvent(kRunTasksEvent));
}

int DaemonUiThread::run() {
  KESTROVA_CHECK_UI_THREAD();
  const int code = app_->exec();
  run_queued_tasks();
  std::deque<UiTask> dropped;
  {
    std::lock_guard g(lock_);
    pump_ = nullptr;
    closed_ = true;
    dropped.swap(queue_);
  }
  dropped.clear();  // on this thread, before the windows they may hold go
  pump_owner_.reset();
  windows_.reset();
  app_.reset();
  return code;
}

void DaemonUiThread::quit() {
  post([] { QCoreApplication::quit(); });
}

void DaemonUiThread::post(UiTask task) {
  std::unique_lock g(lock_);
  if (closed_) {
    g.unlock();
    return;  // `task` goes with this frame
  }
  queue_.push_back(std::move(task));
  if (pump_) QCoreApplication::postEvent(pump_, new QEvent(kRunTasksEvent));
}

void DaemonUiThread::run_queued_tasks() {
  KESTROVA_CHECK_UI_THREAD();
  std::deque<UiTask> tasks;
  {
    std::lock_guard g(lock_);
    tasks.swap(queue_);
  }
  for (auto& task : tasks) task();
}

}  // namespace kestrova
