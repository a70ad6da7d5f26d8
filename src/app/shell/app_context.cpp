/*
 * Raises the visible top-level windows one by one and asks for focus, leaving hidden ones as they
 * are.
 */
#include "app/shell/app_context.h"

#include <QApplication>
#include <QWidget>

namespace kestrova {

void activate_application(AppContext& context) {
  context.trace.line("activate");
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}

}  // namespace kestrova
