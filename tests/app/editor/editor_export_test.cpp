// The finished picture checked as properties of each road: its size, where the marks land, what the
// corners cut; and its PNG and JPEG bytes read back by independent tools.
#include "app/render/export_composite.h"
#include "app/windows/editor/editor_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using A = Annotation;

struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

Rgba at(const render::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// An opaque grey capture with a light 40-pixel border when `border` is set.
render::RgbaImage capture(std::uint32_t w, std::uint32_t h, int border = 0) {
  render::RgbaImage image;
  image.width = w, image.height = h;
  image.pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool edge =
          x < std::uint32_t(border) || y < std::uint32_t(border) || x >= w - border || y >= h - border;
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * w + x) * 4;
      p[0] = edge ? 230 : std::uint8_t(40 + x % 50);
      p[1] = edge ? 230 : std::uint8_t(60 + y % 50);
      p[2] = edge ? 230 : 90;
      p[3] = 255;
    }
  }
  return image;
}

A filled(double x, double y, double w, double h) {
  return A::Rectangle{"m", x, y, w, h, "#0000FF", 0, "#0000FF"};
}

constexpr Rgba kBlue{0, 0, 255, 255};

struct Ran {
  int exit_code = -1;
  std::string out;
};

Ran run_tool(std::vector<std::string> argv) {
  argv[0] = "/usr/bin/" + argv[0];
  test::Subprocess tool(std::move(argv));
  Ran ran;
  ran.out = tool.read_rest(std::chrono::seconds(60));
  ran.exit_code = tool.wait(std::chrono::seconds(60)).value_or(-1);
  return ran;
}

TEST(CompositeExportImage, WithoutWallpaperTheCaptureAndItsMarksAreTheResult) {
  render::RenderCaches caches;
  const auto source = capture(64, 48);
  const auto plain = composite_export_image(caches, &source, 0, 0, {}, {}, {}, 1);
  ASSERT_EQ(plain.width, 64u);
  ASSERT_EQ(plain.height, 48u);
  EXPECT_EQ(plain.pixels, source.pixels);

  const std::vector<A> marks{filled(10, 10, 20, 10)};
  const auto marked = composite_export_image(caches, &source, 0, 0, marks, {}, {}, 1);
  EXPECT_EQ(at(marked, 15, 15), kBlue);
  EXPECT_EQ(at(marked, 40, 30), at(plain, 40, 30));

  // No capture at all and nothing to draw: one transparent pixel.
  const auto empty = composite_export_image(caches, nullptr, 0, 0, {}, {}, {}, 1);
  EXPECT_EQ(empty.width, 1u);
  EXPECT_EQ(empty.height, 1u);
  EXPECT_EQ(at(empty, 0, 0), (Rgba{0, 0, 0, 0}));
}

TEST(CompositeExportImage, MarksFollowTheCaptureOntoItsWallpaper) {
  render::RenderCaches caches;
  const auto source = capture(64, 48);
  const std::vector<A> marks{filled(10, 10, 20, 10)};
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    WallpaperSettings w;
    w.padding = std::round(20 * scale);
    w.gradient = GradientOption{"g", {"#FF0000", "#00FF00"}, 90};
    const auto out = composite_export_image(caches, &source, 0, 0, marks, w, {}, scale);
    const auto layout = render::compute_wallpaper_layout(w, 64, 48, scale, false);
    ASSERT_EQ(out.width, std::uint32_t(std::round(layout.width)));
    const auto ox = std::uint32_t(std::round(layout.offset_x)),
               oy = std::uint32_t(std::round(layout.offset_y));
    EXPECT_GT(ox, 0u);
    EXPECT_EQ(at(out, ox + 15, oy + 15), kBlue);
    EXPECT_EQ(at(out, ox + 40, oy + 30),
              at(composite_export_image(caches, &source, 0, 0, {}, {}, {}, 1), 40, 30));
  }
}

