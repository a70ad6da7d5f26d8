#include "app/util/window_visibility.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SetNativeWindowVisible, ShowsAndHidesOnlyWindowsThatHaveANativeWindow) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "window_visibility_test";
  char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);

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

}  // namespace
}  // namespace kestrova
