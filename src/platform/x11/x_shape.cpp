/*
 * Writes a window's bounding shape over the caller's connection and reads one back over a private
 * connection that is closed on return. The setter queues its request without flushing or asking
 * for errors, so the caller has to flush, and a reader on another connection sees the new shape
 * only after the server has processed it.
 */
#include "platform/x11/x_shape.h"

#include <cstdlib>
#include <memory>

#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace kestrova::platform {

void set_window_bounding_shape(void* xcb_connection, std::uint32_t window,
                               const std::optional<std::vector<ScreenRect>>& rects) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (c == nullptr || window == 0) return;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  if (!shape || !shape->present) return;
  if (!rects) {
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, XCB_NONE);
    return;
  }
  // A present but empty list is not the same as nullopt: it sends zero rectangles, which leaves
  // the window with no visible area instead of removing the shape.
  std::vector<xcb_rectangle_t> boxes;
  boxes.reserve(rects->size());
  for (const ScreenRect& r : *rects) {
    if (r.empty()) continue;
    boxes.push_back({static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                     static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
  }
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                       static_cast<std::uint32_t>(boxes.size()), boxes.data());
}

std::optional<std::vector<ScreenRect>> read_window_bounding_shape(std::uint32_t window, const char* display) {
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
      xcb_connect(display && *display ? display : nullptr, nullptr), &xcb_disconnect);
  // xcb_connect hands back a connection object even on failure, and that object still needs
  // xcb_disconnect, which the unique_ptr does on this early return.
  if (xcb_connection_has_error(c.get())) return std::nullopt;
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c.get(), &xcb_shape_id);
  if (!shape || !shape->present) return std::nullopt;
  xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
      c.get(), xcb_shape_get_rectangles(c.get(), window, XCB_SHAPE_SK_BOUNDING), nullptr);
  if (reply == nullptr) return std::nullopt;
  std::vector<ScreenRect> out;
  const xcb_rectangle_t* boxes = xcb_shape_get_rectangles_rectangles(reply);
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
    // X gives a size where ScreenRect takes right and bottom edges: x 10 with width 5 becomes left
    // 10, right 15.
    out.push_back({boxes[i].x, boxes[i].y, boxes[i].x + boxes[i].width, boxes[i].y + boxes[i].height});
  }
  // `boxes` points into the reply, so it is freed only after the loop has copied them.
  std::free(reply);
  return out;
}

}  // namespace kestrova::platform
