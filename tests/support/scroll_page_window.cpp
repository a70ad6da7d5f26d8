// Test program: a window at (0, 0) that shows a known tall page (make_page in tests/common/
// scroll_page.h) and scrolls it like a document viewer: each wheel notch towards the user (button 5)
// moves the content 48 rows up, button 4 back, stopping at the page's ends. Bypasses the window
// manager so it sits exactly there. Prints "ready" once drawn; ends at the end of stdin.
//
// Arguments: width height page_height seed.

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/scroll_page.h"

namespace {

constexpr std::uint64_t kRowsPerNotch = 48;

// Sends `height` rows of the page, from row `offset` on, in bands of 64 to keep each request
// small: 300 rows go as four bands of 64 and one of 44. The rows are read at offset + y, so the
// caller keeps offset + height within the page.
void draw(xcb_connection_t* c, xcb_screen_t* s, xcb_window_t window, xcb_gcontext_t gc,
          const kestrova::test::Page& page, std::uint64_t offset, std::uint64_t height) {
  const std::uint64_t w = page.width;
  const std::uint64_t band = 64;
  std::vector<std::uint8_t> data(w * band * 4);
  for (std::uint64_t y0 = 0; y0 < height; y0 += band) {
    const std::uint64_t rows = std::min(band, height - y0);
    for (std::uint64_t y = 0; y < rows; ++y) {
      const std::uint8_t* in = page.row(offset + y0 + y);
      for (std::uint64_t x = 0; x < w; ++x) {
        std::uint8_t* p = &data[(y * w + x) * 4];
        // The first and third bytes change places on the way from page to image, and the fourth is
        // unused padding.
        p[0] = in[x * 4 + 2];
        p[1] = in[x * 4 + 1];
        p[2] = in[x * 4];
        p[3] = 0;
      }
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y0), 0, s->root_depth,
                  static_cast<std::uint32_t>(w * rows * 4), data.data());
  }
  // The server handles a connection's requests in order, so this reply comes only after the images
  // before it were processed. The reply's content is not needed.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // drawn when this returns
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::uint64_t width = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t height = std::strtoull(argv[2], nullptr, 10);
  const auto page = kestrova::test::make_page(width, std::strtoull(argv[3], nullptr, 10),
                                              std::strtoull(argv[4], nullptr, 10));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The values follow the order of their mask bits: override-redirect first, then the event mask.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, s->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  std::uint64_t offset = 0;
  // The offset at which the page's end meets the window's lower edge: 2000 rows in a window of 300
  // give 1700.
  const std::uint64_t last = page.height - height;
  // Drawn before "ready" is printed, so whoever reads that line finds the page on the screen.
  draw(c, s, window, gc, page, offset, height);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // Emptied before each poll: while draw waits for its reply, xcb may read events off the socket
    // into its own queue, and the descriptor would no longer report them.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      const int type = e->response_type & 0x7f;
      if (type == XCB_BUTTON_PRESS) {
        const auto button = reinterpret_cast<xcb_button_press_event_t*>(e)->detail;
        // With last at 1700, a notch at 1680 stops at 1700 and not 1728.
        if (button == 5) offset = std::min(offset + kRowsPerNotch, last);
        // Compared before subtracting because offset is unsigned: 1700 goes back to 1652, and 30
        // goes to 0 instead of wrapping round.
        if (button == 4) offset = offset > kRowsPerNotch ? offset - kRowsPerNotch : 0;
        draw(c, s, window, gc, page, offset, height);
      } else if (type == XCB_EXPOSE) {
        draw(c, s, window, gc, page, offset, height);
      }
      std::free(e);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[64];
      // What arrives on stdin is thrown away; only its end, or a read error, ends the program.
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  xcb_disconnect(c);
  return 0;
}
