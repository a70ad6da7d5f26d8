// The cut tool's splits with their ids, the retime after a speed change and the timeline's prefix sums.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/video/timeline_edit.h"
#include "support/timeline_items.h"

namespace kestrova {
namespace {

using test::drawing;
using test::music;

ZoomSegment zoom(std::string id, double start, double end) {
  ZoomSegment z = test::zoom(std::move(id), start, end);
  z.zoom_level = 2.0;
  return z;
}

TEST(TimelineEdit, SplitLeavesTheMinimumOnBothSides) {
  const struct {
    double start, end, x;
    bool zoom_splits, drawing_splits;
  } cases[] = {
      {0, 10, 5.0, true, true},    {0, 10, 9.95, false, false}, {0, 10, 0.05, false, false},
      {2, 2.5, 2.25, true, false}, {2, 3, 2.4, true, true},     {0, 10, 0, false, false},
      {0, 10, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " at " << c.x);
    std::vector<ZoomSegment> zooms = {zoom("z", c.start, c.end)};
    std::vector<DrawingSegment> drawings = {drawing("d", c.start, c.end)};
    EXPECT_EQ(split_zoom_segments_at(zooms, c.x), c.zoom_splits);
    EXPECT_EQ(split_drawing_segments_at(drawings, c.x), c.drawing_splits);
    EXPECT_EQ(zooms.size(), c.zoom_splits ? 2u : 1u);
    EXPECT_EQ(drawings.size(), c.drawing_splits ? 2u : 1u);
  }
}

TEST(TimelineEdit, SplitKeepsTheItemAndInsertsTheNewPartAfterIt) {
  std::vector<ZoomSegment> zooms = {zoom("before", 0, 1), zoom("z", 0, 10), zoom("after", 20, 30)};
  zooms[1].focus_point = FocusPoint{0.2, 0.3};
  ASSERT_TRUE(split_zoom_segments_at(zooms, 5.0));
  ZoomSegment first = zoom("z", 0, 5), second = zoom("z-5000", 5, 10);
  first.focus_point = second.focus_point = FocusPoint{0.2, 0.3};
  EXPECT_EQ(zooms, (std::vector<ZoomSegment>{zoom("before", 0, 1), first, second, zoom("after", 20, 30)}));
  // The halves no longer hold 5.0 strictly inside.
  EXPECT_FALSE(split_zoom_segments_at(zooms, 5.0));
}

TEST(TimelineEdit, SplitIdsStayUnique) {
  std::vector<CameraSegment> cameras = {{"clip", 0, 10}, {"clip-4200", 20, 30}, {"clip-4200-1", 40, 50}};
  ASSERT_TRUE(split_camera_segments_at(cameras, 4.2));
  EXPECT_EQ(cameras[1].id, "clip-4200-2");
  EXPECT_TRUE(camera_segment_id_taken(cameras, "clip-4200-2"));
  EXPECT_FALSE(camera_segment_id_taken(cameras, "clip-42"));

  // Milliseconds round half away from zero.
  std::vector<Segment> clips = {Segment{.id = "seg",
                                        .original_start = 10,
                                        .original_end = 20,
                                        .trim_min_start = 0,
                                        .trim_max_end = 25,
                                        .speed = 1.5}};
  ASSERT_TRUE(split_segments_at(clips, 12.3456));
  EXPECT_EQ(clips[1].id, "seg-12346");
  EXPECT_TRUE(segment_id_taken(clips, "seg-12346"));
}

TEST(TimelineEdit, SplitClipsCannotBeTrimmedBackAcrossTheCut) {
  std::vector<Segment> clips = {Segment{.id = "seg",
                                        .original_start = 10,
                                        .original_end = 20,
                                        .trim_min_start = 2,
                                        .trim_max_end = 25,
                                        .speed = 1.5}};
  ASSERT_TRUE(split_segments_at(clips, 14));
  EXPECT_EQ(clips[0], (Segment{"seg", 10, 14, 2, 14, 1.5}));
  EXPECT_EQ(clips[1], (Segment{"seg-14000", 14, 20, 14, 25, 1.5}));
  EXPECT_FALSE(split_segments_at(clips, 9));  // source time outside every clip
}

TEST(TimelineEdit, SplitMusicKeepsPlayingTheSameAudioInOneGroup) {
  MusicTrack track = music("m", 4, 8);
  track.group_id = "g";
  track.file_name = "song.mp3";
  track.trim_start = 1;
  track.trim_end = 0.5;
  track.speed = 2;
  std::vector<MusicTrack> tracks = {track};
  ASSERT_TRUE(split_music_tracks_at(tracks, 6));
  ASSERT_EQ(tracks.size(), 2u);
  MusicTrack first = track, second = track;
  first.end_time = 6;
  first.trim_end = 4.5;
  second.id = "m-6000";
  second.start_time = 6;
  second.trim_start = 5;
  EXPECT_EQ(tracks, (std::vector<MusicTrack>{first, second}));
  EXPECT_TRUE(music_track_id_taken(tracks, "m-6000"));

  // A track read without a group id: its halves still form one group.
  std::vector<MusicTrack> ungrouped = {music("solo", 0, 4)};
  ASSERT_TRUE(split_music_tracks_at(ungrouped, 2));
  EXPECT_EQ(ungrouped[0].group_key(), "solo");
  EXPECT_EQ(ungrouped[1].group_key(), "solo");
}

TEST(TimelineEdit, SplitDrawingKeepsItsPicture) {
  DrawingSegment picture = drawing("d", 0, 4);
  picture.canvas_width = 800;
  picture.canvas_height = 600;
  picture.annotations = {Json{{"type", "pen"}, {"points", {1, 2, 3}}}};
  std::vector<DrawingSegment> drawings = {picture, picture};
  drawings[1].id = "e";
  ASSERT_TRUE(split_drawing_segments_at(drawings, 2));
  EXPECT_EQ(drawings[1].annotations, picture.annotations);
  EXPECT_EQ(drawings[1].canvas_width, 800);
  // Overlapping drawings are split one at a time, so the caller repeats until nothing is left to split.
  ASSERT_TRUE(split_drawing_segments_at(drawings, 2));
  EXPECT_FALSE(split_drawing_segments_at(drawings, 2));
  EXPECT_EQ(drawings.size(), 4u);
  EXPECT_EQ(drawings[3].id, "e-2000");
}

TEST(TimelineEdit, RetimeFollowsTheChangedSegment) {
  // A segment at 10 s sped up from 4 s to 2 s of output; the whole output is now 30 s.
  const RetimeContext sped_up{.span_start = 10,
                              .old_span_end = 14,
                              .old_length = 4,
                              .new_length = 2,
                              .delta = -2,
                              .new_duration = 30};
  const struct {
    double start, end;
    bool kept;
    double out_start, out_end;
  } cases[] = {
      {16, 18, true, 14, 16},           // after: shifted
      {11, 13, true, 10.5, 11.5},       // inside: scaled
      {12, 15, true, 11, 13},           // from inside to after
      {5, 9, true, 5, 9},               // before: untouched
      {5, 10, true, 5, 10},             // ends where the segment starts
      {8, 12, true, 8, 11},             // from before into it
      {33, 35, false, 33, 35},          // now past the end
      {28, 34, true, 26, 30},           // cut to the new duration
      {10.1, 10.2, false, 10.1, 10.2},  // squeezed to 0.05 s
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    ZoomSegment z = zoom("z", c.start, c.end);
    CameraSegment camera{"c", c.start, c.end};
    EXPECT_EQ(retime(sped_up, z), c.kept);
    EXPECT_EQ(retime(sped_up, camera), c.kept);
    EXPECT_DOUBLE_EQ(z.start_time, c.out_start);
    EXPECT_DOUBLE_EQ(z.end_time, c.out_end);
    EXPECT_EQ(camera.start_time, z.start_time);
    EXPECT_EQ(camera.end_time, z.end_time);
  }
  // A drawing squeezed to 0.25 s goes; the same 0.25 s of zoom stays.
  DrawingSegment d = drawing("d", 11, 11.5);
  ZoomSegment z = zoom("z", 11, 11.5);
  EXPECT_FALSE(retime(sped_up, d));
  EXPECT_TRUE(retime(sped_up, z));
  EXPECT_DOUBLE_EQ(z.end_time - z.start_time, 0.25);
}

TEST(TimelineEdit, CumulativeOffsets) {
  const std::vector<double> durations = {2, 3, 0.5};
  EXPECT_EQ(cumulative_offsets(durations), (std::vector<double>{0, 2, 5}));
  EXPECT_TRUE(cumulative_offsets({}).empty());
}

}  // namespace
}  // namespace kestrova
