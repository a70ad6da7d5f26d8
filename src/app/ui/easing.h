#pragma once
// The one easing curve of the kit's animations (sheets, slides, the disclosure chevron): a cubic Bézier
// from (0, 0) to (1, 1) through two inner control points, as CSS's `cubic-bezier()` timing function.
// Each animation carries its own control points. Pure; any thread.

namespace kestrova {

struct CubicBezier {
  float x1 = 0, y1 = 0, x2 = 1, y2 = 1;
};

// The eased progress of `progress`, which is clamped to [0, 1] first. The curve's parameter is found by at
// most six Newton steps from t = progress (none once the slope is flat), all in 32-bit floats, so every
// animation eases the same on every machine. With x1 and x2 in [0, 1] the result runs from 0 to 1.
[[nodiscard]] float cubic_bezier_ease(float progress, const CubicBezier& curve);

// The application-wide switch that turns the kit's animations off: what would move or blink is drawn
// steady (the inline text caret). On unless switched off. Any thread.
[[nodiscard]] bool ui_animations_enabled();
void set_ui_animations_enabled(bool enabled);

}  // namespace kestrova
