#include "app/context/app_context.h"

#include <QApplication>
#include <QWidget>

#include "app/runtime/main_thread.h"
#include "app/system/notifications.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

void activate_application(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  context.trace.line("activate");
  // One window comes to the front: raising and activating each in turn would leave whichever came last on
  // top, and hand the focus to windows shown without it (the recording toolbar, pins).
  QWidget* front = front_window();
  if (front == nullptr) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && window->windowType() == Qt::Window &&
          !window->testAttribute(Qt::WA_ShowWithoutActivating)) {
        front = window;
        break;
      }
    }
  }
  if (front == nullptr) return;
  if (front->isMinimized()) front->showNormal();
  front->raise();
  front->activateWindow();
}

void post_notification(AppContext& context, std::string title, std::string message) {
  post_to_main_thread([context = &context, title = std::move(title), message = std::move(message)]() mutable {
    if (context->services.close_idle_capture_preview) context->services.close_idle_capture_preview(*context);
    if (context->notifier) show_notification_with_detail(*context->notifier, title, std::move(message));
  });
}

}  // namespace kestrova
