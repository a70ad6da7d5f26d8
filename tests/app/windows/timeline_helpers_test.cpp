// The video editor's zoom labels, the timeline position under the pointer and what the scroll wheel does
// to the timeline; the annotation editor's image-layer comparison.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QWheelEvent>

#include "app/annotation/image_layers.h"
#include "app/windows/video_editor/timeline_helpers.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// Checks small calculations through tables of inputs and expected results: zoom labels, the
// timeline position under the pointer, the wheel's effect on scroll and scale, and the equality of
// image layers. Each row stands alone, and SCOPED_TRACE names the row that failed. The two
// constants feed in the values that are not finite, which the code must turn into something
// usable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ZoomFactorLabel, RoundsAndWritesTheShortestForm) {
  struct Case {
    double factor;
    const char* full;
    const char* short_form;
  };
  // The full form rounds to hundredths and the short one to tenths, halves upwards for the
  // positive values here, and trailing zeros are dropped. So 1.25 stays "1.25x" but gives 12.5
  // tenths, 13, "1.3x"; 1.96 gives 19.6 tenths, 20, "2x". Values that are not finite read "1x".
  const Case cases[] = {
      {1.5, "1.5x", "1.5x"},
      {2, "2x", "2x"},
      {3, "3x", "3x"},
      {1.234, "1.23x", "1.2x"},
      {1.005, "1x", "1x"},  // 1.005 * 100 lies just below 100.5
      {2.5, "2.5x", "2.5x"},
      {1.25, "1.25x", "1.3x"},
      {0.25, "0.25x", "0.3x"},
      {1.96, "1.96x", "2x"},
      {0.1, "0.1x", "0.1x"},
      {-1.5, "-1.5x", "-1.5x"},
      {1e20, "100000000000000000000x", "9223372036854775807x"},  // whole factors beyond 64 bits saturate
      {kNaN, "1x", "1x"},
      {kInf, "1x", "1x"},
      {-kInf, "1x", "1x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(format_zoom_factor(c.factor), c.full);
    EXPECT_EQ(format_zoom_factor_short(c.factor), c.short_form);
  }
}

