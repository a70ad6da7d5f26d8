// What the overlay draws: the geometry of the dimming, label, hint, bar and magnifier as tables, and whole
// frames rendered offscreen at scale 1 and 2 compared with reference pictures (a small tolerance for the
// text's antialiasing). KESTROVA_WRITE_REFERENCES=1 writes the references instead of comparing.

#include "app/capture/overlay_render.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "app/capture/capture_mode.h"
#include "app/theme/fonts.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// The snapped value is v times s, rounded to a whole device pixel and divided by s again. So 650
// at a scale of 0, taken as 0.01, is 6.5 device pixels, becomes 6 and comes back as 600.
TEST(OverlayGeometry, SnappingRoundsHalvesTowardZero) {
  struct Case {
    float v, s, expected;
  };
  const Case cases[] = {
      {0.4F, 1.25F, 0},                                    // 0.5 device px: toward zero
      {-0.4F, 1.25F, 0},                                   // and from below
      {1.2F, 1.25F, 0.8F},                                 // 1.5 device px: 1
      {1.0F, 1.5F, 1 / 1.5F},                              // 1.5: 1
      {1.4F, 1.5F, 1 / 1.5F * 2},                          // 2.1: 2
      {10.3F, 1.0F, 10},          {700.0F, 0.0F, 700.0F},  // a scale of 0 counts as 0.01
      {650.0F, 0.0F, 600.0F},                              // 6.5 device px: 6
  };
  for (const Case& c : cases) EXPECT_NEAR(snap_to_device(c.v, c.s), c.expected, 1e-5) << c.v << " at " << c.s;
}

TEST(OverlayGeometry, DimmingCoversEverythingButTheSelection) {
  // The edges snap to 100, 50, 300 and 150. The left and right strips take the full height, and
  // the top and bottom ones only the span between them, so no corner is dimmed twice.
  const auto r = dim_outside_rect(SelectionRect{100.2F, 50.4F, 200, 100}, 1.0F, 640, 480);
  EXPECT_EQ(r[0], QRectF(0, 0, 100, 480));
  EXPECT_EQ(r[1], QRectF(300, 0, 340, 480));
  EXPECT_EQ(r[2], QRectF(100, 0, 200, 50));
  EXPECT_EQ(r[3], QRectF(100, 150, 200, 330));
  // Neighbouring edges at 1.5 meet on whole device pixels.
  const auto h = dim_outside_rect(SelectionRect{10.1F, 10.1F, 20.1F, 20.1F}, 1.5F, 100, 100);
  // At 1.5 the left edge 10.1 is 15.15 device pixels and snaps to 15, and the right edge 30.2 is
  // 45.3 and snaps to 45.
  EXPECT_NEAR(h[0].right() * 1.5, std::round(h[0].right() * 1.5), 1e-4);
  EXPECT_NEAR(h[1].left() * 1.5, std::round(h[1].left() * 1.5), 1e-4);
  // Compared exactly: a gap between the strips would leave an undimmed line, and an overlap would
  // dim one twice.
  EXPECT_EQ(h[2].right(), h[1].left());

  // A committed overlay leaves the selection grown by one pixel clear, inside the window.
  EXPECT_EQ(committed_clear_rect(SelectionRect{10, 20, 100, 50}, 640, 480), (SelectionRect{9, 19, 102, 52}));
  // Growing a selection that fills the window would start at -1 and be 642 x 482, so it is cut
  // back to the window.
  EXPECT_EQ(committed_clear_rect(SelectionRect{0, 0, 640, 480}, 640, 480), (SelectionRect{0, 0, 640, 480}));
  // The outline lies one whole device pixel out: 1 px at 1 and 1.5 (rounded scale 2), 2 device px at 2.
  EXPECT_EQ(selection_outline_rect(SelectionRect{10, 10, 20, 20}, 1.0F), QRectF(9, 9, 22, 22));
  EXPECT_EQ(selection_outline_rect(SelectionRect{10, 10, 20, 20}, 2.0F), QRectF(9, 9, 22, 22));
}

