#pragma once
// The two window option sets of the application: pop-ups (tray menu, confirmations, overlays, previews,
// pins, history, the recording control) and titled windows (editor, settings, video editor), which draw
// their own caption under a transparent title bar. A record says what a window is; `apply_window_options`
// makes a Qt window so.
//
// Main thread only (`apply_window_options`); the builders are pure.

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <QPointF>
#include <QRectF>

class QScreen;
class QWidget;

namespace kestrova {

struct WindowOptions {
  enum class Kind { Popup, Normal };
  Kind kind = Kind::Normal;
  bool title_bar = true;
  std::string title;
  bool transparent_title_bar = false;
  std::optional<QPointF> window_controls_at;  // where the system's window controls sit, logical pixels
  QRectF bounds;                              // logical pixels of the desktop; empty: Qt places it
  QScreen* display = nullptr;                 // none: wherever Qt puts it
  bool focus = true;
  bool show = true;
  bool movable = true;
  // Frame pacing asked of the compositor; on X11 Qt's coalesced redraws serve all three.
  std::array<std::chrono::nanoseconds, 3> frame_intervals{};
};

struct PopupFlags {
  bool focus = false;
  bool show = true;
  bool movable = false;
};

// No title bar, a pop-up, paced at 33.333, 33.333 and 16.667 ms.
[[nodiscard]] WindowOptions popup_window_options(const QRectF& bounds, QScreen* display, PopupFlags flags);

// Titled "Kestrova", the title bar transparent with its controls at `controls_at` ((12, 11); the onboarding
// window uses (16, 18)), focused and shown on opening.
[[nodiscard]] WindowOptions app_window_options(const QRectF& bounds, QScreen* display,
                                               QPointF controls_at = QPointF(12, 11));

// Window flags, title, screen and place from `options`; shows the window when they say so (without taking
// the focus when `focus` is off). A window with `title_bar` off has no system frame.
void apply_window_options(QWidget& window, const WindowOptions& options);

}  // namespace kestrova
