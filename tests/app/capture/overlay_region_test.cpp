// The overlay windows' X shape on a real server with two monitors at a scale of 1.5: a recording area
// applied to the cycle leaves a hole, grown by two device pixels on each side, only in the window of the
// monitor that holds the area's centre; parking and reuse give the window back its whole rectangle.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "app/capture/capture_mode.h"
#include "app/capture/overlay_windows_qt.h"
#include "platform/x11/x_shape.h"
#include "support/poll.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

std::vector<ScreenRect> shape_of(const test::XvfbServer& xvfb, const QWidget& window) {
  auto rects =
      platform::read_window_bounding_shape(static_cast<std::uint32_t>(window.winId()), xvfb.display().c_str())
          .value_or(std::vector<ScreenRect>{});
  std::sort(rects.begin(), rects.end(), [](const ScreenRect& a, const ScreenRect& b) {
    return std::tie(a.top, a.left) < std::tie(b.top, b.left);
  });
  return rects;
}

// The mapped overlay whose left edge is at `x` in Qt's coordinates (a screen's origin stays in root pixels).
const QWidget* overlay_at(int x) {
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w->windowTitle() == "Kestrova capture overlay" && w->isVisible() && w->geometry().x() == x) return w;
  }
  return nullptr;
}

TEST(OverlayRegion, ARecordingAreaIsAHoleOnTheMonitorOfItsCentre) {
  test::XvfbServer xvfb(1920, 720);
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 960, 720}, {"right", 960, 0, 960, 720}}));
  xvfb.export_env();
  qputenv("QT_SCALE_FACTOR", "1.5");
  auto app = test::make_qt_app<QApplication>("xcb");
  auto host = make_qt_overlay_host();
  const std::vector<DisplayBounds> displays = host->list_displays();
  ASSERT_EQ(displays.size(), 2U);
  std::vector<OverlayId> ids;
  for (const DisplayBounds& display : displays) {
    std::string error;
    auto id = host->open(
        OverlayRequest{.role = OverlayRole::Area, .mode = capture_mode::kRecording, .display = display},
        error);
    ASSERT_TRUE(id) << error;
    ids.push_back(*id);
  }
  ASSERT_TRUE(test::poll(
      [&] {
        QCoreApplication::processEvents();
        return overlay_at(0) && overlay_at(960);
      },
      10s));
  const QWidget& left = *overlay_at(0);
  const QWidget& right = *overlay_at(960);
  // The right one covers its monitor's root pixels.
  const auto info = test::run_command({"xwininfo", "-id", std::to_string(right.winId())}, xvfb.env()).out;
  EXPECT_NE(info.find("Absolute upper-left X:  960\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 960\n"), std::string::npos) << info;
  const std::vector<ScreenRect> whole{{0, 0, 960, 720}};
  EXPECT_EQ(shape_of(xvfb, right), whole);

  // 800 x 600 device pixels centred on the right monitor: (80, 60)-(880, 660) there, grown by 2.
  host->apply_recording_area(CaptureRect{1040, 60, 800, 600});
  QCoreApplication::processEvents();
  EXPECT_EQ(
      shape_of(xvfb, right),
      (std::vector<ScreenRect>{{0, 0, 960, 58}, {0, 58, 78, 662}, {882, 58, 960, 662}, {0, 662, 960, 720}}));
  EXPECT_EQ(shape_of(xvfb, left), whole);

  // A parked window reused for the next cycle shows all of itself again.
  const QWidget* parked = &right;
  ASSERT_TRUE(host->park(ids[1]));
  std::string error;
  ASSERT_TRUE(host->reuse(
      ids[1], OverlayRequest{.role = OverlayRole::Area, .mode = capture_mode::kArea, .display = displays[1]},
      error));
  ASSERT_TRUE(test::poll(
      [&] {
        QCoreApplication::processEvents();
        return overlay_at(960) == parked;
      },
      10s));
  EXPECT_EQ(shape_of(xvfb, *parked), whole);
}

}  // namespace
}  // namespace kestrova
