// The timeline's edits on small project states: ids, deletes, moves, speed steps, splits, items made by a
// lane drag, clip drags and the context menus' actions.

#include <gtest/gtest.h>

#include "app/video/edit_cycle.h"
#include "app/windows/video_editor/timeline_operations.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"

namespace kestrova {
namespace {

// Runs the timeline's edit functions on small states and checks the state they leave behind. Each
// function changes a VideoEditorState in place or answers a question about it, and refuses a bad
// request by leaving the state alone or returning nothing. Drags differ from the other edits: they
// also take a snapshot from before the drag, so repeated pointer moves do not add up. Item times
// are in output time, while a clip's own bounds are in source time, which is why a speed change
// has to move items.
Segment clip(std::string id, double from, double to) {
  Segment s;
  s.id = std::move(id);
  s.original_start = from;
  s.original_end = to;
  s.trim_max_end = to;
  return s;
}

// The default level equals the one add_lane_item gives a new zoom, so a test that cares about
// levels passes its own.
ZoomSegment zoom(std::string id, double start, double end, double level = 1.5) {
  ZoomSegment z;
  z.id = std::move(id);
  z.start_time = start;
  z.end_time = end;
  z.zoom_level = level;
  return z;
}

DrawingSegment drawing(std::string id, double start, double end) {
  return {.id = std::move(id),
          .start_time = start,
          .end_time = end,
          .canvas_width = 0,
          .canvas_height = 0,
          .annotations = {}};
}

// A 20 s recording in one clip.
VideoEditorState twenty_seconds() {
  VideoEditorState state;
  state.source_duration = 20;
  // No speed is set, so source and output times agree and the tests can use one number for both.
  state.segments = {clip("clip", 0, 20)};
  return state;
}

TEST(TimelineOperations, NewIdsSkipEveryIdInUse) {
  VideoEditorState state = twenty_seconds();
  state.drawing_segments = {drawing("drawing-1", 0, 1)};
  std::uint64_t counter = 0;
  // The counter is passed by reference and moves on past the taken drawing-1 to 2.
  EXPECT_EQ(next_item_id(state, counter, "drawing"), "drawing-2");
  state.drawing_segments[0].annotations = {Json{{"type", "pen"}, {"id", "zoom-3"}}};
  // The counter carries on from 2 whatever the prefix: 3 is taken by the annotation, so 4 is next.
  // Starting over would have given zoom-1.
  EXPECT_EQ(next_item_id(state, counter, "zoom"), "zoom-4");  // an annotation's id counts too
}

TEST(TimelineOperations, DeletingKeepsTheLastClip) {
  VideoEditorState state = twenty_seconds();
  state.zoom_segments = {zoom("z", 1, 2)};
  // A project must keep at least one clip, so this delete is refused; the zoom lane below may
  // become empty.
  delete_timeline_item(state, LaneKind::Video, "clip");
  EXPECT_EQ(state.segments.size(), 1u);
  delete_timeline_item(state, LaneKind::Zoom, "z");
  EXPECT_TRUE(state.zoom_segments.empty());

  state.segments = {clip("a", 0, 5), clip("b", 5, 10), clip("c", 10, 20)};
  move_clip(state, 2, 3);  // past the last: nothing
  move_clip(state, 0, -1);
  EXPECT_EQ(state.segments[0].id, "a");
  // The last argument is the clip's new index, not a distance: c goes from place 2 to the front.
  move_clip(state, 2, 0);
  EXPECT_EQ(state.segments[0].id, "c");
}

TEST(TimelineOperations, FasterClipShiftsTheItemsAfterIt) {
  VideoEditorState state;
  state.source_duration = 20;
  state.segments = {clip("a", 0, 10), clip("b", 10, 20)};
  state.zoom_segments = {zoom("late", 12, 14), zoom("early", 1, 2)};
  // Three steps up from 1 make speed 2: the first clip shrinks from 10 s to 5 s and the total from
  // 20 s to 15 s.
  set_clip_speed(state, 0, stepped_clip_speed(1.0, 3));
  EXPECT_DOUBLE_EQ(editor_output_duration(state), 15);
  // The late zoom lay 2 s into the second clip and still does: 12 becomes 7. Both ends move by the
  // 5 s saved, so its length stays 2 s.
  EXPECT_DOUBLE_EQ(state.zoom_segments[0].start_time, 7);
  EXPECT_DOUBLE_EQ(state.zoom_segments[0].end_time, 9);
  const VideoEditorState before = state;
  set_clip_speed(state, 0, 0);  // no speed to play at
  EXPECT_EQ(state, before);
}

TEST(TimelineOperations, SplittingAllLanesCutsEveryOverlappingDrawing) {
  VideoEditorState state = twenty_seconds();
  state.drawing_segments = {drawing("d1", 0, 10), drawing("d2", 2, 8)};
  state.zoom_segments = {zoom("z", 4, 6)};
  // No lane given means all lanes: the clip, both drawings and the zoom contain 5 s, and each
  // becomes two pieces.
  split_timeline_at(state, 5, std::nullopt);
  EXPECT_EQ(state.segments.size(), 2u);
  EXPECT_EQ(state.drawing_segments.size(), 4u);
  EXPECT_EQ(state.zoom_segments.size(), 2u);

  VideoEditorState one = twenty_seconds();
  one.zoom_segments = {zoom("z", 4, 6)};
  split_timeline_at(one, 5, LaneKind::Zoom);
  // With a lane named, the clip under the same time stays whole.
  EXPECT_EQ(one.segments.size(), 1u);
  EXPECT_EQ(one.zoom_segments.size(), 2u);
}

TEST(TimelineOperations, LaneDragMakesARangeOrNothing) {
  VideoEditorState state = twenty_seconds();
  state.camera_segments = {{.id = "cam", .start_time = 10, .end_time = 12}};
  struct Case {
    LaneKind lane;
    double from, to;
    std::optional<TimeRange> range;
  };
  // A click on the zoom lane asks for 3 s, cut off at the video's end: 18.5 gives 18.5 to 20,
  // while 19.95 leaves 0.05 s, too short to keep. A backward drag is put in order and a negative
  // start becomes 0. A range that overlaps an item of its lane (9 to 11 against 10 to 12) gives
  // nothing, and the video lane takes no new items.
  for (const Case& c :
       {Case{LaneKind::Zoom, 4, 4, TimeRange{4, 7}}, Case{LaneKind::Zoom, 18.5, 18.5, TimeRange{18.5, 20}},
        Case{LaneKind::Zoom, 19.95, 19.95, std::nullopt}, Case{LaneKind::Camera, 5, 5.2, std::nullopt},
        Case{LaneKind::Camera, 6, 5, TimeRange{5, 6}}, Case{LaneKind::Camera, 9, 11, std::nullopt},
        Case{LaneKind::Drawing, -2, 1, TimeRange{0, 1}}, Case{LaneKind::Video, 4, 4, std::nullopt}}) {
    SCOPED_TRACE(testing::Message() << lane_name(c.lane) << " " << c.from << ".." << c.to);
    EXPECT_EQ(lane_drag_range(state, c.lane, c.from, c.to, 20), c.range);
  }
  EXPECT_EQ(lane_drag_range(state, LaneKind::Zoom, 4, 4, 0), std::nullopt);

  add_lane_item(state, LaneKind::Drawing, "drawing-1", {1, 4}, std::nullopt);
  // Zero means no canvas yet; finish_drawing_stroke fills in the size when the first mark lands in
  // the segment.
  EXPECT_EQ(state.drawing_segments.back().canvas_width, 0);
  add_lane_item(state, LaneKind::Zoom, "zoom-1", {4, 7}, std::nullopt);
  EXPECT_EQ(state.zoom_segments.back().zoom_level, 1.5);
}

TEST(TimelineOperations, ClipDragsStayInsideTheVideoAndOffOtherItems) {
  VideoEditorState state = twenty_seconds();
  state.zoom_segments = {zoom("a", 2, 4), zoom("b", 8, 10)};
  const VideoEditorState snapshot = state;
  const ClipDrag move{.offset = 0, .id = "a", .lane = LaneKind::Zoom, .mode = ClipDragMode::Move};
  // The 2 s zoom may touch b at 8 s, so 6 is accepted, while 7 and 9 would overlap and leave the
  // last accepted place standing. That place lives in state; the snapshot cannot supply it.
  for (double t : {3.0, 5.0, 6.0, 7.0, 9.0}) apply_clip_drag(state, snapshot, move, t);
  EXPECT_DOUBLE_EQ(state.zoom_segments[0].start_time, 6);  // its last place clear of "b"
  // Beyond b the zoom may land again, held back so that its end is at 20.
  apply_clip_drag(state, snapshot, move, 30);
  EXPECT_DOUBLE_EQ(state.zoom_segments[0].end_time, 20);

  const ClipDrag trim{.offset = 0, .id = "b", .lane = LaneKind::Zoom, .mode = ClipDragMode::TrimStart};
  // The pointer is past the zoom's own end at 10, so the end is pushed along to keep a minimum
  // length of 0.3 s.
  apply_clip_drag(state, snapshot, trim, 15);
  EXPECT_DOUBLE_EQ(state.zoom_segments[1].start_time, 15);
  EXPECT_DOUBLE_EQ(state.zoom_segments[1].end_time, 15.3);

  VideoEditorState video;
  video.source_duration = 30;
  video.segments = {clip("v", 5, 10)};
  // Lower than the 30 s source, so the check at 12 shows that this limit stops the trim and not
  // the recording's length.
  video.segments[0].trim_max_end = 12;
  const VideoEditorState before = video;
  const ClipDrag end{.offset = 0, .id = "v", .lane = LaneKind::Video, .mode = ClipDragMode::TrimEnd};
  apply_clip_drag(video, before, end, 20);
  EXPECT_DOUBLE_EQ(video.segments[0].original_end, 12);
  // Worked out from the snapshot, not from the 12 just set. A clip keeps at least 0.5 s, so its
  // end stops at 5.5.
  apply_clip_drag(video, before, end, 0.1);
  EXPECT_DOUBLE_EQ(video.segments[0].original_end, 5.5);
  // A move drag leaves a clip's source range alone; clips change place through their order
  // instead.
  apply_clip_drag(video, before,
                  {.offset = 0, .id = "v", .lane = LaneKind::Video, .mode = ClipDragMode::Move}, 3);
  EXPECT_DOUBLE_EQ(video.segments[0].original_start, 5);
}

TEST(TimelineOperations, ReorderTargetIsTheNearestHalf) {
  VideoEditorState state;
  state.segments = {clip("a", 0, 4), clip("b", 4, 8), clip("c", 8, 12)};
  struct Case {
    std::string id;
    double pointer;
    std::size_t target;
  };
  // The target counts the other clips whose middle the pointer has passed. Dragging a, the middles
  // are 6 and 10: 5 passes neither, 7 passes one, 20 both. For an unknown id the answer is 0,
  // where counting alone would give 1.
  for (const Case& c : {Case{"a", 1, 0}, Case{"a", 5, 0}, Case{"a", 7, 1}, Case{"a", 20, 2}, Case{"c", 1, 0},
                        Case{"c", 5, 1}, Case{"gone", 5, 0}}) {
    SCOPED_TRACE(testing::Message() << c.id << " at " << c.pointer);
    EXPECT_EQ(reorder_target(state, c.id, c.pointer), c.target);
  }
}

TEST(TimelineOperations, MenuActionsChangeTheGroupOrTheLane) {
  VideoEditorState state = twenty_seconds();
  state.zoom_segments = {zoom("a", 1, 2, 2.0), zoom("b", 3, 4), zoom("c", 5, 6)};
  apply_zoom_level_to_all(state, "a");
  for (const ZoomSegment& z : state.zoom_segments) EXPECT_EQ(z.zoom_level, 2.0);
  const VideoEditorState applied = state;
  apply_zoom_level_to_all(state, "a");
  EXPECT_EQ(state, applied);  // a second time changes nothing, so it makes no history entry
  set_zoom_level(state, "b", 2.75);
  EXPECT_EQ(state.zoom_segments[1].zoom_level, 2.75);
  delete_other_zoom_segments(state, "b");
  ASSERT_EQ(state.zoom_segments.size(), 1u);
  EXPECT_EQ(state.zoom_segments[0].id, "b");

  MusicTrack piece;
  piece.id = "song";
  MusicTrack second = piece;
  second.id = "song-5000";
  second.group_id = "song";
  MusicTrack other;
  other.id = "other";
  // The second piece belongs through its group id, which is the first piece's id. Both must be
  // reached together, or the halves of one split song would play at different speeds.
  state.music_tracks = {piece, second, other};
  // The first piece has no group id: its key is its id, and the speed reaches it too.
  set_music_group_speed(state, "song", 2);
  EXPECT_EQ(state.music_tracks[0].speed, 2);
  EXPECT_EQ(state.music_tracks[1].speed, 2);
  EXPECT_EQ(state.music_tracks[2].speed, 1);
  remove_music_group(state, "song");
  ASSERT_EQ(state.music_tracks.size(), 1u);
  EXPECT_EQ(state.music_tracks[0].id, "other");
}

}  // namespace
}  // namespace kestrova
