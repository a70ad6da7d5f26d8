/*
 * Shows or hides a window that already has its native side, and after a hide on X11 syncs the
 * connection.
 */
#include "app/util/window_visibility.h"

#include <QGuiApplication>
#include <QWindow>

#include "platform/x11/x_sync.h"

namespace kestrova {

void set_native_window_visible(QWindow* window, WindowVisibility visibility) {
  if (window == nullptr || window->handle() == nullptr) return;
  if (visibility == WindowVisibility::Shown) {
    window->setVisible(true);
    return;
  }
  window->setVisible(false);
  // Without an application object or an X11 platform there is no connection to sync.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    platform::sync_x_connection(x11->connection());
  }
}

}  // namespace kestrova
