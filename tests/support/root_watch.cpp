/*
 * Looks at the screen through an X connection of its own, separate from those of the programs
 * under test. pixel is the base of both waits: wait samples it repeatedly, while pixel_when_mapped
 * reads it once, on a map event. Such events arrive only after watch_maps, which therefore has to
 * be called before the window is mapped.
 */
#include "support/root_watch.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <xcb/xcb.h>

namespace kestrova::test {

RootWatch::RootWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
  root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

RootWatch::~RootWatch() {
  xcb_disconnect(c_);
}

std::uint32_t RootWatch::pixel(int x, int y) {
  auto* reply =
      xcb_get_image_reply(c_,
                          xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), 1, 1, ~0u),
                          nullptr);
  std::uint32_t value = 0;
  // A failed request leaves value at 0, which reads the same as black.
  if (reply && xcb_get_image_data_length(reply) >= 4) std::memcpy(&value, xcb_get_image_data(reply), 4);
  std::free(reply);
  // Drops the byte above the colour: 0xFF102030 becomes 0x102030.
  return value & 0xFFFFFF;
}

std::optional<std::chrono::nanoseconds> RootWatch::wait(int x, int y, std::uint32_t value, bool equal,
                                                        std::chrono::milliseconds limit) {
  const auto now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  const auto deadline = now() + limit;
  while (now() < deadline) {
    if ((pixel(x, y) == value) == equal) return now();
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // leave the server to the others
  }
  return std::nullopt;
}

void RootWatch::watch_maps() {
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
  // Without the flush the request could stay in xcb's buffer, and a window mapped meanwhile would
  // go unnoticed.
  xcb_flush(c_);
}

std::optional<std::uint32_t> RootWatch::pixel_when_mapped(std::uint32_t window, int x, int y,
                                                          std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      // The mask removes the bit that marks events sent by another client.
      const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                          reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window;
      std::free(event);
      if (!mapped) continue;
      xcb_grab_server(c_);
      const std::uint32_t value = pixel(x, y);
      xcb_ungrab_server(c_);
      // Sends the ungrab now; left in the buffer, it would keep the other clients held.
      xcb_flush(c_);
      return value;
    }
    if (xcb_connection_has_error(c_)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::nullopt;
}

}  // namespace kestrova::test
