// The camera bubble's sizes, default place, shape and picture: which part of a frame it shows, how it
// is scaled and mirrored, and that it stays black without a usable frame.

#include "daemon/camera/preview_picture.h"

#include <algorithm>
#include <array>
#include <functional>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bgr = std::array<std::uint8_t, 3>;
// Channels are stored blue first, so red is {0, 0, 255}. The same order is used for the frames
// built here and for the painted pixels read back.
constexpr Bgr kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kWhite{255, 255, 255}, kBlack{0, 0, 0};

// Builds a tightly packed frame of four bytes a pixel by calling `at` once for each pixel, row by
// row from the top left; a generator that keeps state relies on that order. The returned frame
// shares ownership of the buffer, so it stays valid after this function ends.
PreviewFrame frame_of(std::uint32_t w, std::uint32_t h,
                      const std::function<Bgr(std::uint32_t, std::uint32_t)>& at) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Bgr c = at(x, y);
      // Three bytes are copied into a four-byte pixel. The fourth keeps the vector's initial 0, so
      // an opaque result cannot have come from the frame.
      std::copy(c.begin(), c.end(), bytes->begin() + (std::size_t{y} * w + x) * 4);
    }
  }
  return {bytes, bytes->size(), w, h};
}

Bgr pixel(const CapturedPixels& image, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = image.row(static_cast<std::uint32_t>(y)) + x * 4;
  return {p[0], p[1], p[2]};
}

TEST(PreviewPicture, SizesScaleWithTheDpiAndTheDefaultPlaceIsOffTheCorner) {
  const struct {
    std::uint32_t dpi;
    // The 96 dpi sizes are the base and the smallest: 72 dpi gives the same. Above it they scale
    // by dpi / 96 and drop the fraction, so at 120 dpi 270 * 1.25 = 337.5 becomes 337 and 230 *
    // 1.25 = 287.5 becomes 287.
    PreviewGeometry want;
  } sizes[] = {{96, {270, 20, 230, 130}},
               {72, {270, 20, 230, 130}},
               {144, {405, 30, 345, 195}},
               {120, {337, 25, 287, 162}}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.dpi);
    const PreviewGeometry g = preview_geometry(c.dpi);
    EXPECT_EQ((std::array{g.side, g.margin, g.picture, g.corner}),
              (std::array{c.want.side, c.want.margin, c.want.picture, c.want.corner}));
  }

  const DisplayInfo full_hd{"screen", 1, {0, 0, 1920, 1080}, false};
  const DisplayInfo right{"DP-2", 2, {1920, 0, 3200, 1024}, true};
  // The place leaves 32 pixels to the right and bottom edges: 1920 - 270 - 32 = 1618 and 1080 -
  // 270 - 32 = 778.
  EXPECT_EQ(default_preview_place({full_hd}, 270).x, 1618);
  EXPECT_EQ(default_preview_place({full_hd}, 270).y, 778);
  EXPECT_EQ(default_preview_place({full_hd, right}, 270).x, 3200 - 270 - 32);  // the primary, not the first
  // With no display to measure, a fixed place is the fallback.
  EXPECT_EQ(default_preview_place({}, 270).x, 100);
  EXPECT_EQ(default_preview_place({}, 270).y, 100);
}

