// Drawing on the video editor's preview: the letterbox mapping, the marks the tools make and where a
// finished stroke lands.

#include <gtest/gtest.h>
#include <QPainter>

#include "app/annotation/annotation_json.h"
#include "app/windows/video_editor/video_drawing.h"

namespace kestrova {
namespace {

// Follows a mark from the pointer to the stored project: window points become canvas points, a
// tool setting becomes an annotation, dragging extends it, and a finished stroke is written as
// JSON into a drawing segment of the state. Later tests change stored marks, read them back into
// the panel's settings, and paint the mark still being drawn. Canvas coordinates are the common
// unit throughout; redaction scales them to frame pixels and the overlay scales them to window
// pixels. Missing or unusable input gives an empty result.
TEST(VideoDrawing, PointsMapThroughTheLetterbox) {
  const QSizeF frame(1920, 1080);
  const QRectF bounds(0, 0, 1000, 1000);  // the frame shows 1000 x 562.5 from y 218.75
  // The scale is 1000 / 1920, so the picture is 562.5 high with bars of 218.75 above and below;
  // the middle of the bounds is the middle of the frame.
  EXPECT_EQ(preview_point_to_canvas(frame, bounds, {500, 500}, true), QPointF(960, 540));
  EXPECT_FALSE(preview_point_to_canvas(frame, bounds, {500, 100}, true));
  // The last argument demands a point inside the picture. Without it the mapping runs on past the
  // edge, here to y = (100 - 218.75) * 1.92 = -228, so a drag can leave the frame and still be
  // followed.
  auto outside = preview_point_to_canvas(frame, bounds, {500, 100}, false);
  ASSERT_TRUE(outside);
  EXPECT_LT(outside->y(), 0);
  EXPECT_FALSE(preview_point_to_canvas(std::nullopt, bounds, {500, 500}, false));
  // Bounds without width have no scale to divide by.
  EXPECT_FALSE(preview_point_to_canvas(frame, QRectF(0, 0, 0, 10), {0, 0}, false));
}

TEST(VideoDrawing, StrokeLandsInARangeAroundThePlayhead) {
  struct Case {
    double playhead, duration;
    std::optional<std::pair<double, double>> range;
  };
  const Annotation mark =
      Annotation::Pen{.id = "a", .points = {0, 0, 10, 10}, .stroke = "#ff0000", .stroke_width = 4};
  // A new segment starts at the playhead and lasts 3 s. Near the end it slides back to fit: 10 of
  // 12 would end at 13, so it becomes 9 to 12. A 2 s video is covered whole, and one of 0.2 s is
  // too short for a segment.
  for (const Case& c : {Case{10, 12, std::pair{9.0, 12.0}}, Case{1, 12, std::pair{1.0, 4.0}},
                        Case{1, 2, std::pair{0.0, 2.0}}, Case{0, 0.2, std::nullopt}}) {
    SCOPED_TRACE(testing::Message() << c.playhead << " of " << c.duration);
    VideoEditorState state;
    auto id = finish_drawing_stroke(state, mark, c.playhead, c.duration, QSizeF(1920, 1080), std::nullopt,
                                    "drawing-1");
    // Checked before the skip below, so a case that expects nothing still fails if an id comes
    // back.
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
  // The returned id tells where the mark went; the spare id d2 is not used up while the selected
  // segment can take it.
  EXPECT_EQ(finish_drawing_stroke(state, mark, 2, 12, QSizeF(100, 50), "empty", "d2"), "empty");
  // The segment had no canvas size, so it takes the frame's along with its first mark.
  EXPECT_EQ(state.drawing_segments[0].canvas_height, 50);
  // The same call again now finds a mark in the selected segment, so a second segment is made
  // under the spare id.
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
  // Points are a flat list of x, y pairs, so odd places hold the y values. Every one must be 0,
  // whatever the start at (10, 1) put there: a straight stroke replaces the wobbly path and does
  // not just add to it.
  for (std::size_t i = 1; i < pen.as<Annotation::Pen>()->points.size(); i += 2)
    EXPECT_EQ(pen.as<Annotation::Pen>()->points[i], 0);

  tool.kind = AnnotationKind::Rectangle;
  Annotation box = start_drawing_annotation(tool, {5, 5}, {10, 10}, "r");
  // The rectangle stays anchored at the press, and its size is signed: dragging from x 5 to x 1
  // gives width -4. Code that reads a mark has to accept negative sizes.
  extend_drawing_annotation(box, {5, 5}, {1, 25}, false);
  EXPECT_EQ(box.as<Annotation::Rectangle>()->width, -4);
  EXPECT_EQ(box.as<Annotation::Rectangle>()->height, 20);
  // A circle spans the drag as its diameter: centred between press and pointer.
  tool.kind = AnnotationKind::Circle;
  Annotation ring = start_drawing_annotation(tool, {10, 10}, {10, 10}, "c");
  // The drag covers 30 by 40, a length of 50, so the radius is 25 and the centre lies halfway, at
  // (25, 30).
  extend_drawing_annotation(ring, {10, 10}, {40, 50}, false);
  EXPECT_EQ(ring.as<Annotation::Circle>()->x, 25);
  EXPECT_EQ(ring.as<Annotation::Circle>()->y, 30);
  EXPECT_EQ(ring.as<Annotation::Circle>()->radius, 25);
  EXPECT_FALSE(tool_stays_after(AnnotationKind::Rectangle));
  EXPECT_TRUE(tool_stays_after(AnnotationKind::Pen));
}

TEST(VideoDrawing, ToolSettingsReachTheNewMark) {
  VideoDrawingTool tool;
  tool.color = "#123456";
  tool.highlight_color = "#FFFF00";
  tool.highlight_opacity = 0.3;
  tool.kind = AnnotationKind::Highlight;
  const Annotation marker = start_drawing_annotation(tool, {0, 0}, {10, 0}, "h");
  EXPECT_EQ(marker.as<Annotation::Highlight>()->fill, "#FFFF00");  // not the mark colour
  EXPECT_EQ(marker.as<Annotation::Highlight>()->opacity, 0.3);

  // The fill setting is a mode, not a colour: "filled" copies the mark colour into the annotation
  // and "outline" leaves its fill unset.
  for (const auto& [mode, fill] : {std::pair{"filled", std::optional<std::string>("#123456")},
                                   std::pair{"outline", std::optional<std::string>()}}) {
    tool.fill = mode;
    tool.kind = AnnotationKind::Rectangle;
    EXPECT_EQ(start_drawing_annotation(tool, {0, 0}, {9, 9}, "r").as<Annotation::Rectangle>()->fill, fill)
        << mode;
    tool.kind = AnnotationKind::Circle;
    EXPECT_EQ(start_drawing_annotation(tool, {0, 0}, {9, 9}, "c").as<Annotation::Circle>()->fill, fill)
        << mode;
  }

  tool.kind = AnnotationKind::Redact;
  tool.redact_style = "blur";
  tool.redact_intensity = 7;
  Annotation redact = start_drawing_annotation(tool, {50, 50}, {55, 55}, "x");
  extend_drawing_annotation(redact, {50, 50}, {20, 90}, false);
  // Comparing the whole mark also checks that the drag changed nothing but the size: the press
  // point, style and intensity are as they were at the start.
  EXPECT_EQ(redact,
            Annotation(Annotation::Redact{
                .id = "x", .x = 50, .y = 50, .width = -30, .height = 40, .style = "blur", .intensity = 7}));
}

TEST(VideoDrawing, TextAndBadgesArePlacedAtThePress) {
  VideoDrawingTool tool;
  tool.color = "#00ff00";
  tool.kind = AnnotationKind::Text;
  tool.text_size = 32;
  VideoEditorState state;
  auto text = placed_drawing_annotation(tool, {40, 30}, "t", state);
  ASSERT_TRUE(text);
  const auto* label = text->as<Annotation::Text>();
  // A placeholder text, so that the label has something to show before the user types.
  EXPECT_EQ(label->text, "Text");
  EXPECT_EQ(label->font_size, 32);
  EXPECT_EQ(label->fill, "#00ff00");
  EXPECT_EQ(label->background_color, "rgba(0, 0, 0, 0.75)");
  EXPECT_EQ(label->background_radius, 4);
  tool.text_background = false;
  // Without a background the field is unset, not a transparent colour; the panel reads the setting
  // back from whether it is present.
  EXPECT_FALSE(
      placed_drawing_annotation(tool, {40, 30}, "t", state)->as<Annotation::Text>()->background_color);

  // Badges count on across every drawing segment.
  tool.kind = AnnotationKind::Number;
  for (const char* expected : {"1", "2", "3"}) {
    auto badge = placed_drawing_annotation(tool, {1, 2}, "n", state);
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->as<Annotation::Number>()->display_value, expected);
    // Each badge goes into a segment of its own, because the next number is found by counting the
    // badges stored in the state. The tool itself keeps no count.
    state.drawing_segments.push_back({.id = expected,
                                      .start_time = 0,
                                      .end_time = 1,
                                      .canvas_width = 10,
                                      .canvas_height = 10,
                                      .annotations = {json_record::Codec<Annotation>::write(*badge)}});
  }
  tool.number_style = "alpha-upper";
  tool.number_start = 2;
  // The number is the start plus the badges already placed: 2 + 3 = 5, and the fifth capital
  // letter is E.
  EXPECT_EQ(placed_drawing_annotation(tool, {1, 2}, "n", state)->as<Annotation::Number>()->display_value,
            "E");

  tool.kind = AnnotationKind::Pen;  // strokes start on the move instead
  EXPECT_FALSE(placed_drawing_annotation(tool, {1, 2}, "n", state));
}

TEST(VideoDrawing, RestyleReachesEveryMarkOfTheSegmentOnly) {
  // Segments hold their annotations as JSON, so typed marks have to be written through the codec
  // first.
  const auto json = [](const Annotation& mark) { return json_record::Codec<Annotation>::write(mark); };
  const Annotation pen =
      Annotation::Pen{.id = "p", .points = {0, 0, 1, 1}, .stroke = "#fff", .stroke_width = 4};
  const Annotation marker = Annotation::Highlight{
      .id = "h", .points = {0, 0, 1, 1}, .fill = "#ff0", .opacity = 0.4, .stroke_width = 20};
  Annotation::Text words;
  words.text = "a";
  words.font_size = 20;
  words.fill = "#fff";
  VideoEditorState state;
  state.drawing_segments = {{.id = "d1",
                             .start_time = 0,
                             .end_time = 3,
                             .canvas_width = 10,
                             .canvas_height = 10,
                             .annotations = {json(pen), json(marker), json(words), json(words)}},
                            {.id = "d2",
                             .start_time = 0,
                             .end_time = 3,
                             .canvas_width = 10,
                             .canvas_height = 10,
                             .annotations = {json(pen)}}};
  // One call restyles the pen and the highlight alike. A highlight's width is fixed only when it
  // is made; afterwards it can be changed.
  EXPECT_TRUE(restyle_drawing(state, "d1", style_change::SetStrokeWidth{9}));
  EXPECT_EQ(state.drawing_segments[0].annotations[0]["strokeWidth"], 9);
  EXPECT_EQ(state.drawing_segments[0].annotations[1]["strokeWidth"], 9);
  EXPECT_EQ(state.drawing_segments[1].annotations[0]["strokeWidth"], 4);  // another segment

  // The opacity is set on highlights straight.
  EXPECT_TRUE(restyle_drawing(state, "d1", style_change::SetHighlightOpacity{0.6}));
  EXPECT_EQ(state.drawing_segments[0].annotations[1]["opacity"], 0.6);
  // The result says whether a mark was restyled: d2 holds just a pen, so a highlight opacity finds
  // nothing to change.
  EXPECT_FALSE(restyle_drawing(state, "d2", style_change::SetHighlightOpacity{0.6}));
  // An id that names no drawing segment is answered the same way, so a caller can pass whatever is
  // selected.
  EXPECT_FALSE(restyle_drawing(state, "zoom-1", style_change::SetStrokeWidth{2}));

  EXPECT_TRUE(set_drawing_text(state, "d1", "both"));
  EXPECT_EQ(state.drawing_segments[0].annotations[2]["text"], "both");
  EXPECT_EQ(state.drawing_segments[0].annotations[3]["text"], "both");
}

TEST(VideoDrawing, PanelShowsTheSelectedDrawingsFirstMarkOverTheSettings) {
  VideoDrawingTool settings;
  settings.kind = AnnotationKind::Pen;
  // With no mark selected the settings come back unchanged, so the panel shows what the next mark
  // will use.
  EXPECT_EQ(shown_drawing_values(settings, std::nullopt), settings);

  const VideoDrawingTool marker = shown_drawing_values(
      settings,
      Annotation::Highlight{.id = "h", .points = {}, .fill = "#00FF00", .opacity = 0.45, .stroke_width = 20});
  EXPECT_EQ(marker.kind, AnnotationKind::Highlight);
  EXPECT_EQ(marker.highlight_color, "#00FF00");
  EXPECT_EQ(marker.highlight_opacity, 0.45);
  // Values the mark does not have are left at the settings' own, here the mark colour.
  EXPECT_EQ(marker.color, settings.color);  // the mark colour row is not shown for it

  Annotation::Text words;
  words.fill = "#abcdef";
  words.font_size = 48;
  const VideoDrawingTool text = shown_drawing_values(settings, words);
  EXPECT_EQ(text.color, "#abcdef");
  EXPECT_EQ(text.text_size, 48);
  // The text has no background colour, which reads back as the setting being off.
  EXPECT_FALSE(text.text_background);

  const VideoDrawingTool box = shown_drawing_values(settings, Annotation::Circle{.id = "c",
                                                                                 .x = 0,
                                                                                 .y = 0,
                                                                                 .radius = 5,
                                                                                 .stroke = "#111111",
                                                                                 .stroke_width = 12,
                                                                                 .fill = "#111111"});
  // The reverse of making a mark: any fill colour present on the shape becomes the mode "filled".
  EXPECT_EQ(box.fill, "filled");
  EXPECT_EQ(box.width, 12);
}

// Vertical stripes 2 px wide, black then white. A blur has to mix them into grey, so a pixel still
// black or white shows that the frame was not blurred.
QImage stripes(int width, int height) {
  QImage frame(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.setPixel(x, y, (x / 2) % 2 ? 0xffffffff : 0xff000000);
  return frame;
}

TEST(VideoDrawing, RedactionPreviewCoversTheFramePixelsOfTheRectangle) {
  const QImage frame = stripes(1920, 1080);
  const Annotation blur = Annotation::Redact{
      .id = "r", .x = 10, .y = 10, .width = 20, .height = 20, .style = "blur", .intensity = 5};
  // The frame has twice the canvas's pixels each way, so the canvas rectangle from 10 to 30 covers
  // frame pixels 20 to 60.
  auto job = redaction_job(blur, frame, 960, 540);
  ASSERT_TRUE(job);
  auto preview = render_redaction_preview(*job, {960, 540});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->image.size(), QSize(40, 40));  // frame pixels 20 .. 60
  // The image is in frame pixels but its rectangle stays in canvas units; the overlay does the
  // scaling when it paints.
  EXPECT_EQ(preview->rect, QRectF(10, 10, 20, 20));
  // Blurred and opaque: the stripes are grey, and no pixel lets the frame through.
  const QRgb middle = preview->image.pixel(20, 20);
  EXPECT_EQ(qAlpha(middle), 255);
  // Equal black and white average near 127; the wide limits allow for how the blur weighs its
  // neighbours.
  EXPECT_GT(qGray(middle), 60);
  EXPECT_LT(qGray(middle), 200);

  // A rectangle drawn up and left is the same region.
  const Annotation flipped = Annotation::Redact{
      .id = "r", .x = 30, .y = 30, .width = -20, .height = -20, .style = "blur", .intensity = 5};
  auto flipped_job = redaction_job(flipped, frame, 960, 540);
  ASSERT_TRUE(flipped_job);
  // Width -20 from x 30 is the span 10 to 30 again. Jobs compare by the region they cover, so the
  // direction of the drag does not make a different job.
  EXPECT_TRUE(flipped_job->same_as(*job));
  auto changed = *job;
  changed.intensity = 6;
  // Intensity changes the pixels, so it has to count in the comparison; otherwise a preview made
  // with the old value would pass for the current one.
  EXPECT_FALSE(changed.same_as(*job));

  struct Case {
    const char* what;
    Annotation mark;
    double canvas_width;
  };
  const double nan = std::nan("");
  // In each case there is no job to make: a blackout is painted without frame pixels, an empty or
  // NaN rectangle covers nothing, a canvas without width gives no scale, and a pen is not a
  // redaction.
  for (const Case& c : {
           Case{"blackout needs no pixels",
                Annotation::Redact{
                    .id = "", .x = 0, .y = 0, .width = 9, .height = 9, .style = "blackout", .intensity = 5},
                960},
           Case{"zero width",
                Annotation::Redact{
                    .id = "", .x = 0, .y = 0, .width = 0, .height = 9, .style = "blur", .intensity = 5},
                960},
           Case{"not a number",
                Annotation::Redact{
                    .id = "", .x = nan, .y = 0, .width = 9, .height = 9, .style = "pixelate", .intensity = 5},
                960},
           Case{"no canvas",
                Annotation::Redact{
                    .id = "", .x = 0, .y = 0, .width = 9, .height = 9, .style = "pixelate", .intensity = 5},
                0},
           Case{"another mark", Annotation::Pen{.id = "", .points = {}, .stroke = "#fff", .stroke_width = 1},
                960},
       })
    EXPECT_FALSE(redaction_job(c.mark, frame, c.canvas_width, 540)) << c.what;

  // Wholly outside the frame: nothing to show.
  const Annotation outside = Annotation::Redact{
      .id = "r", .x = 970, .y = 10, .width = 20, .height = 20, .style = "pixelate", .intensity = 5};
  // The job is still made for a rectangle past the canvas's right edge at 960; it is the rendering
  // that finds no frame pixels under it and returns nothing.
  EXPECT_FALSE(render_redaction_preview(*redaction_job(outside, frame, 960, 540), {960, 540}));
}

TEST(VideoDrawing, OverlayPaintsTheMarkInProgress) {
  QImage window(200, 100, QImage::Format_ARGB32);
  const QRectF target(0, 0, 200, 100);  // a 400 x 200 frame shown at half size
  // Each call starts from a white window, so a probe cannot pick up paint from an earlier case.
  // The painter ends with the lambda, before the pixels are read.
  const auto paint = [&](const Annotation& mark, const RedactionPreview* ready) {
    window.fill(Qt::white);
    QPainter painter(&window);
    paint_drawing_in_progress(painter, mark, ready, target, {400, 200}, QColor(0, 0, 255));
  };
  paint(
      Annotation::Redact{
          .id = "", .x = 100, .y = 40, .width = 60, .height = 60, .style = "blackout", .intensity = 5},
      nullptr);
  // At half size the mark covers 50 to 80 across and 20 to 50 down, so the probe is at its centre.
  EXPECT_EQ(window.pixel(65, 35), qRgb(0, 0, 0));  // inside, in window pixels
  // The border lies just outside the left edge at 50. Either of two columns may hold it, so that
  // its exact pixel placement is not fixed here.
  EXPECT_TRUE(window.pixel(48, 35) == qRgb(0, 0, 255) || window.pixel(49, 35) == qRgb(0, 0, 255));  // border
  EXPECT_EQ(window.pixel(40, 35), qRgb(255, 255, 255));  // beyond it

  // A pixelation shows the prepared pixels once they are ready.
  RedactionPreview ready{
      .job = {}, .image = QImage(60, 60, QImage::Format_RGB32), .rect = QRectF(100, 40, 60, 60)};
  ready.image.fill(QColor(0, 200, 0));
  const Annotation pixelate = Annotation::Redact{
      .id = "", .x = 100, .y = 40, .width = 60, .height = 60, .style = "pixelate", .intensity = 5};
  // The ready image is placed by its canvas rectangle, so it lands on the same window pixels as
  // the blackout above.
  paint(pixelate, &ready);
  EXPECT_EQ(window.pixel(65, 35), qRgb(0, 200, 0));
  // Until the pixels are ready the inside is left unpainted and the frame shows through, here as
  // white.
  paint(pixelate, nullptr);
  EXPECT_EQ(window.pixel(65, 35), qRgb(255, 255, 255));

  // A filled rectangle is filled with its colour under its outline.
  paint(Annotation::Rectangle{.id = "",
                              .x = 20,
                              .y = 20,
                              .width = 100,
                              .height = 100,
                              .stroke = "#ff0000",
                              .stroke_width = 4,
                              .fill = "#ff0000"},
        nullptr);
  // The shape spans 10 to 60 in the window and its outline is about 2 px wide there, so the middle
  // can be red only through the fill.
  EXPECT_EQ(window.pixel(35, 35), qRgb(255, 0, 0));

  // Arrow heads are 16 canvas px long at least, five stroke widths past that: 16 at width 2, 25 at 5.
  const QRectF full(0, 0, 400, 200);
  // Here the target is as large as the canvas, so probes are given directly in canvas pixels.
  const auto arrow_at = [&](double width, QPoint probe) {
    window = QImage(400, 200, QImage::Format_ARGB32);
    window.fill(Qt::white);
    QPainter painter(&window);
    paint_drawing_in_progress(painter,
                              Annotation::Arrow{.id = "",
                                                .points = {50, 100, 300, 100},
                                                .stroke = "#000000",
                                                .stroke_width = width,
                                                .arrow_style = "standard",
                                                .bend_offset = std::nullopt},
                              nullptr, full, {400, 200}, QColor(0, 0, 255));
    // Ended by hand because the pixel is read inside the lambda, while the painter would otherwise
    // still be active on the image.
    painter.end();
    return qGray(window.pixel(probe)) < 128;
  };
  // Near the tip of a wing of a 25 px head (past one of 20), and 0.9 along one of a 16 px head.
  const QPoint far_wing(279, 88), near_wing(288, 93);
  EXPECT_TRUE(arrow_at(5, far_wing));
  EXPECT_FALSE(arrow_at(2, far_wing));
  EXPECT_TRUE(arrow_at(2, near_wing));
}

}  // namespace
}  // namespace kestrova
