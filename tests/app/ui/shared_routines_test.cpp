// The routines other windows share: the history grid's columns, the camera bubble's sizes and the
// onboarding step line.

#include <memory>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include "app/ui/grid_columns.h"
#include "app/ui/onboarding_rows.h"
#include "app/video/camera_size.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

TEST(HistoryGridColumns, TwoColumnsOnlyWhenEachIsAtLeastSixtyPixels) {
  struct Case {
    float width, scale;
    GridColumns expected;
  };
  const Case cases[] = {
      {400, 1, {2, 182}},
      {150, 1, {1, 126}},
      {20, 1, {1, 0}},
      {0, 1, {1, 0}},
      {400, 1.5f, {2, 182}},
      {150, 1.5f, {1, 126}},
      {20, 1.5f, {1, 0}},
      // 156 leaves 60 a column; one pixel less falls back to one column.
      {156, 1, {2, 60}},
      {155, 1, {1, 131}},
      // At 1.25 the gap is 15 device pixels: (300 - 36) x 1.25 = 330 halves to 165 device pixels.
      {300, 1.25f, {2, 132}},
      // Halves of a device pixel go towards zero: 155.5 is 155, not 156.
      {155.5f, 1, {1, 131}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " at " << c.scale);
    const GridColumns got = history_grid_columns(c.width, c.scale);
    EXPECT_EQ(got.count, c.expected.count);
    EXPECT_FLOAT_EQ(got.width, c.expected.width);
  }
  // The columns never overflow the width they were given, at any width or scale.
  for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
    for (int w = 0; w <= 2000; w += 7) {
      const GridColumns got = history_grid_columns(static_cast<float>(w), scale);
      EXPECT_GE(got.width, 0);
      if (got.count == 2) {
        EXPECT_LE(2 * got.width + 3 * 12, w + 1.0f / scale) << w << " " << scale;
      }
    }
  }
}

TEST(CameraSize, NamesAreExactAndAnyOtherIsMedium) {
  EXPECT_EQ(camera_size_px("small"), 108);
  EXPECT_EQ(camera_size_px("large"), 180);
  for (const char* other : {"medium", "Small", "LARGE", "", " small"})
    EXPECT_EQ(camera_size_px(other), 144) << other;
}

TEST(OnboardingStepLine, TheBadgeAloneWithoutSegmentsAndEscapedTextWithThem) {
  auto app = test::make_qt_app<QApplication>();
  KitTheme theme;
  std::unique_ptr<QWidget> alone(onboarding_step_line("1", {}, theme));
  EXPECT_NE(alone->findChild<QWidget*>("onboarding-step-badge"), nullptr);
  EXPECT_EQ(alone->findChild<QLabel*>("onboarding-step-text"), nullptr);

  std::unique_ptr<QWidget> line(
      onboarding_step_line("2", {{"Press "}, {"<Print>", true}, {" to capture"}}, theme));
  auto* text = line->findChild<QLabel*>("onboarding-step-text");
  ASSERT_NE(text, nullptr);
  // What the reader sees is the segments' text, markup in them shown as typed.
  QTextDocument shown;
  shown.setHtml(text->text());
  EXPECT_EQ(shown.toPlainText(), "Press <Print> to capture");
  EXPECT_TRUE(text->wordWrap());
}

}  // namespace
}  // namespace kestrova