TEST(PreviewPicture, ShapeIsTheRoundedSquareAroundThePicture) {
  const auto rows = preview_shape(preview_geometry(96));
  // A point belongs to the shape if one of its rectangles holds it; right and bottom edges are
  // exclusive.
  auto inside = [&](std::int32_t x, std::int32_t y) {
    return std::ranges::any_of(
        rows, [&](const ScreenRect& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
  };
  EXPECT_EQ(rows.front().top, 20);
  // The shape reaches one pixel past the picture: it covers 20 to 250, while the picture's 230
  // pixels end at 249.
  EXPECT_EQ(rows.back().bottom, 251);
  // The corner size of 130 acts as a diameter. With radius 65 the top-left arc is centred near
  // (85, 85), so (45, 45), about 57 away, is inside and (35, 35), about 71 away, is outside.
  const struct {
    int x, y;
    bool inside;
  } points[] = {{5, 5, false},    {20, 20, false},   {135, 135, true}, {135, 20, true}, {20, 135, true},
                {250, 135, true}, {251, 135, false}, {135, 250, true}, {45, 45, true},  {35, 35, false}};
  for (const auto& p : points) {
    EXPECT_EQ(inside(p.x, p.y), p.inside) << p.x << "," << p.y;
  }
}

TEST(PreviewPicture, ShowsTheMiddleSquareOfLandscapeAndPortraitFrames) {
  const PreviewGeometry g = preview_geometry(96);
  // Red and blue bands outside the middle square, green inside it.
  const PreviewFrame landscape = frame_of(1280, 720, [](std::uint32_t x, std::uint32_t) {
    return x < 280 ? kRed : x >= 1000 ? kBlue : kGreen;
  });
  const PreviewFrame portrait = frame_of(720, 1280, [](std::uint32_t, std::uint32_t y) {
    return y < 280 ? kRed : y >= 1000 ? kBlue : kGreen;
  });
  for (const PreviewFrame* f : {&landscape, &portrait}) {
    const CapturedPixels image = paint_preview(f, g, Mirror::No);
    ASSERT_EQ(image.width, 270u);
    for (std::int32_t y = 0; y < g.side; ++y) {
      for (std::int32_t x = 0; x < g.side; ++x) {
        // The whole square is expected green, corners included: painting leaves the rounding to
        // the shape.
        const bool in_picture = x >= 20 && x < 250 && y >= 20 && y < 250;
        ASSERT_EQ(pixel(image, x, y), in_picture ? kGreen : kBlack)
            << f->width << "x" << f->height << " at " << x << "," << y;
        ASSERT_EQ(image.row(static_cast<std::uint32_t>(y))[x * 4 + 3], 0xFF);
      }
    }
  }
}

TEST(PreviewPicture, MirrorsLeftToRightOnlyAndAveragesWhatItShrinks) {
  const PreviewGeometry g = preview_geometry(96);
  // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
  const PreviewFrame quads = frame_of(460, 460, [](std::uint32_t x, std::uint32_t y) {
    return y < 230 ? (x < 230 ? kRed : kGreen) : (x < 230 ? kBlue : kWhite);
  });
  const CapturedPixels plain = paint_preview(&quads, g, Mirror::No);
  const CapturedPixels mirrored = paint_preview(&quads, g, Mirror::Yes);
  EXPECT_EQ(pixel(plain, 30, 30), kRed);
  EXPECT_EQ(pixel(plain, 240, 240), kWhite);
  EXPECT_EQ(pixel(mirrored, 30, 30), kGreen);
  EXPECT_EQ(pixel(mirrored, 240, 30), kRed);
  EXPECT_EQ(pixel(mirrored, 30, 240), kWhite);
  EXPECT_EQ(pixel(mirrored, 240, 240), kBlue);
  EXPECT_EQ(pixel(mirrored, 5, 5), kBlack);

  // One-pixel checks halved: every picture pixel covers two black and two white pixels.
  const PreviewFrame checks =
      frame_of(460, 460, [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 ? kWhite : kBlack; });
  const CapturedPixels grey = paint_preview(&checks, g, Mirror::No);
  // Two whites and two blacks sum to 510, and (510 + 2) / 4 = 128: the mean is rounded, not cut to
  // 127. 20 and 249 are the first and last picture pixels.
  for (std::int32_t at : {20, 100, 249}) EXPECT_EQ(pixel(grey, at, at), (Bgr{128, 128, 128})) << at;
}

// The plain box filter, one picture pixel at a time, as the oracle of the fast one.
Bgr expected_pixel(const PreviewFrame& f, std::uint32_t p, std::uint32_t px, std::uint32_t py) {
  const std::uint32_t square = std::min(f.width, f.height);
  const std::uint32_t x0 = (f.width - square) / 2, y0 = (f.height - square) / 2;
  auto from = [&](std::uint32_t i) { return static_cast<std::uint32_t>(std::uint64_t{i} * square / p); };
  // When enlarging, neighbouring bounds can coincide: with a square of 60 and a picture of 230,
  // from(0) and from(1) are both 0. The max keeps at least one source pixel in the box, so `n` is
  // never 0.
  const std::uint32_t sx0 = from(px), sx1 = std::max(from(px + 1), sx0 + 1);
  const std::uint32_t sy0 = from(py), sy1 = std::max(from(py + 1), sy0 + 1);
  std::array<std::uint64_t, 3> sum{};
  for (std::uint32_t y = sy0; y < sy1; ++y) {
    for (std::uint32_t x = sx0; x < sx1; ++x) {
      const std::uint8_t* s = f.pixels->data() + (std::size_t{y0 + y} * f.width + x0 + x) * 4;
      for (int c = 0; c < 3; ++c) sum[c] += s[c];
    }
  }
  const std::uint64_t n = std::uint64_t{sx1 - sx0} * (sy1 - sy0);
  Bgr out;
  // Adding n / 2 before dividing rounds to the nearest value, halves upward.
  for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + n / 2) / n);
  return out;
}

