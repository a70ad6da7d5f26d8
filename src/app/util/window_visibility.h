#pragma once

class QWindow;

namespace kestrova {

enum class WindowVisibility { Hidden, Shown };

// Main thread. Shows or hides `window` without animation; a hidden window is off the screen when this
// returns (the X server has processed the unmap). A window that has no native window yet is left alone.
void set_native_window_visible(QWindow* window, WindowVisibility visibility);

}  // namespace kestrova
