// The scroll capture's windows: their geometry as numbers, and the panel as drawn and clicked (Qt's
// offscreen platform).

#include "daemon/modules/scroll_capture/scroll_panel_layout.h"

#include <limits>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include "daemon/modules/scroll_capture/scroll_capture_windows.h"

// fontconfig (under Qt's text drawing) keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name, hence the C linkage, and drops each leak whose stack
  // passes through a module matching the pattern. Leaks with no such frame still fail the run.
  return "leak:libfontconfig.so\n";
}

namespace kestrova {
namespace {

// At 144 dpi the factor is 144 / 96 = 1.5: 248 becomes 372, 46 becomes 69 and the ring of 2
// becomes 3. A density of 72 counts as 96.
TEST(ScrollPanelLayout, SizesScaleWithTheDensity) {
  EXPECT_EQ(panel_metrics(96).width, 248);
  EXPECT_EQ(panel_metrics(96).height, 46);
  EXPECT_EQ(panel_metrics(96).corner, 24);
  EXPECT_EQ(panel_metrics(96).button_corner, 16);
  EXPECT_EQ(panel_metrics(72).width, 248);  // never below 96
  EXPECT_EQ(panel_metrics(144).width, 372);
  EXPECT_EQ(panel_metrics(144).height, 69);
  EXPECT_EQ(boundary_ring_width(96), 2);
  EXPECT_EQ(boundary_ring_width(144), 3);
  // The input is x, y, width, height; the result is left, top, right, bottom. With a ring of 2: 10
  // - 2 = 8, 20 - 2 = 18, 10 + 100 + 2 = 112, 20 + 50 + 2 = 72.
  EXPECT_EQ(boundary_rect({10, 20, 100, 50}, 96), (ScreenRect{8, 18, 112, 72}));
  // Rectangles at the ends of the 32-bit range (the request allows them) stay inside it.
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // kMin - 2 does not fit in 32 bits, so left and top stay at kMin, while right and bottom are the
  // full kMin + 10 + 2.
  EXPECT_EQ(boundary_rect({kMin, kMin, 10, 10}, 96), (ScreenRect{kMin, kMin, kMin + 12, kMin + 12}));
  EXPECT_EQ(boundary_rect({kMax - 10, kMax - 10, 10, 10}, 96),
            (ScreenRect{kMax - 12, kMax - 12, kMax, kMax}));
  // Three buttons 76 wide with gaps of 4 and margins of 6 fill the panel exactly: 6 to 82, 86 to
  // 162, 166 to 242, and 242 + 6 = 248.
  EXPECT_EQ(panel_button_rect(0, 96), (ScreenRect{6, 6, 82, 40}));
  EXPECT_EQ(panel_button_rect(1, 96), (ScreenRect{86, 6, 162, 40}));
  EXPECT_EQ(panel_button_rect(2, 96), (ScreenRect{166, 6, 242, 40}));
}

TEST(ScrollPanelLayout, PanelPlacement) {
  const ScreenRect display{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ScrollBounds capture;
    ScreenRect display;
    PanelOrigin origin;
  };
  // The gap to the rectangle is 16: 100 + 400 + 16 = 516. In the second case 600 + 470 + 16 + 46
  // passes 1080, so the panel goes above; in the third, above would be 20 - 62 = -42, so the
  // display's top is used. Sideways the centred position is clamped: 1880 + (40 - 248) / 2 = 1776
  // would end at 2024, past 1920, so it becomes 1672.
  const Case cases[] = {
      {"below_and_centred", {100, 100, 600, 400}, display, {100 + (600 - 248) / 2, 516}},
      {"above_at_the_bottom", {100, 600, 600, 470}, display, {276, 600 - 16 - 46}},
      {"display_top_when_both_edges_are_reached", {100, 20, 600, 1050}, display, {276, 0}},
      {"left_edge_for_a_narrow_rectangle", {0, 100, 100, 300}, display, {0, 416}},
      {"right_edge", {1880, 100, 40, 300}, display, {1920 - 248, 416}},
      {"left_edge_of_a_second_display", {1930, 100, 100, 300}, {1920, 0, 3840, 1080}, {1920, 416}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_panel(c.capture, c.display, 96), c.origin);
  }
}

TEST(ScrollPanelLayout, ButtonsHitsAndLooks) {
  EXPECT_EQ(panel_hit_button(6, 6, 96), 0);
  EXPECT_EQ(panel_hit_button(82, 20, 96), std::nullopt);  // right edge is outside, the gap too
  EXPECT_EQ(panel_hit_button(86, 39, 96), 1);
  // Button 2 ends at 242, so 241 is its last column.
  EXPECT_EQ(panel_hit_button(241, 20, 96), 2);
  EXPECT_EQ(panel_hit_button(100, 40, 96), std::nullopt);

  // While a finish runs Auto and Done are off; Cancel stays on until a cancel is requested.
  EXPECT_EQ(panel_hit_enabled_button(100, 20, 96, kPanelFinishing), std::nullopt);
  EXPECT_EQ(panel_hit_enabled_button(200, 20, 96, kPanelFinishing), 2);
  EXPECT_EQ(panel_hit_enabled_button(200, 20, 96, kPanelFinishing | kPanelCancelRequested), std::nullopt);

  struct Case {
    int button;
    std::uint32_t flags;
    ButtonState state;
    std::string_view label;
    std::uint32_t fill, text;
  };
  // Finishing outranks auto-scrolling: with both flags button 0 reads "Auto" again, not "Stop". A
  // disabled button takes the panel's background as its fill even when hovered.
  const Case cases[] = {
      {0, 0, ButtonState::Normal, "Auto", 0x2E2E2E, 0xEDEDED},
      {0, kPanelAutoScrolling, ButtonState::Hover, "Stop", 0xFF635A, 0xFFFFFF},
      {0, kPanelAutoScrolling | kPanelFinishing, ButtonState::Normal, "Auto", kPanelBackground, 0x808080},
      {1, 0, ButtonState::Pressed, "Done", 0x006EE0, 0xFFFFFF},
      {1, kPanelFinishing, ButtonState::Hover, "Saving", kPanelBackground, 0x808080},
      {2, kPanelFinishing, ButtonState::Normal, "Cancel", 0x2E2E2E, 0xEDEDED},
      {2, kPanelFinishing | kPanelCancelRequested, ButtonState::Normal, "Canceling", kPanelBackground,
       0x808080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label));
    const ButtonLook look = panel_button_look(c.button, c.flags, c.state);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.fill, c.fill);
    EXPECT_EQ(look.text, c.text);
  }
}

