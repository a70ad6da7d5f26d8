// The overlay's view state: what presses, drags, releases and Escape do in each role, what a confirmed
// selection hands on, the window hit test, and the colour picker's pixel mapping and late images.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/area_overlay.h"
#include "app/capture/capture_mode.h"

namespace kestrova {
namespace {

// Stands in for the application behind an overlay. Each entry in events is the call's name and,
// where it has one, the number of its capture mode, so one list comparison checks which calls
// came, in what order and for which mode.
struct Recorder {
  std::vector<std::string> events;
  std::optional<DisplayRegion> region;
  std::optional<WindowInfo> window;
  // Kept apart from events because resetting a window picker already asks for a list. The tests
  // take the generation from here to answer that request.
  std::vector<std::uint64_t> list_requests;
  // Counted outside events, so that repaints never disturb the exact lists the tests compare.
  int redraws = 0;

  // The callbacks capture this, so the recorder must stay at its address and outlive the overlay.
  // The tests declare it before the overlay for that reason.
  AreaOverlayEffects effects() {
    AreaOverlayEffects e;
    e.redraw = [this] { ++redraws; };
    // The full region is stored beside the event, since the event text carries the mode alone. A
    // later confirm overwrites it.
    e.confirm_area = [this](const DisplayRegion& r, CaptureMode mode) {
      region = r;
      events.push_back("confirm " + std::to_string(std::to_underlying(mode)));
    };
    e.pick_window = [this](const WindowInfo& w, CaptureMode mode) {
      window = w;
      events.push_back("window " + std::to_string(std::to_underlying(mode)));
    };
    e.pick_display = [this](CaptureMode mode) {
      events.push_back("display " + std::to_string(std::to_underlying(mode)));
    };
    e.pick_color = [this](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      events.push_back("color " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
    };
    e.cancel = [this](CaptureMode mode) {
      events.push_back("cancel " + std::to_string(std::to_underlying(mode)));
    };
    e.color_picker_ended = [this] { events.push_back("picker ended"); };
    e.request_window_list = [this](std::uint64_t generation) { list_requests.push_back(generation); };
    e.mode_changed = [this] { events.push_back("mode changed"); };
    return e;
  }
};

// The default display has id 0, its origin at (0, 0), 640 x 480 logical pixels and scale 1.0, so
// logical and device coordinates agree unless a test passes its own.
OverlayRequest request(OverlayRole role, CaptureMode mode, DisplayBounds display = {0, 0, 0, 640, 480, 1.0}) {
  return OverlayRequest{.role = role, .mode = mode, .display = display};
}

// An all-in-one overlay's request.
OverlayRequest request(OverlayRole role, AllInOneMode mode, DisplayBounds display = {0, 0, 0, 640, 480, 1.0},
                       CaptureTarget target = CaptureTarget::Area) {
  return OverlayRequest{.role = role, .all_in_one = mode, .target = target, .display = display};
}

// Moves just to the midpoint and then releases at the end point, so the overlay has to take the
// final position from the release itself and not from the last move.
void drag(AreaOverlay& overlay, SelectionPoint from, SelectionPoint to) {
  overlay.on_pointer_down(from);
  overlay.on_pointer_move({(from.x + to.x) / 2, (from.y + to.y) / 2});
  overlay.on_pointer_up(to);
}

TEST(AreaOverlay, ADragConfirmsTheDeviceRectangleOfItsDisplay) {
  struct Case {
    const char* name;
    DisplayBounds display;
    SelectionPoint from, to;
    std::optional<CaptureRect> rect;  // none: nothing confirmed
    std::int32_t origin_x = 0, origin_y = 0;
  };
  // Device values are the logical ones, offset by the display's origin, times the scale. For the
  // second display x is (640 + 100) * 1.5 = 1110, the width 200 * 1.5 = 300 and the origin 640 *
  // 1.5 = 960. In the last row the pointer is held to the display first: x stops at 640 and y at
  // 0, which leaves 40 x 400 from (600, 0).
  const Case cases[] = {
      {"plain", {1, 0, 0, 640, 480, 1.0}, {100, 100}, {300, 250}, CaptureRect{100, 100, 200, 150}},
      {"second display at 1.5",
       {2, 640, 0, 640, 480, 1.5},
       {100, 100},
       {300, 250},
       CaptureRect{1110, 150, 300, 225},
       960,
       0},
      // 0.4 device px short of the far edges at 1.5 still reaches them.
      {"to the far corner at 1.5",
       {1, 0, 0, 640, 480, 1.5},
       {0, 0},
       {640 - 0.4F / 1.5F, 480 - 0.4F / 1.5F},
       CaptureRect{0, 0, 960, 720}},
      {"reversed", {1, 0, 0, 640, 480, 1.0}, {100, 100}, {50, 40}, CaptureRect{50, 40, 50, 60}},
      {"11 x 11 captures", {1, 0, 0, 640, 480, 1.0}, {10, 10}, {21, 21}, CaptureRect{10, 10, 11, 11}},
      {"10 x 11 is a click", {1, 0, 0, 640, 480, 1.0}, {10, 10}, {20, 21}, std::nullopt},
      {"outside clamps", {1, 0, 0, 640, 480, 1.0}, {600, 400}, {900, -50}, CaptureRect{600, 0, 40, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    AreaOverlay overlay(recorder.effects());
    overlay.reset(request(OverlayRole::Area, CaptureMode::Area, c.display));
    drag(overlay, c.from, c.to);
    // A drag that is too small must leave neither an event nor a selection. The region was never
    // set then, so the checks below must be skipped.
    if (!c.rect) {
      EXPECT_TRUE(recorder.events.empty());
      EXPECT_FALSE(overlay.selection());
      continue;
    }
    // This has to be an ASSERT: the lines below dereference the region, which holds a value only
    // if the confirm came.
    ASSERT_EQ(recorder.events, std::vector<std::string>{"confirm 0"});
    EXPECT_EQ(recorder.region->rect, *c.rect);
    EXPECT_EQ(recorder.region->display_origin_x, c.origin_x);
    EXPECT_EQ(recorder.region->display_origin_y, c.origin_y);
    EXPECT_EQ(recorder.region->display_id, c.display.id);
    EXPECT_DOUBLE_EQ(recorder.region->scale_factor, c.display.scale);
  }
}

// Both modes keep the selection open to moves after the first confirm. They differ in whether the
// end of a move hands the area on once more.
TEST(AreaOverlay, MovesConfirmAgainOnlyWhenChoosingARecordingArea) {
  for (const CaptureMode mode : {CaptureMode::Area, CaptureMode::Recording}) {
    Recorder recorder;
    AreaOverlay overlay(recorder.effects());
    overlay.reset(request(OverlayRole::Area, mode));
    drag(overlay, {100, 100}, {300, 250});
    // Drops the confirm of the first drag, so that the count below belongs to the move alone.
    recorder.events.clear();
    // The press is at the exact centre of the selection, (100, 100) to (300, 250), well away from
    // the resize handles. The left edge goes from 100 to 150.
    drag(overlay, {200, 175}, {250, 175});  // inside: a move by 50
    ASSERT_TRUE(overlay.selection());
    EXPECT_EQ(overlay.selection()->x, 150);
    EXPECT_EQ(recorder.events.size(), mode == CaptureMode::Recording ? 1U : 0U)
        << int(std::to_underlying(mode));
  }
}

// Each Escape undoes one layer, and the cycle is cancelled only when no menu and no picker is
// left.
TEST(AreaOverlay, EscapeClosesTheMenuThenThePickerThenTheCycle) {
  Recorder recorder;
  AreaOverlay overlay(recorder.effects());
  overlay.reset(request(OverlayRole::AllInOne, AllInOneMode::Screenshot));
  int menu_closed = 0;
  // The callback only counts and leaves menu_open alone. The later Escapes get through to the
  // picker and the cycle because the overlay clears that flag itself.
  overlay.close_menu = [&] { ++menu_closed; };
  overlay.menu_open = true;
  overlay.on_escape();
  EXPECT_EQ(menu_closed, 1);
  EXPECT_TRUE(recorder.events.empty());
  (void)overlay.start_color_picker();
  overlay.on_escape();
  EXPECT_FALSE(overlay.color_picking());
  overlay.on_escape();
  // An all-in-one overlay in Screenshot mode reports capture mode 0. The two entries come from the
  // second and third Escape; the first added none.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"picker ended", "cancel 0"}));

  // A committed overlay takes no presses, but Escape still ends the cycle.
  recorder.events.clear();
  // Commits a selection directly, without a drag. The drag that follows would be large enough to
  // confirm on an open overlay, so the empty list and the unchanged rectangle come from the
  // commit.
  overlay.commit(SelectionRect{10, 10, 100, 100});
  drag(overlay, {300, 300}, {400, 400});
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(overlay.selection(), (SelectionRect{10, 10, 100, 100}));
  overlay.on_escape();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"cancel 0"});
}

TEST(AreaOverlay, EscapeLeavesARecordBarAfterADragButNotAStandingOverlay) {
  // Record mode hands the dragged area on and waits for the recording controls: Escape still leaves.
  Recorder bar_recorder;
  AreaOverlay bar(bar_recorder.effects());
  bar.reset(request(OverlayRole::AllInOne, AllInOneMode::Record));
  drag(bar, {100, 100}, {300, 200});
  // The test never calls commit() here: in Record mode the confirming drag commits the overlay by
  // itself.
  ASSERT_TRUE(bar.committed());
  EXPECT_TRUE(bar.takes_keyboard());
  bar.on_escape();
  // Record mode reaches the effects as capture mode 5, both when the area is confirmed and when
  // Escape cancels.
  EXPECT_EQ(bar_recorder.events, (std::vector<std::string>{"confirm 5", "cancel 5"}));

  // During a timer's countdown or a recording the overlay only stands by: the keys are theirs.
  Recorder timer_recorder;
  AreaOverlay timer(timer_recorder.effects());
  timer.reset(request(OverlayRole::Area, CaptureMode::Timer));
  drag(timer, {100, 100}, {300, 200});
  // The drag has confirmed the area, but the overlay stands by only from this call on.
  ASSERT_TRUE(timer.start_timer());
  Recorder recording_recorder;
  AreaOverlay recording(recording_recorder.effects());
  recording.reset(request(OverlayRole::Area, CaptureMode::Recording));
  // No drag is needed: a recording area given from outside commits the overlay, and it sends no
  // confirm, as the empty event list below shows.
  ASSERT_TRUE(recording.apply_recording_area({0, 0, 100, 100}));
  for (AreaOverlay* standing : {&timer, &recording}) {
    EXPECT_FALSE(standing->takes_keyboard());
    standing->on_escape();
  }
  // The one entry is from the drag. A "cancel 3" after it would mean that Escape had ended a
  // running countdown.
  EXPECT_EQ(timer_recorder.events, std::vector<std::string>{"confirm 3"});
  EXPECT_TRUE(recording_recorder.events.empty());

  // A new cycle takes the keyboard again; a parked overlay does not.
  timer.reset(request(OverlayRole::Area, CaptureMode::Area));
  // The reset has to clear the standby state left by start_timer(), or a reused overlay would stay
  // deaf to the keyboard.
  EXPECT_TRUE(timer.takes_keyboard());
  timer.park();
  EXPECT_FALSE(timer.takes_keyboard());
}

// In these roles the press itself picks. A whole drag is sent to show that the move and the
// release add no second event and start no selection.
TEST(AreaOverlay, PressesGoToThePickOfTheRole) {
  struct Case {
    const char* name;
    OverlayRequest request;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"display picker", request(OverlayRole::DisplayPicker, CaptureMode::Area), {"display 0"}},
      {"all-in-one full screen",
       request(OverlayRole::AllInOne, AllInOneMode::Record, {0, 0, 0, 640, 480, 1.0},
               CaptureTarget::FullScreen),
       {"display 5"}},
      // No list yet: nothing under the pointer.
      {"window picker", request(OverlayRole::WindowPicker, CaptureMode::Area), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    AreaOverlay overlay(recorder.effects());
    overlay.reset(c.request);
    drag(overlay, {100, 100}, {300, 300});
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_FALSE(overlay.selection());
  }
}

WindowInfo window(std::int64_t id, double x, double y, double w, double h) {
  // Bounds are in root device pixels, unlike the pointer positions, which are logical and relative
  // to the display. Title and owner are fillers.
  return WindowInfo{.window_id = id, .title = "w", .owner_name = "o", .bounds = {x, y, w, h}};
}

TEST(AreaOverlay, WindowPickHitsTheTopmostWindowInDevicePixels) {
  Recorder recorder;
  AreaOverlay overlay(recorder.effects());
  // The second display at 1.5: logical (10, 10) is root (975, 15).
  overlay.reset(request(OverlayRole::WindowPicker, CaptureMode::Area, {2, 640, 0, 640, 480, 1.5}));
  // The reset alone asks for the list, exactly once. Its generation ties the answer to this cycle.
  ASSERT_EQ(recorder.list_requests.size(), 1U);
  const std::uint64_t generation = recorder.list_requests.back();
  // A list with another generation is refused. Had it been taken, its huge window would cover the
  // points tested below.
  EXPECT_FALSE(overlay.apply_window_list(generation + 1, {window(1, 0, 0, 5000, 5000)}));
  // Entries are ordered front to back, so the first one containing the point wins. Id 7 appears
  // twice on purpose, and the last window lies beneath both.
  ASSERT_TRUE(overlay.apply_window_list(
      generation, {window(7, 900, 0, 99, 99), window(7, 0, 0, 1, 1), window(8, 0, 0, 5000, 5000)}));

  struct Hit {
    SelectionPoint p;
    std::optional<std::size_t> index;
  };
  // A point becomes root pixels by adding the display's origin and multiplying by 1.5. For (26,
  // 10), x is (640 + 26) * 1.5 = 999, which equals 900 + 99 and so falls just outside. For (10,
  // 66), y is 66 * 1.5 = 99, the bottom edge. The fourth point lands at about (0.15, 0.15), inside
  // the second entry, yet reports index 0.
  const Hit hits[] = {
      {{10, 10}, 0},             // inside the first
      {{26, 10}, 2},             // root x 999, its right edge, is outside: the one below
      {{10, 66}, 2},             // its bottom edge too
      {{-640 + 0.1F, 0.1F}, 0},  // a later entry of id 7 gives the first entry's index
      {{5000, 5000}, std::nullopt},
  };
  for (const Hit& h : hits) EXPECT_EQ(overlay.window_at_point(h.p), h.index) << h.p.x << "," << h.p.y;

  // A press without any release is enough to hand the window on.
  overlay.on_pointer_down({10, 10});
  EXPECT_EQ(recorder.events, std::vector<std::string>{"window 0"});
  EXPECT_EQ(recorder.window->window_id, 7);
}

TEST(AreaOverlay, ColourPickerMapsThePointerAndDropsLateImages) {
  struct Case {
    std::uint32_t w, h;
    SelectionPoint p;
    float ow, oh;
    FramePixel expected;
  };
  // The position is scaled by frame size over overlay size and kept inside the frame: 100.25 *
  // 3840 / 1920 = 200.5 goes to 201, and 640 of 640 becomes the last column, 639. An overlay size
  // of 0 still gives a pixel of the frame.
  const Case cases[] = {
      {3840, 2160, {100.25F, 50}, 1920, 1080, {201, 100}},
      {640, 480, {640, 480}, 640, 480, {639, 479}},
      {640, 480, {-5, -1}, 640, 480, {0, 0}},
      {10, 10, {5, 5}, 0, 0, {9, 9}},
  };
  for (const Case& c : cases) EXPECT_EQ(pointer_to_frame_pixel(c.w, c.h, c.p, c.ow, c.oh), c.expected);

  Recorder recorder;
  AreaOverlay overlay(recorder.effects());
  overlay.reset(request(OverlayRole::AllInOne, AllInOneMode::Screenshot, {0, 0, 0, 2, 1, 1.0}));
  // Each start hands out its own generation. The second start below makes an image for the first
  // one late, even though the picker is still open.
  const std::uint64_t first = overlay.start_color_picker();
  overlay.on_pointer_down({1, 0});  // before the image: nothing
  EXPECT_TRUE(recorder.events.empty());
  const std::uint64_t second = overlay.start_color_picker();
  // Two pixels in one row, four bytes each; the first three bytes of a pixel are the colour
  // reported.
  auto frame = std::make_shared<OverlayFrame>(OverlayFrame{2, 1, {1, 2, 3, 255, 10, 11, 12, 255}});
  EXPECT_FALSE(overlay.apply_frame(first, frame));
  ASSERT_TRUE(overlay.apply_frame(second, frame));
  // x = 1.9 rounds to 2 and is held to column 1, and y is held to the only row, so the second
  // pixel is read.
  overlay.on_pointer_down({1.9F, 0.5F});
  EXPECT_EQ(recorder.events, std::vector<std::string>{"color 10,11,12"});
  overlay.on_escape();
  // Even the newest generation is refused after Escape, so an image that arrives late cannot bring
  // the picker back.
  EXPECT_FALSE(overlay.apply_frame(second, frame));
}

// Origin and size are both scaled: 640 * 1.5 = 960, and 1707 * 1.25 = 2133.75 becomes 2134. With
// scale 0 the target is still 1 x 1 and not empty.
TEST(AreaOverlay, DisplayCaptureTargetIsInRootPixels) {
  EXPECT_EQ(display_capture_target({1, 640, 0, 640, 480, 1.5}), (CaptureRect{960, 0, 960, 720}));
  EXPECT_EQ(display_capture_target({1, 0, 0, 1707, 960, 1.25}), (CaptureRect{0, 0, 2134, 1200}));
  EXPECT_EQ(display_capture_target({1, 0, 0, 100, 100, 0}), (CaptureRect{0, 0, 1, 1}));
}

TEST(AreaOverlay, TheWindowRegionLeavesTheGrownSelectionOpen) {
  struct Case {
    const char* name;
    std::optional<SelectionRect> selection;
    double scale;
    // None means the whole window stays covered, which differs from an empty list of rectangles.
    std::optional<std::vector<ScreenRect>> region;
  };
  // Each rectangle is given as left, top, right, bottom, in the order above, below, left and right
  // of the hole. At scale 1.0 the hole grows by 1, so 640 becomes 641 and 100 becomes 101. At the
  // window's own edges it cannot grow, and the strips that would be empty there are left out.
  const Case cases[] = {
      {"no selection shows all", std::nullopt, 1.0, std::nullopt},
      // (100, 50)-(300, 150) at 1.5 is (150, 75)-(450, 225), grown by 2.
      {"one and a half grows by two", SelectionRect{100, 50, 200, 100}, 1.5,
       std::vector<ScreenRect>{{0, 0, 960, 73}, {0, 227, 960, 720}, {0, 73, 148, 227}, {452, 73, 960, 227}}},
      {"kept in the window at the edges", SelectionRect{0, 0, 640, 100}, 1.0,
       std::vector<ScreenRect>{{0, 101, 960, 720}, {641, 0, 960, 101}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is 960 x 720 device pixels in every case, so at scale 1.0 a selection 640 wide
    // still leaves a strip on its right.
    EXPECT_EQ(overlay_region_with_hole(c.selection, c.scale, 960, 720), c.region);
  }
}

TEST(AreaOverlay, CycleUpdatesCommitOnlyTheOverlaysOfTheirMode) {
  // The timer's countdown: the selection stays, nothing is taken any more.
  AreaOverlay timer;
  // These overlays are built without effects, so dragging and committing must work with nobody
  // listening.
  timer.reset(request(OverlayRole::Area, CaptureMode::Timer));
  AreaOverlay area;
  area.reset(request(OverlayRole::Area, CaptureMode::Area));
  drag(timer, {100, 100}, {300, 200});
  EXPECT_FALSE(area.start_timer());
  EXPECT_FALSE(area.committed());
  ASSERT_TRUE(timer.start_timer());
  EXPECT_TRUE(timer.committed());
  // A committed overlay reports no capture mode although its selection stays, which keeps later
  // updates for a mode from matching it.
  EXPECT_EQ(timer.capture_mode(), kNoCaptureMode);
  EXPECT_EQ(timer.selection(), (SelectionRect{100, 100, 200, 100}));
  EXPECT_FALSE(timer.apply_recording_area({0, 0, 10, 10}));

  // A recording area belongs to the display holding its centre: left and top edges in, right and
  // bottom out. Displays at 1.5: (0, 0) and (640, 0) logical, 960 device pixels wide each.
  struct Case {
    const char* name;
    CaptureRect area;
    std::optional<SelectionRect> left, right;
  };
  // The centre decides: 1040 + 800 / 2 = 1440 and 860 + 200 / 2 = 960 belong to the second
  // display, 899 + 120 / 2 = 959 to the first. The result is relative to the owner and is not
  // clamped: (860 - 960) / 1.5 = -200 / 3 may be negative, and the last area runs past the first
  // display's right edge.
  const Case cases[] = {
      {"centred on the second",
       {1040, 60, 800, 600},
       std::nullopt,
       SelectionRect{80 / 1.5F, 40, 800 / 1.5F, 400}},
      {"centre on the second's left edge",
       {860, 0, 200, 100},
       std::nullopt,
       SelectionRect{-200 / 3.0F, 0, 200 / 1.5F, 200 / 3.0F}},
      {"centre a pixel left of it", {899, 0, 120, 120}, SelectionRect{899 / 1.5F, 0, 80, 80}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AreaOverlay left, right;
    left.reset(request(OverlayRole::Area, CaptureMode::Recording, {1, 0, 0, 640, 480, 1.5}));
    right.reset(request(OverlayRole::Area, CaptureMode::Recording, {2, 640, 0, 640, 480, 1.5}));
    // Both overlays accept the area and commit, but only the one holding the centre gets a
    // selection. The other must stop taking presses too.
    ASSERT_TRUE(left.apply_recording_area(c.area));
    ASSERT_TRUE(right.apply_recording_area(c.area));
    EXPECT_TRUE(left.committed() && right.committed());
    EXPECT_EQ(left.selection(), c.left);
    EXPECT_EQ(right.selection(), c.right);
  }
}

}  // namespace
}  // namespace kestrova
