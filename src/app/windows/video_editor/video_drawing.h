#pragma once
// Drawing on the video editor's preview: window points to the frame's canvas, the annotation a tool starts
// at the press and grows with the pointer, and where a finished stroke lands among the drawing segments.
// Pure functions; any thread. Canvas units are the preview frame's pixels.

#include <optional>
#include <string>

#include <QPointF>
#include <QRectF>

#include "app/annotation/annotation.h"
#include "app/video/project/editor_state.h"

namespace kestrova {

// The frame is fitted into `bounds` keeping its aspect and centred. With `only_inside`, a point in the
// letterbox gives none; none too without a frame or bounds of positive size.
[[nodiscard]] std::optional<QPointF> preview_point_to_canvas(std::optional<QSizeF> frame, QRectF bounds,
                                                             QPointF point, bool only_inside);

// The drawing tool's settings for new marks.
struct VideoDrawingTool {
  AnnotationKind kind = AnnotationKind::Pen;
  std::string color = "#ef4444";
  double width = 4;
};

// The mark the tool makes once the pointer has left `press` by 5 px, reaching to `to`.
[[nodiscard]] Annotation start_drawing_annotation(const VideoDrawingTool& tool, QPointF press, QPointF to,
                                                  std::string id);
// Grows it to the pointer: a pen adds the point (straight along an axis with Shift), a shape spans press..to.
void extend_drawing_annotation(Annotation& annotation, QPointF press, QPointF to, bool shift);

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

}  // namespace kestrova
