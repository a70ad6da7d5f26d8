/*
 * Checks the theme layer's helpers by exact values: thumbnail sizes, duration texts, fallback
 * names, the copying of video frames into images, and a few small drawn elements. The size and
 * text tests are tables of input and expected result, so a new case is usually one more row. Frame
 * tests build their input with frame_of, which lets the byte count disagree with the stated size,
 * as the mismatch cases need. The last test alone needs a Qt application, because it creates
 * widgets and pixmaps.
 */
#include "app/theme/formatters.h"

#include <limits>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QWidget>

#include "app/theme/elements.h"
#include "app/theme/frame_pixmap.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// The flag is true only for 400 x 280, which halves to exactly 200 x 140 with both sides above the
// minimum of 48. The first row scales by 0.2 to 200 x 20, and its height is then raised to 48.
TEST(FitWithinThumbnailBox, Table) {
  struct Case {
    std::uint32_t w, h, box_w, box_h;
    ThumbnailFit expected;
  } cases[] = {
      {1000, 100, 1920, 1080, {200, 48, false}},  // box limited to 200 x 140, height raised
      {10, 10, 1920, 1080, {48, 48, false}},      // never enlarged, raised to the minimum
      {400, 280, 1920, 1080, {200, 140, true}},
      {0, 0, 100, 100, {48, 48, false}},    // sides count as at least 1
      {300, 300, 20, 30, {20, 30, false}},  // the minimum is the box side when smaller
      {100, 60, 0, 0, {1, 1, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.box_w << "x" << c.box_h);
    EXPECT_EQ(fit_within_thumbnail_box(c.w, c.h, c.box_w, c.box_h), c.expected);
  }
}

TEST(FormatDuration, ClockAndShortForms) {
  // Values no video has, but an unknown length may arrive as one; they must never reach an integer cast.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // The clock form drops the fraction (59.999 stays 0:59) and has no hours, so 3600 gives 60:00.
  const std::pair<double, std::string_view> clock[] = {{0, "0:00"},    {65.4, "1:05"},  {3600, "60:00"},
                                                       {-3, "0:00"},   {-0.0, "0:00"},  {59.999, "0:59"},
                                                       {kInf, "0:00"}, {-kInf, "0:00"}, {kNaN, "0:00"}};
  for (auto [seconds, text] : clock) EXPECT_EQ(format_duration_clock(seconds), text) << seconds;
  // The short form rounds instead. Below a minute it keeps one decimal and drops a trailing zero,
  // so 59.96 becomes 60s and not 1m0s; from a minute up it rounds to whole seconds before
  // splitting, so 119.6 becomes 2m0s.
  const std::pair<double, std::string_view> short_form[] = {
      {12.34, "12.3s"}, {5, "5s"},       {59.96, "60s"}, {0, "0s"},     {125, "2m5s"},
      {60, "1m0s"},     {119.6, "2m0s"}, {kInf, "0s"},   {-kInf, "0s"}, {kNaN, "0s"}};
  for (auto [seconds, text] : short_form) EXPECT_EQ(format_duration_short(seconds), text) << seconds;
}

TEST(KindNameText, FirstAnnotationOrPen) {
  EXPECT_EQ(kind_name_text({}), "pen");
  const AnnotationKind text_first[] = {AnnotationKind::Text, AnnotationKind::Pen};
  EXPECT_EQ(kind_name_text(text_first), "text");
  EXPECT_EQ(annotation_kind_name(AnnotationKind::Number), "number");
  EXPECT_EQ(annotation_kind_name(AnnotationKind::Redact), "redact");
  EXPECT_EQ(default_music_folder_text(), "music");
  EXPECT_EQ(default_cursor_text(), "cursor");
}

DecodedVideoFrame frame_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bgra) {
  return DecodedVideoFrame{std::make_shared<const std::vector<std::uint8_t>>(std::move(bgra)), w, h};
}

TEST(FramePixmap, CopiesWithRedAndBlueSwappedOnlyWhenSizesMatch) {
  auto frame = frame_of(2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  // The buffer holds BGRA despite the function's name: bytes 0 and 2 of each pixel trade places
  // and alpha stays, so 1 2 3 4 becomes 3 2 1 4.
  auto pixmap = pixmap_from_rgba_buffer(frame);
  ASSERT_TRUE(pixmap);
  ASSERT_EQ(pixmap->format(), QImage::Format_RGBA8888_Premultiplied);
  const std::uint8_t* bits = pixmap->constBits();
  EXPECT_EQ(std::vector<std::uint8_t>(bits, bits + 8), (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));

  // Right size, different byte length: untouched.
  QImage same_size(2, 1, QImage::Format_RGBA8888_Premultiplied);
  // A new QImage has undefined contents, so it is zeroed to give the later check a known value.
  same_size.fill(0);
  EXPECT_FALSE(pixmap_matches_buffer(frame_of(2, 1, {1, 2, 3, 4}), same_size));
  EXPECT_EQ(same_size.constBits()[0], 0);

  // Width 0 matches only width 1, and then only with the same byte length.
  QImage one(1, 1, QImage::Format_RGBA8888_Premultiplied);
  EXPECT_TRUE(pixmap_matches_buffer(frame_of(0, 1, {9, 9, 9, 9}), one));
  EXPECT_FALSE(pixmap_matches_buffer(frame_of(0, 1, {}), one));
  // A 3 x 3 frame needs 36 bytes; with 4 the result is empty rather than a partly filled image.
  EXPECT_FALSE(pixmap_from_rgba_buffer(frame_of(3, 3, {1, 2, 3, 4})));
}

TEST(FramePixmap, SetAlphaOpaqueTouchesOnlyWholePixels) {
  std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7};
  // Seven bytes are one whole pixel and three left over: byte 3 becomes 255 and the tail keeps its
  // values.
  set_alpha_opaque(pixels);
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 5, 6, 7}));
  std::vector<std::uint8_t> empty;
  set_alpha_opaque(empty);
}

TEST(Elements, SizesAndTheBuiltInIcon) {
  // Declared first so that it outlives the widgets and the pixmap below, which Qt allows only
  // while an application exists.
  auto app = test::make_qt_app<QApplication>();

  std::unique_ptr<QWidget> badge(count_badge_element("3", Qt::white, Qt::red));
  EXPECT_EQ(badge->size(), QSize(20, 20));
  QImage drawn = badge->grab().toImage();
  // The inner box starts (20 - 16.67) / 2 = 1.67 px in, so row 2 is already inside it while the
  // corner pixel is not.
  EXPECT_EQ(drawn.pixelColor(10, 2), QColor(Qt::red));
  EXPECT_NE(drawn.pixelColor(0, 0), QColor(Qt::red));  // the inner box is 16.67 px, centred

  std::unique_ptr<QWidget> box(color_box_element(30, 12, QColor("#22c55e")));
  EXPECT_EQ(box->size(), QSize(30, 12));
  EXPECT_EQ(box->grab().toImage().pixelColor(15, 6), QColor("#22c55e"));

  QPixmap icon = app_icon_image(12);
  ASSERT_FALSE(icon.isNull());
  // QPixmap::size counts device pixels: asking for 12 still yields the 64 x 64 picture.
  EXPECT_EQ(icon.size(), QSize(64, 64));
  QImage pixels = icon.toImage();
  EXPECT_EQ(pixels.pixelColor(0, 0).alpha(), 0);  // rounded corner
  EXPECT_EQ(pixels.pixelColor(32, 2).alpha(), 255);
}

}  // namespace
}  // namespace kestrova
