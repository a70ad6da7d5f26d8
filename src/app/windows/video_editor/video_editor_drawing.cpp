// The video editor window's drawing on the preview: the tool, the stroke under the pointer and where it
// lands when released.

#include <cmath>

#include "app/windows/video_editor/video_editor_window.h"

namespace kestrova {

std::optional<QSizeF> VideoEditorWindow::frame_size() const {
  if (!preview_image_ || preview_image_->isNull()) return std::nullopt;
  return QSizeF(preview_image_->size());
}

void VideoEditorWindow::set_drawing_tool(std::optional<AnnotationKind> kind) {
  if (kind) {
    last_tool_.kind = *kind;
    drawing_tool_ = last_tool_;
  } else {
    drawing_tool_.reset();
  }
  stroke_.reset();
  sync_widgets();
}

void VideoEditorWindow::set_drawing_color(std::string color) {
  last_tool_.color = color;
  if (drawing_tool_) drawing_tool_->color = std::move(color);
  sync_widgets();
}

void VideoEditorWindow::drawing_press(QPointF canvas) {
  if (!drawing_tool_ || !frame_size()) return;
  stroke_ = Stroke{.press = canvas, .id = next_item_id("annotation"), .mark = std::nullopt};
}

void VideoEditorWindow::drawing_move(QPointF canvas, bool shift) {
  if (!stroke_ || !drawing_tool_) return;
  if (!stroke_->mark) {
    // A click is no mark: nothing is drawn until the pointer has moved 5 px.
    if (std::hypot(canvas.x() - stroke_->press.x(), canvas.y() - stroke_->press.y()) < 5) return;
    stroke_->mark = start_drawing_annotation(*drawing_tool_, stroke_->press, canvas, stroke_->id);
  } else {
    extend_drawing_annotation(*stroke_->mark, stroke_->press, canvas, shift);
  }
  // Only the overlay changed.
  repaint_preview();
}

void VideoEditorWindow::drawing_release() {
  if (!stroke_) return;
  std::optional<Annotation> mark = std::exchange(stroke_, std::nullopt)->mark;
  if (!mark) {
    sync_widgets();
    return;
  }
  const std::string new_id = next_item_id("drawing");
  std::optional<std::string> holder;
  edits_->commit_edit([&](VideoEditorState& s) {
    holder = finish_drawing_stroke(s, *mark, playhead_, output_duration(), frame_size(), selected_item_id_,
                                   new_id);
  });
  if (holder) selected_item_id_ = holder;
  if (!tool_stays_after(mark->kind())) drawing_tool_.reset();
  sync_widgets();
}

}  // namespace kestrova
