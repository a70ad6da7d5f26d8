#include "common/scroll/scroll_steps.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/scroll/scroll_stitch.h"

namespace kestrova {
using u64 = std::uint64_t;

u64 saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<u64>::max();
  return static_cast<u64>(v);
}

void plan_assumed_steps(ScrollCaptureState& s, u64 height) {
  const u64 step =
      std::max<u64>(1, saturating_u64(std::round(static_cast<double>(height) / s.scale_factor * kStepShare)));
  s.wheel_notches_per_step = std::max<u64>(1, (step + kLogicalPxPerNotch - 1) / kLogicalPxPerNotch);
  s.step_px = saturating_u64(std::round(static_cast<double>(step) * s.scale_factor));
  s.notch_px.reset();
}

std::optional<u64> measure_scroll_shift(std::span<const std::uint8_t> before,
                                        std::span<const std::uint8_t> after, u64 w, u64 h) {
  if (h == 0 || before.size() != after.size() || before.size() != w * h * 4) return std::nullopt;
  const RowOverlap overlap = find_exact_row_overlap(before, after, w, 1);
  if (!overlap.found || overlap.k1 >= h) return std::nullopt;
  return h - overlap.k1;
}

void plan_measured_steps(ScrollCaptureState& s, std::optional<u64> notch_px, u64 height) {
  if (!notch_px || *notch_px == 0) {
    plan_assumed_steps(s, height);
    return;
  }
  const u64 reach = std::max<u64>(1, saturating_u64(static_cast<double>(height) * kStepShare));
  s.notch_px = *notch_px;
  s.wheel_notches_per_step = std::max<u64>(1, reach / *notch_px);
  s.step_px = *notch_px;  // the step just made was one notch
}

void expect_exact_shift(ScrollCaptureState& s, std::optional<u64> shift, u64 height) {
  if (!shift || *shift == 0 || *shift >= height) return;
  const u64 notch = s.notch_px.value_or(saturating_u64(std::round(kLogicalPxPerNotch * s.scale_factor)));
  if (*shift <= s.step_px + notch) s.step_px = *shift;
}

void note_step_judged(ScrollCaptureState& s, bool appended) {
  if (s.measuring_notch) {
    s.measuring_notch = false;
    if (s.notch_px) s.step_px = *s.notch_px * s.wheel_notches_per_step;
    return;
  }
  if (!appended || s.frames.size() < 2) return;
  const ScrollFrame& last = s.frames.back();
  if (last.overlap > 0 && last.overlap < last.height) s.step_px = last.height - last.overlap;
}

}  // namespace kestrova
