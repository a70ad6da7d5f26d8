// The editor window's events: pointer, drag and drop, keys, resizing and closing.
#include "app/windows/editor/editor_window.h"

#include "app/windows/editor/editor_window_internal.h"

namespace kestrova {

// Receives the input of the window and of the child widgets it filters, and turns it into
// gestures, zooming, panning, dropped layers and repaints. eventFilter sends pointer events to
// canvas_pointer_event and file drags to canvas_drag_event. A press starts a pan or a gesture,
// moves are queued for apply_queued_moves to apply with a frame, and the release applies what is
// left before it finishes the gesture. The view holds the shared state, such as the drag edge that
// both the highlight and the drop read. Closing flushes the view before the base class handles the
// event.
void EditorWindow::set_pan_modifier(bool held) {
  // A held key repeats its press event, so without this check the overlays would be placed again
  // at each repeat.
  if (view_->pan_modifier_held == held) return;
  view_->pan_modifier_held = held;
  place_overlays();
}

bool EditorWindow::event(QEvent* event) {
  // The release of Ctrl goes to whichever window is active by then, so the modifier would stay on
  // here if it were not dropped now.
  if (event->type() == QEvent::WindowDeactivate && view_->pan_modifier_held) set_pan_modifier(false);
  return QWidget::event(event);
}

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  // Several editors may be open; only the active one follows the Ctrl key. The event is not
  // consumed here and goes on through the checks below.
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && isActiveWindow()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Control) set_pan_modifier(type == QEvent::KeyPress);
  }
  if (watched == canvas_area_ && (type == QEvent::DragEnter || type == QEvent::DragMove ||
                                  type == QEvent::DragLeave || type == QEvent::Drop)) {
    return canvas_drag_event(*event);
  }
  if (watched == drop_highlight_ && type == QEvent::Paint) {
    paint_drop_highlight();
    // True suppresses the widget's own painting: the highlight is drawn entirely here.
    return true;
  }
  if (watched == canvas_area_ && type == QEvent::Resize) {
    place_overlays();
    render();
    // False, because the area itself still has to handle its resize.
    return false;
  }
  if (watched == zoom_control_ && type == QEvent::Paint) {
    // The control's backing: the surface colour at 90 % of its alpha, rounded.
    QPainter painter(zoom_control_);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(zoom_control_->rect());
    QPainterPath rounded;
    rounded.addRoundedRect(box, 6, 6);
    // The backdrop is a rectangular image, so the clip keeps its corners from showing outside the
    // rounded shape. Without a backdrop only the colour is drawn.
    painter.setClipPath(rounded);
    // The blurred image under the control shows through its translucent layer.
    if (const auto& backdrop = view_->zoom_backdrop(); backdrop && backdrop->image)
      painter.drawImage(box, *backdrop->image);
    painter.fillPath(rounded, with_alpha(current_theme_palette()[2], 0.9));
    // False lets the control paint itself on top of this backing.
    return false;
  }
  if ((watched == stage_->viewport() || watched == canvas_) &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
       type == QEvent::MouseButtonRelease)) {
    return canvas_pointer_event(*static_cast<QWidget*>(watched), *event);
  }
  if ((watched == stage_->viewport() || watched == canvas_) && type == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Without Ctrl the event is left to the scroll area, which scrolls the stage.
    if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
    // A line is 120 units of angle and counts 36 px; −0.0 is below 0.
    const double dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() / 120.0 * 36.0
                                                   : static_cast<double>(wheel->pixelDelta().y());
    // A purely horizontal turn has no vertical part and does not zoom.
    if (dy == 0 && !std::signbit(dy)) return false;
    // Only the sign of the distance counts: one event asks for a step of 0.1, however far the
    // wheel turned.
    set_zoom(std::signbit(dy) ? view_->zoom() + 0.1F : view_->zoom() - 0.1F);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool EditorWindow::canvas_pointer_event(QWidget& source, QEvent& event) {
  if (picture_pending_) return true;  // nothing to draw on until the picture is in
  auto& mouse = static_cast<QMouseEvent&>(event);
  // Window coordinates stay put while the stage scrolls. Positions relative to the canvas would
  // shift under the pointer during a pan.
  const QPointF p = source.mapTo(this, mouse.position());
  const bool shift = (mouse.modifiers() & Qt::ShiftModifier) != 0;
  const auto image_point = [&] {
    const QPointF q = window_to_image_point(image_bounds_, view_->zoom(), p);
    return Point{q.x(), q.y()};
  };
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (mouse.button() != Qt::LeftButton) return false;
      // Ctrl is looked at only on the press: a pan once begun lasts until the button is released,
      // even if the key is let go earlier.
      if ((mouse.modifiers() & Qt::ControlModifier) != 0) {
        // Ctrl-drag pans the stage whatever the tool; no gesture starts.
        pan_ = Pan{p, {stage_->horizontalScrollBar()->value(), stage_->verticalScrollBar()->value()}};
        return true;
      }
      if (view_->inline_text) {
        // A press outside the open text box only commits it; a second press starts anything new.
        commit_text_edit(*view_);
        // The window takes the focus before the box is hidden, so the next keys reach its key
        // bindings.
        setFocus(Qt::MouseFocusReason);
        sync_text_box();
        canvas_->update();
        return true;
      }
      // Noted before the press, which may clear the selection. The old selection's frame can lie
      // far from the new dot, and a partial repaint would leave it on screen.
      const bool nothing_shown = !view_->in_progress && view_->selection.empty();
      // A double click is passed on as a click count of 2.
      press_canvas(*view_, image_point(), event.type() == QEvent::MouseButtonDblClick ? 2 : 1, shift);
      sync_text_box();
      // A stroke's first dot, with nothing selected before or now, changes the canvas only around it.
      const auto dot =
          nothing_shown && view_->selection.empty() ? pending_stroke_extent(*view_) : std::nullopt;
      if (dot)
        canvas_->update(canvas_->image_area_rect(*dot));
      else
        canvas_->update();
      return true;
    }
    case QEvent::MouseMove:
      if (pan_) {
        const QPointF d = p - pan_->press;
        stage_->horizontalScrollBar()->setValue(pan_->offset.x() + static_cast<int>(std::lround(d.x())));
        stage_->verticalScrollBar()->setValue(pan_->offset.y() + static_cast<int>(std::lround(d.y())));
        return true;
      }
      // A text selection begun in the box goes on while the pointer is outside it; only the
      // horizontal position is needed.
      if (view_->inline_text && text_box_->state().selecting) {
        text_box_->drag_to(canvas_->mapFrom(this, p).x());
        return true;
      }
      follow_tool_cursor(canvas_->mapFrom(this, p));
      // Mere hovering only updates the cursor and leaves the event unused.
      if (!view_->gesture.active()) return false;
      (void)queue_pointer_move(*view_, image_point(), shift);
      // A growing stroke changes only around its new points: the rest of the stage is not repainted. Asked
      // on every move, as each queued point widens what the next frame changes (Qt joins the areas).
      if (const auto tail = pending_stroke_extent(*view_))
        canvas_->update(canvas_->image_area_rect(*tail));
      else
        canvas_->update();
      return true;
    case QEvent::MouseButtonRelease: {
      if (mouse.button() != Qt::LeftButton) return false;
      // Taking the pan out and clearing it in one step ends it with this release, after one last
      // scroll to the final position.
      if (const auto pan = std::exchange(pan_, std::nullopt)) {
        const QPointF d = p - pan->press;
        stage_->horizontalScrollBar()->setValue(pan->offset.x() + static_cast<int>(std::lround(d.x())));
        stage_->verticalScrollBar()->setValue(pan->offset.y() + static_cast<int>(std::lround(d.y())));
      } else if (view_->gesture.active()) {
        // The release position counts.
        (void)queue_pointer_move(*view_, image_point(), shift);
      }
      // With the text box open, the release only ends selecting by mouse; the edit itself goes on.
      if (view_->inline_text) {
        text_box_->state().selecting = false;
        return true;
      }
      // A stroke committed with nothing selected changes the canvas only where it lies.
      const auto stroke = view_->selection.empty() ? stroke_commit_extent(*view_) : std::nullopt;
      // The queued release position must be in the mark before the gesture is finished, or the
      // mark would end at the last point a frame had applied.
      apply_pending_pointer_move(*view_);
      finish_gesture(*view_);
      render_toolbar();  // a new mark can be undone
      if (stroke && view_->selection.empty())
        canvas_->update(canvas_->image_area_rect(*stroke));
      else
        canvas_->update();
      return true;
    }
    default:
      return false;
  }
}

