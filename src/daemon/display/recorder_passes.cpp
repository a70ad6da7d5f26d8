/*
 * Turns captured frames into opaque 8-bit BGRA for the recorder, and converts instants into
 * recording time. Callers build a pass from a colour record, which fixes the inverse of its
 * reference white, and then draw frames with it. The tone map copies texel by texel; the fit pass
 * works out its column taps once per draw, filters source rows sideways as they are needed and
 * blends two of them for each target row. With a record, both send their colours through
 * tone_map_colour, so the same linear colour gets the same codes from either.
 */
#include "daemon/display/recorder_passes.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

// Float to an 8-bit unsigned normalised value the way a render target stores it: saturate, then round.
// Written as selects, not branches, so that the row loops vectorise; NaN becomes 0.
inline std::uint8_t unorm8(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

inline void store(std::uint8_t* bgra, const std::array<std::uint8_t, 3>& rgb) {
  bgra[0] = rgb[2];
  bgra[1] = rgb[1];
  bgra[2] = rgb[0];
  bgra[3] = 255;
}

struct BgraRows {
  const BgraFrameView& view;
  [[nodiscard]] std::uint32_t width() const { return view.width; }
  [[nodiscard]] std::uint32_t height() const { return view.height; }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const {
    return view.pixels + std::size_t{y} * view.stride;
  }
  static void texel(const std::uint8_t* row, std::uint32_t x, float& r, float& g, float& b) {
    static constexpr float kScale = 1.0f / 255.0f;
    const std::uint8_t* p = row + std::size_t{x} * 4;
    r = p[2] * kScale;
    g = p[1] * kScale;
    b = p[0] * kScale;
  }
};

struct LinearRows {
  const LinearFrameView& view;
  [[nodiscard]] std::uint32_t width() const { return view.width; }
  [[nodiscard]] std::uint32_t height() const { return view.height; }
  [[nodiscard]] const float* row(std::uint32_t y) const { return view.pixels + std::size_t{y} * view.stride; }
  static void texel(const float* row, std::uint32_t x, float& r, float& g, float& b) {
    const float* p = row + std::size_t{x} * 4;
    r = p[0];
    g = p[1];
    b = p[2];
  }
};

// Texel centres sit at i + 0.5: the left (or upper) texel of the pair around a sample and the weight of
// the right one, both clamped to the texture.
struct Tap {
  std::uint32_t near = 0, far = 0;
  float weight = 0;
};
// A position of 2.25 in a row of 4 gives x = 1.75: texels 1 and 2, weight 0.75 on the second. At
// 0.25 both indices clamp to 0, so the weight has no effect. The size must be at least 1, which
// draw_from checks first.
inline Tap tap_for(float texel_position, std::uint32_t size) {
  const float x = texel_position - 0.5f;
  const float floor_x = std::floor(x);
  const auto last = static_cast<std::int64_t>(size) - 1;
  // Clamped as a float first, since casting a float too large for the integer is undefined.
  const auto i =
      std::isfinite(floor_x) ? static_cast<std::int64_t>(std::clamp(floor_x, -1.0f, float(size))) : 0;
  return {static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last)),
          static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last)),
          std::isfinite(floor_x) ? x - floor_x : 0.0f};
}

}  // namespace

std::array<float, 3> tone_map_linear(float inverse_white, float red, float green, float blue) {
  // max(NaN, 0) is 0 on the GPU; keep that here so a broken texel stays black.
  auto positive = [](float v) { return v > 0.0f ? v : 0.0f; };
  float r = positive(red * inverse_white), g = positive(green * inverse_white),
        b = positive(blue * inverse_white);
  const float luminance = r * kLuminanceWeights[0] + g * kLuminanceWeights[1] + b * kLuminanceWeights[2];
  // Scaling the three channels together keeps their ratios: (2, 2, 2) has luminance 2 and becomes
  // (1, 1, 1). Pure red of 4 has luminance 0.85 and stays, so a channel can leave here above 1;
  // the table lookup clamps it.
  if (luminance > 1.0f) {
    const float down = 1.0f / luminance;
    r *= down;
    g *= down;
    b *= down;
  }
  return {r, g, b};
}

