// The recorder's tone-map and fit passes against the colour record's own encoding, and the recording clock.

#include <cmath>

#include <gtest/gtest.h>

#include "daemon/display/recorder_passes.h"

namespace kestrova {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

SharedColourRecord srgb_record(float white) {
  return std::make_shared<DisplayColourRecord>(default_colour_record(white));
}

TEST(RecorderPasses, ToneMapColour) {
  const auto record = srgb_record(2.0f);
  const float w = 0.5f;  // 1 / reference white
  auto byte = [&](float v) { return encode_linear_to_byte(*record, v); };
  // Zero and below take entry 0; white and above, with luminance at most 1, entry 4095.
  EXPECT_EQ(tone_map_colour(*record, w, 0, -1, NAN), (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(tone_map_colour(*record, w, 2, 2, 2), (std::array<std::uint8_t, 3>{255, 255, 255}));
  EXPECT_EQ(tone_map_colour(*record, w, 0.5f, 1, 0.25f), (std::array{byte(0.25f), byte(0.5f), byte(0.125f)}));
  // Pure red at ten times white has luminance 2.126 after scaling; divided by it, it stays pure red.
  EXPECT_EQ(tone_map_colour(*record, w, 20, 0, 0), (std::array<std::uint8_t, 3>{255, 0, 0}));
  // Orange that bright keeps its hue: green stays below red instead of both clipping to white.
  const float luminance = 10 * 0.2126f + 5 * 0.7152f;
  EXPECT_EQ(tone_map_colour(*record, w, 20, 10, 0),
            (std::array{byte(10 / luminance), byte(5 / luminance), std::uint8_t{0}}));
  EXPECT_LT(byte(5 / luminance), 255);
}

TEST(RecorderPasses, ToneMapCopiesTheRegionOneToOne) {
  // A 4 × 3 frame with distinct values; the 2 × 2 target starts at (1, 1); one column lies outside.
  std::vector<float> source(4 * 3 * 4);
  for (std::size_t i = 0; i < 12; ++i) {
    source[i * 4] = 0.05f * static_cast<float>(i);
    source[i * 4 + 1] = 0.02f * static_cast<float>(i);
    source[i * 4 + 2] = 0.01f;
    source[i * 4 + 3] = 0.3f;
  }
  const auto record = srgb_record(1.0f);
  const ToneMapPass pass = create_tone_map_pass(record);
  std::vector<std::uint8_t> target(3 * 2 * 4, 7);
  draw_tone_map(pass, {source.data(), 4, 3, 16}, 2, 1, {target.data(), 3, 2, 12});
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const std::uint8_t* out = &target[(y * 3 + x) * 4];
      std::array<std::uint8_t, 3> rgb{0, 0, 0};
      if (x + 2 < 4) {
        const float* p = &source[((y + 1) * 4 + x + 2) * 4];
        rgb = tone_map_colour(*record, 1.0f, p[0], p[1], p[2]);
      }
      EXPECT_EQ((std::array{out[2], out[1], out[0], out[3]}),
                (std::array{rgb[0], rgb[1], rgb[2], std::uint8_t{255}}));
    }
  }
}

std::vector<std::uint8_t> bgra_gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 16);
      p[1] = static_cast<std::uint8_t>(y * 32);
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[3] = 0;  // the output is opaque whatever the source's alpha
    }
  }
  return pixels;
}

