// The selection an area overlay builds from pointer events, and the device rectangle it captures.

#include "app/capture/area_selection.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// One press, move and release on a display of the given logical size. The expected selection and
// action are those after the release.
struct DragCase {
  const char* name;
  float width, height, scale;
  std::optional<SelectionRect> start;  // an existing selection, else none
  SelectionPoint from, to;
  std::optional<SelectionRect> expected;
  ReleaseAction action;
};

TEST(AreaSelection, Drags) {
  const SelectionRect box{100, 100, 200, 100};  // right 300, bottom 200
  // A new drag needs more than 10 in both directions, while a resize stops at 20: the left handle
  // pulled past the right edge at 300 halts at 280. A move keeps its size and is held to the
  // display, so x ends at 1920 - 200 = 1720 and y at 0. A pointer less than half a device pixel
  // from the far edge counts as on it: 719.9 becomes 720, giving the height 620.
  const std::vector<DragCase> cases = {
      {"new drag up-left",
       1920,
       1080,
       1,
       {},
       {100, 100},
       {50, 40},
       SelectionRect{50, 40, 50, 60},
       ReleaseAction::Confirm},
      {"11 x 11 kept",
       1920,
       1080,
       1,
       {},
       {100, 100},
       {111, 111},
       SelectionRect{100, 100, 11, 11},
       ReleaseAction::Confirm},
      {"10 x 11 dropped", 1920, 1080, 1, {}, {100, 100}, {110, 111}, std::nullopt, ReleaseAction::Dropped},
      {"click drops", 1920, 1080, 1, {}, {100, 100}, {100, 100}, std::nullopt, ReleaseAction::Dropped},
      {"left handle past the right edge",
       1920,
       1080,
       1,
       box,
       {100, 150},
       {500, 150},
       SelectionRect{280, 100, 20, 100},
       ReleaseAction::Redraw},
      {"corner past the display",
       400,
       300,
       1,
       box,
       {300, 200},
       {900, 900},
       SelectionRect{100, 100, 300, 200},
       ReleaseAction::Redraw},
      {"corner past the origin",
       400,
       300,
       1,
       box,
       {100, 100},
       {-50, -80},
       SelectionRect{0, 0, 300, 200},
       ReleaseAction::Redraw},
      {"full-width move",
       200,
       1080,
       1,
       SelectionRect{0, 100, 200, 100},
       {100, 150},
       {160, 150},
       SelectionRect{0, 100, 200, 100},
       ReleaseAction::Redraw},
      {"move clamped",
       1920,
       1080,
       1,
       box,
       {200, 150},
       {5000, -70},
       SelectionRect{1720, 0, 200, 100},
       ReleaseAction::Redraw},
      {"0.4 device px short at 1.5",
       1280,
       720,
       1.5F,
       {},
       {100, 100},
       {1280 - 0.4F / 1.5F, 719.9F},
       SelectionRect{100, 100, 1180, 620},
       ReleaseAction::Confirm},
      {"NaN pointer is the origin",
       1920,
       1080,
       1,
       {},
       {100, 100},
       {std::nanf(""), std::nanf("")},
       SelectionRect{0, 0, 100, 100},
       ReleaseAction::Confirm},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    AreaSelection selection(c.width, c.height, c.scale);
    // AreaSelection is given no rectangle directly here, so the starting one is drawn first. The
    // ASSERTs stop the case if that fails, since the drag under test would then mean something
    // else.
    if (c.start) {  // build the existing selection by a drag of its own
      selection.press({c.start->x, c.start->y});
      ASSERT_EQ(selection.release({c.start->x + c.start->width, c.start->y + c.start->height}, false),
                ReleaseAction::Confirm);
      ASSERT_EQ(selection.selection(), c.start);
    }
    // What the press lands on decides the kind of drag: a handle resizes, the inside moves, and
    // with no selection a new one begins.
    selection.press(c.from);
    selection.move({(c.from.x + c.to.x) / 2, (c.from.y + c.to.y) / 2});
    EXPECT_EQ(selection.release(c.to, false), c.action);
    EXPECT_EQ(selection.selection(), c.expected);
    // The release must end the drag whatever came of it, dropped selections included.
    EXPECT_EQ(selection.drag(), DragKind::None);
  }
}

