// Tooltips of the windows that stay up during captures, as a person would see them: the real tooltip
// window on a private X server, found and measured with xdotool and xwininfo (mapped or not, where, how
// large), its text read from its label; and the placement and width rules on their own.

#include "app/ui/native_tooltip.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "support/qt_app.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(TooltipPlacement, StaysInsideTheWorkArea) {
  const QRectF area(0, 0, 1000, 600);
  const QSizeF size(100, 30);
  struct Case {
    const char* name;
    QRectF anchor;
    TooltipPlacement placement;
    QPointF expected;
  };
  const Case cases[] = {
      {"below, centred", QRectF(450, 100, 100, 20), TooltipPlacement::Bottom, QPointF(450, 124)},
      {"above", QRectF(450, 100, 100, 20), TooltipPlacement::Top, QPointF(450, 66)},
      {"right", QRectF(450, 100, 100, 20), TooltipPlacement::Right, QPointF(554, 95)},
      {"left", QRectF(450, 100, 100, 20), TooltipPlacement::Left, QPointF(346, 95)},
      {"near the right edge", QRectF(980, 100, 20, 20), TooltipPlacement::Bottom, QPointF(900, 124)},
      {"near the left edge", QRectF(0, 100, 20, 20), TooltipPlacement::Bottom, QPointF(0, 124)},
      {"no room below: above", QRectF(450, 570, 100, 20), TooltipPlacement::Bottom, QPointF(450, 536)},
      {"no room above: below", QRectF(450, 10, 100, 20), TooltipPlacement::Top, QPointF(450, 34)},
      {"no room right: left", QRectF(950, 100, 40, 20), TooltipPlacement::Right, QPointF(846, 95)},
      {"off the area: pulled in", QRectF(1200, 700, 20, 20), TooltipPlacement::Bottom, QPointF(900, 570)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_tooltip(c.anchor, size, c.placement, 4, area), c.expected);
  }
  // Larger than the area: at its start.
  EXPECT_EQ(place_tooltip(QRectF(10, 10, 10, 10), QSizeF(2000, 30), TooltipPlacement::Bottom, 4, area),
            QPointF(0, 24));
}

TEST(TooltipWidth, TheTextMayTakeTheWorkAreaLessEightLogicalPixelsEachSide) {
  const std::pair<int, int> cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  for (const auto& [dpi, less] : cases) {
    SCOPED_TRACE(dpi);
    EXPECT_EQ(tooltip_max_width(1920, dpi), 1920 - less);
  }
  EXPECT_EQ(tooltip_max_width(10, 144), 1);
}

// ---- the real window on X ----

using test::pump_until;

struct XWindow {
  std::string id;
  bool override_redirect = false;
  QRect rect;  // device pixels of the root
};

NativeTooltipRequest request(std::string id, std::string text, TooltipBounds bounds = {100, 100, 40, 20}) {
  NativeTooltipRequest r;
  r.bounds = bounds;
  r.element_id = std::move(id);
  r.text = std::move(text);
  return r;
}

class TooltipOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    qputenv("DISPLAY", x_.display().c_str());
    app_ = test::make_qt_app<QApplication>("xcb");
  }
  void TearDown() override { app_.reset(); }

  // The shown tooltip window, as X sees it; none when no tooltip window is mapped.
  std::optional<XWindow> tooltip() {
    QApplication::sync();
    auto found =
        test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova tooltip$"}, x_.env());
    if (found.out.empty()) return std::nullopt;
    XWindow w;
    w.id = found.out.substr(0, found.out.find('\n'));
    auto info = test::run_command({"xwininfo", "-id", w.id}, x_.env());
    if (info.out.find("Map State: IsViewable") == std::string::npos) return std::nullopt;
    w.override_redirect = info.out.find("Override Redirect State: yes") != std::string::npos;
    std::smatch m;
    const std::regex x_re("Absolute upper-left X:\\s+(-?\\d+)"), y_re("Absolute upper-left Y:\\s+(-?\\d+)"),
        w_re("Width:\\s+(\\d+)"), h_re("Height:\\s+(\\d+)");
    int vals[4] = {};
    const std::regex* res[4] = {&x_re, &y_re, &w_re, &h_re};
    for (int i = 0; i < 4; ++i) {
      if (std::regex_search(info.out, m, *res[i])) vals[i] = std::stoi(m[1]);
    }
    w.rect = QRect(vals[0], vals[1], vals[2], vals[3]);
    return w;
  }

  // The tooltip once it is mapped where `placed` says; none when it is not within ten seconds.
  std::optional<XWindow> wait_shown(const std::function<bool(const XWindow&)>& placed = {}) {
    std::optional<XWindow> shown;
    pump_until([&] {
      shown = tooltip();
      return shown && (!placed || placed(*shown));
    });
    return shown;
  }
  // Whether no tooltip is mapped within ten seconds.
  bool wait_hidden() {
    return pump_until([&] { return !tooltip(); });
  }

  QString shown_text() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->windowTitle() == "Kestrova tooltip" && w->isVisible())
        if (auto* label = w->findChild<QLabel*>("tooltip")) return label->text();
    }
    return {};
  }

  void move_pointer(QPoint p) {
    test::run_command({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y())}, x_.env());
  }

  // A window of ours at `logical`, shown and known to the server.
  static std::unique_ptr<QWidget> owner_window(QRect logical) {
    auto window =
        std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window->setGeometry(logical);
    window->show();
    EXPECT_TRUE(pump_until([&] { return window->isVisible(); }));
    QApplication::sync();
    return window;
  }

  test::XvfbServer x_{1024, 768};
  std::unique_ptr<QApplication> app_;
};

TEST_F(TooltipOnX, ARequestShowsItsTextBesideTheElementAndAnotherElementMovesTheSameWindow) {
  auto owner = owner_window(QRect(200, 150, 600, 300));
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  show_native_tooltip(*state, request("copy", "Copy"), owner->winId());
  std::optional<XWindow> shown = wait_shown();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->override_redirect);
  EXPECT_EQ(shown_text(), "Copy");
  // Below the element, 4 px away, centred on it.
  EXPECT_EQ(shown->rect.top(), 150 + 100 + 20 + 4);
  EXPECT_NEAR(shown->rect.center().x(), 200 + 100 + 20, 1);

  show_native_tooltip(*state, request("delete", "Delete", {300, 100, 40, 20}), owner->winId());
  std::optional<XWindow> moved =
      wait_shown([](const XWindow& w) { return std::abs(w.rect.center().x() - (200 + 300 + 20)) <= 1; });
  ASSERT_TRUE(moved);
  EXPECT_EQ(shown_text(), "Delete");
  EXPECT_EQ(moved->id, shown->id);  // the same window
  EXPECT_EQ(moved->rect.top(), 150 + 100 + 20 + 4);
}

// A resting pointer repeats its request: the repetition never touches the window, even one moved away.
TEST_F(TooltipOnX, AnEqualRequestLeavesTheWindowAsItIs) {
  auto owner = owner_window(QRect(200, 150, 600, 300));
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  show_native_tooltip(*state, request("copy", "Copy"), owner->winId());
  std::optional<XWindow> shown = wait_shown();
  ASSERT_TRUE(shown);
  test::run_command({"xdotool", "windowmove", shown->id, "0", "0"}, x_.env());
  ASSERT_TRUE(wait_shown([](const XWindow& w) { return w.rect.topLeft() == QPoint(0, 0); }));

  show_native_tooltip(*state, request("copy", "Copy"), owner->winId());
  test::pump_for(200ms);  // room for a wrong move: that the window stays is the check
  shown = tooltip();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->rect.topLeft(), QPoint(0, 0));

  // The element moved: the request differs, and the tooltip goes beside it again.
  show_native_tooltip(*state, request("copy", "Copy", {100, 120, 40, 20}), owner->winId());
  EXPECT_TRUE(wait_shown([](const XWindow& w) { return w.rect.top() == 150 + 120 + 20 + 4; }));
}