std::array<std::uint8_t, 3> tone_map_colour(const DisplayColourRecord& record, float inverse_white, float red,
                                            float green, float blue) {
  const auto [r, g, b] = tone_map_linear(inverse_white, red, green, blue);
  return {transfer_lookup(record, r), transfer_lookup(record, g), transfer_lookup(record, b)};
}

ToneMapPass create_tone_map_pass(SharedColourRecord record) {
  ToneMapPass pass;
  // Read before the move below, which leaves `record` null. The caller must pass a record; only
  // the fit pass accepts none.
  pass.inverse_white_scale = 1.0f / record->reference_white;
  pass.record = std::move(record);
  return pass;
}

void draw_tone_map(const ToneMapPass& pass, LinearFrameView source, std::int32_t offset_x,
                   std::int32_t offset_y, BgraTarget target) {
  const DisplayColourRecord& record = *pass.record;
  const std::array<std::uint8_t, 3> outside = tone_map_colour(record, pass.inverse_white_scale, 0, 0, 0);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    std::uint8_t* out = target.pixels + std::size_t{y} * target.stride;
    // Signed 64-bit, so a negative offset can't wrap: with offset_y = -2, target rows 0 and 1 fall
    // outside the source.
    const std::int64_t sy = std::int64_t{y} + offset_y;
    const bool row_inside = sy >= 0 && sy < source.height;
    const float* row = row_inside ? source.pixels + static_cast<std::size_t>(sy) * source.stride : nullptr;
    for (std::uint32_t x = 0; x < target.width; ++x) {
      const std::int64_t sx = std::int64_t{x} + offset_x;
      if (!row_inside || sx < 0 || sx >= source.width) {
        store(out + std::size_t{x} * 4, outside);
        continue;
      }
      const float* p = row + static_cast<std::size_t>(sx) * 4;
      store(out + std::size_t{x} * 4, tone_map_colour(record, pass.inverse_white_scale, p[0], p[1], p[2]));
    }
  }
}

FitPass create_fit_pass(SharedColourRecord record) {
  FitPass pass;
  // Without a record the scale stays 0, which draw_from reads as plain scaling.
  if (record) pass.inverse_white_ = 1.0f / record->reference_white;
  pass.transfer_ = std::move(record);
  return pass;
}

void FitPass::draw(BgraFrameView source, FitRegion region, BgraTarget target) {
  draw_from(BgraRows{source}, region, target);
}
void FitPass::draw(LinearFrameView source, FitRegion region, BgraTarget target) {
  draw_from(LinearRows{source}, region, target);
}

