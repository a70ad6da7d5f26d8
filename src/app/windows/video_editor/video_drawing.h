#pragma once
// Drawing on the video editor's preview: window points to the frame's canvas, the annotation a tool starts
// at the press and grows with the pointer, and where a finished stroke lands among the drawing segments.
// Pure functions; any thread. Canvas units are the composed frame's pixels (what the export makes),
// whatever size the preview shows it at.

#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include "app/annotation/annotation.h"
#include "app/annotation/annotation_style.h"
#include "app/video/project/editor_state.h"

namespace kestrova {

// The frame is fitted into `bounds` keeping its aspect and centred. With `only_inside`, a point in the
// letterbox gives none; none too without a frame or bounds of positive size.
[[nodiscard]] std::optional<QPointF> preview_point_to_canvas(std::optional<QSizeF> frame, QRectF bounds,
                                                             QPointF point, bool only_inside);

// The drawing tool's settings for new marks. They live in the window only; the project does not keep them.
struct VideoDrawingTool {
  AnnotationKind kind = AnnotationKind::Pen;
  std::string color = "#FF3B30";
  double width = 4;
  std::string highlight_color = "#FFFF00";
  double highlight_opacity = 0.4;
  std::string fill = "outline";  // "filled" fills new rectangles and circles with `color`
  std::string arrow_style = "standard";
  std::string number_style = "numeric";
  std::string number_size = "medium";
  double number_start = 1;
  double text_size = 24;
  std::string font = "sans";
  bool text_background = true;
  std::string redact_style = "pixelate";
  double redact_intensity = 5;
  friend bool operator==(const VideoDrawingTool&, const VideoDrawingTool&) = default;
};

// What the drawing panel shows: `settings`, with the style of `mark` (the selected drawing's first mark)
// over it when there is one, its kind as the tool.
[[nodiscard]] VideoDrawingTool shown_drawing_values(VideoDrawingTool settings,
                                                    const std::optional<Annotation>& mark);

// The mark the tool makes once the pointer has left `press` by 5 px, reaching to `to`. Text and number
// marks are made at the press instead (`placed_drawing_annotation`).
[[nodiscard]] Annotation start_drawing_annotation(const VideoDrawingTool& tool, QPointF press, QPointF to,
                                                  std::string id);
// Grows it to the pointer: a pen adds the point (straight along an axis with Shift), a shape spans press..to.
void extend_drawing_annotation(Annotation& annotation, QPointF press, QPointF to, bool shift);

// A text or number mark placed at `point` when the press lands; none for any other tool. A badge counts on
// from the badges already in `state`.
[[nodiscard]] std::optional<Annotation> placed_drawing_annotation(const VideoDrawingTool& tool, QPointF point,
                                                                  std::string id,
                                                                  const VideoEditorState& state);

// After a pen or highlight the tool stays; after any other mark it returns to selecting.
[[nodiscard]] bool tool_stays_after(AnnotationKind kind);

// Adds the finished mark: into the selected drawing segment when it is still empty and spans `playhead`,
// else into a new segment `new_id` of up to 3 s from the playhead (kept inside the output, at least
// 0.3 s). The segment's canvas is the frame. The id of the segment that holds it, or none when it was
// dropped (no frame, an output too short).
[[nodiscard]] std::optional<std::string> finish_drawing_stroke(VideoEditorState& state,
                                                               const Annotation& mark, double playhead,
                                                               double duration, std::optional<QSizeF> frame,
                                                               const std::optional<std::string>& selected,
                                                               const std::string& new_id);

// Applies `change` to every mark of the drawing segment `id` (a highlight's opacity is set directly). False
// when no mark changed.
bool restyle_drawing(VideoEditorState& state, std::string_view id, const AnnotationStyleChange& change);
// Sets the text of every text mark of the first drawing segment `id`.
bool set_drawing_text(VideoEditorState& state, std::string_view id, const std::string& text);
// The first mark of drawing segment `id`, when it has one.
[[nodiscard]] std::optional<Annotation> first_drawing_mark(const VideoEditorState& state,
                                                           std::string_view id);

// A pixelate or blur redaction to show while it is drawn: the rectangle normalised (positive sides) in
// canvas units, over `frame`.
struct RedactionJob {
  std::string style;
  QImage frame;
  double x = 0, y = 0, width = 0, height = 0;
  double intensity = 0;
  // Same style, frame and numbers: the shown result still holds.
  [[nodiscard]] bool same_as(const RedactionJob& other) const;
};
// None for any other mark or style ("blackout" needs no pixels), a zero side, a canvas without positive
// size, or a number that is not finite.
[[nodiscard]] std::optional<RedactionJob> redaction_job(const Annotation& mark, const QImage& frame,
                                                        double canvas_width, double canvas_height);
[[nodiscard]] bool redaction_values_finite(const RedactionJob& job);

// The redacted pixels of the job's rectangle, fully opaque, and where they sit in canvas units (the
// rectangle grown to whole frame pixels). None when the rectangle covers no frame pixel.
struct RedactionPreview {
  RedactionJob job;
  QImage image;
  QRectF rect;
};
[[nodiscard]] std::optional<RedactionPreview> render_redaction_preview(const RedactionJob& job,
                                                                       QSizeF canvas);

// The mark being drawn over the frame shown in `target` (window pixels; `canvas` is the frame's size). A
// pixelate or blur redaction shows `redaction` when it is ready; every redaction gets a border of the
// `selection` colour just outside it. UI thread (it paints through the caller's painter).
void paint_drawing_in_progress(QPainter& painter, const Annotation& mark, const RedactionPreview* redaction,
                               const QRectF& target, QSizeF canvas, const QColor& selection);

}  // namespace kestrova
