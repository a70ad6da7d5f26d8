// The QR passes' own binarisations and their limits; decoding real codes is tested through the daemon.

#include <gtest/gtest.h>

#include "common/qrcode/qr_detect.h"

namespace kestrova {
namespace {

// A w × h image of vertical stripes `period` pixels wide, alternating `dark` and `light`.
std::vector<std::uint8_t> stripes(std::uint32_t w, std::uint32_t h, std::uint32_t period, std::uint8_t dark,
                                  std::uint8_t light) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) pixels[std::size_t{y} * w + x] = (x / period) % 2 ? light : dark;
  return pixels;
}

TEST(QrBinarize, BlockSizesDeclineOnSmallImages) {
  using K = QrStrategy::Kind;
  struct Case {
    std::uint32_t w, h, n;
    K kind;
    bool runs;
  };
  const std::vector<Case> cases = {
      {100, 100, 24, K::CheckedBlock, false}, {100, 100, 20, K::CheckedBlock, true},
      {60, 300, 12, K::Block, true},          {60, 300, 16, K::Block, false},
      {60, 300, 20, K::CheckedBlock, false},  {4, 4, 8, K::Block, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " N=" << c.n);
    const auto pixels = stripes(c.w, c.h, 3, 20, 230);
    EXPECT_EQ(binarize_for_qr({pixels.data(), c.w, c.h}, {c.kind, c.n}).has_value(), c.runs);
  }
}

TEST(QrBinarize, BlockThresholdsFollowLocalContrast) {
  // Stripes whose brightness climbs across the image: every stripe is found whatever its level.
  constexpr std::uint32_t w = 96, h = 48;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      pixels[std::size_t{y} * w + x] = static_cast<std::uint8_t>(x + ((x / 4) % 2 ? 120 : 60));
  auto bits = binarize_for_qr({pixels.data(), w, h}, {QrStrategy::Kind::Block, 8});
  ASSERT_TRUE(bits);
  for (std::uint32_t x = 0; x < w; ++x) EXPECT_EQ((*bits)[10 * w + x], (x / 4) % 2 ? 255 : 0) << x;
  // A flat image has no structure for CheckedBlock, and plain Block paints it light.
  std::vector<std::uint8_t> flat(std::size_t{w} * h, 90);
  EXPECT_FALSE(binarize_for_qr({flat.data(), w, h}, {QrStrategy::Kind::CheckedBlock, 8}));
  auto flat_bits = binarize_for_qr({flat.data(), w, h}, {QrStrategy::Kind::Block, 8});
  ASSERT_TRUE(flat_bits);
  EXPECT_EQ(std::count(flat_bits->begin(), flat_bits->end(), 0), 0);
}

TEST(QrBinarize, OtsuThreshold) {
  const auto two = stripes(40, 10, 5, 30, 200);
  EXPECT_EQ(otsu_threshold({two.data(), 40, 10}), 30);  // ties keep the lowest threshold
  std::vector<std::uint8_t> flat(400, 77);
  EXPECT_FALSE(otsu_threshold({flat.data(), 20, 20}));
  EXPECT_FALSE(binarize_for_qr({flat.data(), 20, 20}, {QrStrategy::Kind::Otsu, 0}));
  std::vector<std::uint8_t> three = {10, 10, 10, 20, 200, 210, 210, 220};
  EXPECT_EQ(otsu_threshold({three.data(), 8, 1}), 20);
}

TEST(QrBinarize, ContrastStretch) {
  std::vector<std::uint8_t> wide = {0, 200, 100, 50};
  EXPECT_FALSE(stretch_contrast({wide.data(), 4, 1}));
  std::vector<std::uint8_t> flat = {90, 90};
  EXPECT_FALSE(stretch_contrast({flat.data(), 2, 1}));
  std::vector<std::uint8_t> edge = {100, 227};  // a range of 127 still stretches
  EXPECT_TRUE(stretch_contrast({edge.data(), 2, 1}));
  std::vector<std::uint8_t> narrow = {90, 150, 120, 91};
  EXPECT_EQ(stretch_contrast({narrow.data(), 4, 1}), (std::vector<std::uint8_t>{0, 255, 127, 4}));
}

TEST(QrDetect, NothingToFind) {
  std::vector<std::uint8_t> uniform(640 * 480, 128);
  EXPECT_EQ(detect_qr_payload(uniform.data(), uniform.size(), 640, 480), "");
  EXPECT_EQ(detect_qr_payload(uniform.data(), 10, 640, 480), "");  // fewer bytes than pixels
  EXPECT_EQ(detect_qr_payload(uniform.data(), uniform.size(), 0, 480), "");
  const auto lines = stripes(200, 200, 7, 0, 255);
  EXPECT_EQ(detect_qr_payload(lines.data(), lines.size(), 200, 200), "");
}

}  // namespace
}  // namespace kestrova