// Rounded corners alone cut the marks with the image; with a shadow the marks go over the composite and
// may cross the corners.
TEST(CompositeExportImage, CornersCutMarksOnlyWithoutAShadow) {
  render::RenderCaches caches;
  const auto source = capture(64, 48);
  const std::vector<A> marks{filled(0, 0, 20, 20)};
  WallpaperSettings cut;
  cut.corners = 12;
  const auto corner_of = [&](const WallpaperSettings& w) {
    const auto out = composite_export_image(caches, &source, 0, 0, marks, w, {}, 1);
    const auto layout = render::compute_wallpaper_layout(w, 64, 48, 1, false);
    return at(out, std::uint32_t(std::round(layout.offset_x)) + 1,
              std::uint32_t(std::round(layout.offset_y)) + 1);
  };
  EXPECT_EQ(corner_of(cut).a, 0);
  WallpaperSettings shadowed = cut;
  shadowed.shadow = 50;
  EXPECT_EQ(corner_of(shadowed), kBlue);
}

// Balance trims a flat border down to its kept margin, and the marks move with the content.
TEST(CompositeExportImage, BalanceShiftsTheMarksByWhatItTrims) {
  render::RenderCaches caches;
  const auto source = capture(200, 160, 40);
  const std::vector<A> marks{filled(60, 60, 10, 10)};
  WallpaperSettings w;
  w.balance = true;
  w.corners = 4;
  w.shadow = 30;
  const auto out = composite_export_image(caches, &source, 0, 0, marks, w, {}, 1);
  const auto trimmed = composite_export_image(caches, &source, 0, 0, {}, w, {}, 1);
  ASSERT_EQ(out.width, trimmed.width);
  EXPECT_LT(out.width, 200u + 1);
  // Whatever was trimmed, the mark's middle sits on the same content pixel: 25 in from the content's
  // left edge (source column 65 against 40), found where the light border ends in the unmarked picture.
  const auto bluish = [](Rgba p) { return p.b > 128 && p.r < 60 && p.g < 60; };
  std::uint32_t min_x = out.width, max_x = 0, row = 0;
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      if (bluish(at(out, x, y))) min_x = std::min(min_x, x), max_x = std::max(max_x, x), row = y;
  ASSERT_LT(min_x, out.width);
  std::uint32_t content_x = min_x;
  while (content_x > 0 && at(trimmed, content_x - 1, row) != (Rgba{230, 230, 230, 255})) --content_x;
  EXPECT_NEAR((min_x + max_x) / 2.0 - content_x, 25.0, 1.0);
  // The trimmed border is narrower than the source's 40 pixels.
  EXPECT_LT(content_x, 40u);
}

TEST(CompositeExportImage, ASelfLayerTakesNoPlaceAndIsNotDrawn) {
  render::RenderCaches caches;
  const auto source = capture(64, 48);
  WallpaperSettings w;
  w.padding = 10;
  const std::vector<ImageLayer> self{{"l", "data:image/png;base64,AAAA", 30, 30, LayerEdge::Self}};
  const auto alone = composite_export_image(caches, &source, 0, 0, {}, w, {}, 1);
  const auto with_self = composite_export_image(caches, &source, 0, 0, {}, w, self, 1);
  EXPECT_EQ(with_self.width, alone.width);
  EXPECT_EQ(with_self.height, alone.height);
}

