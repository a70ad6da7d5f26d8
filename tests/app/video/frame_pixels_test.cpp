// Pixels between RGBA and BGRA, and frames as display images (straight and premultiplied).

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "app/render/frame_image.h"
#include "app/video/frame_pixels.h"

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises the byte-level swaps between RGBA and BGRA and then the display images built from such
// frames. The swap tests write into buffers the test owns and compare all the bytes, including
// those that must stay untouched. The image tests read single pixels back through a small helper,
// in the order the image stores them.
TEST(FramePixels, SwapsRedAndBlueAndOptionallyAlpha) {
  const Bytes src = {10, 20, 30, 40};
  Bytes dst(4);
  swap_red_blue(src, dst);
  EXPECT_EQ(dst, (Bytes{30, 20, 10, 40}));
  swap_red_blue_opaque(src, dst);
  EXPECT_EQ(dst, (Bytes{30, 20, 10, 255}));
}

TEST(FramePixels, ConvertsOnlyWholePixelsBothSidesHold) {
  // Ten bytes hold two whole pixels and two stray bytes. The swap leaves the rest of the
  // destination alone, so the 0xEE filler survives.
  const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Bytes dst(12, 0xEE);
  swap_red_blue(src, dst);
  EXPECT_EQ(dst, (Bytes{3, 2, 1, 4, 7, 6, 5, 8, 0xEE, 0xEE, 0xEE, 0xEE}));

  // This call sizes its output to the source: an empty source empties the vector, and the ten-byte
  // one leaves zeros where the stray bytes were.
  Bytes rgba = {9, 9};
  to_opaque_rgba({}, rgba);
  EXPECT_TRUE(rgba.empty());
  to_opaque_rgba(src, rgba);
  EXPECT_EQ(rgba, (Bytes{3, 2, 1, 255, 7, 6, 5, 255, 0, 0}));
}

TEST(FramePixels, WordLoopMatchesThePlainOne) {
  std::mt19937 random(7);
  // 1031 pixels is no multiple of 2, 4 or 8, so a loop taking several at once has a tail to
  // finish, and the 3 extra bytes must stay zero in both buffers.
  Bytes src(4 * 1031 + 3);
  for (auto& b : src) b = static_cast<std::uint8_t>(random());
  for (PixelAlpha alpha : {PixelAlpha::Keep, PixelAlpha::Opaque}) {
    Bytes fast(src.size()), plain(src.size());
    swap_red_blue_with(src, fast, alpha);
    for (std::size_t i = 0; i + 4 <= src.size(); i += 4) {
      plain[i] = src[i + 2], plain[i + 1] = src[i + 1], plain[i + 2] = src[i];
      plain[i + 3] = alpha == PixelAlpha::Opaque ? 255 : src[i + 3];
    }
    EXPECT_EQ(fast, plain);
  }
}

TEST(FramePixels, Unpremultiply) {
  // The result is c * 255 / a, rounded: 64 over 128 gives 127.5, so 128. Alpha 0 gives 0 instead
  // of dividing, and 200 over 100 would be 510, so it stops at 255.
  const struct {
    unsigned c, a, straight;
  } cases[] = {{0, 0, 0},       {200, 0, 0}, {64, 128, 128}, {128, 128, 255},
               {255, 255, 255}, {1, 3, 85},  {200, 100, 255}};
  for (const auto& c : cases) EXPECT_EQ(unpremultiply_channel(c.c, c.a), c.straight) << c.c << "/" << c.a;
}

// Goes through the scan line because rows of a QImage may be padded; x and y must lie inside the
// image.
std::array<std::uint8_t, 4> pixel(const render::DisplayImage& image, int x, int y) {
  const std::uint8_t* p = image.image->constScanLine(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(FrameImage, StraightFramesShowOpaque) {
  // 2 x 2, RGBA: the image holds B, G, R, A per pixel.
  const Bytes rgba = {10, 20, 30, 0, 1, 2, 3, 4, 5, 6, 7, 255, 40, 50, 60, 128};
  auto image = render::frame_to_render_image(2, 2, rgba, render::FrameAlpha::Straight);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->image->format(), QImage::Format_ARGB32);
  EXPECT_EQ(pixel(*image, 0, 0), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
  EXPECT_EQ(pixel(*image, 1, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 255}));
  EXPECT_EQ(pixel(*image, 1, 1), (std::array<std::uint8_t, 4>{60, 50, 40, 255}));

  // Three pixels where 2 x 2 needs four: a straight frame that is too short gives no image, unlike
  // the premultiplied one below.
  const Bytes short_by_one(4 * 3);
  EXPECT_FALSE(render::frame_to_render_image(2, 2, short_by_one, render::FrameAlpha::Straight));
  EXPECT_FALSE(render::frame_to_render_image(0, 2, rgba, render::FrameAlpha::Straight));
}

TEST(FrameImage, PremultipliedRastersAreStraightened) {
  // Only three of the four pixels are present. In the third, 10 * 255 / 100 = 25.5 becomes 26, and
  // red 200 is held at 255.
  const Bytes rgba = {0, 0, 0, 0, 64, 128, 0, 128, 200, 10, 10, 100};  // the last colour exceeds its alpha
  auto image = render::render_image_from_frame(2, 2, rgba);
  ASSERT_TRUE(image);
  EXPECT_EQ(pixel(*image, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(*image, 1, 0), (std::array<std::uint8_t, 4>{0, 255, 128, 128}));
  EXPECT_EQ(pixel(*image, 0, 1), (std::array<std::uint8_t, 4>{26, 26, 255, 100}));
  EXPECT_EQ(pixel(*image, 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // missing from the buffer

  // The id belongs to the conversion and not to the bytes, so equal input still gives a new one.
  auto again = render::render_image_from_frame(2, 2, rgba);
  ASSERT_TRUE(again);
  EXPECT_NE(again->id, image->id);
}

}  // namespace
}  // namespace kestrova
