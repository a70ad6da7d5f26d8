#include "platform/x11/window_grab.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <xcb/composite.h>

#include "platform/x11/screen_grab.h"
#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {
namespace {

struct PixmapGuard {
  xcb_connection_t* c;
  xcb_pixmap_t pixmap;
  ~PixmapGuard() { xcb_free_pixmap(c, pixmap); }
};

struct RedirectGuard {
  xcb_connection_t* c;
  xcb_window_t window;
  bool active;
  ~RedirectGuard() {
    if (active) xcb_composite_unredirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(c);
  }
};

}  // namespace

std::expected<WindowPixels, std::string> grab_window(XWindowId window) {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::unexpected("No X display is reachable");
  xcb_connection_t* c = display.connection.get();
  auto version =
      KESTROVA_XCB_REPLY(xcb_composite_query_version, c, xcb_composite_query_version(c, 0, 2), nullptr);
  if (!version || (version->major_version == 0 && version->minor_version < 2)) {
    return std::unexpected("XComposite is not available on this system");
  }

  xcb_generic_error_t* raw_error = nullptr;
  auto geometry = KESTROVA_XCB_REPLY(xcb_get_geometry, c, xcb_get_geometry(c, window), &raw_error);
  XcbError error(raw_error);
  if (!geometry)
    return std::unexpected(
        fmt::format("Failed to open window capture: {}", x_error_text(error.get(), window)));
  auto origin = KESTROVA_XCB_REPLY(xcb_translate_coordinates, c,
                                   xcb_translate_coordinates(c, window, display.screen->root, 0, 0), nullptr);
  if (!origin) return std::unexpected("Failed to open window capture: the window is gone");

  // A compositor may already redirect the window; then our request fails and its pixmap serves.
  XcbError redirect_error(xcb_request_check(
      c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
  RedirectGuard redirect{c, window, !redirect_error};

  xcb_pixmap_t pixmap = xcb_generate_id(c);
  error.reset(xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap)));
  if (error)
    return std::unexpected(
        fmt::format("Failed to open window capture: {}", x_error_text(error.get(), window)));
  PixmapGuard pixmap_guard{c, pixmap};

  const std::uint32_t w = geometry->width;
  const std::uint32_t h = geometry->height;
  if (w == 0 || h == 0) return std::unexpected("The capture target has no visible area");
  ScreenRect rect{origin->dst_x, origin->dst_y, origin->dst_x + static_cast<std::int32_t>(w),
                  origin->dst_y + static_cast<std::int32_t>(h)};
  auto out = CapturedPixels::allocate(w, h, rect);
  if (!out) return std::unexpected("Not enough memory to read the screen contents");
  const bool keep_alpha = geometry->depth == 32;
  // The named pixmap holds the X border too (unmanaged and override-redirect windows keep theirs): the
  // window's own pixels start at (border, border).
  const std::uint32_t border = geometry->border_width;
  const std::uint32_t band_rows = std::max<std::uint32_t>(1, (16u << 20) / (w * 4));
  for (std::uint32_t y = 0; y < h; y += band_rows) {
    std::uint32_t rows = std::min(band_rows, h - y);
    raw_error = nullptr;
    auto image = KESTROVA_XCB_REPLY(
        xcb_get_image, c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<std::int16_t>(border),
                      static_cast<std::int16_t>(y + border), static_cast<std::uint16_t>(w),
                      static_cast<std::uint16_t>(rows), ~0u),
        &raw_error);
    error.reset(raw_error);
    if (!image)
      return std::unexpected(
          fmt::format("Failed to read the window contents: {}", x_error_text(error.get())));
    std::size_t bytes = std::size_t{w} * rows * 4;
    if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) {
      return std::unexpected("Failed to read the window contents: unsupported pixel format");
    }
    if (keep_alpha) {
      std::memcpy(out->row(y), xcb_get_image_data(image.get()), bytes);
    } else {
      copy_opaque(xcb_get_image_data(image.get()), out->row(y), std::size_t{w} * rows);
    }
  }
  return WindowPixels{std::move(*out)};
}

}  // namespace kestrova::platform