std::string write_bytes(const test::TempDir& dir, const std::string& name,
                        const std::vector<std::uint8_t>& bytes) {
  const auto path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(EncodeExportImage, PngKeepsEveryPixelAndJpegIsBaselineAtQuality92) {
  test::TempDir dir;
  platform::WorkerPool pool(2);
  render::RgbaImage image{40, 30, {}};
  image.pixels.resize(40 * 30 * 4);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const bool clear = i < 40 * 4 * 10;  // the top ten rows are fully transparent
    image.pixels[i] = clear ? 0 : std::uint8_t(i % 251);
    image.pixels[i + 1] = clear ? 0 : 120;
    image.pixels[i + 2] = clear ? 0 : 200;
    image.pixels[i + 3] = clear ? 0 : 255;
  }
  auto png = encode_export_image(image, ExportFormat::Png, pool);
  ASSERT_TRUE(png) << png.error();
  const auto png_path = write_bytes(dir, "out.png", *png);
  const auto check = run_tool({"pngcheck", "-v", png_path});
  EXPECT_EQ(check.exit_code, 0);
  // 252 colours and a clear one: the smallest form that keeps them is a palette with a tRNS.
  EXPECT_NE(check.out.find("8-bit palette, non-interlaced"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("tRNS"), std::string::npos) << check.out;
  const auto rgba = run_tool({"convert", png_path, "rgba:-"});
  EXPECT_EQ(rgba.out, std::string(image.pixels.begin(), image.pixels.end()));

  auto jpeg = encode_export_image(image, ExportFormat::Jpeg, pool);
  ASSERT_TRUE(jpeg) << jpeg.error();
  const auto jpeg_path = write_bytes(dir, "out.jpg", *jpeg);
  EXPECT_EQ(run_tool({"jpeginfo", "-c", jpeg_path}).exit_code, 0);
  EXPECT_EQ(run_tool({"identify", "-format", "%Q %[interlace]", jpeg_path}).out, "92 None");
  // Transparent pixels become black: alpha is dropped, nothing is blended.
  const auto corner = run_tool({"convert", jpeg_path, "-crop", "1x1+5+2", "-depth", "8", "rgb:-"});
  ASSERT_EQ(corner.out.size(), 3u);
  for (const char c : corner.out) EXPECT_LT(static_cast<unsigned char>(c), 8);
}

TEST(SavedImageFormat, ATypedPngOrJpegNameDecidesAnyOtherFollowsTheSetting) {
  struct Case {
    const char* name;
    bool jpeg_setting;
    ExportFormat expected;
  };
  for (const Case& c : {Case{"x.png", true, ExportFormat::Png}, Case{"x.PNG", true, ExportFormat::Png},
                        Case{"x.jpg", false, ExportFormat::Jpeg}, Case{"x.JPEG", false, ExportFormat::Jpeg},
                        Case{"x.webp", true, ExportFormat::Jpeg}, Case{"x", false, ExportFormat::Png},
                        Case{"x.png.tmp", false, ExportFormat::Png}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(saved_image_format(c.name, c.jpeg_setting), c.expected);
  }
}

// The untouched capture is written as it is; a marked one is composed. Both read back by ImageMagick.
TEST(SaveScreenshot, WritesTheCaptureOverAnExistingFile) {
  test::TempDir dir;
  render::RenderCaches caches;
  platform::WorkerPool pool(2);
  EditorExportSnapshot snapshot;
  snapshot.image = std::make_shared<render::RgbaImage>(capture(64, 48));
  snapshot.width = 64, snapshot.height = 48;
  const auto destination = dir.path() / "shot.png";
  std::ofstream(destination) << "an older file";

  auto saved = save_screenshot(caches, pool, snapshot, destination, ExportFormat::Png);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->outcome.leftover_note);
  const auto pixels = run_tool({"convert", destination.string(), "rgba:-"});
  EXPECT_EQ(pixels.out, std::string(snapshot.image->pixels.begin(), snapshot.image->pixels.end()));

  snapshot.annotations.push_back(filled(10, 10, 20, 10));
  const auto jpeg = dir.path() / "shot.jpg";
  ASSERT_TRUE(save_screenshot(caches, pool, snapshot, jpeg, ExportFormat::Jpeg));
  EXPECT_EQ(run_tool({"identify", "-format", "%m %wx%h %Q", jpeg.string()}).out, "JPEG 64x48 92");
}

}  // namespace
}  // namespace kestrova