namespace {

// Keeps the order of the drop, which decides the result: attach_image_file takes the first picture
// in the list. No data or no URLs gives an empty list.
std::vector<std::filesystem::path> dropped_paths(const QMimeData* mime) {
  std::vector<std::filesystem::path> out;
  if (mime == nullptr || !mime->hasUrls()) return out;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) out.emplace_back(url.toLocalFile().toStdString());  // local files only
  }
  return out;
}

}  // namespace

bool EditorWindow::canvas_drag_event(QEvent& event) {
  // Handled before the cast below, because Qt's drag leave event is not a QDropEvent, while the
  // enter, move and drop events are.
  if (event.type() == QEvent::DragLeave) {
    set_drag_edge(std::nullopt);
    return true;
  }
  auto& drop = static_cast<QDropEvent&>(event);
  const std::vector<std::filesystem::path> paths = dropped_paths(drop.mimeData());
  if (event.type() == QEvent::Drop) {
    drop.acceptProposedAction();
    // The position of the drop is not used: the picture goes to the edge the last drag move
    // highlighted.
    attach_image_file(paths);
    return true;
  }
  const bool image =
      std::any_of(paths.begin(), paths.end(), [](const auto& p) { return is_attachable_image_path(p); });
  if (image) {
    set_drag_edge(nearest_drop_edge(QRectF(canvas_area_->rect()), drop.position()));
  } else {
    set_drag_edge(std::nullopt);
  }
  // Accepted whenever it carries files, so the drop arrives and a drag without a picture clears the edge.
  if (!paths.empty()) {
    drop.acceptProposedAction();
  } else {
    drop.ignore();
  }
  return true;
}

