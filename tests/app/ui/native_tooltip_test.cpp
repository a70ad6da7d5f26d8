// Tooltips of the windows that stay up during captures: the showing rules against a recording fake of
// the window system, then the real tooltip window on a private X server, found and measured with xdotool
// and xwininfo.

#include "app/ui/native_tooltip.h"

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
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

// Records every call; each step can be made to fail.
class FakeBackend : public TooltipBackend {
 public:
  std::vector<std::string> calls;
  bool fail_create = false, fail_opaque = false, fail_exclude = false, fail_monitor = false,
       fail_tool = false, fail_rect = false;
  bool owner_alive = true;
  QPoint owner_origin{0, 0};
  QRect work_area{0, 0, 1920, 1080};
  int dpi = 96;
  QSize size{80, 24};  // the tooltip's device size
  NativeWindowHandle next = 100;
  // The last of each.
  std::string text;
  int max_width = 0;
  QPoint placed{-1, -1};
  bool shown = false;

  NativeWindowHandle create_window(NativeWindowHandle owner) override {
    calls.push_back(fmt::format("create {}", owner));
    return fail_create ? 0 : ++next;
  }
  std::expected<void, std::string> set_opaque(NativeWindowHandle) override {
    calls.push_back("opaque");
    if (fail_opaque) return std::unexpected(std::string("no layering"));
    return {};
  }
  bool set_display_affinity(NativeWindowHandle, CaptureAffinity a) override {
    calls.push_back(a == CaptureAffinity::ExcludeFromCapture ? "exclude" : "monitor");
    return a == CaptureAffinity::ExcludeFromCapture ? !fail_exclude : !fail_monitor;
  }
  bool add_tool(NativeWindowHandle, NativeWindowHandle) override {
    calls.push_back("add-tool");
    return !fail_tool;
  }
  void delete_tool(NativeWindowHandle) override { calls.push_back("delete-tool"); }
  void destroy_window(NativeWindowHandle) override {
    calls.push_back("destroy");
    shown = false;
  }
  bool window_exists(NativeWindowHandle window) override { return window > 100 || owner_alive; }
  void set_text(NativeWindowHandle, std::string_view t) override {
    calls.push_back("text");
    text = t;
  }
  std::optional<QPoint> client_origin(NativeWindowHandle) override { return owner_origin; }
  std::optional<QRect> work_area_near(QPoint) override { return work_area; }
  std::optional<int> window_dpi(NativeWindowHandle) override { return dpi; }
  void set_max_width(NativeWindowHandle, int px) override { max_width = px; }
  void track_activate(NativeWindowHandle, bool active) override {
    calls.push_back(active ? "activate" : "deactivate");
    shown = active;
  }
  void pop(NativeWindowHandle) override {}
  std::optional<QRect> window_rect(NativeWindowHandle) override {
    if (fail_rect) return std::nullopt;
    return QRect(QPoint(0, 0), size);
  }
  bool set_window_pos(NativeWindowHandle, QPoint origin, QSize) override {
    calls.push_back("place");
    placed = origin;
    return true;
  }
};

constexpr NativeWindowHandle kOwner = 7;

NativeTooltipRequest request(std::string id, std::string text, TooltipBounds bounds = {100, 100, 40, 20}) {
  NativeTooltipRequest r;
  r.bounds = bounds;
  r.element_id = std::move(id);
  r.text = std::move(text);
  return r;
}

class NativeTooltip : public ::testing::Test {
 protected:
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::shared_ptr<NativeTooltipState> state_ = new_native_tooltip_state(backend_);
};

TEST_F(NativeTooltip, AnEqualRequestCostsNoCallAndAnotherElementReusesTheWindow) {
  show_native_tooltip(*state_, request("copy", "Copy"), kOwner);
  EXPECT_TRUE(backend_->shown);
  EXPECT_EQ(backend_->text, "Copy");
  // Below the element, centred: (100 + 20 - 40, 100 + 20 + 4).
  EXPECT_EQ(backend_->placed, QPoint(80, 124));
  const std::size_t calls = backend_->calls.size();

  show_native_tooltip(*state_, request("copy", "Copy"), kOwner);
  EXPECT_EQ(backend_->calls.size(), calls);

  show_native_tooltip(*state_, request("delete", "Delete", {300, 100, 40, 20}), kOwner);
  EXPECT_EQ(backend_->text, "Delete");
  EXPECT_EQ(backend_->placed, QPoint(280, 124));
  EXPECT_EQ(
      std::ranges::count_if(backend_->calls, [](const std::string& c) { return c.starts_with("create"); }),
      1);
  EXPECT_TRUE(backend_->shown);
}