TEST_F(TooltipOnX, ItHidesOnEmptyTextAnotherOwnerAGoneOwnerAndLeavingItsElement) {
  struct Case {
    const char* name;
    std::function<void(NativeTooltipState&, std::unique_ptr<QWidget>&)> act;
    const char* text;  // shown afterwards; empty: no tooltip at all
  };
  const Case cases[] = {
      {"empty text",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>& owner) {
         show_native_tooltip(s, request("copy", ""), owner->winId());
       },
       ""},
      {"another owner",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>&) {
         auto other = owner_window(QRect(50, 500, 300, 100));
         show_native_tooltip(s, request("x", "X"), other->winId());
       },
       ""},
      {"owner gone",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>& owner) {
         const WId gone = owner->winId();
         owner.reset();
         show_native_tooltip(s, request("x", "X"), gone);
       },
       ""},
      {"its element left",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>&) { hide_native_tooltip_for(s, "copy"); }, ""},
      {"the window hides it",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>&) { hide_native_tooltip(s); }, ""},
      {"another element left",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>&) { hide_native_tooltip_for(s, "delete"); },
       "Copy"},
      {"disabled",
       [](NativeTooltipState& s, std::unique_ptr<QWidget>& owner) {
         s.disabled = true;
         show_native_tooltip(s, request("other", "Other"), owner->winId());
       },
       "Copy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owner = owner_window(QRect(200, 150, 600, 300));
    auto state = new_native_tooltip_state(make_x11_tooltip_backend());
    show_native_tooltip(*state, request("copy", "Copy"), owner->winId());
    ASSERT_TRUE(wait_shown());
    c.act(*state, owner);
    if (*c.text == 0) {
      EXPECT_TRUE(wait_hidden());
    } else {
      test::pump_for(200ms);  // room for a wrong hide: that it stays is the check
      EXPECT_TRUE(tooltip());
    }
    EXPECT_EQ(shown_text(), c.text);
  }
}

TEST_F(TooltipOnX, AWindowThatCannotBeMadeLeavesNoTooltipAndTheNextRequestTriesAgain) {
  auto owner = owner_window(QRect(200, 150, 600, 300));
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  // Not a window of ours: nothing to hang a tooltip on.
  show_native_tooltip(*state, request("copy", "Copy"), 0x7ffffff0);
  test::pump_for(200ms);  // room for a wrong tooltip: that none shows is the check
  EXPECT_FALSE(tooltip());
  show_native_tooltip(*state, request("delete", "Delete"), owner->winId());
  ASSERT_TRUE(wait_shown());
  EXPECT_EQ(shown_text(), "Delete");
}

