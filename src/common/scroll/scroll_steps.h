#pragma once
// How far the auto-scroll loop scrolls a step. A wheel notch moves what the application decides (a Tk
// canvas its scroll increment, GTK a share of the page, terminals three lines), so the loop measures it:
// the first step sends one notch, and the exact shift between the grab before and the settled grab after
// sizes every later step to about 70 % of the rectangle. `step_px` (the stitching's expected overlap)
// is the measured shift, and every later join updates it.
//
// Thread: the caller holds the capture's state lock. Standard library only.

#include <cstdint>
#include <optional>
#include <span>

#include "common/scroll/scroll_capture_state.h"

namespace kestrova {

inline constexpr std::uint64_t kLogicalPxPerNotch = 48;  // the assumed notch when one moves nothing
inline constexpr double kStepShare = 0.70;               // a step scrolls 70 % of the rectangle
inline constexpr std::uint64_t kMaxSettleGrabs = 10;     // grabs waiting for the repaint to settle

// A non-negative double to u64, saturating (NaN gives 0).
[[nodiscard]] std::uint64_t saturating_u64(double v);

// The steps before anything is measured: ⌈s / 48⌉ notches of 48 logical pixels, s = 70 % of the
// rectangle's logical height; `step_px` is s in physical pixels.
void plan_assumed_steps(ScrollCaptureState& s, std::uint64_t height);

// The rows the content moved between `before` and `after` (two `w` x `h` grabs): h less the largest
// exact row overlap. None when nothing moved or no rows join.
[[nodiscard]] std::optional<std::uint64_t> measure_scroll_shift(std::span<const std::uint8_t> before,
                                                                std::span<const std::uint8_t> after,
                                                                std::uint64_t w, std::uint64_t h);

// After the one-notch step: `notch_px` moved by that notch (none: fall back to the assumed steps).
// Sets `wheel_notches_per_step` to the most notches that stay within 70 % of the rectangle (at least 1)
// and `step_px` to the shift of the one-notch step, which the grab is judged against.
void plan_measured_steps(ScrollCaptureState& s, std::optional<std::uint64_t> notch_px, std::uint64_t height);

// Before a later step's settled grab is judged: when it joins the last frame exactly at a shift no longer
// than the planned step and one notch more (a partial last step scrolls less), that shift is the
// expected one, so a page of blank rows and text lines is not refused as ambiguous.
void expect_exact_shift(ScrollCaptureState& s, std::optional<std::uint64_t> shift, std::uint64_t height);

// After a grab was judged: once the measuring step is joined, later steps expect their full shift; a
// join after a full step teaches `step_px` the shift it really had.
void note_step_judged(ScrollCaptureState& s, bool appended);

}  // namespace kestrova
