#pragma once
// Window chrome on X11: the small operations our pop-ups need on top of Qt. Qt places and sizes windows
// in logical pixels per display (QT_SCREEN_SCALE_FACTORS), so placing a window at logical bounds is one
// step; a window is "cloaked" by keeping it unmapped or parked off-screen until it has painted; a window
// shown without activation keeps the focus where it was. Dark title bars, backdrops and corner styles have
// no X11 counterpart and are not done. Redraws are Qt's coalesced `update()`.
//
// Main thread only, except the pure functions.

#include <cstdint>

#include <QRect>
#include <QRectF>

class QCoreApplication;
class QWidget;

namespace kestrova {

// A pop-up of ours: no title bar, a tool window kept above the others, no taskbar entry.
void apply_popup_window_options(QWidget& window);

// Shows `window` without taking the focus (`activate` false), or shows and activates it. An activated
// window carries the latest user event time noted below, so window managers that prevent focus stealing
// let it take the focus.
void show_window_uncloaked(QWidget& window, bool activate);

// The window that bringing the application to the front brings: of the windows shown with the focus or
// focused, the latest that still shows; else none. Windows that take the focus other than through
// `show_window_uncloaked` note it here; a focus change notes its window itself.
void note_front_window(QWidget& window);
[[nodiscard]] QWidget* front_window();

// The X server time of the user's latest action for this application: a global hotkey's press (which Qt
// never sees) or a key or button pressed in one of our windows. The latest one noted is kept for the run;
// 0 is ignored. Qt's own notion also moves with events that are no user action (property changes), which
// would let a window take the focus from a program the user went on to work in.
void note_user_event_time(std::uint32_t time);
// Notes the time of every key and button press (and the release that makes a click) Qt delivers to
// `app`'s objects, for as long as `app` lives.
void track_user_input_times(QCoreApplication& app);

// Hides the window from view while it stays usable: parked off-screen (cloaked), or back (uncloaked) at
// the place it had.
void set_window_cloaked(QWidget& window, bool cloaked);

// Places the window so that its client area covers `logical` (logical pixels of the display it lands on).
void place_window_dpi_aware(QWidget& window, const QRectF& logical);

// The window rectangle whose client area lands on `logical` x `scale` device pixels, given the window's
// current frame (window rectangle, client origin on the screen and client size): the frame keeps its size.
// Values are rounded to the nearest integer; sums saturate at the 32-bit limits.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};
[[nodiscard]] WindowRect client_rect_to_window_rect(const QRectF& logical, double scale,
                                                    const QRect& window_rect, const QPoint& client_origin,
                                                    const QSize& client_size);

// Asks for a redraw of `window` after the next frame; many requests before it make one redraw.
void request_animation_frame(QWidget& window);

}  // namespace kestrova