TEST(ScrollPanelLayout, HexColourref) {
  // Red ends up in the lowest byte, so the pairs 12, 34, 56 come out reversed.
  EXPECT_EQ(parse_hex_colorref("#123456"), 0x563412u);
  EXPECT_EQ(parse_hex_colorref("##123456"), 0x563412u);
  EXPECT_EQ(parse_hex_colorref("abCDef"), 0xEFCDABu);
  // Each pair is read as a number of its own and may carry a plus sign: "+1" is 1. A minus sign or
  // a space is refused, as "-11234" and "12 456" below show.
  EXPECT_EQ(parse_hex_colorref("+1+2+3"), 0x030201u);
  for (const char* bad : {"#12345", "#12345G", "#1234567", "", "#", "12 456", "-11234"})
    EXPECT_EQ(parse_hex_colorref(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_hex_colorref(std::nullopt), std::nullopt);
}

class ScrollWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv, so they must outlive this function.
    static int argc = 1;
    static char name[] = "scroll_capture_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance()) return;
    // Both variables must be set before the constructor below, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");  // no display needed to draw and click
    qunsetenv("DISPLAY");                     // no monitors: the capture rectangle stands for the display
    app_ = new QApplication(argc, argv);
  }

  static QWidget* window(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == name) return w;
    return nullptr;
  }

  // The expected values are fill colours, so the sample keeps near the left edge at mid-height,
  // clear of the corners and the label. For button 0 that is (9, 23).
  static QRgb pixel(const QImage& image, const ScreenRect& r) {
    return image.pixel(r.left + 3, (r.top + r.bottom) / 2);
  }

  // Takes two points so that a press and its release can land on different buttons. sendEvent
  // delivers synchronously, so the handlers have run when this returns.
  static void click(QWidget* w, QPoint down, QPoint up) {
    QMouseEvent press(QEvent::MouseButtonPress, down, w->mapToGlobal(down), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, up, w->mapToGlobal(up), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }

  static inline QApplication* app_ = nullptr;
};

