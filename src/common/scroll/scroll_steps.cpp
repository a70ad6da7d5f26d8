#include "common/scroll/scroll_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/scroll/scroll_stitch.h"

namespace kestrova {
using u64 = std::uint64_t;

constexpr u64 kMeasureEdgeMinWidth = 64;  // narrower rectangles are measured whole
constexpr u64 kMeasureEdgeShare = 16;     // each side leaves out 1/16 of the width
constexpr u64 kMinSideJoinRows = 8;       // rows a join past changing sides needs, and at most one such join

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

namespace {

// The rows of `pixels` without `edge` columns on each side.
std::vector<std::uint8_t> central_columns(std::span<const std::uint8_t> pixels, u64 w, u64 h, u64 edge) {
  const u64 kept = (w - 2 * edge) * 4;
  std::vector<std::uint8_t> out(kept * h);
  for (u64 y = 0; y < h; ++y)
    std::memcpy(out.data() + y * kept, pixels.data() + (y * w + edge) * 4, static_cast<std::size_t>(kept));
  return out;
}

// FNV-1a of each row of `rows` (`row_bytes` a row): rows compared by their hash where many comparisons
// are needed, and joins proved on the bytes.
std::vector<u64> row_hashes(const std::vector<std::uint8_t>& rows, u64 row_bytes, u64 h) {
  std::vector<u64> out(h);
  for (u64 y = 0; y < h; ++y) {
    u64 hash = 0xcbf29ce484222325ull;
    const std::uint8_t* p = rows.data() + y * row_bytes;
    for (u64 i = 0; i < row_bytes; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    out[y] = hash;
  }
  return out;
}

u64 measure_edge(u64 w) {
  return w >= kMeasureEdgeMinWidth ? w / kMeasureEdgeShare : 0;
}

// Whether the last `h - shift` rows of a frame (row hashes `rows`) appear in it at row `shift` only, among
// rows 1 to `longest` (near its bottom as far as they reach): a grab scrolled by `shift` then joins the
// frame at no other shift up to `longest`.
bool overlap_appears_once(const std::vector<u64>& rows, u64 shift, u64 longest) {
  const u64 h = rows.size();
  const u64 kept = h - shift;
  for (u64 p = 1; p <= std::min(longest, h - 1); ++p) {
    if (p == shift) continue;
    const u64 len = std::min(kept, h - p);
    if (std::equal(rows.begin() + static_cast<std::ptrdiff_t>(p),
                   rows.begin() + static_cast<std::ptrdiff_t>(p + len),
                   rows.begin() + static_cast<std::ptrdiff_t>(shift)))
      return false;
  }
  return true;
}

}  // namespace

std::vector<u64> exact_middle_shifts(std::span<const std::uint8_t> before,
                                     std::span<const std::uint8_t> after, u64 w, u64 h, u64 max_shift) {
  if (h == 0 || before.size() != after.size() || before.size() != w * h * 4) return {};
  const u64 edge = measure_edge(w);
  const u64 row = (w - 2 * edge) * 4;
  const auto b = central_columns(before, w, h, edge);
  const auto a = central_columns(after, w, h, edge);
  if (a == b) return {};
  const auto hb = row_hashes(b, row, h);
  const auto ha = row_hashes(a, row, h);
  // Knuth-Morris-Pratt over the row hashes, `after` the pattern: every border of the match is a join.
  std::vector<u64> fail(h, 0);
  for (u64 i = 1; i < h; ++i) {
    u64 c = fail[i - 1];
    while (c > 0 && ha[i] != ha[c]) c = fail[c - 1];
    fail[i] = ha[i] == ha[c] ? c + 1 : c;
  }
  u64 e = 0;
  for (u64 t = 0; t < h; ++t) {
    while (e > 0 && (e == h || hb[t] != ha[e])) e = fail[e - 1];
    if (hb[t] == ha[e]) ++e;
  }
  std::vector<u64> shifts;
  for (u64 k = e; k > 0; k = fail[k - 1]) {
    if (k >= h) continue;
    const u64 shift = h - k;
    if (shift > max_shift) break;
    if (std::memcmp(b.data() + shift * row, a.data(), k * row) == 0) shifts.push_back(shift);
  }
  return shifts;
}

u64 notches_in_flight(const ScrollCaptureState& s) {
  return s.owed_notches + (s.step_notches ? s.step_notches : s.wheel_notches_per_step);
}

void plan_next_step(ScrollCaptureState& s, u64 w, u64 h) {
  const u64 planned = std::max<u64>(1, s.wheel_notches_per_step);
  s.step_notches = planned;
  if (s.measuring_notch || !s.notch_px || *s.notch_px == 0 || s.frames.empty()) return;
  const u64 budget = planned > s.owed_notches ? planned - s.owed_notches : 1;
  s.step_notches = budget;
  const ScrollFrame& last = s.frames.back();
  if (h == 0 || last.width != w || last.height != h || last.pixels.size() != w * h * 4) return;
  const u64 edge = measure_edge(w);
  const auto rows = row_hashes(central_columns(last.pixels, w, h, edge), (w - 2 * edge) * 4, h);
  for (u64 n = budget; n >= 1; --n) {
    s.step_notches = n;
    const u64 shift = notches_in_flight(s) * *s.notch_px;
    if (shift < h && overlap_appears_once(rows, shift, plausible_step_shift(s))) return;
  }
  s.step_notches = 1;  // nothing joins once: the smallest step, and the judge refuses what it cannot tell
}

std::optional<u64> measure_scroll_shift(std::span<const std::uint8_t> before,
                                        std::span<const std::uint8_t> after, u64 w, u64 h) {
  if (h == 0 || before.size() != after.size() || before.size() != w * h * 4) return std::nullopt;
  // A scroll bar or an overlay indicator at a side of the rectangle moves with the step (GTK's fades in
  // as the view scrolls), so no whole row of the page matches; the page's middle tells the shift.
  const u64 edge = measure_edge(w);
  const auto b = central_columns(before, w, h, edge);
  const auto a = central_columns(after, w, h, edge);
  const RowOverlap overlap = find_exact_row_overlap(b, a, w - 2 * edge, 1);
  if (!overlap.found || overlap.k1 >= h) return std::nullopt;
  return h - overlap.k1;
}

SideColumnsShift shift_beside_changing_sides(std::span<const std::uint8_t> before,
                                             std::span<const std::uint8_t> after, u64 w, u64 h) {
  if (h == 0 || w < kMeasureEdgeMinWidth || before.size() != after.size() || before.size() != w * h * 4)
    return {};
  const u64 edge = w / kMeasureEdgeShare;
  const auto b = central_columns(before, w, h, edge);
  const auto a = central_columns(after, w, h, edge);
  const u64 inner = w - 2 * edge;
  if (b == a) {
    if (std::memcmp(before.data(), after.data(), before.size()) == 0) return {};
    return {SideColumnsShift::Kind::Unmoved, 0};
  }
  const RowOverlap middle = find_exact_row_overlap(b, a, inner, kMinSideJoinRows);
  // A repeated pattern (blank rows between lines) joins at more than one shift: leave it to the judge.
  if (!middle.found || middle.k1 >= h || middle.k2 >= kMinSideJoinRows) return {};
  const RowOverlap whole = find_exact_row_overlap(before, after, w, 1);
  if (whole.found && whole.k1 == middle.k1) return {};  // whole rows join there: nothing hides it
  return {SideColumnsShift::Kind::Shift, h - middle.k1};
}

bool changed_in_place(std::span<const std::uint8_t> before, std::span<const std::uint8_t> after, u64 w, u64 h,
                      u64 max_shift) {
  if (h == 0 || before.size() != after.size() || before.size() != w * h * 4) return false;
  const u64 edge = measure_edge(w);
  const auto b = central_columns(before, w, h, edge);
  const auto a = central_columns(after, w, h, edge);
  if (b == a) return false;
  // The columns that differ: a caret blinking in a text view changes one or two, and is no change.
  const u64 inner = w - 2 * edge;
  u64 first = inner, last = 0;
  for (u64 i = 0; i < b.size(); i += 4) {
    if (std::memcmp(b.data() + i, a.data() + i, 3) == 0) continue;
    const u64 x = (i / 4) % inner;
    first = std::min(first, x);
    last = std::max(last, x);
  }
  if (first > last || last - first + 1 <= std::max<u64>(2, w / 64)) return false;
  const RowOverlap moved = find_exact_row_overlap(b, a, inner, kMinSideJoinRows);
  return !(moved.found && moved.k1 < h && h - moved.k1 <= max_shift);
}

u64 plausible_step_shift(const ScrollCaptureState& s) {
  const u64 notch = s.notch_px.value_or(saturating_u64(std::round(kLogicalPxPerNotch * s.scale_factor)));
  const u64 planned =
      s.notch_px ? *s.notch_px * std::max(s.wheel_notches_per_step, notches_in_flight(s)) : s.step_px;
  return std::max(s.step_px, planned) + notch;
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
  // A busy application may take a step's last notch only after its grab settled, so the next grab moved
  // by up to a whole step more than the shift learned from that short step: bound by the planned step.
  if (*shift <= plausible_step_shift(s)) s.step_px = *shift;
}

void note_step_judged(ScrollCaptureState& s, bool appended) {
  const u64 in_flight = notches_in_flight(s);
  s.step_notches = 0;
  if (s.measuring_notch) {
    s.measuring_notch = false;
    s.owed_notches = appended ? 0 : in_flight;
    if (s.notch_px) s.step_px = *s.notch_px * s.wheel_notches_per_step;
    return;
  }
  if (!appended || s.frames.size() < 2) {
    s.owed_notches = in_flight;
    return;
  }
  const ScrollFrame& last = s.frames.back();
  if (last.overlap > 0 && last.overlap < last.height) s.step_px = last.height - last.overlap;
  const u64 moved_px = last.height - std::min(last.overlap, last.height);
  const u64 moved = s.notch_px && *s.notch_px > 0 ? (moved_px + *s.notch_px / 2) / *s.notch_px : in_flight;
  s.owed_notches = in_flight > moved ? in_flight - moved : 0;
}

namespace {

// Whether the rows a join lays over each other (the last `k` rows of `upper`, the first `k` of `lower`)
// differ in their middle beyond a blinking caret: then the page changed between the two grabs.
bool joined_rows_differ(std::span<const std::uint8_t> upper, std::span<const std::uint8_t> lower, u64 w,
                        u64 h, u64 k) {
  if (k == 0 || k >= h) return false;
  const u64 row = w * 4;
  return changed_in_place(upper.subspan((h - k) * row, k * row), lower.subspan(0, k * row), w, k, 0);
}

}  // namespace

ScrollFrameOutcome judge_scroll_step(ScrollCaptureState& s, std::vector<std::uint8_t>&& pixels, u64 w,
                                     u64 h) {
  const u64 longest_shift = plausible_step_shift(s);
  const u64 stitched_before = s.stitched_height;
  const std::optional<u64> hash_before = s.last_hash;
  const u64 unchanged_before = s.unchanged_count;
  SideColumnsShift beside;
  std::optional<u64> ambiguous_join;  // the shift of a join the grab alone cannot tell
  bool refused = false;
  std::vector<u64> shifts;  // where the middle joins exactly, as far as a step can have scrolled
  if (!s.frames.empty()) shifts = exact_middle_shifts(s.frames.back().pixels, pixels, w, h, longest_shift);
  if (!s.measuring_notch) {
    if (shifts.size() >= 2) {
      const u64 asked = s.notch_px ? *s.notch_px * notches_in_flight(s) : s.step_px;
      if (std::find(shifts.begin(), shifts.end(), asked) != shifts.end()) {
        ambiguous_join = asked;
      } else {
        refused = true;
      }
    }
  }
  if (!s.frames.empty() && !ambiguous_join && !refused) {
    const auto& last = s.frames.back().pixels;
    beside = shift_beside_changing_sides(last, pixels, w, h);
    const auto shift = measure_scroll_shift(last, pixels, w, h);
    if (s.measuring_notch) {
      plan_measured_steps(s, shift, h);
    } else {
      expect_exact_shift(s, shift, h);
    }
  }
  ScrollFrameOutcome outcome;
  if (refused) {
    outcome = ScrollFrameOutcome::NoOverlap;
  } else if (ambiguous_join) {
    outcome = append_scroll_frame(s, std::move(pixels), w, h, h - *ambiguous_join);
  } else if (beside.kind == SideColumnsShift::Kind::Shift && beside.shift <= s.step_px) {
    // Only the middle of the page can join; it does so exactly, at the expected step or less (a last step
    // scrolls less).
    outcome = append_scroll_frame(s, std::move(pixels), w, h, h - beside.shift);
  } else if (beside.kind == SideColumnsShift::Kind::Unmoved) {
    // Only the sides changed: the page did not move, as when the grab repeats.
    std::vector<std::uint8_t> same = s.frames.back().pixels;
    outcome = judge_scroll_frame(s, std::move(same), w, h);
  } else {
    outcome = judge_scroll_frame(s, std::move(pixels), w, h);
    if (outcome != ScrollFrameOutcome::Appended && outcome != ScrollFrameOutcome::NoOverlap &&
        shifts.size() == 1) {
      // The bottom rows repeat the last frame's (a blank band) while the middle moved, at one shift only.
      s.unchanged_count = unchanged_before;
      outcome = append_scroll_frame(s, std::move(pixels), w, h, h - shifts.front());
    }
  }
  // A join is only as good as the rows it lays over each other: on a page that changed meanwhile (a live
  // counter) they differ, and the join is taken back and the page reported as changed.
  if (outcome == ScrollFrameOutcome::Appended && s.frames.size() >= 2) {
    const ScrollFrame& upper = s.frames[s.frames.size() - 2];
    const ScrollFrame& lower = s.frames.back();
    const bool differ =
        upper.trim == 0 && joined_rows_differ(upper.pixels, lower.pixels, w, h, lower.overlap);
    // Nor does a join further than the step could have scrolled: on a page whose lines all changed only
    // a run of blank rows still joins, at a shift no step made.
    const bool too_far = lower.overlap < h && h - lower.overlap > longest_shift;
    if (differ || too_far) {
      s.frames.pop_back();
      s.stitched_height = stitched_before;
      s.last_hash = hash_before;
      s.unchanged_count = unchanged_before;
      if (differ) s.settle_changes = std::max<u64>(s.settle_changes, 1);
      outcome = ScrollFrameOutcome::NoOverlap;
    }
  }
  note_step_judged(s, outcome == ScrollFrameOutcome::Appended);
  return outcome;
}

}  // namespace kestrova
