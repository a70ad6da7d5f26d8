// The timed lists kept sound: overlap tests, clamps to a shorter output, moves on the timeline, the manual
// zoom filter and clip validity.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/video/timeline_ranges.h"
#include "support/timeline_items.h"

namespace kestrova {
namespace {

// Exercises the functions that query, cut and move timed items, on lists each test builds for
// itself, so no state passes between tests. The range queries only answer a bool. The clamps edit
// an item or a whole list in place, and the setters look an item up by id and leave the list as it
// was when a move is refused. NaN and infinity appear as durations because a length may be
// unusable, and such a value must not cut or drop anything when the editor state is clamped.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::clip;
using test::drawing;
using test::music;
using test::zoom;

// Ranges that only touch do not overlap: 2..3 and 0..1 are both free beside an item at 1..2, while
// 1.5..2.5 is not. The last two cases cover a range that encloses the item and one that lies
// within it.
TEST(TimelineRanges, OverlapNeedsSharedTime) {
  const std::vector<ZoomSegment> zooms = {zoom("a", 1, 2)};
  const std::vector<CameraSegment> cameras = {{"a", 1, 2}};
  const struct {
    double start, end;
    bool free;
  } cases[] = {{2, 3, true}, {0, 1, true}, {1.5, 2.5, false}, {0, 5, false}, {1.2, 1.8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    EXPECT_EQ(zoom_range_is_free(zooms, c.start, c.end), c.free);
    EXPECT_EQ(camera_range_is_free(cameras, c.start, c.end), c.free);
  }
  EXPECT_TRUE(zoom_range_is_free(zooms, 1, 2, "a"));  // an item against itself
  // The id to leave out names no item in the list, so "a" still blocks the range.
  EXPECT_FALSE(zoom_range_is_free(zooms, 1, 2, "b"));
  EXPECT_TRUE(zoom_range_is_free({}, 0, 100));
}

// The bool tells whether the item may stay. Zooms and cameras need 0.1 s and drawings 0.3 s, so a
// start of 1 with limit 1.2 keeps a zoom of 0.2 s and refuses the drawing. A refused item keeps
// its end of 5, and a NaN limit cuts nothing.
TEST(TimelineRanges, ClampCutsTheEndOrDropsWhatIsTooShort) {
  const struct {
    double limit;
    bool zoom_kept;
    double zoom_end;
    bool drawing_kept;
    double drawing_end;
  } cases[] = {
      {1.05, false, 5, false, 5},  {1.1, true, 1.1, false, 5}, {1.2, true, 1.2, false, 5},
      {1.3, true, 1.3, true, 1.3}, {1, false, 5, false, 5},    {0.5, false, 5, false, 5},
      {6, true, 5, true, 5},       {kNaN, true, 5, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // The clamps write to their argument, so each limit needs fresh items.
    ZoomSegment z = zoom("z", 1, 5);
    CameraSegment camera{"c", 1, 5};
    DrawingSegment d = drawing("d", 1, 5);
    EXPECT_EQ(clamp_zoom_segment(c.limit, z), c.zoom_kept);
    EXPECT_EQ(z.end_time, c.zoom_end);
    EXPECT_EQ(clamp_camera_segment(c.limit, camera), c.zoom_kept);
    EXPECT_EQ(camera.end_time, c.zoom_end);
    EXPECT_EQ(clamp_drawing_segment(c.limit, d), c.drawing_kept);
    EXPECT_EQ(d.end_time, c.drawing_end);
  }
}

// The return value reports a change. An item under the minimum is tolerated until some other item
// crosses the limit.
TEST(TimelineRanges, CameraListChangesOnlyWhenSomethingCrossesTheLimit) {
  const std::vector<CameraSegment> list = {{"short", 0, 0.05}, {"long", 1, 5}};
  auto cameras = list;
  EXPECT_FALSE(clamp_camera_segments(cameras, 10));
  EXPECT_EQ(cameras, list);  // the short one stays
  // A limit of 3 cuts "long" to 1..3, and that same pass drops "short", although its end at 0.05
  // is far below the limit.
  EXPECT_TRUE(clamp_camera_segments(cameras, 3));
  EXPECT_EQ(cameras, (std::vector<CameraSegment>{{"long", 1, 3}}));
}

TEST(TimelineRanges, DurationClampTreatsEachListByItsMinimum) {
  VideoEditorState state;
  state.zoom_segments = {zoom("gone", 20, 25), zoom("cut", 18, 25), zoom("sliver", 19.95, 25),
                         zoom("kept", 5, 10)};
  state.camera_segments = {{"c", 19.5, 22}};
  state.drawing_segments = {drawing("d", 19.8, 21)};
  state.music_tracks = {music("m", 15, 30)};
  const VideoEditorState before = state;

  // A duration that is zero, negative or not finite leaves the whole state as it was, instead of
  // emptying the lists.
  for (double d : {0.0, -1.0, kInf, kNaN}) {
    clamp_segments_to_duration(state, d);
    EXPECT_EQ(state, before) << d;
  }
  clamp_segments_to_duration(state, 20);
  // "gone" starts at the limit and "sliver" would keep only 0.05 s, so both go. The survivors stay
  // in their order.
  EXPECT_EQ(state.zoom_segments, (std::vector<ZoomSegment>{zoom("cut", 18, 20), zoom("kept", 5, 10)}));
  EXPECT_EQ(state.camera_segments, (std::vector<CameraSegment>{{"c", 19.5, 20}}));
  EXPECT_TRUE(state.drawing_segments.empty());  // 0.2 s left, under the drawing minimum
  // Music is not clamped here: the track still ends at 30, past the output's 20.
  EXPECT_EQ(state.music_tracks, before.music_tracks);
}

// The start is held between 0 and duration minus 0.3, then the end between start plus 0.3 and the
// duration. So 9.9..12 in 10 becomes 9.7..10. When the output is shorter than the minimum, the
// minimum wins: 1..2 in 0.2 becomes 0..0.3.
TEST(TimelineRanges, MovesStayInsideTheOutputAndKeepAMinimum) {
  const struct {
    double start, end, duration;
    double out_start, out_end;
  } cases[] = {
      {9.9, 12, 10, 9.7, 10}, {-1, 0.1, 10, 0, 0.3}, {5, 5, 10, 5, 5.3},
      {2, 4, 10, 2, 4},       {1, 2, 0.2, 0, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " in " << c.duration);
    std::vector<DrawingSegment> drawings = {drawing("d", 3, 4)};
    set_drawing_segment_range(drawings, "d", c.start, c.end, c.duration);
    EXPECT_DOUBLE_EQ(drawings[0].start_time, c.out_start);
    EXPECT_DOUBLE_EQ(drawings[0].end_time, c.out_end);
    std::vector<MusicTrack> tracks = {music("m", 3, 4)};
    tracks[0].trim_start = 1;
    tracks[0].trim_end = 2;
    tracks[0].speed = 1.5;
    set_music_track_range(tracks, "m", c.start, c.end, c.duration);
    EXPECT_DOUBLE_EQ(tracks[0].start_time, c.out_start);
    EXPECT_DOUBLE_EQ(tracks[0].end_time, c.out_end);
    EXPECT_EQ(tracks[0].trim_start, 1);  // only the times move
    EXPECT_EQ(tracks[0].trim_end, 2);
    EXPECT_EQ(tracks[0].speed, 1.5);
  }
}

TEST(TimelineRanges, ZoomAndCameraMovesRefuseOverlap) {
  std::vector<ZoomSegment> zooms = {zoom("a", 1, 2), zoom("b", 4, 6)};
  // The wanted 3.5..4.5 runs into "b" at 4..6, so "a" stays where it was and is not shortened to
  // fit.
  set_zoom_segment_range(zooms, "a", 3.5, 4.5, 10);
  EXPECT_EQ(zooms[0], zoom("a", 1, 2));
  set_zoom_segment_range(zooms, "a", 2, 4, 10);  // touching b is fine
  EXPECT_EQ(zooms[0], zoom("a", 2, 4));
  set_zoom_segment_range(zooms, "b", 4.5, 6.5, 10);  // overlapping its own old place is fine
  EXPECT_EQ(zooms[1], zoom("b", 4.5, 6.5));

  std::vector<CameraSegment> cameras = {{"a", 1, 2}, {"b", 4, 6}};
  set_camera_segment_range(cameras, "a", 5, 7, 10);
  EXPECT_EQ(cameras[0], (CameraSegment{"a", 1, 2}));
  // An id that is not in the list changes nothing.
  set_camera_segment_range(cameras, "missing", 5, 7, 10);
  EXPECT_EQ(cameras[1], (CameraSegment{"b", 4, 6}));

  std::vector<DrawingSegment> drawings = {drawing("a", 1, 2), drawing("b", 4, 6)};
  // Drawings may lie over each other, so this move goes through although it runs into "b".
  set_drawing_segment_range(drawings, "a", 3.5, 4.5, 10);
  EXPECT_EQ(drawings[0].start_time, 3.5);
}

TEST(TimelineRanges, ManualZoomAndValidClips) {
  // An automatic zoom is known by its id alone. The bare "auto-zoom", with nothing after it, still
  // counts as manual.
  EXPECT_FALSE(is_manual_zoom_segment(zoom("auto-zoom-2-1700000000000", 0, 1)));
  EXPECT_TRUE(is_manual_zoom_segment(zoom("zoom-1700000000000", 0, 1)));
  EXPECT_TRUE(is_manual_zoom_segment(zoom("auto-zoom", 0, 1)));

  const struct {
    double start, end, source;
    bool valid;
  } cases[] = {
      {2, 1, 10, false},    {-0.5, 3, 10, false}, {0, 10.5, 10, false}, {0, 10, 10, true},  {3, 3, 10, false},
      {0, kInf, 10, false}, {kNaN, 1, 10, false}, {0, 1, kNaN, false},  {0, 1, kInf, true},
  };
  // A clip needs 0 <= start < end <= source, so an empty 3..3 is refused. An infinite source
  // accepts a finite end, but an infinite end or a NaN anywhere fails.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_clip(clip("c", c.start, c.end), c.source), c.valid)
        << c.start << ".." << c.end << " of " << c.source;
  }
}

}  // namespace
}  // namespace kestrova
