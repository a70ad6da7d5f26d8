// Pointer position, warp and XTEST wheel notches on a private Xvfb, observed by a plain X client the way
// a scrolled application would see them.

#include "platform/x11/pointer_input.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/x11/xcb_ptr.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using platform::WheelNotch;

TEST(PointerInput, WarpsReadsAndSendsWheelNotchesToTheWindowUnderThePointer) {
  test::XvfbServer server(640, 480);
  ASSERT_TRUE(server.ok());
  ::setenv("DISPLAY", server.display().c_str(), 1);

  // The "scrolled application": a window over the screen that listens to buttons.
  platform::XcbDisplay app = platform::open_x_display();
  ASSERT_TRUE(app.connection);
  xcb_connection_t* c = app.connection.get();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, app.screen->root, 0, 0, 640, 480, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(c, window);
  platform::x_sync(c);

  auto input = platform::PointerInput::open();
  ASSERT_TRUE(input) << input.error();
  ASSERT_TRUE((*input)->warp({123, 234}));
  auto at = platform::pointer_position();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->x, 123);
  EXPECT_EQ(at->y, 234);

  ASSERT_TRUE((*input)->wheel(WheelNotch::TowardsUser));
  ASSERT_TRUE((*input)->wheel(WheelNotch::AwayFromUser));
  platform::x_sync(c);
  std::vector<std::pair<int, int>> seen;  // (event type, button)
  while (seen.size() < 4) {
    platform::XcbReply<xcb_generic_event_t> e(xcb_wait_for_event(c));
    ASSERT_TRUE(e);
    const int type = e->response_type & 0x7f;
    if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE)
      seen.emplace_back(type, reinterpret_cast<xcb_button_press_event_t*>(e.get())->detail);
  }
  EXPECT_EQ(
      seen,
      (std::vector<std::pair<int, int>>{
          {XCB_BUTTON_PRESS, 5}, {XCB_BUTTON_RELEASE, 5}, {XCB_BUTTON_PRESS, 4}, {XCB_BUTTON_RELEASE, 4}}));
  ::unsetenv("DISPLAY");
}

TEST(PointerInput, WithoutADisplayItSaysSo) {
  ::unsetenv("DISPLAY");
  auto input = platform::PointerInput::open();
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error(), "No X display answers");
}

}  // namespace
}  // namespace kestrova
