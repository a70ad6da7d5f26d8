/*
 * Brings existing windows back to view, either active or as an overlay on top, both through
 * `show_window_uncloaked`, which also moves a parked window back to its place.
 */
#include "app/ui/window_present.h"

#include <QWidget>

#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

bool present_window(QWidget* window) {
  KESTROVA_CHECK_UI_THREAD();
  if (!window) return false;
  window->setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (window->isMinimized()) {
    // Clears only the minimised bit, so a window that was also maximised comes back maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  }
  show_window_uncloaked(*window, true);
  return true;
}

bool present_overlay_window(QWidget* window, bool take_focus) {
  KESTROVA_CHECK_UI_THREAD();
  if (!window) return false;
  if (!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
    // A flag change recreates the native window; put it back where it was.
    const QRect at = window->geometry();
    // Read before the flag change, because changing the flags hides a visible window.
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->setGeometry(at);
    if (shown) window->setAttribute(Qt::WA_ShowWithoutActivating, true);
  }
  show_window_uncloaked(*window, false);
  window->raise();
  if (take_focus) {
    window->activateWindow();
    // The call above showed the window as non-activating, and the focus listener passes over such
    // windows, so it has to be noted here.
    note_front_window(*window);
  }
  return true;
}

}  // namespace kestrova
