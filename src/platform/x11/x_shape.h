#pragma once
// The bounding shape of an X window (SHAPE extension), in the window's own device pixels: what is outside
// it is neither drawn nor hit, so the screen below shows and takes the pointer there.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/geometry/screen_rect.h"

namespace kestrova::platform {

// Sets the bounding shape of `window` on the connection (an `xcb_connection_t*`) to `rects`; none (nullopt)
// removes the shape, so the whole window shows again. Does nothing without the extension or a connection.
void set_window_bounding_shape(void* xcb_connection, std::uint32_t window,
                               const std::optional<std::vector<ScreenRect>>& rects);

// The bounding rectangles of `window` as the server holds them, read over a connection of its own to
// `display` (empty: $DISPLAY). Nullopt when the server or the window cannot be asked.
std::optional<std::vector<ScreenRect>> read_window_bounding_shape(std::uint32_t window,
                                                                  const char* display = "");

}  // namespace kestrova::platform
