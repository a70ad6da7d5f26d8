#include "app/ui/easing.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kestrova {
namespace {

std::atomic<bool> animations_enabled{true};

// One coordinate of the curve at t, for inner control values a and b.
float bezier_at(float t, float a, float b) {
  const float u = 1.0f - t;
  return 3.0f * u * u * t * a + 3.0f * u * t * t * b + t * t * t;
}

}  // namespace

float cubic_bezier_ease(float progress, const CubicBezier& curve) {
  // NaN clamps to 0 rather than passing through into a geometry.
  const float x = std::isnan(progress) ? 0.0f : std::clamp(progress, 0.0f, 1.0f);
  float t = x;
  for (int step = 0; step < 6; ++step) {
    const float u = 1.0f - t;
    const float slope =
        3.0f * u * u * curve.x1 + 6.0f * u * t * (curve.x2 - curve.x1) + 3.0f * t * t * (1.0f - curve.x2);
    if (std::fabs(slope) < 1e-6f) break;
    t = std::clamp(t - (bezier_at(t, curve.x1, curve.x2) - x) / slope, 0.0f, 1.0f);
  }
  return bezier_at(t, curve.y1, curve.y2);
}

bool ui_animations_enabled() {
  return animations_enabled.load(std::memory_order_relaxed);
}

void set_ui_animations_enabled(bool enabled) {
  animations_enabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace kestrova