TEST(OverlayGeometry, SizeLabelBelowAboveOrInside) {
  EXPECT_EQ(size_label_text(120.6F, 80.4F), "121 × 80");
  // Halves round up here, unlike in snap_to_device: 1919.5 reads 1920.
  EXPECT_EQ(size_label_text(0.4F, 1919.5F), "0 × 1920");
  struct Case {
    const char* name;
    SelectionRect s;
    float window_height;
    float expected_top;
  };
  const float label_h = 22;
  // Below means 8 under the selection: 100 + 30 + 8 = 138. In a window 150 high the label would
  // end at 160, so it goes above, at 70. The 200-high selection takes it inside, 4 below its top,
  // although there is room above. For the selection at y 20, above would be -10, so it goes inside
  // too.
  const Case cases[] = {
      {"room below", {100, 100, 200, 30}, 480, 138},
      {"short, no room below: above", {100, 100, 200, 30}, 150, 100 - 8 - label_h},
      {"tall, no room below: inside", {100, 100, 200, 200}, 320, 104},
      {"short at the top, no room: inside", {100, 20, 200, 30}, 60, 24},
  };
  for (const Case& c : cases) {
    const QPointF at = size_label_position(c.s, c.window_height, 80, label_h);
    EXPECT_FLOAT_EQ(static_cast<float>(at.y()), c.expected_top) << c.name;
    // The label is 80 wide, so its left edge lies 40 left of the selection's middle.
    EXPECT_FLOAT_EQ(static_cast<float>(at.x()), c.s.x + c.s.width / 2 - 40) << c.name;
  }
  EXPECT_EQ(hint_pill_top(false), 32);
  EXPECT_EQ(hint_pill_top(true), 96);
}

TEST(OverlayGeometry, HandleBarsSitOnTheCornersAndMiddles) {
  // The bars are relative to the selection's own corner. Each checked bar is 20 long and 4 thick:
  // the last corner bar starts at 200 - 4 and 100 - 20, and the top middle one at (200 - 20) / 2 =
  // 90.
  const auto bars = handle_bars(200, 100);
  EXPECT_EQ(bars[0], QRectF(0, 0, 20, 4));
  EXPECT_EQ(bars[7], QRectF(196, 80, 4, 20));
  EXPECT_EQ(bars[8], QRectF(90, 0, 20, 4));
  EXPECT_EQ(bars[11], QRectF(196, 40, 4, 20));
}

TEST(OverlayGeometry, MagnifierNeverCoversThePointer) {
  struct Case {
    QPointF p;
    QPointF expected;
  };
  const QSizeF panel(196, 160), window(1000, 600);
  // The panel keeps 20 from the pointer. At x 950 it would end at 950 + 20 + 196 = 1166, past
  // 1000, so it flips to 950 - 20 - 196 = 734; likewise y becomes 580 - 20 - 160 = 400.
  const Case cases[] = {
      {{100, 100}, {120, 120}},  // after the pointer on both axes
      {{950, 580}, {734, 400}},  // before it near the far corner
      {{10, 10}, {30, 30}},
      // Neither side fits vertically in a short window: clamped, then the axis that sticks out less keeps
      // its unclamped place.
  };
  for (const Case& c : cases) EXPECT_EQ(magnifier_panel_position(c.p, panel, window), c.expected) << c.p.x();
  // In a height of 170, below the pointer would end at 270 and above it would start at -90, so
  // neither side fits.
  const QPointF cramped = magnifier_panel_position({100, 90}, panel, QSizeF(1000, 170));
  const QRectF placed(cramped, panel);
  EXPECT_FALSE(placed.contains(QPointF(100, 90)));

  // Each channel keeps its leading zero, so 10 is 0a; the flag only changes the case of the
  // digits.
  EXPECT_EQ(color_text(10, 11, 12, false), "#0a0b0c");
  EXPECT_EQ(color_text(10, 11, 12, true), "#0A0B0C");
}

TEST(OverlayGeometry, TheBarFollowsTheModeAndCapabilities) {
  AreaOverlay overlay;
  overlay.reset(OverlayRequest{.role = OverlayRole::AllInOne,
                               .all_in_one = AllInOneMode::Screenshot,
                               .display = {1, 0, 0, 1280, 720, 1.0}});
  // Writes the bar as one letter per item, with a star after a selected one. The letter is picked
  // by the numeric value of the item's kind, so the string must stay in the order of BarItemKind
  // and hold a letter for each kind used here.
  auto kinds = [&](const BarCapabilities& caps) {
    std::string out;
    for (const BarItem& item : all_in_one_bar_layout(overlay, caps).items) {
      out += "MTDOPCR"[static_cast<int>(item.kind)];
      if (item.selected) out += '*';
    }
    return out;
  };
  EXPECT_EQ(kinds({}), "M*MTDOPDC");
  EXPECT_EQ(kinds({.record = false, .text = false, .pick_color = false}), "M*TDDC");
  overlay.set_mode(AllInOneMode::Text);
  EXPECT_EQ(kinds({}), "MMDO*PDC");  // no target trigger, the text button selected
  overlay.set_mode(AllInOneMode::Record);
  overlay.menu_open = true;
  // Only the two targets that are set get a menu row, after the bar's own items; that is why the
  // last item below is a row.
  EXPECT_EQ(kinds({.targets = {true, false, true}}), "MM*TDOPDCR*R");
  const BarLayout layout = all_in_one_bar_layout(overlay, {});
  EXPECT_EQ(layout.frame.top(), 24);
  EXPECT_NEAR(layout.frame.center().x(), 640, 0.5);
  // Stops the test on null, since the next line dereferences the same lookup.
  ASSERT_NE(bar_item_at(layout, layout.items.back().rect.center()), nullptr);
  EXPECT_EQ(bar_item_at(layout, layout.items.back().rect.center())->kind, BarItemKind::MenuRow);
}