void EditorWindow::set_drag_edge(std::optional<LayerEdge> edge) {
  // A drag sends many moves; only a change of edge repaints the highlight.
  if (view_->drag_over_edge == edge) return;
  view_->drag_over_edge = edge;
  // Set at each change, since the area may have been resized since the highlight was last shown.
  drop_highlight_->setGeometry(canvas_area_->rect());
  drop_highlight_->setVisible(edge.has_value());
  drop_highlight_->raise();
  drop_highlight_->update();
}

void EditorWindow::attach_image_file(const std::vector<std::filesystem::path>& paths) {
  // Copied first, because the next call clears it. That call comes before the other checks, so the
  // highlight goes away even when the drop holds no picture.
  const std::optional<LayerEdge> edge = view_->drag_over_edge;
  set_drag_edge(std::nullopt);
  if (!edge) return;
  const auto first =
      std::find_if(paths.begin(), paths.end(), [](const auto& p) { return is_attachable_image_path(p); });
  if (first == paths.end()) return;
  // Read and decoded off the UI thread: a large picture never stalls the editor.
  run_in_background([self = QPointer<EditorWindow>(this), path = *first, edge = *edge] {
    // The window pointer is only carried along here; it is checked and used on the main thread,
    // where the window may have been closed meanwhile.
    auto image = read_attached_image(path);
    post_to_main_thread([self, edge, image = std::move(image)] {
      if (!self) return;
      if (!image) {
        fmt::print(stderr, "[editor] could not attach a dropped file: {}\n", image.error());
        if (self->context_.notifier)
          show_notification_owned(*self->context_.notifier, "Could not attach",
                                  "That file could not be read as an image.");
        return;
      }
      self->view_->add_image_layer(image->url, image->width, image->height, edge);
      self->render();
    });
  });
}

void EditorWindow::paint_drop_highlight() {
  const std::optional<LayerEdge> edge = view_->drag_over_edge;
  if (!edge) return;
  QPainter painter(drop_highlight_);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = current_theme_palette()[9];
  const QRectF area(drop_highlight_->rect());
  painter.setPen(QPen(with_alpha(accent, 0.5), 2));
  painter.setBrush(with_alpha(accent, 0.05));
  // The 2 px pen is centred on the outline, so moving it in by 1 px makes the line cover pixels 0
  // to 2 and keeps it from being cut at the widget's border.
  painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 8, 8);
  // The band reaching a quarter into the area, and the bar along the side the picture goes to.
  QRectF band = area, bar = area;
  switch (*edge) {
    case LayerEdge::Left:
      band.setWidth(area.width() / 4), bar.setWidth(4);
      break;
    case LayerEdge::Right:
      band.setLeft(area.right() - area.width() / 4), bar.setLeft(area.right() - 4);
      break;
    case LayerEdge::Top:
      band.setHeight(area.height() / 4), bar.setHeight(4);
      break;
    default:
      band.setTop(area.bottom() - area.height() / 4), bar.setTop(area.bottom() - 4);
      break;
  }
  painter.fillRect(band, with_alpha(accent, 0.15));
  painter.setPen(Qt::NoPen);
  painter.setBrush(accent);
  painter.drawRoundedRect(bar, 2, 2);
}

