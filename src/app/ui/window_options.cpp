/*
 * Builds option records for the two kinds of window and turns a record into calls on a QWidget.
 * The builders only fill in fields and touch no window. Applying runs from flags through title,
 * screen and place to showing, so the window first appears with all of them in effect.
 */
#include "app/ui/window_options.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {

WindowOptions popup_window_options(const QRectF& bounds, QScreen* display, PopupFlags flags) {
  using std::chrono::nanoseconds;
  WindowOptions o;
  o.kind = WindowOptions::Kind::Popup;
  o.title_bar = false;
  o.bounds = bounds;
  o.display = display;
  o.focus = flags.focus;
  o.show = flags.show;
  o.movable = flags.movable;
  o.frame_intervals = {nanoseconds(33'333'000), nanoseconds(33'333'000), nanoseconds(16'667'000)};
  return o;
}

// Leaves `kind`, `focus` and `show` at their defaults, so applying the record shows a normal
// window and activates it.
WindowOptions app_window_options(const QRectF& bounds, QScreen* display, QPointF controls_at) {
  WindowOptions o;
  o.title = "Kestrova";
  o.transparent_title_bar = true;
  o.window_controls_at = controls_at;
  o.bounds = bounds;
  o.display = display;
  return o;
}

void apply_window_options(QWidget& window, const WindowOptions& options) {
  KESTROVA_CHECK_UI_THREAD();
  if (options.kind == WindowOptions::Kind::Popup) {
    apply_popup_window_options(window);
  } else {
    // X11 window managers draw their own title bars; a transparent one is a frameless window whose view
    // draws the caption.
    window.setWindowFlags(options.transparent_title_bar || !options.title_bar
                              ? Qt::Window | Qt::FramelessWindowHint
                              : Qt::Window);
  }
  window.setWindowTitle(QString::fromStdString(options.title));
  // The bounds are applied after the screen, so they have the last word on the place.
  if (options.display) {
    window.setScreen(options.display);
  }
  // A rectangle with no width or no height counts as empty, and its position is then ignored too.
  if (!options.bounds.isEmpty()) {
    place_window_dpi_aware(window, options.bounds);
  }
  // Needed for a window that is not shown here: a later plain `show()` then leaves the focus alone
  // as well.
  if (!options.focus) window.setAttribute(Qt::WA_ShowWithoutActivating);
  if (options.show) show_window_uncloaked(window, options.focus);
}

}  // namespace kestrova
