// The JPEG encoder of the codec module, its files read back by ImageMagick and checked by jpeginfo.

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/image/image_codecs.h"
#include "support/small_files.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// A picture with edges and colour, so the quality shows in the size: bands and a diagonal gradient.
std::vector<std::uint8_t> test_picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>((x * 255) / width);
      p[1] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200);
      p[2] = static_cast<std::uint8_t>((y * 255) / height);
      p[3] = static_cast<std::uint8_t>(x % 3 == 0 ? 0 : 255);  // alpha is dropped, never blended
    }
  }
  return rgba;
}

// What ImageMagick reads from the file: "{width} {height} {quality} {mean red}".
std::string identify(const fs::path& file) {
  return test::run_command({"identify", "-format", "%w %h %Q %[fx:int(mean.r*255+0.5)]", file.string()}).out;
}

TEST(JpegEncoder, QualityAndSizeAsTheCallersAsk) {
  test::TempDir dir;
  const std::uint32_t width = 640, height = 360;
  const auto rgba = test_picture(width, height);
  std::size_t last_size = 0;
  // 80: history thumbnails; 92: the editor's output.
  for (int quality : {10, 80, 92}) {
    SCOPED_TRACE(quality);
    auto jpeg = encode_jpeg({rgba, width, height, std::size_t{width} * 4, quality});
    ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
    const fs::path file = dir.path() / ("q" + std::to_string(quality) + ".jpg");
    test::write_text_file(file, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
    const auto checked = test::run_command({"jpeginfo", "-c", file.string()});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find(" N JFIF"), std::string::npos) << checked.out;  // baseline, not progressive
    EXPECT_NE(checked.out.find(" OK"), std::string::npos) << checked.out;
    std::istringstream seen(identify(file));
    int w = 0, h = 0, q = 0, red = 0;
    seen >> w >> h >> q >> red;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    EXPECT_EQ(q, quality);
    EXPECT_NEAR(red, 127, 3);            // the colour bytes, whatever the alpha
    EXPECT_GT(jpeg->size(), last_size);  // a higher quality keeps more
    last_size = jpeg->size();
  }
}

TEST(JpegEncoder, RefusesWhatItCannotEncode) {
  const std::vector<std::uint8_t> four(4 * 4 * 4);
  struct Case {
    const char* name;
    JpegEncodeInput input;
  };
  for (const Case& c :
       {Case{"empty", {four, 0, 4, 16, 90}}, Case{"too wide", {four, 70000, 1, 280000, 90}},
        Case{"short pixels", {four, 4, 5, 16, 90}}, Case{"short stride", {four, 4, 4, 12, 90}}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(encode_jpeg(c.input).has_value());
  }
}

TEST(JpegEncoder, SixteenThousandPixelsASideEncodeWithoutOverflow) {
  // 16384 × 16384 RGBA is 1 GiB: row offsets past 4 GiB of a 32-bit stride product would wrap.
  const std::uint32_t side = 16384;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::size_t y = 0; y < side; ++y) {
    std::fill_n(rgba.begin() + static_cast<std::ptrdiff_t>(y * side * 4), side * 4,
                static_cast<std::uint8_t>(y));
  }
  auto jpeg = encode_jpeg({rgba, side, side, std::size_t{side} * 4, 90});
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error();
  std::vector<std::uint8_t>().swap(rgba);
  test::TempDir dir;
  const fs::path file = dir.path() / "large.jpg";
  test::write_text_file(file, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
  EXPECT_EQ(test::run_command({"jpeginfo", "-c", file.string()}).exit_code, 0);
  // Decoded at 1/8 by libjpeg's djpeg (ImageMagick's policy refuses this size): the last rows carry the
  // value their index gives (16383 mod 256 on average over 8 rows), so no row offset wrapped.
  const fs::path ppm = dir.path() / "large.ppm";
  ASSERT_EQ(test::run_command({"djpeg", "-scale", "1/8", "-outfile", ppm.string(), file.string()}).exit_code,
            0);
  const std::string pixels = test::read_text_file(ppm);
  const std::string header = "P6\n2048 2048\n255\n";
  ASSERT_TRUE(pixels.starts_with(header));
  ASSERT_EQ(pixels.size(), header.size() + 2048u * 2048u * 3u);
  const auto last_row = static_cast<unsigned char>(pixels[header.size() + (2047u * 2048u + 1000u) * 3u]);
  EXPECT_NEAR(last_row, (16376 + 16383) / 2 % 256, 4);
}

}  // namespace
}  // namespace kestrova::platform
