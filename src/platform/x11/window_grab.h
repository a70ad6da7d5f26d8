#pragma once
// One window's own pixels through XComposite: the window is redirected (automatically, so nothing on
// screen changes), its backing pixmap is named and read, and the redirection is undone. Windows with a
// 32-bit visual keep their alpha; others come out opaque. Callable from any thread; opens its own
// connection for the call.

#include <cstdint>
#include <expected>
#include <string>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"

namespace kestrova::platform {

using XWindowId = std::uint32_t;

struct WindowPixels {
  CapturedPixels pixels;  // rect: the window's rectangle on the root window
};

// Errors: "XComposite is not available on this system", "Failed to open window capture: {}" (no such
// window, not viewable), "Failed to read the window contents: {}".
std::expected<WindowPixels, std::string> grab_window(XWindowId window);

}  // namespace kestrova::platform
