/*
 * Decides where a new grab joins the last frame of a scroll capture, and appends it when the join
 * is clear. `judge_scroll_frame` first looks for a repeat of the last grab, then for a join above
 * a footer that stays in place (`FooterSearch`), then for a plain join, where exact row matching
 * and a sampled colour score check each other. Both searches compare an overlap `k` the same way:
 * the last `k` rows of the older picture, less any footer, against the first `k` rows of the grab.
 * Where two overlaps are equally believable the answer is `NoOverlap`, not a guess.
 */
#include "common/scroll/scroll_stitch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace kestrova {
namespace {

using u64 = std::uint64_t;
constexpr u64 kMaxU64 = std::numeric_limits<u64>::max();

// The score reads every second column of a central strip this wide, so at most 400 samples a row.
constexpr u64 kStripWidthCap = 800;
// With the coarse search at every fourth overlap, a radius of 3 around its best reaches all the
// overlaps it skipped on either side.
constexpr u64 kCoarseStep = 4;
constexpr u64 kFineRadius = 3;
constexpr u64 kBandCap = 8;
// The mean colour distance a sample may have in a good match, where three channels could differ by
// up to 765.
constexpr u64 kScorePerSample = 54;
constexpr u64 kUnchangedBeforeDuplicate = 3;
// `is_small_change` allows w / 64 columns, which is none below this width.
constexpr u64 kRelaxedMinWidth = 64;

// Halves before adding, so the largest value does not overflow as (v + 1) / 2 would.
u64 ceil_half(u64 v) {
  return v / 2 + (v & 1);
}
u64 abs_diff(u64 a, u64 b) {
  return a > b ? a - b : b - a;
}
u64 sat_sub(u64 a, u64 b) {
  return a > b ? a - b : 0;
}
u64 sat_add(u64 a, u64 b) {
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// a * b, or nothing when it does not fit in 64 bits.
bool checked_mul(u64 a, u64 b, u64& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

// Whether `pixels` holds exactly `w` x `h` pixels.
bool holds_exactly(PixelSpan pixels, u64 w, u64 h) {
  // The multiplication by 4 is checked too, so a wrapped product cannot happen to equal the
  // buffer's size.
  u64 bytes = 0;
  return checked_mul(w, h, bytes) && checked_mul(bytes, 4, bytes) && pixels.size() == bytes;
}

// The derived sizes of one grab.
struct Band {
  u64 expected = 1;  // E
  u64 rows = 0;      // F
  u64 strip_left = 0;
  u64 strip_width = 0;
  u64 samples = 0;  // n
};

u64 expected_overlap(u64 h, u64 step_px) {
  // A step as long as the frame or longer still expects one row, never 0. With h = 1000 and
  // step_px = 700 it is 300.
  return h > step_px ? h - step_px : 1;
}

u64 band_rows(u64 h, u64 expected) {
  // At most half the frame, so a frame under two rows gets a band of 0 rows, which callers must
  // rule out before searching.
  return std::min({h / 2, std::max<u64>(expected, 1), kBandCap});
}

Band band_of(u64 w, u64 h, u64 expected) {
  Band b;
  b.expected = expected;
  b.rows = band_rows(h, expected);
  b.strip_width = std::min(w, kStripWidthCap);
  b.strip_left = (w - b.strip_width) / 2;
  // Counts the samples exactly as the score takes them, every second row and column: 8 rows by 800
  // columns give 4 * 400 = 1600. The thresholds scale with it, so the two must change together.
  b.samples = ceil_half(b.rows) * ceil_half(b.strip_width);
  return b;
}

const std::uint8_t* pixel_at(PixelSpan p, u64 w, u64 x, u64 y) {
  return p.data() + (y * w + x) * 4;
}

// Alpha is left out, as in `same_colour`; `same_pixel` and the row comparisons do include it.
u64 colour_distance(const std::uint8_t* a, const std::uint8_t* b) {
  u64 d = 0;
  for (int i = 0; i < 3; ++i) d += static_cast<u64>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return d;
}
bool same_colour(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, 3) == 0;
}
bool same_pixel(const std::uint8_t* a, const std::uint8_t* b) {
  return std::memcmp(a, b, 4) == 0;
}

// Knuth-Morris-Pratt over rows, with the row comparisons given as callables: `pattern_eq(i, j)` compares
// pattern rows, `text_eq(t, p)` text row t with pattern row p.
template <class PatternEq, class TextEq>
RowOverlap kmp_row_overlap(u64 text_rows, u64 pattern_rows, u64 min_rows, PatternEq pattern_eq,
                           TextEq text_eq) {
  // The scan below reads pattern row 0 for every text row, so an empty pattern must leave here.
  if (pattern_rows == 0) return {};
  // `fail[i]` is the length of the longest proper prefix of the pattern that also ends at pattern
  // row i.
  std::vector<u64> fail(pattern_rows, 0);
  for (u64 i = 1; i < pattern_rows; ++i) {
    u64 c = fail[i - 1];
    while (c > 0 && !pattern_eq(i, c)) c = fail[c - 1];
    fail[i] = pattern_eq(i, c) ? c + 1 : c;
  }
  // `e` is how many pattern rows match up to and including text row t. After the last text row it
  // is therefore the longest run at the text's end that equals the pattern's start. A full match
  // falls back first, as no pattern row follows it.
  u64 e = 0;
  for (u64 t = 0; t < text_rows; ++t) {
    while (e > 0 && (e == pattern_rows || !text_eq(t, e))) e = fail[e - 1];
    if (text_eq(t, e)) ++e;
  }
  if (e < min_rows) return {};
  // The second number is the next shorter overlap that joins as well, or 0. Text rows A B C B with
  // pattern B C B D give k1 = 3 (B C B) and k2 = 1 (B). Callers read a k2 of a band or more as a
  // repeating pattern.
  return RowOverlap{true, e, e > 0 ? fail[e - 1] : 0};
}

// The rows of the last frame and the grab for the exact searches, compared as byte strings: rows of a
// real page mostly differ in their first bytes, so a comparison is usually over at once.
class FrameRows {
 public:
  // Keeps views only, so both pixel buffers must outlive this object.
  FrameRows(PixelSpan last, PixelSpan next, u64 w, u64 h)
      : last_(last), next_(next), row_bytes_(w * 4), h_(h) {}

  // Last-frame rows [0, text_rows) as the text, grab rows [from, h) as the pattern.
  [[nodiscard]] RowOverlap overlap(u64 text_rows, u64 from, u64 min_rows) const {
    // The lengths found count from grab row `from`; a caller that skipped rows adds them back to
    // get the overlap.
    return kmp_row_overlap(
        text_rows, h_ - from, min_rows, [&](u64 i, u64 j) { return same(next_, from + i, next_, from + j); },
        [&](u64 t, u64 p) { return same(last_, t, next_, from + p); });
  }

  // Whether the grab's first `rows` rows all equal its row 0.
  [[nodiscard]] bool all_equal_to_first(u64 rows) const {
    for (u64 r = 1; r < rows; ++r)
      if (!same(next_, r, next_, 0)) return false;
    return true;
  }

 private:
  [[nodiscard]] bool same(PixelSpan a, u64 ra, PixelSpan b, u64 rb) const {
    return std::memcmp(a.data() + ra * row_bytes_, b.data() + rb * row_bytes_, row_bytes_) == 0;
  }
  PixelSpan last_, next_;
  u64 row_bytes_, h_;
};

// The sampled pixels of the central strip (every second column) of every row, packed with alpha
// cleared, so that a score is a plain sum of absolute byte differences over contiguous memory.
class PackedStrip {
 public:
  PackedStrip(PixelSpan pixels, u64 w, u64 rows) : columns_(ceil_half(std::min(w, kStripWidthCap))) {
    // The same left edge as `strip_left` in `band_of` and `x0` in `sampled_strip_score`, so all of
    // them sample the same columns.
    const u64 x0 = (w - std::min(w, kStripWidthCap)) / 2;
    bytes_.resize(rows * columns_ * 4);
    std::uint8_t* out = bytes_.data();
    for (u64 y = 0; y < rows; ++y) {
      const std::uint8_t* in = pixel_at(pixels, w, x0, y);
      for (u64 c = 0; c < columns_; ++c, out += 4) {
        // Eight bytes are two pixels, which skips every second column.
        std::memcpy(out, in + c * 8, 3);
        out[3] = 0;
      }
    }
  }

  // The sampled band score of rows from `row` here against rows from 0 of `other`.
  [[nodiscard]] u64 score(u64 row, const PackedStrip& other, u64 band) const {
    // Needs `row + band` within this strip's rows, `band` within the other's, and the same width
    // for both.
    const u64 row_bytes = columns_ * 4;
    u64 sum = 0;
    for (u64 j = 0; j < band; j += 2) {
      const std::uint8_t* a = bytes_.data() + (row + j) * row_bytes;
      const std::uint8_t* b = other.bytes_.data() + j * row_bytes;
      unsigned part = 0;  // at most 1600 * 255: no overflow
      for (u64 i = 0; i < row_bytes; ++i)
        part += static_cast<unsigned>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
      sum += part;
    }
    return sum;
  }

 private:
  u64 columns_;
  std::vector<std::uint8_t> bytes_;
};

struct ScoredOverlap {
  u64 overlap;
  u64 score;
};

// Pixels that differ between prev rows [h - rows, h) and next rows [0, rows).
template <class Same, class OnDiff>
void for_each_differing_pixel(PixelSpan prev, PixelSpan next, u64 w, u64 prev_start, u64 rows, Same same,
                              OnDiff on_diff) {
  // `on_diff` returns false to end the whole walk, not just the row. The caller keeps `prev_start
  // + rows` within `prev`.
  for (u64 y = 0; y < rows; ++y) {
    for (u64 x = 0; x < w; ++x) {
      if (!same(pixel_at(prev, w, x, prev_start + y), pixel_at(next, w, x, y))) {
        if (!on_diff(x, y)) return;
      }
    }
  }
}

// Counts differing pixels between two equal-length buffers, stopping once `limit` is passed.
u64 count_differing_pixels(PixelSpan a, PixelSpan b, u64 limit) {
  // The result is at most `limit + 1`, so with a limit of 1 a result of 1 means exactly one
  // differing pixel.
  u64 count = 0;
  for (u64 i = 0; i + 4 <= a.size(); i += 4) {
    if (std::memcmp(a.data() + i, b.data() + i, 4) != 0 && ++count > limit) break;
  }
  return count;
}

// Decides between the exact overlap k1 and the scored overlap b (step 9 of the offset search).
ScrollOffset decide_exact_or_scored(PixelSpan prev, PixelSpan next, u64 w, u64 h, const Band& band,
                                    const RowOverlap& exact, u64 b, u64 s, bool good) {
  const u64 e = band.expected;
  const u64 f = band.rows;
  // The exact match repeats at a second overlap of at least a band, so it proves nothing by itself
  // and the score decides.
  if (exact.k2 >= f) return {good, b};
  // The step's expected overlap is possible but is not the exact one. If the pictures also fit
  // there, two joins are believable and the grab is refused.
  if (f <= e && e < h && e != exact.k1) {
    if (s == 0 && e == b) return {false, b};
    if (expected_overlap_consistent(prev, next, w, h, e, f)) return {false, b};
  }
  if (!good) return {true, exact.k1};
  // Both are believable, so the one nearer the expected overlap wins, and a tie goes to the exact
  // one. With e = 300, k1 = 290 and b = 320 the distances are 10 and 20, giving 290.
  return abs_diff(e, exact.k1) <= abs_diff(e, b) ? ScrollOffset{true, exact.k1} : ScrollOffset{true, b};
}

}  // namespace

u64 bottom_band_hash(PixelSpan pixels, u64 w, u64 h) {
  u64 hash = 0xcbf29ce484222325ull;
  const u64 rows = std::min<u64>(h, 50);
  // The bottom quarter, or 50 rows if that is more, or the whole frame when shorter. For h = 1000
  // the band is 250 rows from row 750, and the 50 sampled rows are 750, 755 and so on to 995.
  const u64 band = std::max(h / 4, rows);
  const u64 top = sat_sub(h, band);
  const u64 cols = std::min<u64>(w, 100);
  for (u64 i = 0; i < rows; ++i) {
    // The product is taken in 128 bits because it may not fit in 64 for extreme sizes.
    const u64 y = top + static_cast<u64>(static_cast<unsigned __int128>(i) * band / rows);
    for (u64 j = 0; j < cols; ++j) {
      const u64 x = static_cast<u64>(static_cast<unsigned __int128>(j) * w / cols);
      const unsigned __int128 at = (static_cast<unsigned __int128>(y) * w + x) * 4;
      if (at + 3 > pixels.size()) continue;  // a short buffer hashes what it has
      for (u64 c = 0; c < 3; ++c) hash = (hash ^ pixels[static_cast<std::size_t>(at) + c]) * 0x100000001b3ull;
    }
  }
  return hash;
}

RowOverlap find_exact_row_overlap(PixelSpan prev, PixelSpan next, u64 w, u64 min_rows) {
  u64 row_bytes = 0;
  if (w == 0 || !checked_mul(w, 4, row_bytes)) return {};
  // Division drops an incomplete last row, and the two buffers may hold different numbers of rows.
  const u64 text_rows = prev.size() / row_bytes;
  const u64 pattern_rows = next.size() / row_bytes;
  auto row = [&](PixelSpan p, u64 r) { return p.data() + r * row_bytes; };
  return kmp_row_overlap(
      text_rows, pattern_rows, min_rows,
      [&](u64 i, u64 j) { return std::memcmp(row(next, i), row(next, j), row_bytes) == 0; },
      [&](u64 t, u64 p) { return std::memcmp(row(prev, t), row(next, p), row_bytes) == 0; });
}

// The same sum as `PackedStrip::score`, read straight from the pixels for a single overlap. Zero
// says only that the sampled pixels agree; the columns and rows between them may differ.
u64 sampled_strip_score(PixelSpan prev, PixelSpan next, u64 w, u64 prev_start_row, u64 band) {
  const u64 strip_width = std::min(w, kStripWidthCap);
  const u64 x0 = (w - strip_width) / 2;
  u64 score = 0;
  for (u64 j = 0; j < band; j += 2) {
    const std::uint8_t* p = pixel_at(prev, w, x0, prev_start_row + j);
    const std::uint8_t* n = pixel_at(next, w, x0, j);
    for (u64 c = 0; c < strip_width; c += 2) score += colour_distance(p + c * 4, n + c * 4);
  }
  return score;
}

ScrollOffset find_scroll_offset(const ScrollFrame& prev_frame, PixelSpan next, u64 w, u64 h, u64 expected) {
  PixelSpan prev(prev_frame.pixels);
  // Under two rows the band would be empty and every overlap would score 0.
  if (w == 0 || h < 2 || prev_frame.width != w || prev_frame.height != h || !holds_exactly(prev, w, h) ||
      !holds_exactly(next, w, h)) {
    return {false, expected};
  }
  const Band band = band_of(w, h, expected);
  const u64 f = band.rows;
  const u64 e = band.expected;
  const bool identical = std::memcmp(prev.data(), next.data(), prev.size()) == 0;
  const PackedStrip prev_strip(prev, w, h);
  // Only the grab's first `f` rows are ever scored, so only those are packed.
  const PackedStrip next_strip(next, w, f);

  std::vector<ScoredOverlap> tried;
  u64 best = 0;
  u64 best_score = kMaxU64;
  bool have_best = false;
  auto consider = [&](u64 o) {
    // A whole-height overlap only counts when the frames are byte-identical.
    const u64 score = o == h && !identical ? kMaxU64 : prev_strip.score(h - o, next_strip, f);
    tried.push_back({o, score});
    // Equal scores go to the overlap nearer the expected one, which settles blank areas where many
    // overlaps score the same.
    if (!have_best || score < best_score || (score == best_score && abs_diff(o, e) < abs_diff(best, e))) {
      best = o;
      best_score = score;
      have_best = true;
    }
  };
  for (u64 o = f; o <= h; o += kCoarseStep) consider(o);
  // Both bounds are fixed before the loop, because `consider` moves `best` while it runs. A coarse
  // best of 300 tries 297 to 303.
  const u64 fine_from = std::max(sat_sub(best, kFineRadius), f);
  const u64 fine_to = std::min(best + kFineRadius, h);
  for (u64 o = fine_from; o <= fine_to; ++o) consider(o);

  const u64 b = best;
  const u64 s = best_score;
  // For a band of 8 rows and a full strip this is 54 * 1600 = 86400.
  const bool good = s <= kScorePerSample * band.samples;
  const u64 row_bytes = w * 4;

  // The expected overlap scored best and every byte of it agrees, so the row matching below is not
  // needed.
  if (good && b == e && std::memcmp(prev.data() + (h - e) * row_bytes, next.data(), e * row_bytes) == 0) {
    return {true, e};
  }

  const RowOverlap exact = find_exact_row_overlap(prev, next, w, f);
  if (s == 0) {
    // The band fits perfectly but no run of whole rows does. The join stands if at most 1 in 20
    // pixels of the overlap differ in colour: 12000 of 240000 for 300 rows of 800 pixels.
    if (!exact.found) {
      u64 differing = 0;
      for_each_differing_pixel(prev, next, w, h - b, b, same_colour, [&](u64, u64) {
        ++differing;
        return true;
      });
      if (differing <= b * w / 20) return {true, b};
      return {false, b};
    }
    // The rows join exactly at another overlap than the score's. Differences at the scored one
    // that stay in a single row or a single column are tolerated; once they spread over both, the
    // two answers conflict and the grab is refused.
    if (exact.k1 != b) {
      bool have_first = false;
      bool many_rows = false;
      bool many_cols = false;
      u64 first_x = 0;
      u64 first_y = 0;
      for_each_differing_pixel(prev, next, w, h - b, b, same_pixel, [&](u64 x, u64 y) {
        if (!have_first) {
          have_first = true;
          first_x = x;
          first_y = y;
        } else {
          many_rows |= y != first_y;
          many_cols |= x != first_x;
        }
        return !(many_rows && many_cols);
      });
      if (many_rows && many_cols) return {false, b};
    }
    return decide_exact_or_scored(prev, next, w, h, band, exact, b, s, good);
  }

  if (exact.found && exact.k2 < f) return decide_exact_or_scored(prev, next, w, h, band, exact, b, s, good);
  // Every overlap scoring within 3 per sample of the best counts as a rival. If the rivals span a
  // band or more, as 290 and 300 do with a band of 8, the place is ambiguous.
  const u64 margin = sat_add(s, 3 * band.samples);
  u64 lowest = kMaxU64;
  u64 highest = 0;
  for (const auto& t : tried) {
    if (t.score > margin) continue;
    lowest = std::min(lowest, t.overlap);
    highest = std::max(highest, t.overlap);
  }
  if (highest - lowest >= f) return {false, b};
  return {good, b};
}

bool is_small_change(PixelSpan prev, PixelSpan next, u64 w, u64 m, u64 k) {
  // `m` is the number of rows of `prev` that count, without a footer, and the overlap must fit in
  // them.
  if (k > m || w == 0) return false;
  const u64 max_cols = w / 64;
  const u64 max_rows = k / 2;
  u64 count = 0;
  u64 min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool small = true;
  // All differing pixels must fit in one box of w / 64 columns and k / 2 rows: 20 by 20 for w =
  // 1280 and k = 40. No difference, or a single pixel, passes whatever the limits are.
  for_each_differing_pixel(prev, next, w, m - k, k, same_pixel, [&](u64 x, u64 y) {
    if (count++ == 0) {
      min_x = max_x = x;
      min_y = max_y = y;
      return true;
    }
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
    small = max_x - min_x + 1 <= max_cols && max_y - min_y + 1 <= max_rows;
    return small;
  });
  return small;
}

// Tells a page that moved by `g` rows from one that stood still and merely has repeating rows. `k
// + g` must not exceed the rows of either picture.
bool has_scroll_evidence(PixelSpan prev, PixelSpan next, u64 row_bytes, u64 k, u64 g) {
  if (k == 0) return false;
  auto row = [&](PixelSpan p, u64 r) { return p.data() + r * row_bytes; };
  auto rows_equal = [&](PixelSpan a, u64 ra, PixelSpan b, u64 rb) {
    return std::memcmp(row(a, ra), row(b, rb), row_bytes) == 0;
  };
  u64 differing = 0;
  for (u64 j = 0; j < k; ++j) differing += rows_equal(prev, j, next, j) ? 0 : 1;
  // More than half of the top `k` rows changed in place: 6 of 10.
  if (differing >= k / 2 + 1) return true;
  // Otherwise one row is enough, if it changed in place, is found `g` rows lower in the old
  // picture, and the row it came from has changed in place too. The last condition stops a
  // repeated row that never moved from counting.
  for (u64 j = 0; j < k; ++j) {
    if (!rows_equal(prev, j, next, j) && rows_equal(prev, j + g, next, j) &&
        !rows_equal(prev, j + g, next, j + g))
      return true;
  }
  return false;
}

bool expected_overlap_consistent(PixelSpan prev, PixelSpan next, u64 w, u64 m, u64 e, u64 band) {
  if (e < band || e > m) return e < 2 * band;  // no shift fits: nothing to contradict
  const u64 strip_width = std::min(w, kStripWidthCap);
  const u64 x0 = (w - strip_width) / 2;
  const u64 columns = ceil_half(strip_width);
  // Bands at the top, middle and bottom of the overlap: for e = 300 and a band of 8 they start at
  // 0, 146 and 292.
  const u64 shifts[3] = {0, (e - band) / 2, e - band};
  struct Slot {
    u64 column;
    unsigned mask;
  };
  Slot slots[2];
  u64 used = 0;
  for (unsigned s = 0; s < 3; ++s) {
    for (u64 j = 0; j < band; j += 2) {
      for (u64 c = 0; c < columns; ++c) {
        const u64 x = x0 + 2 * c;
        if (same_colour(pixel_at(prev, w, x, m - e + shifts[s] + j), pixel_at(next, w, x, shifts[s] + j)))
          continue;
        Slot* slot = nullptr;
        for (u64 i = 0; i < used; ++i)
          if (slots[i].column == c) slot = &slots[i];
        if (!slot) {
          // Differences may lie in at most two sampled columns, and in no more than half of them
          // on a narrow strip.
          if (used == 2 || 2 * (used + 1) > columns) return false;
          slot = &slots[used++];
          *slot = Slot{c, 0};
        }
        slot->mask |= 1u << s;
      }
    }
  }
  // With fewer than two bands of overlap the top and bottom bands share rows, so the test below
  // would say nothing.
  if (e < 2 * band || used == 0) return true;
  // A tolerated column must differ in both the top and the bottom band, as something running down
  // the whole overlap does. A difference at one end only is changed content and contradicts the
  // overlap.
  for (u64 i = 0; i < used; ++i)
    if ((slots[i].mask & 0b101u) != 0b101u) return false;
  return true;
}

namespace {

// `trim` rows are cut from the bottom of the last frame, and `overlap` rows at the top of the grab
// are already in the image.
struct Join {
  u64 trim = 0;
  u64 overlap = 0;
};

// The footer-aware search: a candidate (footer t, overlap k) joins the grab below the moving part of the
// last frame. Gives the join, NoOverlap, or nothing (go on with the generic search).
struct FooterSearch {
  // References throughout, so the search must not outlive the caller's locals or an append to the
  // frames.
  const ScrollFrame& last;
  PixelSpan next;
  u64 w, h;
  u64 prev_trim;
  const Band& band;
  const FrameRows& rows;

