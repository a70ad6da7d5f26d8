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
#include <vector>

#include "common/scroll/scroll_capture_state.h"
#include "common/scroll/scroll_stitch.h"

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
// exact row overlap of the rows' middle (1/16 of the width left out on each side, from 64 pixels wide),
// so a scroll bar inside the rectangle does not hide the shift. None when nothing moved or no rows join.
[[nodiscard]] std::optional<std::uint64_t> measure_scroll_shift(std::span<const std::uint8_t> before,
                                                                std::span<const std::uint8_t> after,
                                                                std::uint64_t w, std::uint64_t h);

// Two grabs whose middle (as `measure_scroll_shift` reads it) joins but whose sides changed on their
// own: a scroll bar or GTK's overlay indicator inside the rectangle, which moves or fades in with every
// step, so no whole row ever matches. `Unmoved`: the middle did not move at all (the page has ended).
// `Shift`: the middle joins at exactly one shift of at least 8 rows and whole rows do not join there.
// `None` otherwise (whole rows tell, or the middle is ambiguous): the stitching judges the grab as usual.
struct SideColumnsShift {
  enum class Kind : std::uint8_t { None, Unmoved, Shift };
  Kind kind = Kind::None;
  std::uint64_t shift = 0;
};
[[nodiscard]] SideColumnsShift shift_beside_changing_sides(std::span<const std::uint8_t> before,
                                                           std::span<const std::uint8_t> after,
                                                           std::uint64_t w, std::uint64_t h);

// Two grabs of one step, taken while nothing more was scrolled, that differ where no scroll explains it:
// their middles (as `measure_scroll_shift` reads them) differ in more than ⌊w/64⌋ columns (at least 2; a
// blinking caret is no change) and do not join at a shift of at least 8 rows and at most `max_shift`.
// Sides that change alone (an overlay indicator fading) are no change.
[[nodiscard]] bool changed_in_place(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after,
                                    std::uint64_t w, std::uint64_t h, std::uint64_t max_shift);

// Every shift from 1 to `max_shift` rows at which the middle of `after` (as `measure_scroll_shift` reads
// it) joins `before` exactly, smallest first. More than one: the grab alone cannot tell the shift (a blank
// band or repeated rows across the overlap). None when the middles are the same (nothing moved).
[[nodiscard]] std::vector<std::uint64_t> exact_middle_shifts(std::span<const std::uint8_t> before,
                                                             std::span<const std::uint8_t> after,
                                                             std::uint64_t w, std::uint64_t h,
                                                             std::uint64_t max_shift);

// The notches the page may move by when the current step's grab is taken: those it still owes and the
// step's own.
[[nodiscard]] std::uint64_t notches_in_flight(const ScrollCaptureState& s);

// Before a step's first notch, once the notch is measured: sets `step_notches` to at most the planned
// notches less those the page still owes (at least one, so an ended page still shows it ended), and of
// those to the most whose grab will join the last frame at one shift only, as the last frame's own rows
// tell. A blank band across the rows the grabs would share joins at any shift, so the step scrolls less,
// down to one notch. `w` x `h` is the rectangle.
void plan_next_step(ScrollCaptureState& s, std::uint64_t w, std::uint64_t h);

// The longest shift a step may plausibly have made: the planned step, the learned one or the notches in
// flight, whichever is longest, and one notch more.
[[nodiscard]] std::uint64_t plausible_step_shift(const ScrollCaptureState& s);

// After the one-notch step: `notch_px` moved by that notch (none: fall back to the assumed steps).
// Sets `wheel_notches_per_step` to the most notches that stay within 70 % of the rectangle (at least 1)
// and `step_px` to the shift of the one-notch step, which the grab is judged against.
void plan_measured_steps(ScrollCaptureState& s, std::optional<std::uint64_t> notch_px, std::uint64_t height);

// Before a later step's settled grab is judged: when it joins the last frame exactly at a shift no longer
// than the planned step (or the learned one, if longer) and one notch more (a partial last step scrolls
// less; a busy application's late notch adds to the next step), that shift is the expected one, so a
// page of blank rows and text lines is not refused as ambiguous.
void expect_exact_shift(ScrollCaptureState& s, std::optional<std::uint64_t> shift, std::uint64_t height);

// After a grab was judged: once the measuring step is joined, later steps expect their full shift; a
// join after a full step teaches `step_px` the shift it really had. The notches the join did not show
// moving the page (all of them when nothing was joined) are still owed.
void note_step_judged(ScrollCaptureState& s, bool appended);

// A step's settled grab, judged: measures the shift from the last frame (the measuring notch plans the
// steps; a later step sets the expected shift), joins it past sides that changed on their own when only
// the middle joins, and otherwise hands it to `judge_scroll_frame`. When the middle joins exactly at more
// than one plausible shift, nothing is guessed: the grab joins at the shift the notches in flight make
// when that is one of them, and is `NoOverlap` otherwise. A join whose overlapping rows differ
// in their middle beyond a caret (the page changed between the grabs) is taken back: `NoOverlap`, with
// `settle_changes` at least 1; so is one further than `plausible_step_shift`. Then notes the step as
// judged.
ScrollFrameOutcome judge_scroll_step(ScrollCaptureState& s, std::vector<std::uint8_t>&& pixels,
                                     std::uint64_t w, std::uint64_t h);

}  // namespace kestrova
