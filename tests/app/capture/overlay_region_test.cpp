// The overlay windows' X shape on a real server with two monitors at a scale of 1.5: a recording area
// applied to the cycle leaves a hole, grown by two device pixels on each side, only in the window of the
// monitor that holds the area's centre, and the pointer over the hole is over no overlay; parking and
// reuse give the window back its whole rectangle. The timer's display bounds on the second monitor are
// that monitor's root rectangle. The idle trim gives back a parked window's grab segment.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QWidget>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_mode.h"
#include "app/capture/overlay_windows_qt.h"
#include "app/capture/timer_capture.h"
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

// The X window under the pointer once xdotool moved it to (x, y).
std::string window_under(const test::XvfbServer& xvfb, int x, int y) {
  const std::string out =
      test::run_command({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "getmouselocation"},
                        xvfb.env())
          .out;
  const auto at = out.find("window:");
  return at == std::string::npos ? out
                                 : out.substr(at + 7, out.find_first_not_of("0123456789", at + 7) - at - 7);
}

void use_two_monitors_at_one_and_a_half(test::XvfbServer& xvfb) {
  ASSERT_TRUE(xvfb.ok());
  ASSERT_TRUE(xvfb.set_monitors({{"left", 0, 0, 960, 720}, {"right", 960, 0, 960, 720}}));
  xvfb.export_env();
  qputenv("QT_SCALE_FACTOR", "1.5");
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
  ASSERT_NO_FATAL_FAILURE(use_two_monitors_at_one_and_a_half(xvfb));
  auto app = test::make_qt_app<QApplication>("xcb");
  auto host = make_qt_overlay_host();
  const std::vector<DisplayBounds> displays = host->list_displays();
  ASSERT_EQ(displays.size(), 2U);
  std::vector<OverlayId> ids;
  for (const DisplayBounds& display : displays) {
    std::string error;
    auto id = host->open(
        OverlayRequest{.role = OverlayRole::Area, .mode = CaptureMode::Recording, .display = display}, error);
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
  const std::string right_id = std::to_string(right.winId());
  EXPECT_EQ(window_under(xvfb, 965, 5), right_id);
  EXPECT_NE(window_under(xvfb, 1500, 360), right_id);

  // A parked window reused for the next cycle shows all of itself again.
  const QWidget* parked = &right;
  ASSERT_TRUE(host->park(ids[1]));
  std::string error;
  ASSERT_TRUE(host->reuse(
      ids[1], OverlayRequest{.role = OverlayRole::Area, .mode = CaptureMode::Area, .display = displays[1]},
      error));
  ASSERT_TRUE(test::poll(
      [&] {
        QCoreApplication::processEvents();
        return overlay_at(960) == parked;
      },
      10s));
  EXPECT_EQ(shape_of(xvfb, *parked), whole);
}

TEST(OverlayRegion, TheTimerKeepsToTheRootRectangleOfTheSecondMonitor) {
  test::XvfbServer xvfb(1920, 720);
  ASSERT_NO_FATAL_FAILURE(use_two_monitors_at_one_and_a_half(xvfb));
  auto app = test::make_qt_app<QApplication>("xcb");
  const std::vector<DisplayBounds> displays = make_qt_overlay_host()->list_displays();
  ASSERT_EQ(displays.size(), 2U);
  const CaptureRect origin = display_capture_target(displays[1]);
  ASSERT_EQ(origin.x, 960);
  // A selection at the right monitor's bottom-right corner, as its overlay hands it off.
  const DisplayRegion region{.rect = {1800, 600, 100, 100},
                             .scale_factor = 1.5,
                             .display_origin_x = origin.x,
                             .display_origin_y = origin.y,
                             .display_id = displays[1].id};
  const auto bounds = selection_display_bounds(region);
  ASSERT_TRUE(bounds);
  EXPECT_EQ(std::tie(bounds->x, bounds->y, bounds->width, bounds->height), std::tuple(960, 0, 960, 720));
  // 210 x 78 at 1.5, centred over the selection, kept inside the monitor's right edge.
  EXPECT_EQ(place_timer_control(region, bounds), std::make_pair(1710, 492));

  DisplayRegion elsewhere = region;
  elsewhere.display_origin_x = 0;
  EXPECT_FALSE(selection_display_bounds(elsewhere));
  elsewhere = region;
  elsewhere.display_id = displays[1].id + 1000;
  EXPECT_FALSE(selection_display_bounds(elsewhere));
}

// Our mappings of grab segments (memfds named "kestrova-capture").
int grab_segments_mapped() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);)
    count += line.find("memfd:kestrova-capture") != std::string::npos;
  return count;
}

// Our resident memory in MiB.
double resident_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

TEST(OverlayRegion, TheIdleTrimGivesBackTheGrabMemoryOfAParkedWindow) {
  test::XvfbServer xvfb(1920, 1080);
  ASSERT_TRUE(xvfb.ok());
  xvfb.export_env();
  auto app = test::make_qt_app<QApplication>("xcb");
  auto host = make_qt_overlay_host();
  const std::vector<DisplayBounds> displays = host->list_displays();
  ASSERT_EQ(displays.size(), 1U);
  std::string error;
  auto id =
      host->open(OverlayRequest{.role = OverlayRole::Area, .display = displays[0], .frozen = true}, error);
  ASSERT_TRUE(id) << error;
  host->warm(*id);
  EXPECT_EQ(grab_segments_mapped(), 1);
  host->trim();
  EXPECT_EQ(grab_segments_mapped(), 0);
  // Once trimmed, a showing reads its 8 MB frame without a fresh segment.
  host->show(*id, true);
  EXPECT_EQ(grab_segments_mapped(), 0);
  const double shown = resident_mib();
  host->trim();  // a window on screen keeps its frame
  EXPECT_GT(resident_mib(), shown - 2);
  ASSERT_TRUE(host->park(*id));
  host->trim();
  EXPECT_LT(resident_mib(), shown - 6);
}

}  // namespace
}  // namespace kestrova