// A picture under the overlay that shows where the dimming lands.
QImage backdrop(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The masks wrap the gradients, so x 100 gives 300 and a red of 44. qRgb sets full alpha, so
    // the premultiplied format needs no further scaling.
    for (int x = 0; x < w; ++x) row[x] = qRgb((x * 3) & 0xFF, (y * 5) & 0xFF, ((x ^ y) * 7) & 0xFF);
  }
  return image;
}

// Pixels whose channels differ by more than 48, and the largest difference.
std::pair<int, int> difference(const QImage& a, const QImage& b) {
  // Walks the size of the first picture, so both must be equally large; the caller asserts that
  // first. A pixel's difference is that of its worst colour channel, alpha is left out, and
  // exactly 48 does not count.
  int count = 0, largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      const int d = std::max(
          {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
      largest = std::max(largest, d);
      if (d > 48) ++count;
    }
  }
  return {count, largest};
}

// One picture to draw: act brings a freshly reset overlay into the state to be painted, and runs
// once for each scale.
struct RenderCase {
  const char* name;
  OverlayRequest request;
  std::function<void(AreaOverlay&)> act;
};

TEST(OverlayRender, FramesMatchTheirReferences) {
  // The application object has to exist before fonts are registered and text is drawn.
  auto app = test::make_qt_app<QGuiApplication>();
  ASSERT_TRUE(register_embedded_fonts().has_value());
  const DisplayBounds display{1, 0, 0, 480, 320, 1.0};
  const RenderCase cases[] = {
      {"selection",
       {.role = OverlayRole::Area, .display = display},
       [](AreaOverlay& o) {
         // The button is never released, so the frame shows a drag still going on, 200 x 120 in
         // size.
         o.on_pointer_down({100, 80});
         o.on_pointer_move({300, 200});
       }},
      {"guides",
       {.role = OverlayRole::Area, .display = display},
       [](AreaOverlay& o) {
         o.on_pointer_move({200, 150});
       }},
      {"all_in_one", {.role = OverlayRole::AllInOne, .display = display}, [](AreaOverlay&) {}},
      {"committed",
       {.role = OverlayRole::Area, .display = display},
       [](AreaOverlay& o) {
         o.commit(SelectionRect{60, 60, 120, 80});
       }},
      {"magnifier",
       {.role = OverlayRole::AllInOne, .display = display},
       [](AreaOverlay& o) {
         const std::uint64_t g = o.start_color_picker();
         // Puts the bytes in R, G, B, A order for the frame. A row is 480 x 4 = 1920 bytes without
         // padding, so the whole buffer can be copied in one go.
         const QImage b = backdrop(480, 320).convertToFormat(QImage::Format_RGBA8888);
         auto frame = std::make_shared<OverlayFrame>();
         frame->width = 480;
         frame->height = 320;
         frame->rgba.assign(b.constBits(), b.constBits() + b.sizeInBytes());
         (void)o.apply_frame(g, frame);
         o.on_pointer_move({120, 100});
       }},
  };
  const fs::path references = KESTROVA_OVERLAY_REFERENCES;
  // Being set is enough: an empty value or 0 also switches to writing.
  const bool write = std::getenv("KESTROVA_WRITE_REFERENCES") != nullptr;
  for (const RenderCase& c : cases) {
    for (const int scale : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      OverlayRequest request = c.request;
      request.display.scale = scale;
      AreaOverlay overlay;
      overlay.reset(request);
      c.act(overlay);
      QImage image = backdrop(480 * scale, 320 * scale);
      // Set before the painter is made, so the overlay paints in 480 x 320 logical units while the
      // image holds 960 x 640 pixels at scale 2.
      image.setDevicePixelRatio(scale);
      {
        // The block ends the painter before the image is saved or converted.
        QPainter painter(&image);
        paint_area_overlay(painter, overlay, overlay_colors());
      }
      const fs::path file = references / (std::string(c.name) + "@" + std::to_string(scale) + "x.png");
      if (write) {
        ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
        continue;
      }
      QImage expected(QString::fromStdString(file.string()));
      // A missing reference ends the whole test here, while too many differing pixels below only
      // fail that one case and let the others run.
      ASSERT_FALSE(expected.isNull()) << file;
      ASSERT_EQ(expected.size(), image.size());
      const auto [count, largest] = difference(image.convertToFormat(QImage::Format_RGB32),
                                               expected.convertToFormat(QImage::Format_RGB32));
      // Only the edges of glyphs may differ a little.
      EXPECT_LE(count, 40) << "largest difference " << largest;
    }
  }
}

}  // namespace
}  // namespace kestrova
