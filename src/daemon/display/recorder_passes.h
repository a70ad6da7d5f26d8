#pragma once
// The recorder's two per-frame colour passes, on the CPU:
// - tone map: copies a region of a linear floating-point HDR frame one to one into 8-bit BGRA through
//   the display's colour record;
// - fit: scales a region of any frame to the output size with bilinear filtering (clamped at the
//   edges, filtering in the source's own values), tone-mapping too when the pass has a colour record.
// Both write opaque BGRA. A pass object belongs to one recorder thread; its scratch rows are reused from
// frame to frame, so drawing allocates nothing once the output size is steady.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "daemon/display/display_colour.h"

namespace kestrova {

inline constexpr std::array<float, 3> kLuminanceWeights = {0.2126f, 0.7152f, 0.0722f};

// Linear light, four floats a pixel (red, green, blue, alpha); `stride` in floats.
struct LinearFrameView {
  const float* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

// 8-bit blue, green, red, alpha; `stride` in bytes.
struct BgraFrameView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

struct BgraTarget {
  std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
};

// The table lookup of one linear value: the record's entry at encode_linear_index.
[[nodiscard]] inline std::uint8_t transfer_lookup(const DisplayColourRecord& record, float v) {
  return encode_linear_to_byte(record, v);
}

// Scales by `inverse_white`, clamps below at 0 (NaN too) and brings a colour brighter than luminance 1 down
// to 1 as a whole, so it keeps its hue. Gives linear red, green, blue.
[[nodiscard]] std::array<float, 3> tone_map_linear(float inverse_white, float red, float green, float blue);

// `tone_map_linear`, then each channel encoded through the record. Gives red, green, blue codes.
[[nodiscard]] std::array<std::uint8_t, 3> tone_map_colour(const DisplayColourRecord& record,
                                                          float inverse_white, float red, float green,
                                                          float blue);

struct ToneMapPass {
  SharedColourRecord record;
  float inverse_white_scale = 1.0f;  // 1 / record's reference white
};
[[nodiscard]] ToneMapPass create_tone_map_pass(SharedColourRecord record);

// Target pixel (x, y) takes source texel (x + offset_x, y + offset_y); texels outside the source read as 0.
void draw_tone_map(const ToneMapPass& pass, LinearFrameView source, std::int32_t offset_x,
                   std::int32_t offset_y, BgraTarget target);

// The region of the source that the fit pass scales to the whole target, in texels.
struct FitRegion {
  float origin_x = 0, origin_y = 0;
  float extent_x = 0, extent_y = 0;
};

class FitPass {
 public:
  // 1 / reference white with a colour record, 0 (no tone mapping) without.
  [[nodiscard]] float fit_inverse_white_scale() const { return inverse_white_; }
  [[nodiscard]] const SharedColourRecord& transfer() const { return transfer_; }

  void draw(BgraFrameView source, FitRegion region, BgraTarget target);
  void draw(LinearFrameView source, FitRegion region, BgraTarget target);

 private:
  friend FitPass create_fit_pass(SharedColourRecord record);
  template <class Source>
  void draw_from(const Source& source, FitRegion region, BgraTarget target);

  SharedColourRecord transfer_;
  float inverse_white_ = 0.0f;
  // Scratch reused across frames (owned by the drawing thread): per target column the two source
  // columns and the weight of the right one, likewise per row, and two horizontally filtered rows.
  std::vector<std::uint32_t> column_left_, column_right_;
  std::vector<float> column_weight_;
  std::array<std::vector<float>, 2> filtered_rows_;  // red, green, blue planes of one source row each
  std::array<std::int64_t, 2> filtered_source_row_{-1, -1};
};

// A fit pass with tone mapping through `record`, or a plain scaling pass when it is null.
[[nodiscard]] FitPass create_fit_pass(SharedColourRecord record);

struct PausedSpan {
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point end;
};

// Seconds from `start` to `instant` on the recording's own clock, with the paused spans taken out.
[[nodiscard]] double recording_offset_seconds(std::chrono::steady_clock::time_point instant,
                                              std::chrono::steady_clock::time_point start,
                                              std::span<const PausedSpan> paused);

}  // namespace kestrova
