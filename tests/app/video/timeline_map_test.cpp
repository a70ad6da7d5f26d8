// Source and output time: the segment table, the lookup, the edit's length, the first-frame card and the
// trim of one segment edge.

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "app/video/timeline_map.h"

namespace kestrova {
namespace {

// Checks how a time in the edited output maps to a time in the source, and back when a segment
// edge is dragged. Segments are laid end to end, each lasting its source length divided by its
// speed; segment_time_map records where each begins and output_to_source_time searches that table,
// while timeline_duration works from the segments themselves. The helper sets trim limits of 0 to
// 100, wide enough not to matter until the edge test narrows them.
Segment segment(const char* id, double start, double end, std::optional<double> speed = std::nullopt) {
  return Segment{.id = id,
                 .original_start = start,
                 .original_end = end,
                 .trim_min_start = 0,
                 .trim_max_end = 100,
                 .speed = speed};
}

// With no segments the length falls back to the source duration passed in, and a negative one
// counts as 0.
TEST(TimelineMap, EmptyEditShowsNothingAndLastsTheSource) {
  const std::vector<Segment> none;
  EXPECT_TRUE(segment_time_map(none).empty());
  for (double t : {-1.0, 0.0, 3.0}) EXPECT_EQ(output_to_source_time(t, {}), std::nullopt) << t;
  EXPECT_EQ(timeline_duration(none, 12.5), 12.5);
  EXPECT_EQ(timeline_duration(none, -3), 0);
}

TEST(TimelineMap, SegmentsFollowEachOtherAtTheirSpeeds) {
  const std::vector<Segment> edit = {segment("a", 0, 2), segment("b", 5, 9, 2.0)};
  const auto table = segment_time_map(edit);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0], (SegmentTimeEntry{0, 2, 0, 1}));
  // The 4 s of source at speed 2 take 2 s of output, starting at 2 where the first segment ends.
  // The total is therefore 4, and the source duration of 100 is ignored.
  EXPECT_EQ(table[1], (SegmentTimeEntry{5, 9, 2, 2}));
  EXPECT_EQ(timeline_duration(edit, 100), 4);

  const struct {
    double output;
    std::optional<double> source;
  } cases[] = {
      {-0.1, std::nullopt}, {0, 0},     {1.5, 1.5},
      {2.0, 5.0},  // a boundary belongs to the later segment
      {3.0, 7.0},           {3.5, 8.0}, {4.0, std::nullopt},
  };
  // Output 3.5 lies 1.5 s into the second segment, so the source time is 5 + 1.5 x 2 = 8. The end
  // is exclusive: 4.0 already has no source time.
  for (const auto& c : cases) EXPECT_EQ(output_to_source_time(c.output, table), c.source) << c.output;
}

TEST(TimelineMap, StoredSpeedZeroStretchesTheClockButPlaysAtOne) {
  const std::vector<Segment> edit = {segment("slow", 0, 1, 0.0), segment("next", 3, 4)};
  const auto table = segment_time_map(edit);
  // The table keeps the stored 0; the floor applies only when lengths are computed, and the lookup
  // treats 0 as speed 1. The first segment thus takes 100 s of output but has source for only its
  // first second, leaving a gap until the next one starts.
  EXPECT_EQ(table[0].speed, 0);
  EXPECT_DOUBLE_EQ(table[1].output_start, 100);  // 1 s over the 0.01 floor
  EXPECT_DOUBLE_EQ(timeline_duration(edit, 0), 101);
  EXPECT_EQ(output_to_source_time(0.5, table), 0.5);
  EXPECT_EQ(output_to_source_time(50, table), std::nullopt);  // past the lookup's end of the first
  EXPECT_EQ(output_to_source_time(100.5, table), 3.5);
}

// A negative source length is clamped to 0, so a reversed segment cannot pull later ones earlier.
// The second check is 3 / 0.5 = 6.
TEST(TimelineMap, ReversedSegmentHasNoOutputLength) {
  EXPECT_EQ(output_duration(segment("r", 5, 3)), 0);
  EXPECT_EQ(output_duration(segment("s", 0, 3, 0.5)), 6);
}

// The card needs both the enabled flag and an image; otherwise its length is 0. NaN is treated as
// 1 frame per second, which keeps it from spreading into the duration.
TEST(TimelineMap, FirstFrameCardLastsOneFrameWhenItShows) {
  FirstFrameSettings on{.enabled = true, .image_data = "data:image/png;base64,AA"};
  FirstFrameSettings no_image = on, off = on;
  no_image.image_data.reset();
  off.enabled = false;
  EXPECT_DOUBLE_EQ(first_frame_duration(on, 60), 1.0 / 60);
  EXPECT_EQ(first_frame_duration(on, 0.5), 1);  // below 1 frame per second counts as 1
  EXPECT_EQ(first_frame_duration(on, std::numeric_limits<double>::quiet_NaN()), 1);
  EXPECT_EQ(first_frame_duration(no_image, 60), 0);
  EXPECT_EQ(first_frame_duration(off, 60), 0);
}

TEST(TimelineMap, EdgeDragKeepsHalfASecondAndTheTrimLimits) {
  // Builds a fresh edit for each case, because the function under test changes the segments in
  // place. The second segment starts at output 2 and may be trimmed between source 4 and 10.
  auto edit = [] {
    std::vector<Segment> s = {segment("a", 0, 2), segment("b", 5, 9, 2.0)};
    s[1].trim_min_start = 4;
    s[1].trim_max_end = 10;
    return s;
  };
  const struct {
    double t;
    SegmentEdge edge;
    double start, end;
  } cases[] = {
      {2.5, SegmentEdge::Start, 6, 9},                                     // (2.5 - 2) x 2 + 5
      {1.0, SegmentEdge::Start, 4, 9},                                     // held at the trim limit
      {3.9, SegmentEdge::Start, 8.5, 9},                                   // past the end: 0.5 s before it
      {3.0, SegmentEdge::End, 5, 7},     {2.1, SegmentEdge::End, 5, 5.5},  // below the start: 0.5 s after it
      {10.0, SegmentEdge::End, 5, 10},                                     // held at the trim limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    auto segments = edit();
    // The output time is converted from the segment's position before the drag, then limited. For
    // 3.9 the start would be (3.9 - 2) x 2 + 5 = 8.8, but 9 - 0.5 = 8.5 is the latest allowed. The
    // half second is source time, so at speed 2 it is 0.25 s of output.
    set_segment_edge_from_output_time(segments, "b", c.t, c.edge);
    EXPECT_EQ(segments[1].original_start, c.start);
    EXPECT_EQ(segments[1].original_end, c.end);
    // Only the named segment may change; its neighbour keeps its edges.
    EXPECT_EQ(segments[0], edit()[0]);
  }
  auto segments = edit();
  // An unknown id leaves the whole list as it was.
  set_segment_edge_from_output_time(segments, "missing", 1, SegmentEdge::Start);
  EXPECT_EQ(segments, edit());
}

}  // namespace
}  // namespace kestrova
