#include "platform/x11/window_grab.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <xcb/composite.h>
#include <xcb/damage.h>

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

// The window's drawing, seen through DAMAGE on our own connection.
class DamageWatch {
 public:
  DamageWatch(xcb_connection_t* c, xcb_window_t window) : c_(c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_damage_id);
    if (ext == nullptr || !ext->present) return;
    if (!KESTROVA_XCB_REPLY(xcb_damage_query_version, c, xcb_damage_query_version(c, 1, 1), nullptr)) return;
    notify_ = static_cast<std::uint8_t>(ext->first_event + XCB_DAMAGE_NOTIFY);
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  ~DamageWatch() {
    if (damage_) xcb_damage_destroy(c_, damage_);
  }
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;

  [[nodiscard]] bool active() const { return damage_ != 0; }
  // Forgets what was drawn so far; the next report is of drawing after this.
  void reset() {
    (void)drain();
    xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
  }
  // Waits until something is drawn, at most `limit`; true when it was.
  bool wait_for_drawing(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    xcb_flush(c_);
    for (;;) {
      if (drain()) {
        xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
        xcb_flush(c_);
        return true;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || xcb_connection_has_error(c_)) return false;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(left.count()));
    }
  }

 private:
  // True when a report of drawing was among the events waiting.
  bool drain() {
    bool drawn = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7F) == notify_) drawn = true;
      std::free(event);
    }
    return drawn;
  }

  xcb_connection_t* c_;
  xcb_damage_damage_t damage_ = 0;
  std::uint8_t notify_ = 0;
};

// A window we redirect gets a copy of what the screen shows in its place, and a program that has not yet
// repainted since our overlay left still shows the overlay there. So the program is asked to draw the whole
// window again, and the pixels are read once its drawing has settled. A program that does not answer (hung,
// or one that leaves drawing to its background) costs the first wait.
void await_repaint(xcb_connection_t* c, xcb_window_t window, DamageWatch& watch, std::uint16_t width,
                   std::uint16_t height) {
  constexpr std::chrono::milliseconds kFirstDrawing{1000}, kSettled{40}, kLongest{2000};
  watch.reset();
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = window;
  expose.width = width;
  expose.height = height;
  char event[32] = {};
  static_assert(sizeof(expose) <= sizeof(event));
  std::memcpy(event, &expose, sizeof(expose));
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_EXPOSURE, event);
  const auto start = std::chrono::steady_clock::now();
  if (!watch.wait_for_drawing(kFirstDrawing)) return;
  while (std::chrono::steady_clock::now() - start < kLongest && watch.wait_for_drawing(kSettled)) {
  }
}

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

  DamageWatch watch(c, window);
  // A compositor may already redirect the window; then our request fails and its pixmap serves, kept
  // up to date all along.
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
  if (redirect.active && watch.active()) await_repaint(c, window, watch, geometry->width, geometry->height);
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