// A long text wraps at the work area less 8 logical pixels each side, and stays on the screen.
TEST_F(TooltipOnX, ALongTextWrapsAtTheWorkAreaLessAMargin) {
  auto owner = owner_window(QRect(0, 0, 1024, 200));
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  show_native_tooltip(*state, request("copy", "Copy"), owner->winId());
  std::optional<XWindow> shown = wait_shown();
  ASSERT_TRUE(shown);
  const int one_line = shown->rect.height();
  std::string text;
  for (int i = 0; i < 60; ++i) text += "a long tooltip text ";
  show_native_tooltip(*state, request("long", text, {900, 50, 40, 20}), owner->winId());
  shown = wait_shown([&](const XWindow& w) { return w.rect.height() > one_line; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->rect.width(), 1024 - 16);
  EXPECT_GT(shown->rect.height(), 2 * one_line);
  EXPECT_GE(shown->rect.left(), 0);
  EXPECT_LE(shown->rect.right(), 1023);
}

TEST_F(TooltipOnX, HoveringAButtonShowsItsTextBesideItOnScreenUntilThePointerLeavesOrPresses) {
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  QWidget window(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  window.setGeometry(0, 660, 1024, 100);
  auto* copy = new QPushButton("C", &window);
  copy->setObjectName("copy");
  copy->setToolTip("Copy to the clipboard");
  copy->setGeometry(100, 20, 40, 30);
  // Near the bottom-right corner: the tooltip cannot go below it, nor extend past the right edge.
  auto* remove = new QPushButton("D", &window);
  remove->setObjectName("delete");
  remove->setToolTip("Delete this capture for good");
  remove->setGeometry(990, 60, 30, 30);
  with_native_style(*copy, state);
  with_native_style(*remove, state);
  window.show();
  ASSERT_TRUE(pump_until([&] { return window.isVisible(); }));
  QApplication::sync();

  move_pointer(QPoint(120, 695));
  ASSERT_TRUE(pump_until([&] { return tooltip().has_value(); }));
  std::optional<XWindow> shown = tooltip();
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->override_redirect);
  EXPECT_EQ(shown_text(), "Copy to the clipboard");
  // Below the button, 4 px away, centred on it.
  EXPECT_EQ(shown->rect.top(), 660 + 20 + 30 + 4);
  EXPECT_NEAR(shown->rect.center().x(), 120, 1);
  const NativeWindowHandle first = state->window.tooltip;

  // The other button: the same window, moved and with the new text, inside the screen.
  move_pointer(QPoint(1005, 735));
  ASSERT_TRUE(pump_until([&] { return shown_text() == "Delete this capture for good"; }));
  ASSERT_TRUE(pump_until([&] {
    auto t = tooltip();
    return t && t->rect.right() < 1024;
  }));
  shown = tooltip();
  EXPECT_EQ(state->window.tooltip, first);
  EXPECT_EQ(shown->rect.right(), 1023);
  EXPECT_EQ(shown->rect.bottom(), 660 + 60 - 4 - 1);

  // Leaving the button hides it.
  move_pointer(QPoint(500, 300));
  EXPECT_TRUE(pump_until([&] { return !tooltip().has_value(); }));

  // A press hides it too.
  move_pointer(QPoint(120, 695));
  ASSERT_TRUE(pump_until([&] { return tooltip().has_value(); }));
  test::run_command({"xdotool", "click", "1"}, x_.env());
  EXPECT_TRUE(pump_until([&] { return !tooltip().has_value(); }));

  // Hiding the owner takes the tooltip along (our windows leave the screen before live captures).
  move_pointer(QPoint(1005, 735));
  ASSERT_TRUE(pump_until([&] { return tooltip().has_value(); }));
  window.hide();
  QApplication::sync();
  EXPECT_FALSE(tooltip().has_value());
}

// Qt scales every window by 2: requests stay in the owner's logical pixels, X sees device pixels.
class TooltipOnScaledX : public TooltipOnX {
 protected:
  void SetUp() override {
    qputenv("QT_SCALE_FACTOR", "2");
    TooltipOnX::SetUp();
  }
  void TearDown() override {
    TooltipOnX::TearDown();
    qunsetenv("QT_SCALE_FACTOR");
  }
};

TEST_F(TooltipOnScaledX, ItLandsBesideTheElementAndWrapsInDevicePixels) {
  auto owner = owner_window(QRect(100, 100, 300, 150));
  auto state = new_native_tooltip_state(make_x11_tooltip_backend());
  NativeTooltipRequest r = request("copy", "Copy", {10, 10, 40, 20});
  r.scale = static_cast<float>(owner->devicePixelRatioF());
  ASSERT_EQ(r.scale, 2.0f);
  show_native_tooltip(*state, r, owner->winId());
  std::optional<XWindow> shown = wait_shown();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->rect.top(), (100 + 10 + 20 + 4) * 2);
  EXPECT_NEAR(shown->rect.center().x(), (100 + 10 + 20) * 2, 2);
  const int one_line = shown->rect.height();

  std::string text;
  for (int i = 0; i < 60; ++i) text += "a long tooltip text ";
  r.text = text;
  show_native_tooltip(*state, r, owner->winId());
  shown = wait_shown([&](const XWindow& w) { return w.rect.height() > one_line; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->rect.width(), 1024 - 32);  // 8 logical pixels each side, at 192 dots per inch
}

}  // namespace
}  // namespace kestrova