TEST(RecorderPasses, FitWithoutRecordScalesBilinearly) {
  constexpr std::uint32_t w = 8, h = 6;
  const auto source = bgra_gradient(w, h);
  FitPass pass = create_fit_pass(nullptr);
  EXPECT_EQ(pass.fit_inverse_white_scale(), 0.0f);

  // Same size: an exact copy.
  std::vector<std::uint8_t> same(source.size());
  pass.draw(BgraFrameView{source.data(), w, h, w * 4}, {0, 0, w, h}, {same.data(), w, h, w * 4});
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(same[i], i % 4 == 3 ? 255 : source[i]) << i;

  // Half size: each target pixel samples the corner shared by four source pixels, their rounded mean.
  std::vector<std::uint8_t> half(std::size_t{w / 2} * (h / 2) * 4);
  pass.draw(BgraFrameView{source.data(), w, h, w * 4}, {0, 0, w, h}, {half.data(), w / 2, h / 2, w / 2 * 4});
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += source[((2 * y + dy) * w + 2 * x + dx) * 4 + c];
        EXPECT_NEAR(half[(y * (w / 2) + x) * 4 + c], sum / 4.0, 0.51) << x << "," << y << " c" << c;
      }
    }
  }

  // A region: 2 × 2 source texels from (3, 2) stretched over 4 × 4; edges clamp to the texture.
  std::vector<std::uint8_t> zoom(4 * 4 * 4);
  pass.draw(BgraFrameView{source.data(), w, h, w * 4}, {3, 2, 2, 2}, {zoom.data(), 4, 4, 16});
  // Target (0, 0) samples (3.25, 2.25), which in texel-centre terms is 2.75: texels 2 and 3, weight 0.75.
  const float fx = 0.75f, fy = 0.75f;
  for (int c = 0; c < 3; ++c) {
    auto at = [&](int x, int y) { return static_cast<float>(source[(y * w + x) * 4 + c]); };
    const float top = at(2, 1) + (at(3, 1) - at(2, 1)) * fx;
    const float bottom = at(2, 2) + (at(3, 2) - at(2, 2)) * fx;
    EXPECT_NEAR(zoom[c], top + (bottom - top) * fy, 0.51) << c;
  }
  const std::vector<std::uint8_t> first_zoom = zoom;
  pass.draw(BgraFrameView{source.data(), w, h, w * 4}, {3, 2, 2, 2}, {zoom.data(), 4, 4, 16});
  EXPECT_EQ(zoom, first_zoom);  // scratch reuse leaves no trace between frames
}

TEST(RecorderPasses, FitWithRecordToneMapsAfterFiltering) {
  const auto record = srgb_record(4.0f);
  FitPass pass = create_fit_pass(record);
  EXPECT_EQ(pass.fit_inverse_white_scale(), 0.25f);
  // Two linear texels, 0 and 8 (twice white): filtered to 4 first, then mapped to white.
  std::vector<float> source = {0, 0, 0, 1, 8, 8, 8, 1};
  std::vector<std::uint8_t> target(4);
  pass.draw(LinearFrameView{source.data(), 2, 1, 8}, {0, 0, 2, 1}, {target.data(), 1, 1, 4});
  EXPECT_EQ(target, (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // One to one: every texel goes through the same tone map as the tone-map pass.
  std::vector<std::uint8_t> copy(8);
  pass.draw(LinearFrameView{source.data(), 2, 1, 8}, {0, 0, 2, 1}, {copy.data(), 2, 1, 8});
  EXPECT_EQ(copy, (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(RecorderPasses, RecordingOffsetSeconds) {
  const std::chrono::steady_clock::time_point start{seconds(100)};
  const std::vector<PausedSpan> pause = {{start + seconds(2), start + seconds(5)}};
  struct Case {
    std::chrono::steady_clock::duration at;
    std::vector<PausedSpan> spans;
    double seconds;
  };
  const std::vector<Case> cases = {
      {seconds(10), pause, 7.0},
      {seconds(3), pause, 2.0},
      {-seconds(1), pause, 0.0},
      {seconds(0), {}, 0.0},
      {milliseconds(1500), {}, 1.5},
      // A span that began before the start counts only from the start; overlapping spans never go below 0.
      {seconds(4), {{start - seconds(5), start + seconds(1)}}, 3.0},
      {seconds(4), {{start, start + seconds(4)}, {start + seconds(1), start + seconds(3)}}, 0.0},
      {seconds(4), {{start + seconds(6), start + seconds(8)}}, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration<double>(c.at).count());
    EXPECT_DOUBLE_EQ(recording_offset_seconds(start + c.at, start, c.spans), c.seconds);
  }
}

}  // namespace
}  // namespace kestrova
