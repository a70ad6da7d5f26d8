#include "app/ui/easing.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr CubicBezier kLinear{1.0f / 3, 1.0f / 3, 2.0f / 3, 2.0f / 3};
constexpr CubicBezier kEaseOut{0, 0, 0.2f, 1};
constexpr CubicBezier kEaseInOut{0.42f, 0, 0.58f, 1};
constexpr CubicBezier kSmoothStepX{0, 0, 1, 1};  // x(t) = 3t² - 2t³, y likewise

// The curve's coordinates at t, in doubles: the oracle the 32-bit result is checked against.
double coordinate(double t, double a, double b) {
  const double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

// Solves x(t) = x by bisection (x is monotonic for x1, x2 in [0, 1]) and gives y(t).
double reference(double x, const CubicBezier& c) {
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (coordinate(mid, c.x1, c.x2) < x ? lo : hi) = mid;
  }
  return coordinate((lo + hi) / 2, c.y1, c.y2);
}

TEST(CubicBezierEase, FixedPointsAndClampedInputsForEveryCurve) {
  const CubicBezier curves[] = {kLinear, kEaseOut, kEaseInOut, kSmoothStepX, {0.68f, -0.55f, 0.27f, 1.55f}};
  for (const CubicBezier& c : curves) {
    SCOPED_TRACE(testing::Message() << c.x1 << " " << c.y1 << " " << c.x2 << " " << c.y2);
    EXPECT_FLOAT_EQ(cubic_bezier_ease(0, c), 0);
    EXPECT_FLOAT_EQ(cubic_bezier_ease(1, c), 1);
    for (const float outside : {-0.5f, -1e9f, -std::numeric_limits<float>::infinity()})
      EXPECT_FLOAT_EQ(cubic_bezier_ease(outside, c), 0);
    for (const float outside : {1.5f, 1e9f, std::numeric_limits<float>::infinity()})
      EXPECT_FLOAT_EQ(cubic_bezier_ease(outside, c), 1);
    EXPECT_FALSE(std::isnan(cubic_bezier_ease(std::numeric_limits<float>::quiet_NaN(), c)));
  }
}

TEST(CubicBezierEase, TheLinearCurveIsTheIdentityAndSmoothStepIsSymmetric) {
  for (int i = 0; i <= 100; ++i) {
    const float x = static_cast<float>(i) / 100;
    EXPECT_NEAR(cubic_bezier_ease(x, kLinear), x, 1e-6) << x;
  }
  // x1 = 0, x2 = 1: x(t) = 3t² - 2t³, so 0.5 lands on t = 0.5, where y is 0.5 too.
  EXPECT_FLOAT_EQ(cubic_bezier_ease(0.5f, kSmoothStepX), 0.5f);
  // Flat at the start (slope 0 at t = 0): y(t) at t = x, no step taken.
  EXPECT_FLOAT_EQ(cubic_bezier_ease(0, {0, 0.7f, 1, 1}), 0);
}

TEST(CubicBezierEase, MonotonicAndCloseToTheExactCurveOverATable) {
  struct Case {
    const char* name;
    CubicBezier curve;
  };
  const Case cases[] = {{"ease-out", kEaseOut},
                        {"ease-in-out", kEaseInOut},
                        {"ease", {0.25f, 0.1f, 0.25f, 1}},
                        {"ease-in", {0.42f, 0, 1, 1}},
                        {"steep", {0.9f, 0, 0.1f, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float last = 0;
    double worst = 0;
    for (int i = 0; i <= 1000; ++i) {
      const float x = static_cast<float>(i) / 1000;
      const float y = cubic_bezier_ease(x, c.curve);
      EXPECT_GE(y, last - 1e-6f) << x;
      last = y;
      worst = std::max(worst, std::fabs(y - reference(x, c.curve)));
    }
    // Six Newton steps from t = x: within a hundredth of the exact curve, invisible in a frame.
    EXPECT_LT(worst, 0.01) << c.name;
  }
  // Ease-out is ahead of linear all the way through.
  for (int i = 1; i < 100; ++i) EXPECT_GT(cubic_bezier_ease(i / 100.0f, kEaseOut), i / 100.0f);
}

}  // namespace
}  // namespace kestrova