TEST(PreviewPicture, EveryPixelIsTheRoundedMeanOfWhatItCovers) {
  struct Case {
    std::uint32_t width, height;
    PreviewGeometry g;
  };
  // Full HD and larger camera frames, odd sizes, a portrait one, frames smaller than the picture, and a
  // picture so small that each of its pixels sums more rows than 16 bits hold.
  const Case cases[] = {{1920, 1080, preview_geometry(96)},      {2560, 1440, preview_geometry(144)},
                        {1001, 777, preview_geometry(96)},       {720, 1280, preview_geometry(192)},
                        {100, 60, preview_geometry(96)},         {230, 231, preview_geometry(96)},
                        {700, 600, PreviewGeometry{12, 5, 2, 4}}};
  std::uint32_t seed = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.g.picture);
    const PreviewFrame f = frame_of(c.width, c.height, [&](std::uint32_t, std::uint32_t) {
      // Unsigned wraparound makes this a repeatable pseudo-random sequence, so a failing pixel
      // fails again on the next run. The lowest byte, the least random in such a generator, is not
      // used.
      seed = seed * 1664525 + 1013904223;
      return Bgr{static_cast<std::uint8_t>(seed >> 8), static_cast<std::uint8_t>(seed >> 16),
                 static_cast<std::uint8_t>(seed >> 24)};
    });
    const PreviewGeometry& g = c.g;
    const auto p = static_cast<std::uint32_t>(g.picture);
    for (Mirror mirror : {Mirror::No, Mirror::Yes}) {
      const CapturedPixels image = paint_preview(&f, g, mirror);
      for (std::uint32_t py = 0; py < p; ++py) {
        for (std::uint32_t px = 0; px < p; ++px) {
          // The oracle knows nothing of mirroring; only the place looked at changes. For a picture
          // 230 wide, column 0 is found at 229.
          const std::uint32_t at = mirror == Mirror::Yes ? p - 1 - px : px;
          ASSERT_EQ(pixel(image, g.margin + static_cast<std::int32_t>(at),
                          g.margin + static_cast<std::int32_t>(py)),
                    expected_pixel(f, p, px, py))
              << "picture pixel " << px << "," << py;
        }
      }
    }
  }
}

TEST(PreviewPicture, StaysBlackWithoutAUsableFrame) {
  const PreviewGeometry g = preview_geometry(96);
  PreviewFrame short_frame_data = frame_of(64, 48, [](std::uint32_t, std::uint32_t) { return kWhite; });
  // The buffer holds 64 * 48 * 4 = 12288 bytes, but 480 rows would need 122880. The middle square
  // would start at row (480 - 64) / 2 = 208, already past the data.
  short_frame_data.height = 480;  // claims more rows than it holds
  // The const reference gives its address the same pointer type as the other entries, which the
  // braced list in the loop needs to deduce one element type.
  const PreviewFrame& short_frame = short_frame_data;
  const PreviewFrame empty{};
  for (const PreviewFrame* f : {static_cast<const PreviewFrame*>(nullptr), &empty, &short_frame}) {
    const CapturedPixels image = paint_preview(f, g, Mirror::No);
    // (135, 135) is the middle of the picture, where a painted white frame would show.
    EXPECT_EQ(pixel(image, 135, 135), kBlack);
  }
}

}  // namespace
}  // namespace kestrova
