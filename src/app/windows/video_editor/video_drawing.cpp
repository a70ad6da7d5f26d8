#include "app/windows/video_editor/video_drawing.h"

#include <algorithm>
#include <cmath>

#include "app/annotation/annotation_json.h"

namespace kestrova {

std::optional<QPointF> preview_point_to_canvas(std::optional<QSizeF> frame, QRectF bounds, QPointF point,
                                               bool only_inside) {
  if (!frame || !(frame->width() > 0) || !(frame->height() > 0) || !(bounds.width() > 0) ||
      !(bounds.height() > 0))
    return std::nullopt;
  const double aspect = frame->width() / frame->height();
  const QSizeF shown = aspect < bounds.width() / bounds.height()
                           ? QSizeF(aspect * bounds.height(), bounds.height())
                           : QSizeF(bounds.width(), bounds.width() / aspect);
  const QPointF origin(bounds.x() + (bounds.width() - shown.width()) / 2,
                       bounds.y() + (bounds.height() - shown.height()) / 2);
  if (only_inside && (point.x() < origin.x() || point.x() > origin.x() + shown.width() ||
                      point.y() < origin.y() || point.y() > origin.y() + shown.height()))
    return std::nullopt;
  return QPointF(frame->width() * (point.x() - origin.x()) / shown.width(),
                 frame->height() * (point.y() - origin.y()) / shown.height());
}

Annotation start_drawing_annotation(const VideoDrawingTool& tool, QPointF press, QPointF to, std::string id) {
  const double width = tool.width;
  switch (tool.kind) {
    case AnnotationKind::Highlight:
      // A marker is as wide as a line of text, whatever the stroke width.
      return Annotation::Highlight{.id = std::move(id),
                                   .points = {press.x(), press.y(), to.x(), to.y()},
                                   .fill = tool.color,
                                   .opacity = 0.4,
                                   .stroke_width = 20};
    case AnnotationKind::Rectangle:
      return Annotation::Rectangle{.id = std::move(id),
                                   .x = press.x(),
                                   .y = press.y(),
                                   .width = to.x() - press.x(),
                                   .height = to.y() - press.y(),
                                   .stroke = tool.color,
                                   .stroke_width = width,
                                   .fill = std::nullopt};
    case AnnotationKind::Circle:
      return Annotation::Circle{.id = std::move(id),
                                .x = press.x(),
                                .y = press.y(),
                                .radius = std::hypot(to.x() - press.x(), to.y() - press.y()),
                                .stroke = tool.color,
                                .stroke_width = width,
                                .fill = std::nullopt};
    case AnnotationKind::Line:
      return Annotation::Line{.id = std::move(id),
                              .points = {press.x(), press.y(), to.x(), to.y()},
                              .stroke = tool.color,
                              .stroke_width = width};
    case AnnotationKind::Arrow:
      return Annotation::Arrow{.id = std::move(id),
                               .points = {press.x(), press.y(), to.x(), to.y()},
                               .stroke = tool.color,
                               .stroke_width = width,
                               .arrow_style = std::nullopt,
                               .bend_offset = std::nullopt};
    default:
      return Annotation::Pen{.id = std::move(id),
                             .points = {press.x(), press.y(), to.x(), to.y()},
                             .stroke = tool.color,
                             .stroke_width = width};
  }
}

void extend_drawing_annotation(Annotation& annotation, QPointF press, QPointF to, bool shift) {
  if (auto* r = annotation.as<Annotation::Rectangle>()) {
    r->width = to.x() - press.x();
    r->height = to.y() - press.y();
  } else if (auto* c = annotation.as<Annotation::Circle>()) {
    c->radius = std::hypot(to.x() - press.x(), to.y() - press.y());
  } else if (auto* l = annotation.as<Annotation::Line>()) {
    l->points = {press.x(), press.y(), to.x(), to.y()};
  } else if (auto* a = annotation.as<Annotation::Arrow>()) {
    a->points = {press.x(), press.y(), to.x(), to.y()};
  } else if (shift) {
    annotation.constrain_to_axis(static_cast<float>(to.x()), static_cast<float>(to.y()));
  } else {
    (void)annotation.push_point(static_cast<float>(to.x()), static_cast<float>(to.y()));
  }
}

bool tool_stays_after(AnnotationKind kind) {
  return kind == AnnotationKind::Pen || kind == AnnotationKind::Highlight;
}

std::optional<std::string> finish_drawing_stroke(VideoEditorState& state, const Annotation& mark,
                                                 double playhead, double duration,
                                                 std::optional<QSizeF> frame,
                                                 const std::optional<std::string>& selected,
                                                 const std::string& new_id) {
  if (!frame) return std::nullopt;
  const Json written = json_record::Codec<Annotation>::write(mark);
  if (selected) {
    auto it = std::ranges::find(state.drawing_segments, *selected, &DrawingSegment::id);
    if (it != state.drawing_segments.end() && it->annotations.empty() && it->start_time <= playhead &&
        playhead <= it->end_time) {
      it->annotations.push_back(written);
      it->canvas_width = frame->width();
      it->canvas_height = frame->height();
      return it->id;
    }
  }
  if (!(duration > 0)) return std::nullopt;
  const double length = std::min(duration, 3.0);
  const double start = std::clamp(playhead, 0.0, std::max(duration - length, 0.0));
  const double end = std::isnan(duration) ? start + length : std::min(start + length, duration);
  if (end - start < 0.3) return std::nullopt;
  state.drawing_segments.push_back({.id = new_id,
                                    .start_time = start,
                                    .end_time = end,
                                    .canvas_width = frame->width(),
                                    .canvas_height = frame->height(),
                                    .annotations = {written}});
  return new_id;
}

}  // namespace kestrova