TEST_F(ScrollWindows, PanelDrawsItsStateAndRunsTheButtonUnderARelease) {
  std::uint32_t flags = 0;
  std::vector<std::string> pressed;
  // The callbacks hold references to flags and pressed, so both must outlive the windows. Changing
  // flags is enough to change what the panel sees.
  ScrollCapturePlatform::PanelActions actions{[] {}, [&] { pressed.push_back("auto"); },
                                              [&] { pressed.push_back("done"); },
                                              [&] { pressed.push_back("cancel"); }, [&] { return flags; }};
  auto windows = ScrollCaptureWindows::open({100, 100, 400, 300}, 96, true, actions);
  ASSERT_TRUE(windows) << windows.error();
  QWidget* panel = window("KestrovaScrollCapturePanel");
  QWidget* boundary = window("KestrovaScrollCaptureBoundary");
  ASSERT_TRUE(panel && boundary);
  // QRect takes a width and height, not a right and bottom edge: 400 and 300 each grow by a ring
  // of 2 on both sides.
  EXPECT_EQ(boundary->geometry(), QRect(98, 98, 404, 304));
  // Below the rectangle there is no room on its "display", so the panel sits at that display's top.
  EXPECT_EQ(panel->geometry(), QRect(100 + (400 - 248) / 2, 100, 248, 46));
  EXPECT_TRUE(boundary->testAttribute(Qt::WA_TransparentForMouseEvents) ||
              boundary->windowFlags().testFlag(Qt::WindowTransparentForInput));

  // grab() renders the widget on the spot, so each call shows the current flags without a repaint
  // event.
  auto colours = [&] {
    QImage image = panel->grab().toImage();
    return std::vector<QRgb>{pixel(image, panel_button_rect(0, 96)), pixel(image, panel_button_rect(1, 96)),
                             pixel(image, panel_button_rect(2, 96))};
  };
  EXPECT_EQ(colours(),
            (std::vector<QRgb>{qRgb(0x2E, 0x2E, 0x2E), qRgb(0x00, 0x7A, 0xFF), qRgb(0x2E, 0x2E, 0x2E)}));
  flags = kPanelFinishing;
  EXPECT_EQ(colours(),
            (std::vector<QRgb>{qRgb(0x1E, 0x1E, 0x1E), qRgb(0x1E, 0x1E, 0x1E), qRgb(0x2E, 0x2E, 0x2E)}));

  click(panel, {20, 20}, {20, 20});    // Auto is off while finishing
  click(panel, {200, 20}, {100, 20});  // pressed on Cancel, released on Done: nothing
  // Press and release differ but both lie within Cancel, which is still enabled here; the button
  // has to match, not the point.
  click(panel, {200, 20}, {210, 30});  // Cancel
  flags = 0;
  click(panel, {20, 20}, {30, 25});
  click(panel, {100, 20}, {100, 20});
  // The exact list also proves that the first two clicks ran nothing.
  EXPECT_EQ(pressed, (std::vector<std::string>{"cancel", "auto", "done"}));

  windows->reset();
  // No event loop runs here, so widgets queued with deleteLater would stay alive and still be
  // found by name; this flushes them for all receivers.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window("KestrovaScrollCapturePanel"), nullptr);
  EXPECT_EQ(window("KestrovaScrollCaptureBoundary"), nullptr);
}

}  // namespace
}  // namespace kestrova
