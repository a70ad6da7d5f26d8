#pragma once
// The windows that exist at most once each. A request for an open kind focuses the window instead of
// opening another; other code reaches or closes it here. Editors, pins, tray menus, overlays and
// confirmations are not registered: many may be open.
//
// Main thread only. Registered windows are deleted when they close, and an entry whose window is gone
// (or closed, waiting for its deletion) is stale: every operation that looks at an entry drops a stale
// one first and acts as if there had been none.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "app/runtime/app_trace.h"

namespace kestrova {

enum class WindowKind : std::uint8_t {
  Settings = 0,
  History = 1,
  VideoEditor = 2,
  Onboarding = 3,
  RecordingControl = 4,
  CapturePreview = 5,
};

[[nodiscard]] std::string_view window_kind_name(WindowKind kind);

class WindowRegistry {
 public:
  explicit WindowRegistry(AppTrace trace = {}) : trace_(std::move(trace)) {}

  // Registers a window the opener has just made (replacing any entry of the kind), makes it delete
  // itself on close, and traces "window {kind}".
  void insert(WindowKind kind, QWidget* window);
  // Activates a live window of the kind: true; otherwise false.
  bool focus_existing(WindowKind kind);
  [[nodiscard]] QWidget* get(WindowKind kind);
  [[nodiscard]] bool is_open(WindowKind kind);
  // Removes the entry without checking it: the handle may point at nothing any more.
  std::optional<QPointer<QWidget>> take(WindowKind kind);
  // Removes the entry and asks its window to close; a window already gone is ignored.
  void close(WindowKind kind);

  // Focuses the open window of `kind`, or makes one with `open`, shows and registers it. `open` may give
  // nothing (it reported its own failure).
  void open_or_focus(WindowKind kind, const std::function<QWidget*()>& open);

 private:
  std::map<WindowKind, QPointer<QWidget>> windows_;
  AppTrace trace_;
};

// The recording toolbar's X window, for stacking the recorded window's outline below it; none while no
// toolbar is open. Main thread.
[[nodiscard]] std::optional<std::uint64_t> recording_window_handle(WindowRegistry& windows);

}  // namespace kestrova
