// The automatic zoom plan: presses, drags and scrolls found in a pointer track, grouped into shots, given
// windows that are merged or cut apart, and emitted as zoom segments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/video/auto_zoom.h"

namespace kestrova {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

CursorEvent event(double t, double x, double y, const char* type, std::optional<std::string> button = {}) {
  CursorEvent e;
  e.timestamp = t;
  e.x = x;
  e.y = y;
  e.type = type;
  e.button = std::move(button);
  return e;
}

// A press at (x, y) released `hold` seconds later at the same point.
void click(std::vector<CursorEvent>& events, double t, double x, double y, double hold = 0.05) {
  events.push_back(event(t, x, y, "down"));
  events.push_back(event(t + hold, x, y, "up"));
}

CursorData track(std::vector<CursorEvent> events, double duration = 60) {
  CursorData data;
  data.events = std::move(events);
  data.meta.duration = duration;
  return data;
}

ZoomSegment manual(std::string id, double start, double end, double zoom, double transition, double x,
                   double y) {
  return ZoomSegment{std::move(id), start, end, zoom, transition, transition, "manual", FocusPoint{x, y}};
}

void expect_near(const std::vector<ZoomSegment>& got, const std::vector<ZoomSegment>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_NEAR(got[i].start_time, want[i].start_time, 1e-9);
    EXPECT_NEAR(got[i].end_time, want[i].end_time, 1e-9);
    EXPECT_NEAR(got[i].zoom_level, want[i].zoom_level, 1e-9);
    EXPECT_EQ(got[i].transition_in_duration, want[i].transition_in_duration);
    EXPECT_EQ(got[i].transition_out_duration, want[i].transition_out_duration);
    EXPECT_EQ(got[i].target_mode, want[i].target_mode);
    EXPECT_EQ(got[i].focus_point.has_value(), want[i].focus_point.has_value());
    if (got[i].focus_point && want[i].focus_point) {
      EXPECT_NEAR(got[i].focus_point->x, want[i].focus_point->x, 1e-9);
      EXPECT_NEAR(got[i].focus_point->y, want[i].focus_point->y, 1e-9);
    }
  }
}

TEST(AutoZoom, NothingToPlan) {
  std::vector<CursorEvent> one_click;
  click(one_click, 1.0, 0.5, 0.5);
  EXPECT_TRUE(plan_auto_zoom(track({}), kNow).empty());
  EXPECT_TRUE(plan_auto_zoom(track(one_click, 2.3), kNow).empty());
  EXPECT_TRUE(plan_auto_zoom(track(one_click, 0), kNow).empty());  // no duration in the track's meta
  EXPECT_FALSE(plan_auto_zoom(track(one_click, 2.4), kNow).empty());
}

TEST(AutoZoom, OneClickGetsAFocusedWindowOfTheMinimumLength) {
  std::vector<CursorEvent> events;
  click(events, 10.0, 0.3, 0.4);
  expect_near(plan_auto_zoom(track(events), kNow),
              {manual("auto-zoom-0-1700000000000", 9.0, 11.4, 2.4, 0.6, 0.3, 0.4)});
}

TEST(AutoZoom, WindowsStayWithinTheRecording) {
  std::vector<CursorEvent> early, late;
  click(early, 0.2, 0.5, 0.5);
  click(late, 29.5, 0.5, 0.5);
  expect_near(plan_auto_zoom(track(early, 30), kNow),
              {manual("auto-zoom-0-1700000000000", 0, 2.4, 2.4, 0.6, 0.5, 0.5)});
  expect_near(plan_auto_zoom(track(late, 30), kNow),
              {manual("auto-zoom-0-1700000000000", 27.6, 30, 2.4, 0.6, 0.5, 0.5)});
}