TEST(AreaSelection, CornerBoxesWinInsideSmallSelections) {
  const SelectionRect small{100, 100, 30, 30};
  struct Case {
    SelectionPoint p;
    SelectionHandle handle;
    OverlayCursor cursor;
  };
  // On a 30 x 30 selection the corner boxes cover the edges between them. (88, 115) is beside the
  // middle of the left edge, 15 from either corner, and gets the top left one. At 12 outside the
  // edge the handle is still hit, at 13 it is not.
  for (const Case& c : {Case{{110, 110}, SelectionHandle::TopLeft, OverlayCursor::ResizeDiagonalDown},
                        Case{{120, 125}, SelectionHandle::BottomRight, OverlayCursor::ResizeDiagonalDown},
                        Case{{88, 115}, SelectionHandle::TopLeft, OverlayCursor::ResizeDiagonalDown},
                        Case{{87, 115}, SelectionHandle::None, OverlayCursor::Crosshair}}) {
    SCOPED_TRACE(::testing::Message() << c.p.x << "," << c.p.y);
    EXPECT_EQ(selection_handle_at(small, c.p), c.handle);
    EXPECT_EQ(cursor_at(small, c.p), c.cursor);
  }
  const SelectionRect big{100, 100, 400, 300};
  // Here the edge is long enough for a handle of its own: 300 is the middle of the top edge, and
  // 95 lies 5 above it.
  EXPECT_EQ(selection_handle_at(big, {300, 95}), SelectionHandle::Top);
  EXPECT_EQ(cursor_at(big, {300, 95}), OverlayCursor::ResizeUpDown);
  EXPECT_EQ(cursor_at(big, {300, 250}), OverlayCursor::OpenHand);
  EXPECT_EQ(cursor_at(std::nullopt, {300, 250}), OverlayCursor::Crosshair);
  // A press on the open hand moves, and the recording selection confirms the moved area.
  AreaSelection selection(1920, 1080, 1);
  selection.press({100, 100});
  ASSERT_EQ(selection.release({500, 400}, true), ReleaseAction::Confirm);
  selection.press({300, 250});
  EXPECT_EQ(selection.drag(), DragKind::Move);
  EXPECT_EQ(selection.cursor(), OverlayCursor::ClosedHand);
  // The true passed to release marks a recording selection. With false the same move would return
  // Redraw, as in the drag table.
  EXPECT_EQ(selection.release({310, 260}, true), ReleaseAction::Confirm);
  EXPECT_EQ(selection.selection(), (SelectionRect{110, 110, 400, 300}));
}

TEST(AreaSelection, DeviceRectangle) {
  constexpr float kMax = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    std::optional<SelectionRect> selection;
    // dx and dy are the display's logical origin, added before scaling: (1280 + 10) * 1.5 = 1935.
    float dx, dy, scale;
    std::optional<CaptureRect> expected;
  };
  // Both edges are rounded and the size is their difference: at 1.25 the edges 2 and 6 become 2.5
  // and 7.5, then 3 and 8, so the width is 5. Saturated or NaN edges fall on the same value, which
  // gives a size of 0 and no overflow. Such a rectangle is still returned; none comes only for a
  // missing selection or one under 4 wide or high.
  for (const Case& c : {
           Case{"plain", SelectionRect{100, 100, 200, 150}, 0, 0, 1, CaptureRect{100, 100, 200, 150}},
           Case{"second display at 1.5", SelectionRect{10, 20, 100, 50}, 1280, 0, 1.5F,
                CaptureRect{1935, 30, 150, 75}},
           Case{"halves away from zero", SelectionRect{2, 2, 4, 4}, 0, 0, 1.25F, CaptureRect{3, 3, 5, 5}},
           Case{"too small", SelectionRect{0, 0, 3.9F, 100}, 0, 0, 1, std::nullopt},
           Case{"none", std::nullopt, 0, 0, 1, std::nullopt},
           Case{"scale 0 is 0.01", SelectionRect{100, 100, 400, 400}, 0, 0, 0, CaptureRect{1, 1, 4, 4}},
           Case{"saturated", SelectionRect{kMax, -kMax, 100, 100}, 0, 0, 2,
                CaptureRect{INT32_MAX, INT32_MIN, 0, 0}},
           Case{"NaN origin", SelectionRect{std::nanf(""), 0, 100, 100}, 0, 0, 1, CaptureRect{0, 0, 0, 100}},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selection_device_rect(c.selection, c.dx, c.dy, c.scale), c.expected);
  }
  // Neighbouring selections at 1.25 share the device edge between them.
  const auto a = selection_device_rect(SelectionRect{0, 0, 33.3F, 10}, 0, 0, 1.25F);
  const auto b = selection_device_rect(SelectionRect{33.3F, 0, 40, 10}, 0, 0, 1.25F);
  ASSERT_TRUE(a && b);
  // The shared edge is 33.3 * 1.25 = 41.625, which becomes 42 for both, so there is neither a gap
  // nor an overlap.
  EXPECT_EQ(a->x + a->width, b->x);
}

}  // namespace
}  // namespace kestrova