// Filters in two steps, sideways into cached rows and then between two rows, so neighbouring
// target rows that share source rows don't filter them again. Each axis reads two texels per
// sample, however far the region is scaled down.
template <class Source>
void FitPass::draw_from(const Source& source, FitRegion region, BgraTarget target) {
  const std::uint32_t tw = target.width, th = target.height;
  if (tw == 0 || th == 0 || source.width() == 0 || source.height() == 0) return;

  column_left_.resize(tw);
  column_right_.resize(tw);
  column_weight_.resize(tw);
  for (std::uint32_t x = 0; x < tw; ++x) {
    // Samples at the centre of the target column: with 8 texels from origin 0 on 4 columns, column
    // 0 sits at 1.0, halfway between texels 0 and 1.
    const Tap tap =
        tap_for(region.origin_x + (static_cast<float>(x) + 0.5f) / static_cast<float>(tw) * region.extent_x,
                source.width());
    column_left_[x] = tap.near;
    column_right_[x] = tap.far;
    column_weight_[x] = tap.weight;
  }
  for (auto& row : filtered_rows_) row.resize(std::size_t{tw} * 3);
  // Row numbers repeat from frame to frame while the pixels change, so rows cached by the last
  // draw must not match.
  filtered_source_row_ = {-1, -1};

  // Filters one source row across the target's columns into red, green and blue planes.
  auto filter_row = [&](int slot, std::uint32_t sy) {
    float* __restrict r = filtered_rows_[slot].data();
    float* __restrict g = r + tw;
    float* __restrict b = g + tw;
    const auto* row = source.row(sy);
    const std::uint32_t* __restrict left = column_left_.data();
    const std::uint32_t* __restrict right = column_right_.data();
    const float* __restrict weight = column_weight_.data();
    for (std::uint32_t x = 0; x < tw; ++x) {
      float r0, g0, b0, r1, g1, b1;
      Source::texel(row, left[x], r0, g0, b0);
      Source::texel(row, right[x], r1, g1, b1);
      const float w = weight[x];
      r[x] = r0 + (r1 - r0) * w;
      g[x] = g0 + (g1 - g0) * w;
      b[x] = b0 + (b1 - b0) * w;
    }
    filtered_source_row_[slot] = sy;
  };
  // Returns the slot that holds source row sy, filtering it first if neither does. `keep` is the
  // slot the caller still needs: with rows 3 and 4 in slots 0 and 1, a target row between 4 and 5
  // finds 4 in slot 1 and puts 5 into slot 0.
  auto row_slot = [&](std::uint32_t sy, int keep) {
    for (int slot = 0; slot < 2; ++slot) {
      if (filtered_source_row_[slot] == sy) return slot;
    }
    const int slot = keep == 0 ? 1 : 0;
    filter_row(slot, sy);
    return slot;
  };

  const DisplayColourRecord* record = inverse_white_ > 0.0f ? transfer_.get() : nullptr;
  for (std::uint32_t y = 0; y < th; ++y) {
    const Tap tap =
        tap_for(region.origin_y + (static_cast<float>(y) + 0.5f) / static_cast<float>(th) * region.extent_y,
                source.height());
    const int upper = row_slot(tap.near, -1);
    // At the top and bottom edges near and far can be the same row; both then use one slot and the
    // blend changes nothing.
    const int lower = row_slot(tap.far, upper);
    const float* r0 = filtered_rows_[upper].data();
    const float* r1 = filtered_rows_[lower].data();
    const float w = tap.weight;
    std::uint8_t* out = target.pixels + std::size_t{y} * target.stride;
    if (record == nullptr) {
      const float* __restrict g0 = r0 + tw;
      const float* __restrict b0 = r0 + 2 * std::size_t{tw};
      const float* __restrict g1 = r1 + tw;
      const float* __restrict b1 = r1 + 2 * std::size_t{tw};
      for (std::uint32_t x = 0; x < tw; ++x) {
        std::uint8_t* p = out + std::size_t{x} * 4;
        p[0] = unorm8(b0[x] + (b1[x] - b0[x]) * w);
        p[1] = unorm8(g0[x] + (g1[x] - g0[x]) * w);
        p[2] = unorm8(r0[x] + (r1[x] - r0[x]) * w);
        p[3] = 255;
      }
    } else {
      for (std::uint32_t x = 0; x < tw; ++x) {
        const float r = r0[x] + (r1[x] - r0[x]) * w;
        const float g = r0[tw + x] + (r1[tw + x] - r0[tw + x]) * w;
        const float b = r0[2 * tw + x] + (r1[2 * tw + x] - r0[2 * tw + x]) * w;
        store(out + std::size_t{x} * 4, tone_map_colour(*record, inverse_white_, r, g, b));
      }
    }
  }
}

double recording_offset_seconds(std::chrono::steady_clock::time_point instant,
                                std::chrono::steady_clock::time_point start,
                                std::span<const PausedSpan> paused) {
  if (instant <= start) return 0.0;
  auto total = instant - start;
  for (const PausedSpan& span : paused) {
    if (!(span.start < instant && span.end > start)) continue;
    // Cuts the pause to the interval: from 0 to 10 s, a pause from 8 to 20 s removes 2 s. Spans
    // are subtracted one by one, so they must not overlap one another, or the shared part counts
    // twice.
    const auto overlap = std::min(span.end, instant) - std::max(span.start, start);
    total = std::max(total - overlap, std::chrono::steady_clock::duration::zero());
  }
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(total);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(total - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace kestrova
