#include "app/windows/pin/pin_window.h"

#include <cmath>
#include <csignal>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/app_trace.h"
#include "support/editor_layers.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

TEST(PinWindowSize, FitsScalesAndRounds) {
  struct Case {
    double w, h;
    std::uint32_t work_w, work_h;
    PinSize want;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1040, {200, 112, true}},
      {100, 60, 1920, 1040, {100, 60, true}},  // never enlarged
      {40, 40, 1920, 1040, {48, 48, false}},   // raised: no aspect lock
      {2000, 20, 1920, 1040, {200, 48, false}},
      {400.0 / 2, 280.0 / 2, 1920, 1040, {200, 140, true}},  // 400 × 280 pixels at scale 2
      {199.6, 99.5, 1920, 1040, {200, 100, true}},           // logical sizes rounded first
      {1920, 1080, 100, 30, {53, 30, true}},                 // a work area smaller than the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(fit_pin_window_size(c.w, c.h, c.work_w, c.work_h), c.want);
  }
}

TEST(PinWindowPosition, EachPinFurtherIn) {
  const QRect work(0, 0, 1920, 1080);
  EXPECT_EQ(pin_window_position(work, 200, 0), QPoint(1696, 24));
  EXPECT_EQ(pin_window_position(work, 200, 1), QPoint(1666, 54));
  // Never left of the work area, while y goes on growing.
  EXPECT_EQ(pin_window_position(work, 200, 100), QPoint(0, 3024));
  EXPECT_EQ(pin_window_position(QRect(100, 30, 1000, 700), 200, 0), QPoint(876, 54));
}

// The window manager is told the picture's aspect, and only for a pin whose size kept it.
TEST(PinWindowApp, OnlyALockedPinCarriesItsAspectForTheWindowManager) {
  test::XvfbServer x(1920, 1080);
  ASSERT_TRUE(x.ok());
  struct Case {
    const char* name;
    int w, h;
    const char* opened;
    bool aspect;
  };
  const Case cases[] = {
      {"big.png", 1920, 1080, "open 200x112+1696+24", true},
      {"small.png", 40, 40, "open 48x48+1848+24", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::GuiSandbox sandbox;
    const auto image = sandbox.root() / c.name;
    ASSERT_EQ(
        test::run_command({"convert", "-size", fmt::format("{}x{}", c.w, c.h), "xc:#3366cc", image.string()})
            .exit_code,
        0);
    auto options = sandbox.gui_options();
    for (const auto& [k, v] : x.env()) options.env[k] = v;
    test::Subprocess app({KESTROVA_BINARY, "--preview-window", "pin", image.string()}, options);
    ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "pin", c.opened)) << app.stderr_text();
    std::string id;
    ASSERT_TRUE(test::poll(
        [&] {
          auto r = test::run_command(
              {"xdotool", "search", "--onlyvisible", "--name", "^Kestrova pinned screenshot$"}, x.env());
          id = r.out.substr(0, r.out.find('\n'));
          return r.exit_code == 0 && !id.empty();
        },
        std::chrono::seconds(20)));
    std::string hints;
    // The hint is written as the window maps: wait for it rather than race it.
    const bool has_aspect = test::poll(
        [&] {
          hints = test::run_command({"xprop", "-id", id, "WM_NORMAL_HINTS"}, x.env()).out;
          return hints.find("aspect") != std::string::npos;
        },
        std::chrono::seconds(c.aspect ? 20 : 2));
    EXPECT_EQ(has_aspect, c.aspect) << hints;
    if (c.aspect) {
      EXPECT_NE(hints.find("1920/1080"), std::string::npos) << hints;
    }
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  }
}

