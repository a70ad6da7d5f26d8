#include "app/ui/window_chrome.h"

#include <chrono>
#include <limits>
#include <regex>
#include <string>

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <QApplication>
#include <QScreen>
#include <QWidget>

#include "app/ui/window_options.h"
#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

TEST(WindowChrome, TheClientAreaLandsOnTheRequestedRectangleAndTheFrameKeepsItsSize) {
  struct Case {
    const char* name;
    QRectF logical;
    double scale;
    QRect window;
    QPoint client_origin;
    QSize client_size;
    WindowRect expected;
  };
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  const Case cases[] = {
      // A frameless pop-up: window and client area are the same.
      {"frameless", QRectF(10, 20, 304, 548), 1, QRect(0, 0, 100, 100), QPoint(0, 0), QSize(100, 100),
       WindowRect{10, 20, 304, 548}},
      {"scale 2", QRectF(10, 20, 304, 548), 2, QRect(0, 0, 100, 100), QPoint(0, 0), QSize(100, 100),
       WindowRect{20, 40, 608, 1096}},
      // A framed window at (100, 50) whose client area starts 4 px right and 30 px down.
      {"framed", QRectF(200, 200, 400, 300), 1.5, QRect(100, 50, 108, 134), QPoint(104, 80), QSize(100, 100),
       WindowRect{100 + 300 - 104, 50 + 300 - 80, 600 + 8, 450 + 34}},
      {"rounded to the nearest", QRectF(0.25, 0.75, 10.5, 10.2), 1, QRect(0, 0, 10, 10), QPoint(0, 0),
       QSize(10, 10), WindowRect{0, 1, 11, 10}},
      {"saturates", QRectF(3e9, -3e9, 10, 10), 1, QRect(5, -5, 10, 10), QPoint(0, 0), QSize(10, 10),
       WindowRect{kMax, kMin, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_rect_to_window_rect(c.logical, c.scale, c.window, c.client_origin, c.client_size),
              c.expected);
  }
}

// Frame requests made before the next paint are merged: three asks, one repaint; asks after it, another.
TEST(WindowChrome, FrameRequestsBeforeOnePaintMakeOneRepaint) {
  auto app = test::make_qt_app<QApplication>();
  class Counting : public QWidget {
   public:
    int paints = 0;

   protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
  } window;
  window.resize(100, 100);
  window.show();
  ASSERT_TRUE(test::pump_until([&] { return window.paints > 0; }));
  const int before = window.paints;
  for (int i = 0; i < 3; ++i) request_animation_frame(window);
  ASSERT_TRUE(test::pump_until([&] { return window.paints > before; }));
  test::pump_for(std::chrono::milliseconds(200));  // room for a second, unmerged repaint: none is the check
  EXPECT_EQ(window.paints, before + 1);
}

// Two RandR monitors side by side, each 1024 x 768 device pixels, at per-display scale factors: a pop-up
// asked for a logical rectangle on the second lands, client area and all, where X says it should.
class TwoMonitorPopup : public ::testing::TestWithParam<const char*> {};

TEST_P(TwoMonitorPopup, ItsClientAreaIsTheRequestedLogicalRectangle) {
  test::XvfbServer x(2048, 768);
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.set_monitors({{"A", 0, 0, 1024, 768}, {"B", 1024, 0, 1024, 768}}));
  qputenv("DISPLAY", x.display().c_str());
  qputenv("QT_SCREEN_SCALE_FACTORS", GetParam());
  auto app = test::make_qt_app<QApplication>("xcb");
  const auto screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  QScreen* second = screens[1];
  const double scale = second->devicePixelRatio();
  // Qt keeps each display's device origin and divides its size by the scale.
  ASSERT_EQ(second->geometry(),
            QRect(1024, 0, static_cast<int>(1024 / scale), static_cast<int>(768 / scale)));

  const QRectF logical(1024 + 100, 40, 200, 100);
  QWidget popup;
  apply_window_options(popup,
                       popup_window_options(logical, second, PopupFlags{.focus = false, .show = true}));
  QGuiApplication::sync();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string geometry;
  const std::string expected =
      fmt::format("{}x{}+{}+{}", static_cast<int>(200 * scale), static_cast<int>(100 * scale),
                  1024 + static_cast<int>(100 * scale), static_cast<int>(40 * scale));
  static const std::regex absolute(
      R"(Absolute upper-left X:\s+(-?\d+)[\s\S]*Absolute upper-left Y:\s+(-?\d+)[\s\S]*Width:\s+(\d+)[\s\S]*Height:\s+(\d+))");
  while (geometry != expected && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents();
    auto info = test::run_command({"xwininfo", "-id", std::to_string(popup.winId())}, x.env());
    std::smatch m;
    if (std::regex_search(info.out, m, absolute)) {
      geometry = fmt::format("{}x{}+{}+{}", m.str(3), m.str(4), m.str(1), m.str(2));
    }
  }
  EXPECT_EQ(geometry, expected) << "scale factors " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scales, TwoMonitorPopup, ::testing::Values("1;2", "2;1"),
                         [](const auto& info) { return info.index == 0 ? "SecondAtTwo" : "SecondAtOne"; });

}  // namespace
}  // namespace kestrova