  [[nodiscard]] PixelSpan prev() const { return PixelSpan(last.pixels); }
  [[nodiscard]] u64 row_bytes() const { return w * 4; }

  enum class Verdict { None, Join, NoOverlap };

  Verdict run(Join& join) {
    const u64 f = band.rows;
    const u64 strict = strict_footer();
    const u64 relaxed = strict >= f ? relaxed_footer() : 0;
    // The larger footer of each pair is tried first. Zeros and footers that reach the limit are
    // skipped in the loop.
    const u64 candidates[4] = {std::max(strict, prev_trim), std::min(strict, prev_trim),
                               std::max(relaxed, prev_trim), std::min(relaxed, prev_trim)};
    // A footer must lie within the rows the last frame itself added; a longer trim would cut past
    // them. For h = 1000 and an overlap of 300, t must be under 700.
    const u64 limit = sat_sub(h, last.overlap);
    std::vector<u64> tried;             // footers whose strict search found nothing
    std::optional<bool> whole_overlap;  // computed on first need
    // An earlier trim already shows that there is a footer. Without one, a footer is believed only
    // if the whole frames do not join exactly, and in the relaxed pass only if a small change at
    // the expected overlap does not explain the grab either.
    auto accepted = [&](bool relaxed_pass) {
      if (prev_trim != 0) return true;
      if (!whole_overlap) whole_overlap = rows.overlap(h, 0, f).found;
      if (*whole_overlap) return false;
      const u64 e = band.expected;
      if (relaxed_pass && 0 < e && e < h && is_small_change(prev(), next, w, h, e)) return false;
      return true;
    };

    for (int pass = 0; pass < 2; ++pass) {
      for (u64 t : candidates) {
        if (t == 0 || t >= limit) continue;
        const u64 m = h - t;
        if (pass == 0) {
          // After an earlier trim, a second try leaves out the last moving row, which may then
          // differ from its counterpart in exactly one pixel. With m = 900, a match of 250 rows
          // ending at row 898 gives k = 251.
          for (u64 d = 0; d <= (prev_trim != 0 ? 1u : 0u); ++d) {
            const RowOverlap found = rows.overlap(m - d, 0, f);
            if (!found.found) {
              if (d == 0) tried.push_back(t);
              continue;
            }
            const u64 k = found.k1 + d;
            // An overlap of the whole moving part means nothing scrolled.
            if (k >= m) continue;
            if (d == 1 && !differ_in_one_pixel(m - 1, found.k1)) continue;
            if (!stands(k, m, found.k2)) continue;
            if (!accepted(false)) continue;
            join = {t, k};
            // The first join that gets this far settles the search; if `check` fails, no other
            // candidate is tried.
            return check(t, k, m) ? Verdict::Join : Verdict::NoOverlap;
          }
        } else {
          const u64 e = band.expected;
          if (std::find(tried.begin(), tried.end(), t) == tried.end()) continue;
          if (e < t || e - t >= m || w < kRelaxedMinWidth || e - t < 2 * f) continue;
          const u64 moved = e - t;
          // The relaxed pass skips the grab's top rows, where a small change may have broken the
          // match, and matches from further down. For e = 300, t = 60 and a band of 8, moved is
          // 240 and the starts are 120, 180 and 232.
          const u64 shifts[3] = {moved / 2, 3 * moved / 4, moved - f};
          for (u64 s : shifts) {
            const RowOverlap found = rows.overlap(m, s, f);
            if (!found.found || found.k2 >= f || s + found.k1 >= m) continue;
            // The skipped rows must still agree with the last frame, apart from one small patch.
            if (!is_small_change(prev(), next, w, m, s + found.k1)) continue;
            const u64 k = s + found.k1;
            if (!stands(k, m, 0)) continue;
            if (!accepted(true)) continue;
            join = {t, k};
            return check(t, k, m) ? Verdict::Join : Verdict::NoOverlap;
          }
        }
      }
    }
    return Verdict::None;
  }

