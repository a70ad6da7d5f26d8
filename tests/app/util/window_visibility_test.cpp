/*
 * Checks that showing and hiding act only on a window that has a native window, and that a hide
 * has taken effect on the X server by the time the call returns. The first test asks Qt for the
 * visibility; the second asks the server itself over a separate connection, because Qt's own flag
 * could change before the unmap arrives.
 */
#include "app/util/window_visibility.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

TEST(SetNativeWindowVisible, ShowsAndHidesOnlyWindowsThatHaveANativeWindow) {
  auto app = test::make_qt_app<QGuiApplication>();

  // Without create() there is no native window, so the request to show it must change nothing.
  QWindow without_handle;
  set_native_window_visible(&without_handle, WindowVisibility::Shown);
  EXPECT_FALSE(without_handle.isVisible());
  set_native_window_visible(nullptr, WindowVisibility::Shown);

  QWindow window;
  window.create();
  set_native_window_visible(&window, WindowVisibility::Shown);
  EXPECT_TRUE(window.isVisible());
  set_native_window_visible(&window, WindowVisibility::Hidden);
  EXPECT_FALSE(window.isVisible());
}

// Under a real X server the unmap has reached the server when the call returns: another client sees it.
TEST(SetNativeWindowVisible, HiddenWindowIsUnmappedWhenTheCallReturns) {
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Declared before the application, so the server outlives it and the later connections.
  test::XvfbServer xvfb(640, 480);
  ASSERT_FALSE(xvfb.display().empty());
  const std::string display = xvfb.display();
  // Must be set before the application is created, since the xcb platform connects to this display
  // at start-up.
  qputenv("DISPLAY", display.c_str());
  auto app = test::make_qt_app<QGuiApplication>("xcb");

  QWindow window;
  window.resize(120, 80);
  window.create();
  set_native_window_visible(&window, WindowVisibility::Shown);
  QGuiApplication::sync();

  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> observer(
      xcb_connect(display.c_str(), nullptr), xcb_disconnect);
  ASSERT_EQ(xcb_connection_has_error(observer.get()), 0);
  auto map_state = [&] {
    auto cookie = xcb_get_window_attributes(observer.get(), static_cast<xcb_window_t>(window.winId()));
    std::unique_ptr<xcb_get_window_attributes_reply_t, void (*)(void*)> reply(
        xcb_get_window_attributes_reply(observer.get(), cookie, nullptr), std::free);
    // A failed request has no reply; -1 equals none of the map states, so the comparison fails.
    return reply ? reply->map_state : -1;
  };
  EXPECT_EQ(map_state(), XCB_MAP_STATE_VIEWABLE);
  set_native_window_visible(&window, WindowVisibility::Hidden);
  EXPECT_EQ(map_state(), XCB_MAP_STATE_UNMAPPED);  // no event processing in between
}

}  // namespace
}  // namespace kestrova
