#pragma once
// Judging each new grab of a scroll capture against the last accepted one: unchanged, joined with an
// overlap (cutting a fixed footer of the earlier grab when there is one), or refused because no
// trustworthy overlap exists.
//
// Pixels are 8-bit RGBA, top row first, `w` * 4 bytes a row without padding. Sizes, overlaps and counts
// are unsigned 64-bit physical pixels. Nothing here fails: a buffer whose length does not match its size
// simply fails the tests that need it.
//
// Thread: the caller holds the capture's state lock (the auto-scroll loop on the daemon UI thread).
// Standard library only, so the fuzzer can build it with another compiler.

#include <cstdint>
#include <span>
#include <vector>

#include "common/scroll/scroll_capture_state.h"

namespace kestrova {

enum class ScrollFrameOutcome : std::uint8_t {
  Appended = 0,   // the grab was added to `frames`
  Unchanged = 1,  // nothing new; fewer than 3 unchanged grabs in a row
  Duplicate = 2,  // the third (or later) unchanged grab in a row: the content stopped moving
  NoOverlap = 3,  // no trustworthy overlap with the previous frame; the grab is dropped
};

// Judges `pixels` (a `w` x `h` grab) and updates `frames`, `last_hash`, `unchanged_count` and
// `stitched_height` of `state`. The grab is moved into `frames` when appended.
ScrollFrameOutcome judge_scroll_frame(ScrollCaptureState& state, std::vector<std::uint8_t>&& pixels,
                                      std::uint64_t w, std::uint64_t h);

// Appends `pixels` joined at `overlap` rows below the last frame, a join the caller has proved exact
// (see `shift_beside_changing_sides`); the first frame takes no overlap. Updates the state as an append
// by `judge_scroll_frame` does.
ScrollFrameOutcome append_scroll_frame(ScrollCaptureState& state, std::vector<std::uint8_t>&& pixels,
                                       std::uint64_t w, std::uint64_t h, std::uint64_t overlap);

// ---- The pieces of the judgement, exposed for tests and benchmarks ----

using PixelSpan = std::span<const std::uint8_t>;

// FNV-1a over a 50 x 100 grid of colour bytes in the bottom quarter (at least 50 rows) of a grab.
[[nodiscard]] std::uint64_t bottom_band_hash(PixelSpan pixels, std::uint64_t w, std::uint64_t h);

struct RowOverlap {
  bool found = false;
  std::uint64_t k1 = 0;  // largest k: the last k rows of the text equal the first k rows of the pattern
  std::uint64_t k2 = 0;  // the next smaller such k (0 when none)
};

// Row-level Knuth-Morris-Pratt: `prev` is the text, `next` the pattern; each is cut into rows of `w` * 4
// bytes (a trailing partial row is ignored). Found when k1 >= `min_rows`.
[[nodiscard]] RowOverlap find_exact_row_overlap(PixelSpan prev, PixelSpan next, std::uint64_t w,
                                                std::uint64_t min_rows);

// Sum of |dR| + |dG| + |dB| over the sampled band (every second row of `band` rows, every second column
// of the central strip) between prev rows from `prev_start_row` and next rows from 0.
[[nodiscard]] std::uint64_t sampled_strip_score(PixelSpan prev, PixelSpan next, std::uint64_t w,
                                                std::uint64_t prev_start_row, std::uint64_t band);

struct ScrollOffset {
  bool ok = false;
  std::uint64_t overlap = 0;
};

// Best overlap of `next` (a `w` x `h` grab) below `prev`, expected near `expected`.
[[nodiscard]] ScrollOffset find_scroll_offset(const ScrollFrame& prev, PixelSpan next, std::uint64_t w,
                                              std::uint64_t h, std::uint64_t expected);

// prev rows m-k..m-1 against next rows 0..k-1: at most one differing pixel, or all of them inside a box
// of w/64 columns by k/2 rows.
[[nodiscard]] bool is_small_change(PixelSpan prev, PixelSpan next, std::uint64_t w, std::uint64_t m,
                                   std::uint64_t k);

// Whether the first `k` rows show that the content moved by `g` rows (rather than a static page with a
// change in it).
[[nodiscard]] bool has_scroll_evidence(PixelSpan prev, PixelSpan next, std::uint64_t row_bytes,
                                       std::uint64_t k, std::uint64_t g);

// Whether overlap `e` inside a moving region of `m` rows fits apart from at most two sampled columns.
[[nodiscard]] bool expected_overlap_consistent(PixelSpan prev, PixelSpan next, std::uint64_t w,
                                               std::uint64_t m, std::uint64_t e, std::uint64_t band);

}  // namespace kestrova
