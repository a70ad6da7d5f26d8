/*
 * Checks the kit's small widgets mostly by the pixels they draw: a test builds a widget, render()
 * paints it into an image, at() picks a colour out of it and expect_near() compares that with a
 * theme colour. One QApplication and one installed theme, set up once for the suite, serve all the
 * tests, so the expected colours below are tied to the values given there. Positions are in
 * logical pixels, which lets the same checks run at scale 1 and scale 2. The remaining tests read
 * values straight from helpers, option records and widget properties.
 */
#include "app/ui/primitives.h"

#include <thread>

#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/ui/window_options.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// Far apart from one another, so that a sampled pixel tells which source painted it. The first
// three go into the theme; kContent does not, and reaches the screen only through a swatch's paint
// callback.
const QColor kBorder(200, 100, 50), kSelection(0, 120, 255), kOverlay(20, 30, 160), kContent(0, 200, 0);

class Primitives : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() gives up ownership and nothing deletes the application afterwards, so it outlives
    // the widgets of all the tests.
    app_ = test::make_qt_app<QApplication>().release();
    KitTheme theme;
    theme.border = kBorder;
    theme.selection = kSelection;
    theme.foreground = Qt::white;
    theme.secondary = QColor(40, 40, 40);
    theme.popover = QColor(10, 10, 10);
    theme.card = QColor(60, 60, 60);
    StyleRecord overlay;
    // The same colour for the three states keeps the button's pixel check independent of hover and
    // press.
    overlay.background = overlay.hover_background = overlay.active_background = kOverlay;
    overlay.foreground = Qt::white;
    overlay.corner_radius_px = 8;
    overlay.padding_x_px = 10;
    overlay.padding_y_px = 6;
    theme.buttons["overlay"] = overlay;
    install_kit_theme(theme);
  }
  static inline QApplication* app_ = nullptr;
};

