#include "app/ui/window_chrome.h"

#include <limits>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kestrova