TEST(TimelinePosition, PointerOverContentDividedByScale) {
  // The area starts at x 100 and is scrolled 50 px to the right.
  const TimelineScrollHandle handle{.origin_x = 100, .visible_width = 400, .offset_x = -50};
  struct Case {
    float pointer_x;
    float scale;
    double upper;
    // The plain position, which may be negative or lie past the end.
    double at;
    // The same position held between 0 and `upper`; a bound that is negative or not a number gives
    // 0.
    double clamped;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The position is (pointer - origin + scrolled distance) / scale: (150 - 100 + 50) / 10 = 10,
  // and for 20 it is (20 - 100 + 50) / 10 = -3. A scale that is zero, negative or not a number is
  // replaced by 0.01, so 100 / 0.01 = 10000.
  const Case cases[] = {
      {150, 10, 100, 10, 10},     // 50 px in + 50 scrolled
      {150, 0, 100, 10000, 100},  // a scale of 0 divides by 0.01
      {150, nan, 1e9, 10000, 10000}, {150, -5, 1e9, 10000, 10000},
      {20, 10, 100, -3, 0},  // left of the content's start
      {150, 10, -5, 10, 0},  // a negative bound keeps everything at 0
      {150, 10, kNaN, 10, 0},        {1000, 10, 50, 95, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pointer_x << " / " << c.scale << " <= " << c.upper);
    EXPECT_FLOAT_EQ(timeline_position_at(c.pointer_x, handle, c.scale), c.at);
    EXPECT_FLOAT_EQ(timeline_position_clamped(c.pointer_x, handle, c.scale, c.upper), c.clamped);
  }
}

TEST(TimelineWheel, ScrollsSidewaysOrZoomsAroundThePointer) {
  const TimelineView start{.scroll = {.origin_x = 100, .visible_width = 400, .offset_x = -50}, .scale = 100};
  using Unit = TimelineWheel::Unit;
  struct Case {
    const char* what;
    TimelineWheel wheel;
    float distance;
    float scale;
  };
  // Scrolling starts at 50 and stops at 1000 - 400 = 600; one line counts 24 px, so 50 + 24 = 74.
  // When there is a horizontal part, the vertical one is ignored. With the zoom modifier the
  // vertical pixels are taken off the scale: -50 gives 150, and the anchor gives (50 + 200) / 100
  // * 150 - 200 = 175.
  const Case cases[] = {
      {"one line down scrolls 24 px", {Unit::Lines, 0, 1, 300, false}, 74, 100},
      {"pixels are taken as they are", {Unit::Pixels, 0, -30, 300, false}, 20, 100},
      {"the horizontal part alone", {Unit::Pixels, 10, 40, 300, false}, 60, 100},
      {"never before the start", {Unit::Pixels, -500, 0, 300, false}, 0, 100},
      {"never past the content's end", {Unit::Lines, 100, 0, 300, false}, 600, 100},
      // Scale 100 -> 76; keeping the point 200 px into the area would need (50 + 200) / 100 * 76 - 200 = -10.
      {"control zooms", {Unit::Lines, 0, 1, 300, true}, 0, 76},
      {"zoom out keeps the anchor", {Unit::Pixels, 0, -50, 300, true}, 175, 150},
      {"zoom stops at 500", {Unit::Pixels, 0, -1000, 300, true}, 1050, 500},
      {"zoom stops at 10", {Unit::Pixels, 0, 1000, 300, true}, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The wheel changes the view in place, so every case begins with a fresh copy.
    TimelineView view = start;
    // 1000 is the content's width, which sets the furthest scroll distance.
    on_timeline_wheel(view, 1000, c.wheel);
    EXPECT_FLOAT_EQ(view.scale, c.scale);
    EXPECT_FLOAT_EQ(view.scroll.scroll_distance(), c.distance);
  }
}

TEST(TimelineWheel, ReadsQtEvents) {
  // Released and never deleted, so the application object lives until the process ends. If another
  // test already made one, that one is used.
  static QGuiApplication* app =
      test::make_qt_app_unless_one_exists<QGuiApplication>().release();  // wheel events need one
  (void)app;
  const auto event = [](QPoint pixels, QPoint angle, Qt::KeyboardModifiers modifiers) {
    return QWheelEvent(QPointF(30, 5), QPointF(30, 5), pixels, angle, Qt::NoButton, modifiers,
                       Qt::NoScrollPhase, false);
  };
  // Without a pixel delta the angle counts, with 120 to a line: -240 gives -2, sign kept.
  TimelineWheel notch = timeline_wheel_from(event({}, {0, -240}, Qt::NoModifier));
  EXPECT_EQ(notch.unit, TimelineWheel::Unit::Lines);
  EXPECT_FLOAT_EQ(notch.dy, -2);
  EXPECT_FLOAT_EQ(notch.pointer_x, 30);
  EXPECT_FALSE(notch.zoom_modifier);
  // A pixel delta takes precedence over the angle, so dx is the 7 pixels and the 120 is ignored.
  TimelineWheel touchpad = timeline_wheel_from(event({7, 3}, {0, 120}, Qt::MetaModifier));
  EXPECT_EQ(touchpad.unit, TimelineWheel::Unit::Pixels);
  EXPECT_FLOAT_EQ(touchpad.dx, 7);
  EXPECT_TRUE(touchpad.zoom_modifier);  // Super zooms like Control
  EXPECT_TRUE(timeline_wheel_from(event({}, {0, 120}, Qt::ControlModifier)).zoom_modifier);
  EXPECT_FALSE(timeline_wheel_from(event({}, {0, 120}, Qt::ShiftModifier | Qt::AltModifier)).zoom_modifier);
}

TEST(ImageLayers, EqualOnlyPairByPairInOrder) {
  const ImageLayer a{"layer-1", "data:image/png;base64,AA", 10, 20, LayerEdge::Left};
  const ImageLayer b{"layer-2", "data:image/png;base64,BB", 30, 40, LayerEdge::Bottom};
  // Each copy from here on differs from `a` in a single field, so a case that fails points to the
  // field that was not compared.
  ImageLayer nan_width = a;
  // Not a number never equals itself, so a layer with such a width differs even from its own copy.
  // A comparison of raw bytes would get this case wrong.
  nan_width.natural_width = kNaN;
  ImageLayer other_edge = a;
  other_edge.edge = LayerEdge::Right;
  ImageLayer other_url = a;
  other_url.image_url += "A";
  using Layers = std::vector<ImageLayer>;
  struct Case {
    const char* what;
    Layers x, y;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", {}, {}, true},
      {"same layers", {a, b}, {a, b}, true},
      {"order matters", {a, b}, {b, a}, false},
      {"length", {a}, {a, b}, false},
      {"not a number is unequal even to itself", {nan_width}, {nan_width}, false},
      {"edge", {a}, {other_edge}, false},
      {"text byte for byte", {a}, {other_url}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(image_layers_equal(c.x, c.y), c.equal);
  }
}

}  // namespace
}  // namespace kestrova
