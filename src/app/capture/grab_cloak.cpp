/*
 * Hides the visible windows of two kinds and remembers them through weak pointers, so one deleted
 * meanwhile is skipped. They return directly through `reveal`, or through a task the destructor
 * posts to the main thread. Moving or revealing empties the list, so no window is shown twice.
 */
#include "app/capture/grab_cloak.h"

#include <utility>

#include "app/context/window_registry.h"
#include "app/runtime/main_thread.h"
#include "app/util/window_visibility.h"
#include "common/sync/thread_check.h"

namespace kestrova {

GrabCloak::GrabCloak(WindowRegistry& windows) {
  KESTROVA_CHECK_UI_THREAD();
  for (WindowKind kind : {WindowKind::CapturePreview, WindowKind::RecordingControl}) {
    QWidget* window = windows.get(kind);
    // Windows already hidden are not recorded, so revealing won't open them.
    if (!window || !window->isVisible()) continue;
    window->hide();
    set_native_window_visible(window->windowHandle(), WindowVisibility::Hidden);  // off the screen now
    hidden_.emplace_back(window);
  }
}

GrabCloak::~GrabCloak() {
  if (hidden_.empty()) return;
  // Possibly off the main thread: the windows are touched only there.
  post_to_main_thread([hidden = std::move(hidden_)] {
    for (const QPointer<QWidget>& window : hidden)
      if (window) window->show();
  });
}

GrabCloak::GrabCloak(GrabCloak&& other) noexcept : hidden_(std::exchange(other.hidden_, {})) {}

GrabCloak& GrabCloak::operator=(GrabCloak&& other) noexcept {
  if (this != &other) {
    // Its destructor posts the old windows' return before the assignment ends.
    GrabCloak dropped(std::move(*this));
    hidden_ = std::exchange(other.hidden_, {});
  }
  return *this;
}

void GrabCloak::reveal() {
  KESTROVA_CHECK_UI_THREAD();
  for (const QPointer<QWidget>& window : std::exchange(hidden_, {}))
    if (window) window->show();
}

}  // namespace kestrova
