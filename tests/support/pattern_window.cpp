// Test program: covers the whole X screen with pattern 0 (see pattern.h), takes the input focus, and
// prints "ready <window id>". Stdin lines: "next" switches to pattern 1 ("switched"); "argb" maps a
// 40x30 window with a 32-bit visual at (50, 60) whose left half is fully transparent and right half
// opaque red ("argb <window id>"); "border" maps a 60x40 window at (30, 20) with a 7-pixel green X
// border whose inside shows pattern 0 from its own origin ("border <window id>"). Each key press on the main
// window prints "key <keycode>". Ends at the end of stdin.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/pattern.h"

namespace {

xcb_pixmap_t make_pattern_pixmap(xcb_connection_t* c, xcb_screen_t* s, int variant) {
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, pixmap, s->root, static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h));
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);
  const int band = 64;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * band * 4);
  for (int y0 = 0; y0 < h; y0 += band) {
    int rows = std::min(band, h - y0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < w; ++x) {
        auto rgb = kestrova::test::pattern_rgb(variant, x, y0 + y);
        std::uint8_t* p = &data[(static_cast<std::size_t>(y) * w + x) * 4];
        p[0] = rgb[2];
        p[1] = rgb[1];
        p[2] = rgb[0];
        p[3] = 0;
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, s->root_depth,
                  static_cast<std::uint32_t>(w) * rows * 4, data.data());
  }
  xcb_free_gc(c, gc);
  return pixmap;
}

void show_pattern(xcb_connection_t* c, xcb_screen_t* s, xcb_window_t window, int variant) {
  xcb_pixmap_t pixmap = make_pattern_pixmap(c, s, variant);
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
  xcb_free_pixmap(c, pixmap);
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // drawn when this returns
}

// A window with an alpha channel: left half transparent, right half opaque red (premultiplied).
xcb_window_t show_argb_window(xcb_connection_t* c, xcb_screen_t* s) {
  xcb_visualid_t visual = 0;
  for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem && !visual; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        visual = v.data->visual_id;
        break;
      }
    }
  }
  if (!visual) return 0;
  xcb_colormap_t colormap = xcb_generate_id(c);
  xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, s->root, visual);
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0, 0, 1,
                                  colormap};  // back pixel, border pixel, override-redirect, colormap
  xcb_create_window(c, 32, window, s->root, 50, 60, 40, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                    values);
  xcb_map_window(c, window);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  std::vector<std::uint8_t> data(40 * 30 * 4, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 20; x < 40; ++x) {
      std::uint8_t* p = &data[(y * 40 + x) * 4];
      p[2] = 255;  // red
      p[3] = 255;
    }
  xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 40, 30, 0, 0, 0, 32,
                static_cast<std::uint32_t>(data.size()), data.data());
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

// An unmanaged window with an X border: inside, pattern 0 as if the window were the screen's corner.
xcb_window_t show_bordered_window(xcb_connection_t* c, xcb_screen_t* s) {
  xcb_pixmap_t pixmap = make_pattern_pixmap(c, s, 0);
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {pixmap, 0x00FF00, 1};  // back pixmap, border pixel, override-redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 30, 20, 60, 40, 7,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_free_pixmap(c, pixmap);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 0, 0, s->width_in_pixels, s->height_in_pixels,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  show_pattern(c, s, window, 0);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  std::printf("ready %u\n", window);

  std::string line;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7F) == XCB_KEY_PRESS) {
        std::printf("key %u\n", reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
      }
      std::free(e);
    }
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) {
      char buffer[256];
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
        if (line.compare(0, nl, "next") == 0) {
          show_pattern(c, s, window, 1);
          std::printf("switched\n");
        } else if (line.compare(0, nl, "argb") == 0) {
          std::printf("argb %u\n", show_argb_window(c, s));
        } else if (line.compare(0, nl, "border") == 0) {
          std::printf("border %u\n", show_bordered_window(c, s));
        }
      }
    }
    if (xcb_connection_has_error(c)) break;
  }
  xcb_disconnect(c);
  return 0;
}
