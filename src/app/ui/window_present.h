#pragma once
// Showing a window again once a capture has ended: an ordinary window comes back active, an overlay of the
// capture comes back above every other window, taking the focus only when asked. X11 has no way to keep a
// window out of captures; our overlays stay out because captures come from frozen frames.
//
// Main thread only. A null window is one that no longer exists: nothing happens and the answer is false,
// which the capture flow drops without a notice.

class QWidget;

namespace kestrova {

// Shows `window` (restored when minimised), raises it and asks for activation. False when it is gone.
bool present_window(QWidget* window);

// Shows `window` above all others without moving or resizing it and without taking the focus; activates it
// too when `take_focus` is set. False when it is gone.
bool present_overlay_window(QWidget* window, bool take_focus);

}  // namespace kestrova