TEST_F(NativeTooltip, HidesOnEmptyTextForeignOwnerGoneOwnerAndLeavingItsElement) {
  struct Case {
    const char* name;
    std::function<void(NativeTooltipState&, FakeBackend&)> act;
  };
  const Case cases[] = {
      {"empty text",
       [](NativeTooltipState& s, FakeBackend&) { show_native_tooltip(s, request("copy", ""), kOwner); }},
      {"another owner",
       [](NativeTooltipState& s, FakeBackend&) { show_native_tooltip(s, request("x", "X"), kOwner + 1); }},
      {"owner gone",
       [](NativeTooltipState& s, FakeBackend& b) {
         b.owner_alive = false;
         show_native_tooltip(s, request("x", "X"), kOwner);
       }},
      {"its element left", [](NativeTooltipState& s, FakeBackend&) { hide_native_tooltip_for(s, "copy"); }},
      {"the window hides it", [](NativeTooltipState& s, FakeBackend&) { hide_native_tooltip(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeBackend>();
    auto state = new_native_tooltip_state(backend);
    show_native_tooltip(*state, request("copy", "Copy"), kOwner);
    ASSERT_TRUE(backend->shown);
    c.act(*state, *backend);
    EXPECT_FALSE(backend->shown);
    EXPECT_EQ(state->window.state, TooltipWindowState::Hidden);
  }
  // Leaving another element leaves it alone.
  show_native_tooltip(*state_, request("copy", "Copy"), kOwner);
  hide_native_tooltip_for(*state_, "delete");
  EXPECT_TRUE(backend_->shown);
  // A disabled state ignores requests.
  state_->disabled = true;
  show_native_tooltip(*state_, request("other", "Other"), kOwner);
  EXPECT_EQ(backend_->text, "Copy");
}

TEST_F(NativeTooltip, EveryCreationFailureLeavesNoTooltipAndIsTriedAgain) {
  struct Case {
    const char* name;
    std::function<void(FakeBackend&)> arm;
    const char* log;  // empty: nothing logged
    bool shown;
  };
  const Case cases[] = {
      {"no window", [](FakeBackend& b) { b.fail_create = true; }, "", false},
      {"not layered", [](FakeBackend& b) { b.fail_opaque = true; },
       "[native-tooltip] failed to configure layered window: no layering\n", false},
      {"no protection at all",
       [](FakeBackend& b) {
         b.fail_exclude = true;
         b.fail_monitor = true;
       },
       "[native-tooltip] both display-affinity modes failed; tooltip suppressed\n", false},
      {"monitor fallback", [](FakeBackend& b) { b.fail_exclude = true; },
       "[native-tooltip] WDA_EXCLUDEFROMCAPTURE failed; using WDA_MONITOR fallback\n", true},
      {"no tool", [](FakeBackend& b) { b.fail_tool = true; },
       "[native-tooltip] failed to register tooltip tool\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<FakeBackend>();
    c.arm(*backend);
    auto state = new_native_tooltip_state(backend);
    testing::internal::CaptureStderr();
    show_native_tooltip(*state, request("copy", "Copy"), kOwner);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(backend->shown, c.shown);
    EXPECT_EQ(std::ranges::count(backend->calls, "activate"), c.shown ? 1 : 0);
    if (c.shown) continue;
    EXPECT_EQ(state->window.state, TooltipWindowState::None);
    if (!backend->fail_create) {
      EXPECT_EQ(backend->calls.back(), "destroy");
    }
    if (backend->fail_tool) {
      EXPECT_EQ(backend->calls.end()[-2], "delete-tool");
    }
    // The next request, for another element, makes the window again.
    show_native_tooltip(*state, request("delete", "Delete"), kOwner);
    EXPECT_EQ(std::ranges::count(backend->calls, fmt::format("create {}", kOwner)), 2);
  }
}

TEST_F(NativeTooltip, TheTextMayTakeTheWorkAreaLessEightLogicalPixelsEachSide) {
  const std::pair<int, int> cases[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
  for (const auto& [dpi, less] : cases) {
    SCOPED_TRACE(dpi);
    auto backend = std::make_shared<FakeBackend>();
    backend->dpi = dpi;
    auto state = new_native_tooltip_state(backend);
    show_native_tooltip(*state, request("copy", "Copy"), kOwner);
    EXPECT_EQ(backend->max_width, 1920 - less);
  }
  EXPECT_EQ(tooltip_max_width(10, 144), 1);
}

// The owner's place on the desktop counts: the element's bounds are its own window's.
TEST_F(NativeTooltip, ItLandsBesideTheElementOfAWindowAnywhereOnAScaledDesktop) {
  backend_->owner_origin = QPoint(2000, 300);
  backend_->work_area = QRect(1920, 0, 2880, 1620);
  backend_->size = QSize(120, 36);
  NativeTooltipRequest r = request("copy", "Copy", {10, 10, 40, 20});
  r.scale = 1.5;
  show_native_tooltip(*state_, r, kOwner);
  // Logical: owner (1333.33, 200), element centre x 1333.33 + 30, tooltip 80 wide, top 200 + 30 + 4.
  EXPECT_EQ(backend_->placed, QPoint(2000 + 45 - 60, 300 + 51));
}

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

// ---- the real window on X ----

using test::pump_until;

struct XWindow {
  bool viewable = false;
  bool override_redirect = false;
  QRect rect;
};

class TooltipOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok());
    qputenv("DISPLAY", x_.display().c_str());
    app_ = test::make_qt_app<QApplication>("xcb");
  }
  void TearDown() override { app_.reset(); }

  // The shown tooltip window, as X sees it.
  std::optional<XWindow> tooltip() {
    QApplication::sync();
    auto found =
        test::run_command({"xdotool", "search", "--onlyvisible", "--name", "^Kestrova tooltip$"}, x_.env());
    if (found.out.empty()) return std::nullopt;
    auto info = test::run_command({"xwininfo", "-id", found.out.substr(0, found.out.find('\n'))}, x_.env());
    XWindow w;
    w.viewable = info.out.find("Map State: IsViewable") != std::string::npos;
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
    return w.viewable ? std::optional<XWindow>(w) : std::nullopt;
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

  test::XvfbServer x_{1024, 768};
  std::unique_ptr<QApplication> app_;
};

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

}  // namespace
}  // namespace kestrova
