// The clipboard PNG of a capture file: the picture as it is, composed on a preset, and the error texts.
#include "app/render/clipboard_png.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include <QImage>

#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/windows/editor/editor_output.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// A 60 × 40 picture: a blue left half, a half-transparent green right half, one red pixel at (5, 7).
QImage sample_picture() {
  // ARGB32 keeps colours unpremultiplied, so the half-transparent green stays at 255. The red
  // pixel sits off centre, which makes a flipped or shifted result visible.
  QImage image(60, 40, QImage::Format_ARGB32);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) image.setPixel(x, y, x < 30 ? qRgba(0, 0, 255, 255) : qRgba(0, 255, 0, 128));
  image.setPixel(5, 7, qRgba(255, 0, 0, 255));
  return image;
}

// A PNG that does not load is reported here and comes back as a null image, so the caller's
// comparisons fail as well. The conversion matters because QImage equality also compares the
// formats.
QImage decode(const std::string& png) {
  QImage image;
  EXPECT_TRUE(
      image.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
  return image.convertToFormat(QImage::Format_ARGB32);
}

// A gradient with a single colour gives an even background, so any pixel of the margin can be
// checked against 255, 128, 0.
WallpaperPreset solid_preset(double padding) {
  WallpaperPreset p;
  p.id = "p";
  p.gradient = GradientOption{"custom", {"#ff8000"}, 0};
  p.padding = padding;
  return p;
}

class ClipboardPng : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.path() / "capture.png";
    ASSERT_TRUE(sample_picture().save(QString::fromStdString(path.string()), "PNG"));
  }
  test::TempDir dir;
  std::filesystem::path path;
  // Shared by all calls within one test, while each test starts with a new set. Later cases
  // therefore run with whatever the earlier ones left in it.
  render::RenderCaches caches;
};

TEST_F(ClipboardPng, PlainCopyKeepsEveryPixel) {
  // The scale factor of 2 must have no effect here: without a preset the picture keeps its 60 x 40
  // pixels.
  auto png = prepare_clipboard_image(path, std::nullopt, 2, caches);
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(decode(*png), sample_picture());
}

TEST_F(ClipboardPng, PresetComposesAroundThePictureAtTheDisplayScale) {
  struct Case {
    double scale_factor;
    int margin;  // padding 20 at the picture's output scale
  };
  for (const Case& c : {Case{1, 20}, Case{2, 40}}) {
    SCOPED_TRACE(c.scale_factor);
    auto png = prepare_clipboard_image(path, solid_preset(20), c.scale_factor, caches);
    ASSERT_TRUE(png) << png.error();
    const QImage out = decode(*png);
    // Only the padding grows with the display scale; the picture is not resampled. At scale 2 the
    // output is 140 x 120 and the red pixel moves from (5, 7) to (45, 47).
    ASSERT_EQ(out.size(), QSize(60 + 2 * c.margin, 40 + 2 * c.margin));
    EXPECT_EQ(out.pixel(0, 0), qRgba(255, 128, 0, 255));
    EXPECT_EQ(out.pixel(c.margin + 5, c.margin + 7), qRgba(255, 0, 0, 255));
    EXPECT_EQ(out.pixel(c.margin + 10, c.margin + 20), qRgba(0, 0, 255, 255));
    // The half-transparent half lies over the background.
    const QRgb over = out.pixel(c.margin + 50, c.margin + 20);
    EXPECT_EQ(qAlpha(over), 255);
    // Alpha 128 leaves 127/255 of the orange: red 255 * 127 / 255 = 127, green 128 + 128 * 127 /
    // 255, about 191.
    EXPECT_NEAR(qRed(over), 127, 2);
    EXPECT_NEAR(qGreen(over), 191, 2);
  }
}

// Polish is the editor's output of the capture with the preset applied: the same pixels, shadow and frame
// included, on a plain and a doubled display (where the editor scales its shadow with the picture).
TEST_F(ClipboardPng, PolishIsTheEditorsOutputWithThePreset) {
  WallpaperPreset shadowed = solid_preset(20);
  shadowed.corners = 8;
  shadowed.shadow = 60;
  WallpaperPreset framed = shadowed;
  framed.window_frame = WindowFrameSettings{};
  framed.window_frame->style = "macos-dark";
  const QImage picture = sample_picture().convertToFormat(QImage::Format_RGBA8888);
  auto image = std::make_shared<render::RgbaImage>();
  image->width = 60;
  image->height = 40;
  // One copy of the whole block works because RGBA8888 rows of 60 pixels take 240 bytes, a
  // multiple of four, so QImage adds no padding between them.
  image->pixels.assign(picture.constBits(), picture.constBits() + picture.sizeInBytes());
  for (const WallpaperPreset& preset : {shadowed, framed}) {
    for (const double scale_factor : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << preset.window_frame.has_value() << " at " << scale_factor);
      EditorExportSnapshot snapshot;
      render::apply_wallpaper_preset(snapshot.wallpaper, preset);
      snapshot.image = image;
      // The editor's side needs the scale worked out for this picture size and display; with
      // another value its padding and shadow would differ from the clipboard's.
      snapshot.scale = render::fit_tile_scale(60, 40, scale_factor);
      snapshot.width = 60;
      snapshot.height = 40;
      const render::RgbaImage want = compose_editor_output(caches, snapshot);
      auto png = prepare_clipboard_image(path, preset, scale_factor, caches);
      ASSERT_TRUE(png) << png.error();
      const QImage got = decode(*png).convertToFormat(QImage::Format_RGBA8888);
      ASSERT_EQ(got.size(), QSize(int(want.width), int(want.height)));
      // Rules out a match in which both sides return the bare picture without the preset.
      ASSERT_GT(want.width, 60u);
      for (int y = 0; y < got.height(); ++y)
        ASSERT_EQ(std::memcmp(got.constScanLine(y), want.pixels.data() + std::size_t(y) * want.width * 4,
                              std::size_t(want.width) * 4),
                  0)
            << "row " << y;
    }
  }
}

TEST_F(ClipboardPng, UnreadableOrUndecodableFilesNameTheirFault) {
  const auto text = dir.path() / "notes.png";
  test::write_text_file(text, "not a picture");
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // A missing file and a directory both count as unreadable. The text file can be read but not
  // decoded, and its .png name does not change that.
  for (const Case& c : {Case{dir.path() / "gone.png", "could not read " + (dir.path() / "gone.png").string()},
                        Case{dir.path(), "could not read " + dir.path().string()},
                        Case{text, "could not decode the capture"}}) {
    SCOPED_TRACE(c.path.string());
    // The fault must read the same with and without a preset, so composing may not replace it with
    // an error of its own.
    for (const auto& preset : {std::optional<WallpaperPreset>{}, std::optional(solid_preset(20))}) {
      auto png = prepare_clipboard_image(c.path, preset, 1, caches);
      ASSERT_FALSE(png);
      EXPECT_EQ(png.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace kestrova
