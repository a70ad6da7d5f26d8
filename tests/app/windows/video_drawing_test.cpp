// Drawing on the video editor's preview: the letterbox mapping, the marks the tools make and where a
// finished stroke lands.

#include <gtest/gtest.h>

#include "app/windows/video_editor/video_drawing.h"

namespace kestrova {
namespace {

TEST(VideoDrawing, PointsMapThroughTheLetterbox) {
  const QSizeF frame(1920, 1080);
  const QRectF bounds(0, 0, 1000, 1000);  // the frame shows 1000 x 562.5 from y 218.75
  EXPECT_EQ(preview_point_to_canvas(frame, bounds, {500, 500}, true), QPointF(960, 540));
  EXPECT_FALSE(preview_point_to_canvas(frame, bounds, {500, 100}, true));
  auto outside = preview_point_to_canvas(frame, bounds, {500, 100}, false);
  ASSERT_TRUE(outside);
  EXPECT_LT(outside->y(), 0);
  EXPECT_FALSE(preview_point_to_canvas(std::nullopt, bounds, {500, 500}, false));
  EXPECT_FALSE(preview_point_to_canvas(frame, QRectF(0, 0, 0, 10), {0, 0}, false));
}

TEST(VideoDrawing, StrokeLandsInARangeAroundThePlayhead) {
  struct Case {
    double playhead, duration;
    std::optional<std::pair<double, double>> range;
  };
  const Annotation mark =
      Annotation::Pen{.id = "a", .points = {0, 0, 10, 10}, .stroke = "#ff0000", .stroke_width = 4};
  for (const Case& c : {Case{10, 12, std::pair{9.0, 12.0}}, Case{1, 12, std::pair{1.0, 4.0}},
                        Case{1, 2, std::pair{0.0, 2.0}}, Case{0, 0.2, std::nullopt}}) {
    SCOPED_TRACE(testing::Message() << c.playhead << " of " << c.duration);
    VideoEditorState state;
    auto id = finish_drawing_stroke(state, mark, c.playhead, c.duration, QSizeF(1920, 1080), std::nullopt,
                                    "drawing-1");
    ASSERT_EQ(id.has_value(), c.range.has_value());
    if (!c.range) continue;
    ASSERT_EQ(state.drawing_segments.size(), 1u);
    EXPECT_DOUBLE_EQ(state.drawing_segments[0].start_time, c.range->first);
    EXPECT_DOUBLE_EQ(state.drawing_segments[0].end_time, c.range->second);
    EXPECT_EQ(state.drawing_segments[0].canvas_width, 1920);
    EXPECT_EQ(state.drawing_segments[0].annotations[0]["type"], "pen");
  }
  // No frame yet: dropped.
  VideoEditorState state;
  EXPECT_FALSE(finish_drawing_stroke(state, mark, 1, 12, std::nullopt, std::nullopt, "d"));

  // An empty selected segment over the playhead takes the first mark; the next one makes a new segment.
  state.drawing_segments = {{.id = "empty",
                             .start_time = 0,
                             .end_time = 5,
                             .canvas_width = 0,
                             .canvas_height = 0,
                             .annotations = {}}};
  EXPECT_EQ(finish_drawing_stroke(state, mark, 2, 12, QSizeF(100, 50), "empty", "d2"), "empty");
  EXPECT_EQ(state.drawing_segments[0].canvas_height, 50);
  EXPECT_EQ(finish_drawing_stroke(state, mark, 2, 12, QSizeF(100, 50), "empty", "d2"), "d2");
  EXPECT_EQ(state.drawing_segments.size(), 2u);
}

TEST(VideoDrawing, ToolsMakeTheirMarks) {
  VideoDrawingTool tool;
  tool.width = 6;
  tool.kind = AnnotationKind::Highlight;
  Annotation marker = start_drawing_annotation(tool, {0, 0}, {10, 0}, "h");
  EXPECT_EQ(marker.as<Annotation::Highlight>()->stroke_width, 20);  // whatever the stroke width

  tool.kind = AnnotationKind::Pen;
  Annotation pen = start_drawing_annotation(tool, {0, 0}, {10, 1}, "p");
  extend_drawing_annotation(pen, {0, 0}, {20, 3}, true);  // Shift: straight along x
  for (std::size_t i = 1; i < pen.as<Annotation::Pen>()->points.size(); i += 2)
    EXPECT_EQ(pen.as<Annotation::Pen>()->points[i], 0);

  tool.kind = AnnotationKind::Rectangle;
  Annotation box = start_drawing_annotation(tool, {5, 5}, {10, 10}, "r");
  extend_drawing_annotation(box, {5, 5}, {1, 25}, false);
  EXPECT_EQ(box.as<Annotation::Rectangle>()->width, -4);
  EXPECT_EQ(box.as<Annotation::Rectangle>()->height, 20);
  EXPECT_FALSE(tool_stays_after(AnnotationKind::Rectangle));
  EXPECT_TRUE(tool_stays_after(AnnotationKind::Pen));
}

}  // namespace
}  // namespace kestrova
