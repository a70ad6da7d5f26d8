// The timeline strip's lanes, clip geometry and ruler, built from small project states.

#include <gtest/gtest.h>

#include "app/windows/video_editor/timeline_lanes.h"

namespace kestrova {
namespace {

// Builds small editor states by hand and checks how they turn into lanes and then into pixels.
// build_timeline_lanes derives the lanes from the state and a few view options; clip_span,
// cut_mark_times and the ruler functions then work on plain lanes and numbers, so their tests need
// no project state. The helpers here fill in just the fields the lanes are judged by. Lane order
// is part of the contract, since several checks index the result directly.
Segment clip(std::string id, double from, double to, std::optional<double> speed = std::nullopt) {
  Segment s;
  s.id = std::move(id);
  s.original_start = from;
  s.original_end = to;
  s.trim_max_end = to;
  s.speed = speed;
  return s;
}

MusicTrack track(std::string id, std::string group, std::string source, double start, double end,
                 double speed = 1) {
  MusicTrack t;
  t.id = std::move(id);
  t.group_id = std::move(group);
  t.name = t.id;
  t.source = std::move(source);
  t.start_time = start;
  t.end_time = end;
  t.speed = speed;
  return t;
}

// The result points into the vector passed in, so it is good only until that vector is reassigned
// or resized; null means no lane has the id.
const TimelineLane* lane_of(const std::vector<TimelineLane>& lanes, std::string_view id) {
  for (const TimelineLane& lane : lanes)
    if (lane.id == id) return &lane;
  return nullptr;
}

TEST(TimelineLanes, OneLanePerKindDrawingSegmentAndMusicGroup) {
  VideoEditorState state;
  state.segments = {clip("a", 0, 2), clip("b", 2, 5, 1.5)};
  ZoomSegment zoom;
  zoom.id = "z";
  zoom.start_time = 1;
  zoom.end_time = 2;
  zoom.zoom_level = 1.25;
  state.zoom_segments = {zoom};
  state.music_tracks = {track("m1", "g", "music", 0, 2), track("mic", "", "mic", 0, 4),
                        track("m2", "g", "music", 2, 3, 1.3), track("sys", "", "system", 0, 4)};
  // Enabled explicitly, so that its absence from the first build comes from the system_audio
  // option and not from the track being off.
  state.music_tracks.back().enabled = true;
  MusicTrack off = track("off", "", "music", 0, 1);
  off.enabled = false;
  state.music_tracks.push_back(off);

  std::vector<TimelineLane> lanes =
      build_timeline_lanes(state, {.camera_video = false, .system_audio = false, .selection = "b"});
  std::vector<std::string> ids;
  for (const TimelineLane& lane : lanes) ids.push_back(lane.id);
  // No camera video: no camera lane; no drawing segments: one empty drawing lane; system sound hidden.
  EXPECT_EQ(ids, (std::vector<std::string>{"video", "zoom", "drawing", "music-g", "music-mic"}));

  const TimelineLane& video = lanes[0];
  ASSERT_EQ(video.items.size(), 2u);
  EXPECT_EQ(video.items[1].start, 2);
  // Lanes run in output time: 3 s of source at speed 1.5 last 2 s.
  EXPECT_EQ(video.items[1].duration, 2);
  EXPECT_FALSE(video.items[0].badge);  // speed 1
  EXPECT_EQ(video.items[1].badge, "1.5x");
  EXPECT_TRUE(video.items[1].selected);
  EXPECT_FALSE(video.items[0].selected);
  // 1.25 is exact in binary, and the tie must round up; printf-style rounding to even would give
  // 1.2x.
  EXPECT_EQ(lanes[1].items[0].label, "1.3x");

  const TimelineLane* music = lane_of(lanes, "music-g");
  ASSERT_NE(music, nullptr);
  EXPECT_EQ(music->items.size(), 2u);  // the split pieces share a lane
  EXPECT_TRUE(music->group_removable);
  EXPECT_FALSE(lane_of(lanes, "music-mic")->group_removable);
  EXPECT_EQ(lane_of(lanes, "music-mic")->icon, "mic");

  // Reassigning the vector ends the life of what video and music refer to, so the lanes are looked
  // up afresh below.
  lanes = build_timeline_lanes(state, {.camera_video = true, .system_audio = true, .selection = {}});
  EXPECT_NE(lane_of(lanes, "camera"), nullptr);
  EXPECT_NE(lane_of(lanes, "music-sys"), nullptr);
}

TEST(TimelineLanes, EachDrawingSegmentLooksLikeItsFirstAnnotation) {
  VideoEditorState state;
  state.drawing_segments = {
      {.id = "d1",
       .start_time = 0,
       .end_time = 1,
       .canvas_width = 0,
       .canvas_height = 0,
       .annotations = {Json{{"type", "arrow"}}, Json{{"type", "pen"}}}},
      {.id = "d2", .start_time = 0, .end_time = 1, .canvas_width = 0, .canvas_height = 0, .annotations = {}}};
  const std::vector<TimelineLane> lanes = build_timeline_lanes(state, {});
  ASSERT_EQ(lanes.size(), 4u);
  EXPECT_EQ(lanes[2].id, "drawing-d1");
  EXPECT_EQ(lanes[2].items[0].label, "Arrow");
  EXPECT_EQ(lanes[2].icon, "arrow-up-right");
  // With no annotation to copy, a segment falls back to the pen's look.
  EXPECT_EQ(lanes[3].items[0].label, "Pen");
}

TEST(TimelineLanes, ClipsKeepAGapWhereTheyTouchAndNeverVanish) {
  TimelineLane lane;
  for (auto [start, duration] : {std::pair{0.0, 1.0}, {1.0, 1.0}, {2.0, 0.0}, {5.0, 1.0}}) {
    TimelineClip clip;
    clip.start = start;
    clip.duration = duration;
    lane.items.push_back(clip);
  }
  struct Case {
    std::size_t index;
    double left, width;
  };
  // At 100 px per second the second clip would span 100 to 200; it touches the first, so it gives
  // up 2 px on its left. The zero-length clip keeps its place and gets a 2 px minimum instead of a
  // negative width.
  for (const Case& c : {Case{0, 0, 100}, Case{1, 102, 98}, Case{2, 200, 2}, Case{3, 500, 100}}) {
    SCOPED_TRACE(c.index);
    const ClipSpan span = clip_span(lane, c.index, 100);
    EXPECT_DOUBLE_EQ(span.left, c.left);
    EXPECT_DOUBLE_EQ(span.width, c.width);
  }
  TimelineLane video;
  video.items = lane.items;
  // Marks sit at the end of each clip but the last, so the third is at 2 even though the next clip
  // starts at 5.
  EXPECT_EQ(cut_mark_times(video), (std::vector<double>{1, 2, 2}));
  EXPECT_DOUBLE_EQ(clip_handle_width(1, 100), 12);
  EXPECT_DOUBLE_EQ(clip_handle_width(0, 100), 1);
}

TEST(TimelineLanes, RulerTicksFollowTheZoom) {
  struct Case {
    double pixels_per_second, interval;
  };
  // The first three intervals put ticks 100 to 125 px apart. At 0.5 px per second 60 s is just 30
  // px, so the interval does not keep growing to hold that spacing.
  for (const Case& c : {Case{10, 10}, Case{100, 1}, Case{500, 0.25}, Case{0.5, 60}}) {
    SCOPED_TRACE(c.pixels_per_second);
    EXPECT_DOUBLE_EQ(ruler_tick_interval(c.pixels_per_second), c.interval);
  }
  EXPECT_EQ(ruler_ticks(2.6, 100), (std::vector<double>{0, 1, 2}));
  EXPECT_TRUE(ruler_ticks(0, 100).empty());
  // NaN compares false with everything, so a plain check for a duration of zero or less would let
  // it through.
  EXPECT_TRUE(ruler_ticks(std::nan(""), 100).empty());
}

}  // namespace
}  // namespace kestrova