void EditorWindow::sync_text_box() {
  // The box needs both an open text edit and an unfinished mark that is a text; if either is
  // absent it is hidden.
  const Annotation::Text* text =
      view_->inline_text && view_->in_progress ? view_->in_progress->as<Annotation::Text>() : nullptr;
  if (text == nullptr) {
    if (text_box_->isVisible()) {
      // Read before hiding, since a hidden widget loses the focus. The window takes it only if the
      // box had it, so focus elsewhere is not disturbed.
      const bool had_focus = text_box_->hasFocus();
      text_box_->hide();
      if (had_focus) setFocus(Qt::OtherFocusReason);
    }
    // Forgetting the mark makes a later edit of the same one count as an opening again.
    text_box_id_.reset();
    return;
  }
  // The text is loaded and the focus taken only when the box moves to another mark. Later calls
  // during the same edit refresh just the look and place, and leave what is being typed alone.
  const bool opening = text_box_id_ != view_->inline_text;
  if (opening) {
    text_box_id_ = view_->inline_text;
    text_box_->open(text->text);
  }
  const ThemePalette palette = current_theme_palette();
  const float z = view_->zoom();
  InlineTextLook look;
  look.family = font_family_for(text->font_family.value_or("sans"));
  look.font_size = text->font_size;
  look.zoom = z;
  const EditorCanvas::Layout l = canvas_->layout();
  // Image positions are scaled and then moved by the image's corner: with the corner at (40, 30)
  // and a zoom of 0.5, a text at (200, 100) is placed at (140, 80) on the canvas.
  look.origin = l.image_box.topLeft() + QPointF(text->x * z, text->y * z);
  const auto qcolor = [](const Rgba& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); };
  look.text = qcolor(parse_color_or(text->fill, Rgba{0, 0, 0, 1}));
  look.border = with_alpha(palette[9], 0.8);
  look.selection = with_alpha(palette[9], 0.28);
  if (text->background_color) {
    look.background = qcolor(parse_color_or(*text->background_color, Rgba{0, 0, 0, 0.75F}));
    // Padding and radius are scaled here, while the font size is passed unscaled together with the
    // zoom. At a zoom of 0.5 the default padding of 8 by 4 becomes 4 by 2, and the default radius
    // of 4 becomes 2.
    const Offset pad = text->background_padding.value_or(Offset{8, 4});
    look.padding_x = pad.x * z, look.padding_y = pad.y * z;
    look.radius = text->background_radius.value_or(4) * z;
  }
  text_box_->set_look(std::move(look));
  // Shown only after the look is set, so the box first appears in its right place and style.
  if (opening) {
    text_box_->show();
    text_box_->raise();
    text_box_->setFocus(Qt::OtherFocusReason);
  }
}

void EditorWindow::apply_queued_moves() {
  // A frame painted with no move waiting has nothing to apply.
  if (!view_->gesture.apply_scheduled) return;
  apply_pending_pointer_move(*view_);
  view_->sync_canvas_during_drag();
}

void EditorWindow::follow_tool_cursor(std::optional<QPointF> canvas_point) {
  Qt::CursorShape shape = Qt::CrossCursor;
  if (view_->tool() == EditorTool::Select || view_->tool() == EditorTool::Wallpaper) shape = Qt::ArrowCursor;
  if (view_->tool() == EditorTool::Text) shape = Qt::IBeamCursor;
  // The crop rectangle's frame moves it and its corners resize it, whatever the tool.
  switch (canvas_point ? canvas_->crop_pointer_at(*canvas_point) : CropPointer::None) {
    case CropPointer::Move:
      shape = Qt::OpenHandCursor;
      break;
    case CropPointer::ResizeNwSe:
      shape = Qt::SizeFDiagCursor;
      break;
    case CropPointer::ResizeNeSw:
      shape = Qt::SizeBDiagCursor;
      break;
    case CropPointer::None:
      break;
  }
  // This runs on pointer moves, so the cursor is set only when its shape differs. The viewport
  // gets it too, as it shows around a canvas smaller than the stage.
  if (canvas_->cursor().shape() != shape) canvas_->setCursor(shape);
  if (stage_->viewport()->cursor().shape() != shape) stage_->viewport()->setCursor(shape);
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  size_timer_.start();
}

void EditorWindow::keyPressEvent(QKeyEvent* event) {
  // Acceptance follows the outcome's consumed flag, not whether a command ran.
  if (run_key_binding(*event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void EditorWindow::keyReleaseEvent(QKeyEvent* event) {
  // Nothing is added here: the release of Ctrl is handled in eventFilter.
  QWidget::keyReleaseEvent(event);
}

void EditorWindow::closeEvent(QCloseEvent* event) {
  if (QWidget* question = delete_confirmation_.data()) {
    // The member is cleared first, so that code running during the question's close finds none
    // open.
    delete_confirmation_ = nullptr;
    question->close();
  }
  // Must come before the window goes, as edits not yet written back are flushed here. After a
  // deletion the source path has been forgotten, so the removed entry is not written again.
  view_->flush_on_close();
  ui_preview_caches().clear_preview_caches(nullptr);
  QWidget::closeEvent(event);
}

void EditorWindow::canvas_painted(std::chrono::nanoseconds took) {
  if (context_.trace.enabled()) {
    context_.trace.line(
        "editor-paint",
        fmt::format("{}", std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  }
  // The canvas paints last of the window's first frame with the picture in it.
  if (!first_frame_traced_ && !picture_pending_) {
    first_frame_traced_ = true;
    context_.trace.line("window", "editor");
  }
}

}  // namespace kestrova