// What the widget draws at `scale` device pixels per logical pixel, on transparent.
QImage render(QWidget& w, qreal scale) {
  // The image is sized in device pixels, and the ratio set next lets the widget go on painting in
  // logical ones: a 14 x 14 chip at scale 2 fills 28 x 28 pixels.
  QImage image(w.size() * scale, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  // A new QImage holds undefined pixels; the checks for alpha 0 need this clear start.
  image.fill(Qt::transparent);
  // DrawChildren without DrawWindowBackground: Qt would otherwise fill in the window background
  // first, and unpainted places would no longer read as transparent.
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The straight colour at logical (x, y) of an image drawn at `scale`.
QColor at(const QImage& image, qreal scale, qreal x, qreal y) {
  // The cast truncates, so half coordinates land inside the wanted logical pixel: x = 2.5 reads
  // column 2 at scale 1 and column 5 at scale 2. pixelColor() undoes the premultiplied storage.
  return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// The small tolerance absorbs rounding, as premultiplied storage loses some colour precision where
// alpha is below 255.
void expect_near(const QColor& actual, const QColor& expected, int tolerance = 2) {
  EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name(QColor::HexArgb).toStdString();
  EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name(QColor::HexArgb).toStdString();
  EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name(QColor::HexArgb).toStdString();
  EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance) << actual.name(QColor::HexArgb).toStdString();
}

TEST_F(Primitives, DrawnAtOneAndTwoDevicePixelsPerLogicalPixel) {
  for (const qreal s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    {
      // A square chip is inked right next to its corner; a round one is not.
      std::unique_ptr<QWidget> square(color_chip(Qt::red, ChipShape::Square));
      std::unique_ptr<QWidget> round(color_chip(Qt::red, ChipShape::Round));
      ASSERT_EQ(square->size(), QSize(14, 14));
      const QImage sq = render(*square, s), rd = render(*round, s);
      ASSERT_EQ(sq.size(), QSize(14, 14) * s);
      expect_near(at(sq, s, 7, 7), Qt::red);
      expect_near(at(rd, s, 7, 7), Qt::red);
      expect_near(at(sq, s, 1.5, 0.5), Qt::red);
      // A circle filling the 14 px chip has radius 7, and (1.5, 0.5) lies about 8.5 from its
      // centre, so at most a trace of antialiasing may show here.
      EXPECT_LT(at(rd, s, 1.5, 0.5).alpha(), 20);
    }
    {
      // One logical pixel of line between 2 px margins, the border colour at 70 % of its alpha.
      std::unique_ptr<QWidget> divider(toolbar_divider(*current_kit_theme()));
      ASSERT_EQ(divider->size(), QSize(5, 20));
      const QImage img = render(*divider, s);
      QColor line = kBorder;
      line.setAlphaF(0.7f);
      for (int y : {0, 10, 19}) {
        expect_near(at(img, s, 2.5, y + 0.5), line);
        EXPECT_EQ(at(img, s, 1.5, y + 0.5).alpha(), 0);
        EXPECT_EQ(at(img, s, 3.5, y + 0.5).alpha(), 0);
      }
    }
    {
      // Selected: a 2 px ring in the selection colour around the content; unselected: no ring.
      const SwatchPaint green = [](QPainter& p, const QRectF& r) { p.fillRect(r, kContent); };
      std::unique_ptr<SwatchTile> on(swatch_tile("bg", 24, green, true, "Ocean", [] {}));
      std::unique_ptr<SwatchTile> off(swatch_tile("bg", 24, green, false, "Ocean", [] {}));
      const QImage a = render(*on, s), b = render(*off, s);
      // With a 24 px tile the ring covers 0 to 2 and 22 to 24. The samples at 1 and 22.5 fall in
      // it, while 2.5 is the first logical pixel of content.
      expect_near(at(a, s, 1, 12), kSelection);
      expect_near(at(a, s, 12, 22.5), kSelection);
      expect_near(at(a, s, 12, 12), kContent);
      expect_near(at(a, s, 2.5, 12), kContent);
      // Without a ring its 2 px band stays transparent instead of being given to the content.
      EXPECT_EQ(at(b, s, 1, 12).alpha(), 0);
      expect_near(at(b, s, 12, 12), kContent);
    }
    {
      // The loading tile's spinner draws in its middle, on the surface.
      std::unique_ptr<SwatchTile> tile(swatch_tile_loading("bg", 32));
      ASSERT_NE(tile->findChild<Loader*>("bg-spinner"), nullptr);
      const QImage img = render(*tile, s);
      int ink = 0;
      for (int y = 8 * s; y < 24 * s; ++y) {
        // Counts light pixels in the middle 16 x 16 logical pixels. The white foreground passes
        // 200; the surface, with lightness 40, does not.
        for (int x = 8 * s; x < 24 * s; ++x) ink += img.pixelColor(x, y).lightness() > 200;
      }
      // The threshold grows with the pixel area: more than 4 at scale 1, more than 16 at scale 2.
      EXPECT_GT(ink, 4 * s * s);
      expect_near(at(img, s, 4, 4), QColor(40, 40, 40));
    }
    {
      // The "overlay" style fills the button.
      std::unique_ptr<KitButton> button(icon_label_button("save", "save", "Save"));
      button->resize(button->sizeHint());
      // A lower bound, because the label's width depends on the font. The two 10s are the theme's
      // padding_x_px and must change with it.
      EXPECT_GE(button->width(), 10 + 16 + 6 + 10);
      const QImage img = render(*button, s);
      // x = 4 is within the 10 px left padding, clear of the icon and the label.
      expect_near(at(img, s, 4, button->height() / 2.0), kOverlay);
      EXPECT_LT(at(img, s, 0.5, 0.5).alpha(), 200);  // rounded corner
    }
  }
}

TEST_F(Primitives, TheChevronPointsUpOnceOpenAndDownAtOnceWhenClosed) {
  struct Case {
    bool open;
    int ms;
    float turns;
  };
  // Turns are fractions of a full circle, so 0.5 is upside down. Closed gives 0 at any listed
  // time, and the 5000 ms row checks that the angle stops at the half turn.
  for (const Case c : {Case{false, 0, 0}, Case{false, 100, 0}, Case{true, 0, 0}, Case{true, 160, 0.5f},
                       Case{true, 5000, 0.5f}}) {
    SCOPED_TRACE(testing::Message() << c.open << " " << c.ms);
    EXPECT_NEAR(chevron_rotation(c.open, std::chrono::milliseconds(c.ms)), c.turns, 1e-4);
  }
  // Eased out: past half-way at half the time, and never going back.
  EXPECT_GT(chevron_rotation(true, std::chrono::milliseconds(80)), 0.25f);
  float last = 0;
  // Runs past the 160 ms end, so the hand-over to the resting angle is checked as well.
  for (int ms = 0; ms <= 200; ms += 5) {
    const float r = chevron_rotation(true, std::chrono::milliseconds(ms));
    EXPECT_GE(r, last) << ms;
    last = r;
  }

  for (const qreal s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    std::unique_ptr<DisclosureChevron> chevron(disclosure_chevron(false));
    const QImage down = render(*chevron, s);
    chevron->set_open(true);
    // The turn is an animation: its whole length passes.
    std::this_thread::sleep_for(kChevronOpenDuration + std::chrono::milliseconds(20));
    const QImage up = render(*chevron, s);
    // The chevron is symmetric left to right, so half a turn is its vertical flip.
    const QImage flipped = down.mirrored(false, true);
    int differing = 0, inked = 0;
    for (int y = 0; y < up.height(); ++y) {
      for (int x = 0; x < up.width(); ++x) {
        // Antialiased edges need not mirror exactly: an alpha difference up to 64 is ignored, and
        // a few pixels may exceed it.
        differing += std::abs(up.pixelColor(x, y).alpha() - flipped.pixelColor(x, y).alpha()) > 64;
        inked += up.pixelColor(x, y).alpha() > 128;
      }
    }
    // Two blank images would also match; this rules that out.
    EXPECT_GT(inked, 0);
    EXPECT_LE(differing, 2 * s);
    chevron->set_open(false);
    // No wait before this render: closing has no animation, so the picture must equal the first
    // one exactly.
    EXPECT_EQ(render(*chevron, s), down);
  }
}

TEST_F(Primitives, TheScrollbarThumbIsInsetGreyAndDarkerWhileHovered) {
  QPlainTextEdit area;
  area.resize(200, 120);
  // Far more lines than fit in 120 px, so the bar has a range to scroll and its thumb is short,
  // resting at the top.
  area.setPlainText(QString("line\n").repeated(200));
  QScrollBar* bar = scrollbar("list-scroll", area);
  ASSERT_EQ(area.verticalScrollBar(), bar);
  area.show();
  QApplication::processEvents();
  EXPECT_EQ(bar->width(), 8);
  for (const qreal s : {1.0, 2.0}) {
    SCOPED_TRACE(s);
    const QImage img = render(*bar, s);
    // Alpha 128 is 50 %. x = 4 is the middle of the 8 px bar, and x = 1 lies in the inset beside
    // the thumb.
    expect_near(at(img, s, 4, 8), QColor(100, 100, 100, 128), 3);
    EXPECT_EQ(at(img, s, 1, 8).alpha(), 0);
    EXPECT_EQ(at(img, s, 4, bar->height() - 4).alpha(), 0);  // beyond the thumb
  }
  // Hovering the thumb: 70 %. The offscreen platform has no pointer to enter with.
  bar->setAttribute(Qt::WA_UnderMouse);
  const QPointF thumb(4, 8);
  QHoverEvent enter(QEvent::HoverEnter, thumb, thumb, QPointF(-1, -1));
  QHoverEvent move(QEvent::HoverMove, thumb, thumb, thumb);
  // sendEvent() delivers at once, so the next render already sees the hover. The expected alpha
  // 179 is 70 % of 255.
  QApplication::sendEvent(bar, &enter);
  QApplication::sendEvent(bar, &move);
  expect_near(at(render(*bar, 1), 1, 4, 8), QColor(100, 100, 100, 179), 3);
}

TEST_F(Primitives, HoverStateLivesOnTheWindowAndCountsWhileThePointerIsInside) {
  QWidget window;
  window.setGeometry(100, 100, 200, 100);
  window.show();
  HoverFadeHandle h = hover_fade("save", window);
  ASSERT_NE(h.state, nullptr);
  EXPECT_FALSE(h.state->hovered);
  EXPECT_FALSE(h.state->was_hovered);
  EXPECT_NE(window.findChild<QObject*>("save-hover"), nullptr);

  EXPECT_TRUE(set_hover(*h.state, true, window));
  // The return value tells whether the state changed, so repeating the same value gives false.
  EXPECT_FALSE(set_hover(*h.state, true, window));
  EXPECT_EQ(hover_fade("save", window).state, h.state);  // the same state each time
  // Global coordinates: the window spans 100 to 299 across and 100 to 199 down. hovered_now is
  // worked out when hover_fade() is called, hence a fresh call after each move.
  QCursor::setPos(150, 150);
  EXPECT_TRUE(hover_fade("save", window).hovered_now);
  QCursor::setPos(10, 10);
  EXPECT_FALSE(hover_fade("save", window).hovered_now);
  // Still a change: moving the pointer out altered hovered_now but left the stored flag set.
  EXPECT_TRUE(set_hover(*h.state, false, window));
  EXPECT_TRUE(h.state->was_hovered);  // stays once hovered
  EXPECT_FALSE(hover_fade("other", window).state->was_hovered);
}

TEST_F(Primitives, SwatchTilesClickOnlyWhenClickableAndCarryTheirTexts) {
  struct Case {
    const char* label;
    bool selected;
    const char* hover;
  };
  // An empty label falls back to "Background" in the hover text and accessible name, while the
  // tooltip keeps the label as given, here empty.
  for (const Case c : {Case{"", false, "Background"}, Case{"", true, "Background (selected)"},
                       Case{"Ocean", false, "Ocean"}, Case{"Ocean", true, "Ocean (selected)"}}) {
    SCOPED_TRACE(c.hover);
    EXPECT_EQ(swatch_hover_text(c.label, c.selected), c.hover);
    int clicks = 0;
    std::unique_ptr<SwatchTile> tile(swatch_tile("t", 20, {}, c.selected, c.label, [&] { ++clicks; }));
    EXPECT_TRUE(tile->clickable());
    EXPECT_EQ(tile->accessibleName().toStdString(), c.hover);
    EXPECT_EQ(tile->toolTip().toStdString(), c.label);
    tile->click();
    EXPECT_EQ(clicks, 1);
  }
  std::unique_ptr<SwatchTile> custom(swatch_tile_custom("c", {}, false, "", [] {}));
  EXPECT_EQ(custom->size(), QSize(50, 50));
  std::unique_ptr<SwatchTile> loading(swatch_tile_loading("l", 30));
  EXPECT_FALSE(loading->clickable());
  EXPECT_TRUE(loading->accessibleName().isEmpty());
  EXPECT_TRUE(loading->toolTip().isEmpty());
}

TEST_F(Primitives, SmallRecordsAndHelpers) {
  EXPECT_NEAR(loader_rotation(std::chrono::milliseconds(0)), 0, 1e-6);
  EXPECT_NEAR(loader_rotation(std::chrono::milliseconds(250)), 0.25, 1e-6);
  // One turn a second with whole turns dropped: 3500 ms is 3.5 turns, which gives 0.5.
  EXPECT_NEAR(loader_rotation(std::chrono::milliseconds(3500)), 0.5, 1e-6);

  const std::string_view list[] = {"a", "bb"};
  EXPECT_EQ(find_in_string_list(list, "bb"), "bb");
  // Only a whole entry matches; being part of "bb" is not enough.
  EXPECT_EQ(find_in_string_list(list, "b"), std::nullopt);

  const VideoBadgeOptions badge = video_badge_options("4K", 1, -3, 2);
  EXPECT_EQ(badge.icon, "film");
  EXPECT_EQ(badge.color, "#d97706");
  EXPECT_EQ(badge.color_dark, "#b45309");
  // The negative measure is raised to 0; the others pass unchanged.
  EXPECT_EQ(badge.measures, (std::array<float, 3>{1, 0, 2}));

  const StyleRecord group = editor_toolbar_group_style(*current_kit_theme());
  EXPECT_EQ(group.height_px, 18);
  EXPECT_EQ(group.padding_x_px, 0);
  EXPECT_EQ(group.background, current_kit_theme()->secondary);

  // One unbroken word of 400 letters, so the width limit must hold without any space to wrap at.
  std::unique_ptr<QLabel> tip(
      tooltip_bubble(std::string(400, 'w'), *current_kit_theme(), TooltipFill::Popover));
  tip->adjustSize();
  EXPECT_LE(tip->width(), 500);
  EXPECT_TRUE(tip->wordWrap());
}

TEST_F(Primitives, WindowOptionSets) {
  const WindowOptions popup = popup_window_options(QRectF(10, 20, 304, 548), nullptr, PopupFlags{});
  EXPECT_EQ(popup.kind, WindowOptions::Kind::Popup);
  EXPECT_FALSE(popup.title_bar);
  EXPECT_FALSE(popup.focus);
  using std::chrono::nanoseconds;
  // Compared exactly, so the rounded values matter: 33.333 ms, not a true thirtieth of a second.
  EXPECT_EQ(popup.frame_intervals,
            (std::array{nanoseconds(33'333'000), nanoseconds(33'333'000), nanoseconds(16'667'000)}));
  const WindowOptions titled = app_window_options(QRectF(0, 0, 800, 600), nullptr);
  EXPECT_EQ(titled.title, "Kestrova");
  EXPECT_TRUE(titled.transparent_title_bar);
  EXPECT_EQ(titled.window_controls_at, QPointF(12, 11));
  EXPECT_TRUE(titled.focus && titled.show);
  EXPECT_EQ(app_window_options({}, nullptr, QPointF(16, 18)).window_controls_at, QPointF(16, 18));

  QWidget w;
  // With show = false, flags, attribute and geometry must be applied while the widget stays
  // hidden.
  apply_window_options(w, popup_window_options(QRectF(10, 20, 304, 548), nullptr, PopupFlags{.show = false}));
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_EQ(w.geometry(), QRect(10, 20, 304, 548));
  QWidget t;
  apply_window_options(t, app_window_options(QRectF(30, 40, 400, 300), nullptr));
  // apply_window_options() shows the window itself here; the test makes no show() call.
  EXPECT_TRUE(t.isVisible());
  EXPECT_EQ(t.windowTitle(), "Kestrova");
}

}  // namespace
}  // namespace kestrova
