#include "app/windows/pin/pin_window.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(PinWindowSize, FitsScalesAndRounds) {
  struct Case {
    double w, h;
    std::uint32_t work_w, work_h;
    PinSize want;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1040, {200, 112, true}},
      {100, 60, 1920, 1040, {100, 60, true}},  // never enlarged
      {40, 40, 1920, 1040, {48, 48, false}},   // raised: no aspect lock
      {2000, 20, 1920, 1040, {200, 48, false}},
      {400.0 / 2, 280.0 / 2, 1920, 1040, {200, 140, true}},  // 400 × 280 pixels at scale 2
      {199.6, 99.5, 1920, 1040, {200, 100, true}},           // logical sizes rounded first
      {1920, 1080, 100, 30, {53, 30, true}},                 // a work area smaller than the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(fit_pin_window_size(c.w, c.h, c.work_w, c.work_h), c.want);
  }
}

TEST(PinWindowPosition, EachPinFurtherIn) {
  const QRect work(0, 0, 1920, 1080);
  EXPECT_EQ(pin_window_position(work, 200, 0), QPoint(1696, 24));
  EXPECT_EQ(pin_window_position(work, 200, 1), QPoint(1666, 54));
  // Never left of the work area, while y goes on growing.
  EXPECT_EQ(pin_window_position(work, 200, 100), QPoint(0, 3024));
  EXPECT_EQ(pin_window_position(QRect(100, 30, 1000, 700), 200, 0), QPoint(876, 54));
}

}  // namespace
}  // namespace kestrova