TEST(AutoZoom, PressesBecomeClicksOrDrags) {
  const struct {
    const char* name;
    double move_to_x;  // where the pointer moves while held
    double hold;
    double zoom;
    double transition;
    double focus_x;  // a click focuses on the down point, a drag on its box
  } cases[] = {
      {"small and short: a click", 0.515, 0.3, 2.4, 0.6, 0.5},
      {"moved 0.03: a drag", 0.53, 0.3, 1.6, 0.9, 0.515},
      {"held 0.6 s: a drag", 0.5, 0.6, 1.6, 0.9, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CursorEvent> events = {event(10.0, 0.5, 0.5, "down"),
                                       event(10.0 + c.hold / 2, c.move_to_x, 0.5, "move"),
                                       event(10.0 + c.hold, c.move_to_x, 0.5, "up")};
    const auto plan = plan_auto_zoom(track(events), kNow);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_DOUBLE_EQ(plan[0].zoom_level, c.zoom);
    EXPECT_EQ(plan[0].transition_in_duration, c.transition);
    ASSERT_TRUE(plan[0].focus_point);
    EXPECT_DOUBLE_EQ(plan[0].focus_point->x, c.focus_x);
  }
}

TEST(AutoZoom, PressesWithoutTheirReleaseStillCount) {
  // A second press of the same button closes the first at its own time: the shot starts at 5.0, not 5.1.
  std::vector<CursorEvent> repeated = {event(5.0, 0.2, 0.2, "down"), event(5.1, 0.2, 0.2, "down"),
                                       event(5.15, 0.2, 0.2, "up")};
  expect_near(plan_auto_zoom(track(repeated), kNow),
              {manual("auto-zoom-0-1700000000000", 4.05, 6.45, 2.4, 0.6, 0.2, 0.2)});

  // A press never released is an instant click at its time; a release of another button is ignored.
  std::vector<CursorEvent> held = {event(10.025, 0.6, 0.7, "down"), event(10.5, 0.1, 0.1, "up", "right")};
  expect_near(plan_auto_zoom(track(held), kNow),
              {manual("auto-zoom-0-1700000000000", 9.0, 11.4, 2.4, 0.6, 0.6, 0.7)});
}

TEST(AutoZoom, ScrollsCloseInTimeAreOneInteraction) {
  // A click and scrolls at one point: one scroll weighs less than the click, two weigh more and lower
  // the zoom, so the gap between the scrolls shows in the plan.
  const struct {
    double gap;
    double zoom;
    double transition;
  } cases[] = {{0.5, 2.2, 0.6}, {0.7, 2.1, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap);
    std::vector<CursorEvent> events;
    click(events, 10.0, 0.5, 0.5);
    events.push_back(event(10.2, 0.5, 0.5, "scroll"));
    events.push_back(event(10.2 + c.gap, 0.5, 0.5, "scroll"));
    const auto plan = plan_auto_zoom(track(events), kNow);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_DOUBLE_EQ(plan[0].zoom_level, c.zoom);
    EXPECT_EQ(plan[0].transition_in_duration, c.transition);
  }
}

TEST(AutoZoom, EventsAreTakenInTimeOrder) {
  std::vector<CursorEvent> events = {event(10.05, 0.3, 0.4, "up"), event(3.0, 0.9, 0.9, "hover"),
                                     event(10.0, 0.3, 0.4, "down")};
  expect_near(plan_auto_zoom(track(events), kNow),
              {manual("auto-zoom-0-1700000000000", 9.0, 11.4, 2.4, 0.6, 0.3, 0.4)});
}

TEST(AutoZoom, NearbyClicksShareOneShot) {
  std::vector<CursorEvent> events;
  click(events, 5.0, 0.4, 0.6, 0.1);
  click(events, 6.0, 0.4, 0.6, 0.1);
  expect_near(plan_auto_zoom(track(events), kNow),
              {manual("auto-zoom-0-1700000000000", 4.45, 7.0, 2.4, 0.6, 0.4, 0.6)});
}

TEST(AutoZoom, DistantClicksTooCloseInTimeGiveNothing) {
  // Two shots (the jump is too fast), overlapping windows, a merge too fast to zoom: cut apart at 5.55,
  // which leaves both windows shorter than 2.4 s.
  std::vector<CursorEvent> events;
  click(events, 5.0, 0.1, 0.1, 0.1);
  click(events, 6.0, 0.9, 0.9, 0.1);
  EXPECT_TRUE(plan_auto_zoom(track(events), kNow).empty());
}

TEST(AutoZoom, OverlappingWindowsMergeWhenTheyStillDeserveAZoom) {
  // Two shots 1.95 s apart (beyond the joining gap) whose windows meet; together they move slowly enough.
  // The merged box is 0.2 wide: the segment follows the pointer.
  std::vector<CursorEvent> events;
  click(events, 5.0, 0.3, 0.3);
  click(events, 7.0, 0.5, 0.5);
  const auto plan = plan_auto_zoom(track(events), kNow);
  expect_near(plan, {ZoomSegment{"auto-zoom-0-1700000000000", 4.45, 7.95, 2.4, 0.6, 0.6, std::nullopt,
                                 std::nullopt}});
}

TEST(AutoZoom, OverlappingWindowsAreCutApartWhenTheMergeMovesTooFast) {
  // Three clicks top left, then three bottom right: the jump between them is too fast to share a zoom, so
  // each window stops 0.25 s short of the middle of the gap (3.8 s) and both stay long enough.
  std::vector<CursorEvent> events;
  for (double t : {1.0, 2.0, 3.0}) click(events, t, 0.1, 0.1);
  for (double t : {4.55, 5.55, 6.55}) click(events, t, 0.9, 0.9);
  expect_near(plan_auto_zoom(track(events), kNow),
              {manual("auto-zoom-0-1700000000000", 0.45, 3.55, 2.4, 0.6, 0.1, 0.1),
               manual("auto-zoom-1-1700000000000", 4.05, 7.5, 2.4, 0.6, 0.9, 0.9)});
}

TEST(AutoZoom, FastActivityIsNotZoomed) {
  // A drag across 0.7 of the frame in one second caps the zoom at 1.0.
  ZoomShot shot{{PointerInteraction{10, 11, {0.1, 0.8, 0.5, 0.5}, InteractionKind::Drag}},
                10,
                11,
                {0.1, 0.8, 0.5, 0.5},
                0.7};
  EXPECT_DOUBLE_EQ(shot_zoom_level(shot), 1.0);
  std::vector<CursorEvent> events = {event(10, 0.1, 0.5, "down"), event(10.5, 0.45, 0.5, "move"),
                                     event(11, 0.8, 0.5, "up")};
  EXPECT_TRUE(plan_auto_zoom(track(events), kNow).empty());
  EXPECT_EQ(shot_zoom_level(ZoomShot{}), 0);
}

}  // namespace
}  // namespace kestrova