  // Rows from the bottom that are byte-identical in both frames.
  [[nodiscard]] u64 strict_footer() const {
    u64 rows = 0;
    while (rows < h && std::memcmp(prev().data() + (h - 1 - rows) * row_bytes(),
                                   next.data() + (h - 1 - rows) * row_bytes(), row_bytes()) == 0)
      ++rows;
    return rows;
  }

  // The same count, a row still counting as equal with at most w/50 differing pixels.
  [[nodiscard]] u64 relaxed_footer() const {
    // For w = 800 this is 16 pixels a row.
    const u64 tolerance = w / 50;
    u64 rows = 0;
    for (; rows < h; ++rows) {
      const u64 y = h - 1 - rows;
      const u64 off = y * row_bytes();
      if (count_differing_pixels(prev().subspan(off, row_bytes()), next.subspan(off, row_bytes()),
                                 tolerance) > tolerance)
        break;
    }
    return rows;
  }

  [[nodiscard]] bool differ_in_one_pixel(u64 prev_row, u64 next_row) const {
    return count_differing_pixels(prev().subspan(prev_row * row_bytes(), row_bytes()),
                                  next.subspan(next_row * row_bytes(), row_bytes()), 1) == 1;
  }

  // Scroll evidence, and a repeated self-overlap only where the grab's top is one flat colour.
  [[nodiscard]] bool stands(u64 k, u64 m, u64 k2) const {
    if (!has_scroll_evidence(prev(), next, row_bytes(), k, m - k)) return false;
    // A repeat is accepted only when it comes from equal rows at the grab's top while the full
    // overlap holds a different row, which pins the position.
    if (k2 >= band.rows) return rows.all_equal_to_first(k2) && !rows.all_equal_to_first(k);
    return true;
  }

