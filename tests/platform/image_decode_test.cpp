// The scaled decode the OCR engine and the capture preview read pictures through: a clip taken before the
// scaling, smaller and larger sizes, each on a plain worker thread as the daemon's recognitions run.

#include "platform/image/image_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>

#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

// 40 x 20: red on the left half, blue on the right.
std::string two_halves(const test::TempDir& dir) {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(qRgb(255, 0, 0));
  QPainter(&image).fillRect(20, 0, 20, 20, qRgb(0, 0, 255));
  const std::string path = (dir.path() / "halves.png").string();
  EXPECT_TRUE(image.save(QString::fromStdString(path)));
  return path;
}

struct Rgb {
  int r, g, b;
};
Rgb pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

TEST(ScaledImageDecode, ClipsBeforeScalingAndEnlargesOnAPlainThread) {
  test::TempDir dir;
  const std::string path = two_halves(dir);
  struct Case {
    const char* name;
    ImageClip clip;
    std::uint32_t width, height;
    Rgb left, right;  // the first and the last pixel of the middle row
  };
  const ImageClip right_half = [](ImageSize s) { return ImageRect{s.width / 2, 0, s.width / 2, s.height}; };
  const Case cases[] = {
      {"whole, smaller", {}, 10, 5, {255, 0, 0}, {0, 0, 255}},
      {"whole, larger", {}, 160, 80, {255, 0, 0}, {0, 0, 255}},
      {"right half, smaller", right_half, 5, 5, {0, 0, 255}, {0, 0, 255}},
      {"right half, larger", right_half, 200, 200, {0, 0, 255}, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::expected<RgbaImage, std::string>> decoded;
    std::thread([&] { decoded = decode_rgba_image_scaled(path, c.width, c.height, c.clip); }).join();
    ASSERT_TRUE(decoded && decoded->has_value()) << (decoded ? decoded->error() : "");
    const RgbaImage& image = **decoded;
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * 4);
    const Rgb left = pixel(image, 0, c.height / 2), right = pixel(image, c.width - 1, c.height / 2);
    EXPECT_EQ(std::tie(left.r, left.g, left.b), std::tie(c.left.r, c.left.g, c.left.b));
    EXPECT_EQ(std::tie(right.r, right.g, right.b), std::tie(c.right.r, c.right.g, c.right.b));
  }
  // A translucent picture comes premultiplied, as the opaque one comes as it is; a cut-off file is refused.
  QImage glass(40, 20, QImage::Format_ARGB32);
  glass.fill(qRgba(255, 0, 0, 128));
  const std::string glass_path = (dir.path() / "glass.png").string();
  ASSERT_TRUE(glass.save(QString::fromStdString(glass_path)));
  const auto half = decode_rgba_image_scaled(glass_path, 10, 5, [](ImageSize s) {
    return ImageRect{0, 0, s.width, s.height};
  });
  ASSERT_TRUE(half.has_value()) << half.error();
  EXPECT_EQ(std::vector<std::uint8_t>(half->pixels.begin(), half->pixels.begin() + 4),
            (std::vector<std::uint8_t>{128, 0, 0, 128}));
  const std::filesystem::path cut = dir.path() / "cut.png";
  std::filesystem::copy_file(path, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  EXPECT_FALSE(decode_rgba_image_scaled(cut.string(), 10, 5, [](ImageSize s) {
    return ImageRect{0, 0, s.width, s.height};
  }));
  for (const ImageRect& outside :
       {ImageRect{30, 0, 20, 20}, ImageRect{0, 0, 0, 20}, ImageRect{0, 15, 40, 10}}) {
    SCOPED_TRACE(outside.x);
    EXPECT_FALSE(decode_rgba_image_scaled(path, 10, 10, [&](ImageSize) { return outside; }));
  }
}

// Text recognition enlarges linearly: across a hard edge every pixel lies between the two sides and the
// ramp never turns back, where the bicubic filter overshoots on both sides of the edge.
TEST(ScaledImageDecode, EnlargesLinearlyWithoutOvershootWhenAsked) {
  test::TempDir dir;
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(qRgb(64, 64, 64));
  QPainter(&image).fillRect(4, 0, 4, 4, qRgb(192, 192, 192));
  const std::string path = (dir.path() / "edge.png").string();
  ASSERT_TRUE(image.save(QString::fromStdString(path)));
  auto row = [&](ScaleFilter filter) {
    const auto scaled = decode_rgba_image_scaled(path, 64, 32, {}, filter);
    EXPECT_TRUE(scaled.has_value()) << (scaled ? "" : scaled.error());
    std::vector<int> greys;
    for (std::uint32_t x = 0; scaled && x < scaled->width; ++x) greys.push_back(pixel(*scaled, x, 16).g);
    return greys;
  };
  const std::vector<int> linear = row(ScaleFilter::Linear);
  ASSERT_EQ(linear.size(), 64u);
  EXPECT_EQ(linear.front(), 64);
  EXPECT_EQ(linear.back(), 192);
  EXPECT_TRUE(std::is_sorted(linear.begin(), linear.end()));
  const std::vector<int> bicubic = row(ScaleFilter::Bicubic);
  EXPECT_TRUE(std::any_of(bicubic.begin(), bicubic.end(), [](int g) { return g < 64 || g > 192; }));
}

}  // namespace
}  // namespace kestrova::platform
