/*
 * Holds one entry per window kind and decides whether a request reuses the window there or builds
 * a new one. Lookups go through get, which erases an entry whose window is deleted or hidden, so
 * is_open, focus_existing and open_or_focus act on visible windows alone. take and close use the
 * stored entry as it is.
 */
#include "app/context/window_registry.h"

#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// A closed window is hidden until its deferred deletion: both count as gone.
bool live(const QPointer<QWidget>& window) {
  return window && window->isVisible();
}

}  // namespace

std::string_view window_kind_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::Settings:
      return "settings";
    case WindowKind::History:
      return "history";
    case WindowKind::VideoEditor:
      return "video-editor";
    case WindowKind::Onboarding:
      return "onboarding";
    case WindowKind::RecordingControl:
      return "recording-control";
    case WindowKind::CapturePreview:
      return "capture-preview";
  }
  return "unknown";
}

void WindowRegistry::insert(WindowKind kind, QWidget* window) {
  KESTROVA_CHECK_UI_THREAD();
  window->setAttribute(Qt::WA_DeleteOnClose);
  windows_[kind] = window;
  trace_.line("window", window_kind_name(kind));
}

QWidget* WindowRegistry::get(WindowKind kind) {
  KESTROVA_CHECK_UI_THREAD();
  auto entry = windows_.find(kind);
  if (entry == windows_.end()) return nullptr;
  if (!live(entry->second)) {
    windows_.erase(entry);
    return nullptr;
  }
  return entry->second.data();
}

bool WindowRegistry::is_open(WindowKind kind) {
  KESTROVA_CHECK_UI_THREAD();
  return get(kind) != nullptr;
}

bool WindowRegistry::focus_existing(WindowKind kind) {
  KESTROVA_CHECK_UI_THREAD();
  QWidget* window = get(kind);
  if (!window) return false;
  // A minimised window still counts as visible in Qt, so it passes get and has to be restored here
  // before it is raised.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
  note_front_window(*window);
  return true;
}

std::optional<QPointer<QWidget>> WindowRegistry::take(WindowKind kind) {
  KESTROVA_CHECK_UI_THREAD();
  auto entry = windows_.find(kind);
  if (entry == windows_.end()) return std::nullopt;
  QPointer<QWidget> window = entry->second;
  windows_.erase(entry);
  return window;
}

void WindowRegistry::close(WindowKind kind) {
  KESTROVA_CHECK_UI_THREAD();
  // The entry goes first, so code that runs during close() already finds the kind unregistered;
  // the two tests cover a missing entry and a deleted window.
  if (auto window = take(kind); window && *window) (*window)->close();
}

void WindowRegistry::open_or_focus(WindowKind kind, const std::function<QWidget*()>& open) {
  KESTROVA_CHECK_UI_THREAD();
  if (focus_existing(kind)) return;
  QWidget* window = open();
  if (!window) return;
  // Shown before it is registered, since get drops a hidden window's entry as stale.
  window->show();
  insert(kind, window);
}

std::optional<std::uint64_t> recording_window_handle(WindowRegistry& windows) {
  QWidget* toolbar = windows.get(WindowKind::RecordingControl);
  if (!toolbar) return std::nullopt;
  return static_cast<std::uint64_t>(toolbar->winId());
}

}  // namespace kestrova
