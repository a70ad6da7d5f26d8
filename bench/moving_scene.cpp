// Benchmark scene: covers the X screen and scrolls a detailed picture across all of it at a steady
// rate (argument 1, frames per second, default 60), so every frame differs from the last everywhere.
// The picture lives in a server-side pixmap and each frame is one CopyArea, so the scene itself costs
// the X server a copy per frame and almost nothing here: a recorder sharing a few cores with it sees a
// scene that really moves at the asked rate. Prints "ready" once drawn; at the end of stdin prints
// "frames <drawn> late <frames dropped because a frame came too late>" and ends.

#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "moving_scene.h"

namespace {

using kestrova::bench::kScenePeriod;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const int w = s->width_in_pixels, h = s->height_in_pixels;
  // One period more than the screen: every offset's view lies inside the picture.
  const int pw = w + kScenePeriod, ph = h + kScenePeriod;

  xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {s->black_pixel, 1};
  xcb_create_window(c, s->root_depth, window, s->root, 0, 0, static_cast<std::uint16_t>(w),
                    static_cast<std::uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_pixmap_t picture = xcb_generate_id(c);
  xcb_create_pixmap(c, s->root_depth, picture, window, static_cast<std::uint16_t>(pw),
                    static_cast<std::uint16_t>(ph));
  xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t no_exposures = 0;
  xcb_create_gc(c, gc, picture, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
  const int band = 32;
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(pw) * band * 4);
  for (int y0 = 0; y0 < ph; y0 += band) {
    const int n = std::min(band, ph - y0);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < pw; ++x)
        kestrova::bench::scene_texel(x, y0 + y, &rows[(static_cast<std::size_t>(y) * pw + x) * 4]);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, picture, gc, static_cast<std::uint16_t>(pw),
                  static_cast<std::uint16_t>(n), 0, static_cast<std::int16_t>(y0), 0, s->root_depth,
                  static_cast<std::uint32_t>(pw) * n * 4, rows.data());
  }
  xcb_map_window(c, window);
  auto draw = [&](long frame) {
    const auto offset = kestrova::bench::scene_offset(frame);
    xcb_copy_area(c, picture, window, gc, static_cast<std::int16_t>(offset.dx),
                  static_cast<std::int16_t>(offset.dy), 0, 0, static_cast<std::uint16_t>(w),
                  static_cast<std::uint16_t>(h));
    // Wait for the server, so the scene never runs ahead of what is on screen.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
  draw(0);
  std::printf("ready\n");
  std::fflush(stdout);

  const std::int64_t interval = 1'000'000'000 / rate;
  const std::int64_t start = now_ns();
  long drawn = 1, late = 0, frame = 1;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    const std::int64_t due = start + frame * interval;
    const std::int64_t now = now_ns();
    if (now < due) {
      timespec t{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
    } else if (now - due >= interval) {
      // A whole interval behind: skip to the current frame rather than rush to catch up.
      const long behind = static_cast<long>((now - due) / interval);
      late += behind;
      frame += behind;
    }
    draw(frame++);
    ++drawn;
  }
  std::printf("frames %ld late %ld\n", drawn, late);
  std::fflush(stdout);
  xcb_disconnect(c);
  return 0;
}
