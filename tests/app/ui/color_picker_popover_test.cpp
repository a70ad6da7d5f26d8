// The colour control and its popover on a private X server, driven with xdotool as a user would: the
// colours reported, what the hex field shows while the user types, and how the pop-up closes.

#include "app/ui/color_picker_popover.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

TEST(ColorPicks, TheAreaAndTheHueStripReachTheirEnds) {
  struct Case {
    float x, y;
    Hsv expected;
  };
  // Pixels of a 230 x 173 area run from 0 to 229 and 0 to 172, so saturation is x / 229 and value
  // is 1 - y / 172. The point (114.5, 86) gives exactly 0.5 for both, and (-5, 400) is first
  // pulled to (0, 172). The hue passed in comes back unchanged, even for white and black.
  const Case cases[] = {
      {0, 0, {30, 0, 1}},    {229, 0, {30, 1, 1}},           {0, 172, {30, 0, 0}},
      {-5, 400, {30, 0, 0}}, {114.5f, 86, {30, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(area_pick(30, c.x, c.y, 230, 173), c.expected);
  }
  EXPECT_EQ(hue_pick(0, 190), 0);
  // The last pixel, 189, maps to 189 / 189 * 360 = 360, and positions beyond it stay there. A
  // strip one pixel wide has no span to divide by and gives 0.
  EXPECT_EQ(hue_pick(189, 190), 360);
  EXPECT_EQ(hue_pick(500, 190), 360);
  EXPECT_EQ(hue_pick(3, 1), 0);
}

// Every test gets its own X server, application and window, so no colour or focus carries over.
// Picks travel from xdotool through the X server to Qt and end in reported_, which is why the
// tests pump events before they look at it.
class PopoverOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    // This has to precede the application, because the xcb platform plugin connects to the display
    // when the application is built.
    qputenv("DISPLAY", x_.display().c_str());
    app_ = test::make_qt_app<QApplication>("xcb");
    // The fixture starts no window manager, and the bypass flag makes the window place itself at
    // the given geometry without one.
    window_ = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window_->setGeometry(100, 100, 300, 60);
    control_ = color_control(
        "pen", "#ff0000", 16, 1, {"#00AAFF", "not a colour", "#222222"},
        [this](const std::string& c) { reported_.push_back(c); }, window_.get());
    control_->move(10, 10);
    window_->show();
    ASSERT_TRUE(pump_until([&] { return window_->isVisible(); }));
    // Waits until the server has handled the requests so far, so that a separate process such as
    // xdotool finds the window in place.
    QApplication::sync();
  }
  void TearDown() override {
    // Widgets must be gone before their QApplication, so the window goes first.
    window_.reset();
    app_.reset();
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    test::run_command(args, x_.env());
  }
  // Presses at `p` of `widget` with the real pointer.
  void click(QWidget& widget, QPoint p) {
    const QPoint at = widget.mapToGlobal(p);
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  template <class T>
  T& part(const char* name) {
    // The popover must be open and must hold a T of that name, since both pointers are
    // dereferenced directly.
    return *control_->popover()->findChild<T*>(name);
  }
  bool mapped(QWidget& w) {
    QApplication::sync();
    // The server is asked rather than Qt: a widget counts as visible in Qt before its X window is
    // necessarily mapped, and a click sent too early would miss it.
    const auto info = test::run_command({"xwininfo", "-id", std::to_string(w.winId())}, x_.env());
    return info.out.find("Map State: IsViewable") != std::string::npos;
  }
  // Looks at the latest report only, so a colour equal to the previous one is accepted without a
  // new report.
  bool reported(const std::string& colour) {
    return pump_until([&] { return !reported_.empty() && reported_.back() == colour; });
  }
  void open() {
    click(*control_, QPoint(8, 8));
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(pump_until([&] { return control_->is_open() && mapped(*control_->popover()); }));
  }

  // Declared first and so destroyed last, after everything that is connected to it.
  test::XvfbServer x_{800, 600};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<QWidget> window_;
  ColorControl* control_ = nullptr;
  std::vector<std::string> reported_;
};

TEST_F(PopoverOnX, OpensBelowTheControlAndReportsEveryPickInLowerCase) {
  EXPECT_EQ(control_->toolTip(), "Choose color");
  open();
  ColorPickerPopover& popover = *control_->popover();
  EXPECT_EQ(popover.width(), 256);
  EXPECT_GE(popover.y(), control_->mapToGlobal(QPoint(0, control_->height())).y());
  EXPECT_EQ(popover.hex_field().text(), "#ff0000");
  EXPECT_EQ(popover.hex_field().placeholderText(), "#000000");
  // Only the swatches that are colours.
  EXPECT_EQ(popover.findChildren<QAbstractButton*>(QRegularExpression("^color-swatch-")).size(), 2);

  QWidget& area = part<QWidget>("color-area");
  // The top-left corner is saturation 0 and value 1, hence white; the top-right one is the pure
  // hue, still red here.
  click(area, QPoint(0, 0));
  EXPECT_TRUE(reported("#ffffff"));
  click(area, QPoint(area.width() - 1, 0));
  EXPECT_TRUE(reported("#ff0000"));
  EXPECT_EQ(popover.hex_field().text(), "#ff0000");
  QWidget& hue = part<QWidget>("color-hue");
  click(hue, QPoint(hue.width() / 3, hue.height() / 2));
  EXPECT_TRUE(pump_until([&] { return !reported_.empty() && reported_.back() != "#ff0000"; }));
  // The same integer division as in the click gives the pixel that was hit. With a width of 190
  // that is pixel 63, and 360 * 63 / 189 = 120.
  EXPECT_NEAR(popover.hsv().hue, 360.0 * (hue.width() / 3) / (hue.width() - 1), 0.01);
  click(part<QWidget>("color-swatch-0"), QPoint(8, 8));
  EXPECT_TRUE(reported("#00aaff"));
  EXPECT_EQ(popover.hex_field().text(), "#00aaff");
  click(area, QPoint(0, area.height() - 1));
  EXPECT_TRUE(reported("#000000"));
}

TEST_F(PopoverOnX, WhatTheUserTypesStaysWhileOnlyCompleteColoursAreTaken) {
  open();
  ColorPickerPopover& popover = *control_->popover();
  QLineEdit& hex = popover.hex_field();
  click(hex, QPoint(20, hex.height() / 2));
  ASSERT_TRUE(pump_until([&] { return hex.hasFocus(); }));
  xdotool({"key", "ctrl+a", "BackSpace"});
  ASSERT_TRUE(pump_until([&] { return hex.text().isEmpty(); }));
  // Dropped after the field was emptied, so that the emptiness check below speaks only of the
  // typed #ab.
  reported_.clear();
  xdotool({"type", "--delay", "30", "#ab"});
  ASSERT_TRUE(pump_until([&] { return hex.text() == "#ab"; }));
  EXPECT_TRUE(reported_.empty());  // incomplete: nothing taken
  xdotool({"type", "--delay", "30", "CDEF"});
  EXPECT_TRUE(reported("#abcdef"));
  EXPECT_EQ(hex.text(), "#abCDEF");

  // A drag in the area while the field has the focus: reported, the typed text left alone.
  QWidget& area = part<QWidget>("color-area");
  click(area, QPoint(0, 0));
  EXPECT_TRUE(reported("#ffffff"));
  EXPECT_TRUE(hex.hasFocus());
  EXPECT_EQ(hex.text(), "#abCDEF");
}

TEST_F(PopoverOnX, RandomPicksFollowTheClockAndTheControlClosesWhatItOpened) {
  auto now = std::chrono::system_clock::time_point(1'700'000'000s);
  // The clock reads the local variable by reference, so moving it forward changes the next random
  // pick and the expected colour can be computed from the same moment.
  control_->set_clock([&] { return now; });
  open();
  QWidget& random = part<QWidget>("color-random");
  EXPECT_EQ(random.toolTip(), "Choose a random color");
  click(random, QPoint(14, 14));
  const std::string first = random_color(now);
  EXPECT_TRUE(reported(first));
  now += 3ms;
  click(random, QPoint(14, 14));
  EXPECT_TRUE(reported(random_color(now)));
  EXPECT_NE(random_color(now), first);

  // A second click on the control closes the popover and does not open it again.
  QPointer<ColorPickerPopover> popover = control_->popover();
  click(*control_, QPoint(8, 8));
  EXPECT_TRUE(pump_until([&] { return popover.isNull(); }));
  // Gives an event still queued from the click the chance to reopen the popover before the check.
  QApplication::processEvents();
  EXPECT_FALSE(control_->is_open());

  // Reopened, it starts from the owner's colour; Escape and a press outside close it.
  control_->set_color("#123456");
  open();
  EXPECT_EQ(control_->popover()->hex_field().text(), "#123456");
  xdotool({"key", "Escape"});
  EXPECT_TRUE(pump_until([&] { return !control_->is_open(); }));
  open();
  // The point lies on the 800 x 600 screen but clear of the window, which ends at x = 400 and y =
  // 160.
  xdotool({"mousemove", "600", "500", "click", "1"});
  EXPECT_TRUE(pump_until([&] { return !control_->is_open(); }));
}

}  // namespace
}  // namespace kestrova