  // Whether an accepted join (t, k) holds against the expected overlap; false gives NoOverlap.
  [[nodiscard]] bool check(u64 t, u64 k, u64 m) const {
    const u64 f = band.rows;
    const u64 e_full = band.expected;
    if (e_full > t) {
      // The expected overlap counts from the frame's bottom, so the footer is taken off before
      // comparing it with `k`. If the pictures also fit there, the join is ambiguous.
      const u64 e = e_full - t;
      if (e >= f && e < m && e != k) {
        if (sampled_strip_score(prev(), next, w, m - e, f) == 0 ||
            expected_overlap_consistent(prev(), next, w, m, e, f))
          return false;
      }
      return true;
    }
    // No expectation inside the moving part: the band must match in exactly one place.
    u64 perfect = 0;
    const u64 strip_width = std::min(w, kStripWidthCap);
    const u64 x0 = (w - strip_width) / 2;
    // Tries the band at every overlap and gives up at the second perfect place.
    for (u64 o = f; o <= h; ++o) {
      bool match;
      if (o == h) {
        match = false;  // the frames differ, or the identity test would have taken the grab
      } else {
        match = true;
        for (u64 j = 0; j < f && match; j += 2)
          for (u64 x = x0; x < x0 + strip_width && match; x += 2)
            match = same_colour(pixel_at(prev(), w, x, h - o + j), pixel_at(next, w, x, j));
      }
      if (match && ++perfect == 2) return false;
    }
    return true;
  }
};

ScrollFrameOutcome unchanged(ScrollCaptureState& state) {
  // The first two repeats in a row give `Unchanged`, the third and later ones `Duplicate`; an
  // append starts the count again.
  ++state.unchanged_count;
  return state.unchanged_count < kUnchangedBeforeDuplicate ? ScrollFrameOutcome::Unchanged
                                                           : ScrollFrameOutcome::Duplicate;
}

ScrollFrameOutcome append(ScrollCaptureState& state, std::vector<std::uint8_t>&& pixels, u64 w, u64 h,
                          u64 hash, Join join) {
  state.unchanged_count = 0;
  state.last_hash = hash;
  if (state.frames.empty()) {
    state.stitched_height = h;
  } else {
    // The footer is cut from the frame that was last until now, so this must come before the push.
    // The new frame keeps its own footer until a later join trims it. A height of 1000 with trim
    // 60, h = 1000 and overlap 240 becomes 940 + 760 = 1700.
    state.frames.back().trim = join.trim;
    state.stitched_height = sat_add(sat_sub(state.stitched_height, join.trim), sat_sub(h, join.overlap));
  }
  state.frames.push_back(ScrollFrame{std::move(pixels), w, h, join.overlap, 0});
  return ScrollFrameOutcome::Appended;
}

}  // namespace

ScrollFrameOutcome append_scroll_frame(ScrollCaptureState& state, std::vector<std::uint8_t>&& pixels, u64 w,
                                       u64 h, u64 overlap) {
  // Hashed before the pixels are moved away. Nothing is judged here: the caller vouches for the
  // overlap, which is ignored for the first frame and capped at `h`.
  const u64 hash = bottom_band_hash(PixelSpan(pixels), w, h);
  return append(state, std::move(pixels), w, h, hash,
                Join{0, state.frames.empty() ? 0 : std::min(overlap, h)});
}

// `pixels` is moved from only when the outcome is `Appended`. `judge_scroll_step` depends on this,
// since it may hand the same buffer to `append_scroll_frame` after another outcome. `NoOverlap`
// leaves the state untouched, and `Unchanged` and `Duplicate` change only `unchanged_count`.
ScrollFrameOutcome judge_scroll_frame(ScrollCaptureState& state, std::vector<std::uint8_t>&& pixels, u64 w,
                                      u64 h) {
  const PixelSpan next(pixels);
  const u64 hash = bottom_band_hash(next, w, h);
  const Band band = band_of(w, h, expected_overlap(h, state.step_px));
  const u64 f = band.rows;
  const u64 e = band.expected;
  const std::size_t count = state.frames.size();
  const ScrollFrame* last = count > 0 ? &state.frames.back() : nullptr;
  // The footer cut when the last frame was joined, which is stored on the frame before it.
  const u64 prev_trim = count >= 2 ? state.frames[count - 2].trim : 0;
  const bool same_size = last && last->width == w && last->height == h;
  const bool both_whole =
      same_size && w > 0 && holds_exactly(PixelSpan(last->pixels), w, h) && holds_exactly(next, w, h);
  const bool hash_matches = state.last_hash && *state.last_hash == hash;

  // A. The very same picture again.
  bool skip_footer = false;
  if (same_size && last->pixels.size() == pixels.size() &&
      std::memcmp(last->pixels.data(), pixels.data(), pixels.size()) == 0) {
    if (hash_matches) return unchanged(state);
    skip_footer = true;
  }

  std::optional<FrameRows> rows;
  // `rows` is set only for two complete frames of one size, so each use below must sit behind
  // `both_whole`.
  if (both_whole) rows.emplace(PixelSpan(last->pixels), next, w, h);

  // B. Joined below a fixed footer.
  if (!skip_footer && both_whole && h / 2 > 0) {
    Join join;
    FooterSearch search{*last, next, w, h, prev_trim, band, *rows};
    switch (search.run(join)) {
      case FooterSearch::Verdict::Join:
        return append(state, std::move(pixels), w, h, hash, join);
      case FooterSearch::Verdict::NoOverlap:
        return ScrollFrameOutcome::NoOverlap;
      case FooterSearch::Verdict::None:
        break;
    }
  }

  // C. The generic search.
  std::optional<u64> exact;
  if (!skip_footer) {
    // An equal hash covers only samples near the bottom, so the page above may still have
    // scrolled. A single exact overlap with scroll evidence proves that; otherwise the grab counts
    // as unchanged.
    if (hash_matches && both_whole) {
      const RowOverlap found = rows->overlap(h, 0, f);
      if (found.found && found.k1 < h && found.k2 < f &&
          has_scroll_evidence(PixelSpan(last->pixels), next, w * 4, found.k1, h - found.k1)) {
        exact = found.k1;
      }
    }
    if (!exact && hash_matches) return unchanged(state);
  }
  // One differing pixel with no exact join is not a scroll.
  if (both_whole && count_differing_pixels(PixelSpan(last->pixels), next, 1) == 1) {
    if (!rows->overlap(h, 0, f).found) return unchanged(state);
  }
  // The last join cut a footer but none was found now. A plain join trims nothing and would leave
  // the last frame's footer in the middle of the image.
  if (count >= 2 && prev_trim != 0) return ScrollFrameOutcome::NoOverlap;

  u64 overlap = 0;
  if (last) {
    // An exact overlap equal to the expected one needs no second opinion. Any other must also get
    // past `find_scroll_offset`, though the exact value is still the one used.
    if (exact && *exact == e) {
      overlap = *exact;
    } else {
      const ScrollOffset offset = find_scroll_offset(*last, next, w, h, e);
      if (!offset.ok) return ScrollFrameOutcome::NoOverlap;
      overlap = exact ? *exact : offset.overlap;
    }
    // A full overlap adds no rows.
    if (overlap == h) return unchanged(state);
  }
  return append(state, std::move(pixels), w, h, hash, Join{0, overlap});
}

}  // namespace kestrova
