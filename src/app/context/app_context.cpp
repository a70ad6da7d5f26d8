#include "app/context/app_context.h"

#include <QApplication>
#include <QWidget>

#include "common/sync/thread_check.h"

namespace kestrova {

void activate_application(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  context.trace.line("activate");
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}

}  // namespace kestrova