// A pin of a 1920 × 1080 picture (200 × 112 at 1696, 24 on a 1920 × 1080 screen under a window manager)
// resized by dragging a corner or an edge with the pointer: it keeps the picture's shape, the opposite
// corner stays where it was, and the pin stays on the screen, however far the drag goes.
TEST(PinWindowApp, AResizeKeepsTheShapeTheOppositeCornerAndTheScreen) {
  test::XvfbServer x(1920, 1080);
  ASSERT_TRUE(x.ok());
  test::Openbox wm(x);
  ASSERT_TRUE(wm.ok());
  const QRect screen(0, 0, 1920, 1080);
  const QRect opened(1696, 24, 200, 112);
  struct Case {
    const char* name;
    QPoint grab;  // inside the pin's resize band
    QPoint to;
    QPoint fixed;  // the opposite corner, which stays
    bool grows;
  };
  const Case cases[] = {
      // Down far: the width the height asks for would take the pin past the screen's right edge.
      {"bottom-right down", {1895, 135}, {1900, 700}, opened.topLeft(), true},
      // Left far: the height the width asks for would take the pin above the screen.
      {"top-left left", {1697, 25}, {1100, 40}, {opened.right(), opened.bottom()}, true},
      {"left edge left", {1697, 80}, {1500, 80}, opened.topRight(), true},
      {"bottom-left in", {1697, 135}, {1790, 120}, opened.topRight(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::GuiSandbox sandbox;
    const auto image = sandbox.root() / "big.png";
    ASSERT_EQ(test::run_command({"convert", "-size", "1920x1080", "xc:#3366cc", image.string()}).exit_code,
              0);
    auto options = sandbox.gui_options();
    for (const auto& [k, v] : x.env()) options.env[k] = v;
    test::Subprocess app({KESTROVA_BINARY, "--preview-window", "pin", image.string()}, options);
    ASSERT_TRUE(test::wait_for_trace(sandbox.app_trace(), "pin", "open 200x112+1696+24"))
        << app.stderr_text();
    std::string id;
    ASSERT_TRUE(test::poll(
        [&] {
          id = test::visible_window(x.env(), "Kestrova pinned screenshot");
          return !id.empty() && test::window_rect(x.env(), id) == opened;
        },
        std::chrono::seconds(20)))
        << test::window_rect(x.env(), id).x() << "," << test::window_rect(x.env(), id).y();
    // In steps, as a hand drags.
    std::vector<std::string> drag{
        "xdotool",   "mousemove", "--sync", std::to_string(c.grab.x()), std::to_string(c.grab.y()),
        "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
      const QPoint at = c.grab + (c.to - c.grab) * step / 8;
      drag.insert(drag.end(), {"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y())});
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    ASSERT_EQ(test::run_command(drag, x.env()).exit_code, 0);
    // The pin's own account of where the resize left it, then the window there.
    std::string resized;
    ASSERT_TRUE(test::poll(
        [&] {
          for (const auto& line : test::read_app_trace(sandbox.app_trace())) {
            if (line.kind == "pin" && line.detail.starts_with("resized ")) resized = line.detail;
          }
          return !resized.empty();
        },
        std::chrono::seconds(20)))
        << "no resize: " << test::window_rect(x.env(), id).x() << "," << test::window_rect(x.env(), id).y();
    QRect r;
    ASSERT_TRUE(test::poll(
        [&] {
          r = test::window_rect(x.env(), id);
          return fmt::format("resized {}x{}+{}+{}", r.width(), r.height(), r.x(), r.y()) == resized;
        },
        std::chrono::seconds(20)))
        << resized;
    const std::string got = fmt::format("{},{} {}x{}", r.x(), r.y(), r.width(), r.height());
    EXPECT_TRUE(screen.contains(r)) << got;
    EXPECT_NEAR(static_cast<double>(r.width()) / r.height(), 1920.0 / 1080, 0.03) << got;
    EXPECT_EQ(r.width() > opened.width(), c.grows) << got;
    const QPoint corner(c.fixed.x() == opened.left() ? r.left() : r.right(),
                        c.fixed.y() == opened.top() ? r.top() : r.bottom());
    EXPECT_EQ(corner, c.fixed) << got;
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(std::chrono::seconds(20)), 0);
  }
}

// A 2:1 pin at (0, 0), 200 × 100, its edges and corners dragged.
TEST(PinAspectRect, EachEdgeAndCornerKeepsTheShapeFromTheFixedSide) {
  struct Case {
    const char* what;
    PinRect proposed;
    PinEdge edge;
    double dpi;
    std::int64_t frame_w, frame_h;
    PinRect want;
  };
  const Case cases[] = {
      {"right to 300", {0, 0, 300, 100}, PinEdge::Right, 96, 0, 0, {0, 0, 300, 150}},
      {"right below the floor", {0, 0, 50, 100}, PinEdge::Right, 96, 0, 0, {0, 0, 96, 48}},
      {"right at 192 dpi", {0, 0, 50, 100}, PinEdge::Right, 192, 0, 0, {0, 0, 192, 96}},
      {"left to 300", {-100, 0, 200, 100}, PinEdge::Left, 96, 0, 0, {-100, 0, 200, 150}},
      {"bottom to 200", {0, 0, 200, 200}, PinEdge::Bottom, 96, 0, 0, {0, 0, 400, 200}},
      {"top to 200", {0, -100, 200, 100}, PinEdge::Top, 96, 0, 0, {0, -100, 400, 100}},
      {"bottom-right, width leads", {0, 0, 300, 120}, PinEdge::BottomRight, 96, 0, 0, {0, 0, 300, 150}},
      {"top-left, height leads", {-100, -100, 200, 100}, PinEdge::TopLeft, 96, 0, 0, {-200, -100, 200, 100}},
      {"top-right", {0, -50, 300, 100}, PinEdge::TopRight, 96, 0, 0, {0, -50, 300, 100}},
      {"bottom-left", {-100, 0, 200, 100}, PinEdge::BottomLeft, 96, 0, 0, {-100, 0, 200, 150}},
      {"with a frame", {0, 0, 310, 130}, PinEdge::Right, 96, 10, 30, {0, 0, 310, 180}},
      {"no edge", {0, 0, 333, 77}, PinEdge::None, 96, 0, 0, {0, 0, 333, 77}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PinRect got = pin_aspect_rect(c.proposed, c.edge, 2.0, c.dpi, c.frame_w, c.frame_h);
    EXPECT_EQ(got, c.want) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
  // A ratio that is no number leaves the proposal as it is.
  EXPECT_EQ(pin_aspect_rect({0, 0, 10, 10}, PinEdge::Right, std::nan(""), 96), (PinRect{0, 0, 10, 10}));
}

}  // namespace
}  // namespace kestrova
