/*
 * Reads the focus chain for the key bindings, applies the actions that need only the view, and
 * turns a view's document into finished pixels. An action changes the view first, and the returned
 * ViewChange then tells the window how much to refresh. For output, export_snapshot copies the
 * document on the calling thread, and composing and encoding work on that copy alone, so edits
 * made meanwhile do not reach a running job.
 */
#include "app/editor/editor_actions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <atomic>

#include "app/context/app_context.h"
#include "app/editor/editor_gestures.h"
#include "app/runtime/main_thread.h"
#include "app/system/clipboard.h"
#include "app/system/notifications.h"

namespace kestrova {

FocusContexts focus_contexts(const QWidget* focus, const QWidget* editor_root) {
  FocusContexts out;
  if (focus == nullptr) {
    out.editor = editor_root != nullptr && editor_root->isActiveWindow();
    return out;
  }
  // The flags are collected on the way up, before it is known whether the chain ends in the
  // editor: focus in another window can set widget flags while `editor` stays false. The root is
  // tested first, so its own type adds no flag.
  for (const QWidget* w = focus; w != nullptr; w = w->parentWidget()) {
    if (w == editor_root) {
      out.editor = true;
      break;
    }
    if (qobject_cast<const QComboBox*>(w) != nullptr) out.select = true;
    if (qobject_cast<const QMenu*>(w) != nullptr) out.menu = true;
    if (qobject_cast<const QLineEdit*>(w) != nullptr || qobject_cast<const QTextEdit*>(w) != nullptr ||
        qobject_cast<const QPlainTextEdit*>(w) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(w) != nullptr)
      out.input = true;
    if (qobject_cast<const QAbstractItemView*>(w) != nullptr) out.list_box = true;
    if (qobject_cast<const QAbstractButton*>(w) != nullptr) out.button = true;
    // A popover is a popup window of its own inside the editor's chain.
    if (w->isWindow() && (w->windowFlags() & Qt::Popup) == Qt::Popup) out.popover = true;
  }
  return out;
}

std::optional<EditorTool> tool_for_action(EditorAction action, EditorTool current) {
  const auto index = static_cast<int>(action);
  // Each action up to ToolWallpaper is cast straight to a tool, so an action that picks no tool
  // has to stand after it in the enum.
  if (index > static_cast<int>(EditorAction::ToolWallpaper)) return std::nullopt;
  const auto tool = static_cast<EditorTool>(index);  // the tool actions follow the tools' order
  if (tool == EditorTool::Wallpaper && current == EditorTool::Wallpaper) return EditorTool::Select;
  return tool;
}

std::optional<ViewChange> apply_view_action(EditorView& view, EditorAction action) {
  // A drag in progress ends as its own step first, so an undo reverts it whole.
  flush_pending_edits(view);
  if (auto tool = tool_for_action(action, view.tool())) {
    view.set_tool(*tool);
    // A crop rectangle not yet applied goes with the crop tool; picking crop again keeps it.
    if (*tool != EditorTool::Crop) view.pending_crop.reset();
    return ViewChange::Canvas;
  }
  constexpr float kZoomStep = 0.1f;
  switch (action) {
    case EditorAction::Undo: {
      // Read before undo() runs, since it must describe the step about to be reverted. An undone
      // crop changes the picture's size and is reported as Image, so the window fits it anew.
      const bool uncrop = view.crop_undo.has_value();
      if (!view.undo()) return ViewChange::None;
      return uncrop ? ViewChange::Image : ViewChange::Canvas;
    }
    case EditorAction::Redo:
      return view.redo() ? ViewChange::Canvas : ViewChange::None;
    case EditorAction::ZoomIn:
      return view.set_editor_zoom(view.zoom() + kZoomStep) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ZoomOut:
      return view.set_editor_zoom(view.zoom() - kZoomStep) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ZoomReset:
      return view.set_editor_zoom(1.0f) ? ViewChange::Zoom : ViewChange::None;
    case EditorAction::ApplyCrop:
      return apply_crop(view) ? ViewChange::Image : ViewChange::None;
    case EditorAction::SelectAllAnnotations: {
      view.selection.clear();
      for (const auto& mark : view.current_annotations()) view.selection.emplace_back(mark->id());
      return ViewChange::Canvas;
    }
    default:
      // No value means the action was not handled here, while None means it was handled and
      // changed nothing. The pending edits were flushed in either case.
      return std::nullopt;
  }
}

EditorExportSnapshot export_snapshot(const EditorView& view) {
  EditorExportSnapshot s;
  for (const auto& mark : view.current_annotations()) s.annotations.push_back(*mark);
  s.wallpaper = view.wallpaper();
  s.layers = view.layers();
  s.image = view.image().pixels.image;
  s.scale = view.preview_scale();
  s.width = view.image().width;
  s.height = view.image().height;
  return s;
}

StageRasterResult render_stage_raster(render::RenderCaches& caches, const StageRasterRequest& request) {
  EditorExportSnapshot snapshot;
  snapshot.wallpaper = request.wallpaper;
  snapshot.layers = request.layers;
  snapshot.image = request.image;
  snapshot.scale = request.scale;
  snapshot.width = request.width;
  snapshot.height = request.height;
  const render::RgbaImage composed = compose_editor_output(caches, snapshot);
  const std::size_t bytes = std::size_t{composed.width} * composed.height * 4;
  // QImage reads through the raw pointer below without a length check, so the buffer must hold
  // exactly four bytes a pixel: 100 × 50 needs 20000.
  if (bytes == 0 || composed.pixels.size() != bytes) return {};
  const QImage view(composed.pixels.data(), static_cast<int>(composed.width),
                    static_cast<int>(composed.height), static_cast<qsizetype>(composed.width) * 4,
                    QImage::Format_RGBA8888);
  // `view` only borrows the composed pixels. The conversion to another format makes a copy of its
  // own, which may outlive `composed`.
  return {render::DisplayImage{std::make_shared<const QImage>(view.convertToFormat(QImage::Format_ARGB32)),
                               render::new_display_image_id()}};
}

namespace {
// Process-wide: the editor's copies, apart from the capture delivery's own clipboard sequence.
std::atomic<std::uint64_t> editor_copy_generation{0};
}  // namespace

void start_editor_copy(AppContext& context, EditorExportSnapshot snapshot) {
  // Numbered at the request, so the order of asking decides and not the order in which the encodes
  // end: if copies 4 and 5 are running, 4 finds the counter at 5 and writes nothing.
  const std::uint64_t generation = ++editor_copy_generation;
  std::shared_ptr<render::RenderCaches> caches = context.state.render_caches;
  std::shared_ptr<Notifier> notifier = context.notifier;
  run_in_background([caches, notifier, generation, snapshot = std::move(snapshot)]() mutable {
    platform::WorkerPool pool(platform::WorkerPool::default_size());
    auto png = encode_editor_output(*caches, pool, snapshot, ExportFormat::Png);
    post_to_main_thread([notifier, generation, png = std::move(png)]() mutable {
      if (!png) {
        if (notifier) show_notification_with_detail(*notifier, "Copy failed", png.error());
        return;
      }
      if (generation != editor_copy_generation.load()) return;  // a newer copy was asked for
      write_clipboard_png(std::string(png->begin(), png->end()));
    });
  });
}

}  // namespace kestrova
