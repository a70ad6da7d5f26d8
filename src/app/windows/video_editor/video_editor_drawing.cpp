// The video editor window's drawing on the preview: the tool, the stroke under the pointer and where it
// lands when released, and the tool settings that also restyle the selected drawing.

#include <cmath>
#include <variant>

#include <QLineEdit>

#include "app/render/frame_composer.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_editor_window.h"
#include "common/overloaded.h"

namespace kestrova {

namespace {

// round(value / step) × step (halves away from zero) when the step is above 0, then rounded.
double snapped_slider_value(double step, double value) {
  // With step 5, 12.6 becomes 15. The second rounding matters for fractional steps: with step
  // 0.25, 3.3 snaps to 3.25 and ends as 3.
  if (step > 0) value = std::round(value / step) * step;
  return std::round(value);
}

}  // namespace

// A size is given only while there is a non-null preview image; refresh_redaction_preview
// dereferences the image on the strength of that.
std::optional<QSizeF> VideoEditorWindow::frame_size() const {
  if (!preview_image_ || preview_image_->isNull()) return std::nullopt;
  const std::optional<Size> video = decoded_video_size();
  if (!video) return std::nullopt;
  // The composed frame, not the preview's picture of it: that follows the window's size, and a mark
  // drawn on it would come out larger the smaller the window was.
  const auto [width, height] = render::output_frame_size(state(), video->width, video->height);
  return QSizeF(width, height);
}

bool VideoEditorWindow::drawing_overlay_shown() const {
  const VideoEditorState& s = state();
  return s.ui.sidebar_open && sidebar_index() == static_cast<std::size_t>(SidebarTab::Drawing) &&
         frame_size().has_value();
}

bool VideoEditorWindow::drawing_tool_live() const {
  return drawing_tool_.has_value() && drawing_overlay_shown();
}

// `last_tool_` keeps the settings while Select is active, and `drawing_tool_` is a working copy of
// it. Switching drops a stroke in progress, which was begun with the old tool.
void VideoEditorWindow::set_drawing_tool(std::optional<AnnotationKind> kind) {
  if (kind) {
    last_tool_.kind = *kind;
    drawing_tool_ = last_tool_;
  } else {
    drawing_tool_.reset();
  }
  stroke_.reset();
  redaction_preview_.reset();
  sync_widgets();
}

// The selected drawing's first mark wins over the active tool, so the panel shows the style of
// what would be restyled.
std::optional<AnnotationKind> VideoEditorWindow::shown_drawing_kind() const {
  if (selected_item_id_) {
    if (auto mark = first_drawing_mark(state(), *selected_item_id_)) return mark->kind();
  }
  if (drawing_tool_) return drawing_tool_->kind;
  return std::nullopt;
}

void VideoEditorWindow::set_drawing_color(std::string color) {
  if (shown_drawing_kind() == AnnotationKind::Highlight) {
    set_drawing_style(style_change::SetHighlightColor{std::move(color)});
  } else {
    set_drawing_style(style_change::SetColor{std::move(color)});
  }
}

void VideoEditorWindow::set_drawing_style(const AnnotationStyleChange& change) {
  namespace sc = style_change;
  // Cleared inside `store` by the two number settings, so it may be read only after `store` has
  // run.
  bool applies = true;
  const auto store = [&](VideoDrawingTool& tool) {
    std::visit(Overloaded{
                   [&](const sc::SetColor& c) { tool.color = c.color; },
                   [&](const sc::SetStrokeWidth& c) { tool.width = c.width; },
                   [&](const sc::SetArrowStyle& c) { tool.arrow_style = c.style; },
                   [&](const sc::SetHighlightOpacity& c) { tool.highlight_opacity = c.opacity; },
                   [&](const sc::SetHighlightColor& c) { tool.highlight_color = c.color; },
                   [&](const sc::SetNumberStyle& c) {
                     tool.number_style = c.style;
                     applies = false;  // for new badges only
                   },
                   [&](const sc::SetNumberSize& c) { tool.number_size = c.size; },
                   [&](const sc::SetNumberStartValue& c) {
                     tool.number_start = c.value;
                     applies = false;
                   },
                   [&](const sc::SetTextBackground& c) { tool.text_background = c.on; },
                   [&](const sc::SetTextFontSize& c) { tool.text_size = c.size; },
                   [&](const sc::SetTextFontFamily& c) { tool.font = c.family; },
                   [&](const sc::SetRedactStyle& c) { tool.redact_style = c.style; },
                   [&](const sc::SetRedactIntensity& c) { tool.redact_intensity = c.intensity; },
                   [&](const sc::SetShapeFillMode& c) { tool.fill = c.mode; },
               },
               change);
  };
  // Both copies are updated: the active one so that the next stroke uses the setting, the lasting
  // one so that it survives a switch to Select.
  store(last_tool_);
  if (drawing_tool_) store(*drawing_tool_);
  sync_widgets();
  if (applies) apply_drawing_style(change);
}

void VideoEditorWindow::set_drawing_stroke_width(double step, double value) {
  set_drawing_style(style_change::SetStrokeWidth{snapped_slider_value(step, value)});
}

void VideoEditorWindow::set_redaction_intensity(double step, double value) {
  set_drawing_style(style_change::SetRedactIntensity{snapped_slider_value(step, value)});
}

void VideoEditorWindow::apply_drawing_style(const AnnotationStyleChange& change) {
  if (!selected_item_id_) return;
  const std::string id = *selected_item_id_;
  // The widgets are synced again only when commit_edit reports true.
  if (edits_->commit_edit([&](VideoEditorState& s) { (void)restyle_drawing(s, id, change); })) sync_widgets();
}

void VideoEditorWindow::set_drawing_text(const std::string& text) {
  if (!selected_item_id_) return;
  const std::string id = *selected_item_id_;
  // Qualified because this method's own name hides the free function.
  if (edits_->commit_edit([&](VideoEditorState& s) { (void)kestrova::set_drawing_text(s, id, text); }))
    sync_widgets();
}

void VideoEditorWindow::delete_selected_drawing() {
  if (!selected_item_id_) return;
  const std::string id = *selected_item_id_;
  (void)edits_->commit_edit([&](VideoEditorState& s) {
    std::erase_if(s.drawing_segments, [&](const auto& d) { return d.id == id; });
  });
  selected_item_id_.reset();
  sync_widgets();
}

// Starts the press, move, release sequence. Only the start point and an id are recorded here; the
// mark comes with the first move that is far enough.
void VideoEditorWindow::drawing_press(QPointF canvas) {
  if (!drawing_tool_live()) return;
  std::string id = next_item_id("annotation");
  // Text and badges are placed where the press lands, at once.
  if (auto placed = placed_drawing_annotation(*drawing_tool_, canvas, id, state())) {
    commit_drawing_mark(*placed);
    return;
  }
  stroke_ = Stroke{.press = canvas, .id = std::move(id), .mark = std::nullopt};
}

void VideoEditorWindow::drawing_move(QPointF canvas, bool shift) {
  if (!stroke_ || !drawing_tool_) return;
  // The distance is measured in canvas units, and exactly 5 is enough: a move by 3 and 4 starts
  // the mark.
  if (!stroke_->mark) {
    // A click is no mark: nothing is drawn until the pointer has moved 5 px.
    if (std::hypot(canvas.x() - stroke_->press.x(), canvas.y() - stroke_->press.y()) < 5) return;
    // Begins at the press, not at the point where the threshold was passed, so those first pixels
    // are not lost.
    stroke_->mark = start_drawing_annotation(*drawing_tool_, stroke_->press, canvas, stroke_->id);
  } else {
    extend_drawing_annotation(*stroke_->mark, stroke_->press, canvas, shift);
  }
  refresh_redaction_preview();
  // Only the overlay changed.
  repaint_preview();
}

void VideoEditorWindow::drawing_release() {
  if (!stroke_) return;
  // Empties `stroke_` before anything else runs, so the sync and the commit below no longer see a
  // stroke in progress. The mark is none after a plain click.
  std::optional<Annotation> mark = std::exchange(stroke_, std::nullopt)->mark;
  redaction_preview_.reset();
  if (!mark) {
    sync_widgets();
    return;
  }
  commit_drawing_mark(*mark);
}

// Puts the mark into a segment, selects that segment and gives up the tool if its kind asks for
// it. A dropped mark leaves the selection unchanged.
void VideoEditorWindow::commit_drawing_mark(const Annotation& mark) {
  const std::string new_id = next_item_id("drawing");
  std::optional<std::string> holder;
  edits_->commit_edit([&](VideoEditorState& s) {
    holder =
        finish_drawing_stroke(s, mark, playhead_, output_duration(), frame_size(), selected_item_id_, new_id);
  });
  if (holder) selected_item_id_ = holder;
  if (!tool_stays_after(mark.kind())) drawing_tool_.reset();
  sync_widgets();
  // A new text is typed over at once: its field in the drawing panel takes the keys.
  if (holder && mark.kind() == AnnotationKind::Text && panel_frame_) {
    // Searched after sync_widgets() because the field exists only once the panel was rebuilt for
    // the newly selected text.
    if (auto* input = panel_frame_->column()->findChild<QLineEdit*>("drawing-text-input")) {
      input->setFocus(Qt::OtherFocusReason);
      input->selectAll();
    }
  }
}

void VideoEditorWindow::refresh_redaction_preview() {
  const Annotation* mark = drawing_stroke();
  const std::optional<QSizeF> canvas = frame_size();
  std::optional<RedactionJob> job;
  // A canvas size implies a preview image, which allows the dereference.
  if (mark && canvas) job = redaction_job(*mark, *preview_image_, canvas->width(), canvas->height());
  if (!job) {
    redaction_preview_.reset();
    return;
  }
  // Rendering runs on pointer moves, so a result whose job is unchanged is kept.
  if (redaction_preview_ && redaction_preview_->job.same_as(*job)) return;
  redaction_preview_ = render_redaction_preview(*job, *canvas);
}

}  // namespace kestrova
