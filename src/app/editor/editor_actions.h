#pragma once
// The editor's keyboard commands where focus is: the focus chain read as the key contexts of the bindings,
// and the commands that act on the view alone (tools, undo and redo, zoom, selection).
//
// Main thread only.

#include <optional>

#include "app/editor/editor_output.h"
#include "app/editor/editor_view.h"
#include "app/shortcuts/editor_keymap.h"

class QWidget;

namespace kestrova {

// The contexts of the widgets from `focus` up to `editor_root`; `editor` is set only when `focus` lies
// inside `editor_root` (or is none while the editor window is active).
[[nodiscard]] FocusContexts focus_contexts(const QWidget* focus, const QWidget* editor_root);

// The tool a tool action picks: the wallpaper tool toggles back to select.
[[nodiscard]] std::optional<EditorTool> tool_for_action(EditorAction action, EditorTool current);

enum class ViewChange : std::uint8_t { None, Canvas, Zoom, Image };

// Applies an action that needs nothing but the view; none for the others (output, clipboard, crop), which
// the window's handlers run.
[[nodiscard]] std::optional<ViewChange> apply_view_action(EditorView& view, EditorAction action);

// A copy of the view's document for an output job; the screenshot's pixels are shared.
[[nodiscard]] EditorExportSnapshot export_snapshot(const EditorView& view);

// The composition of `request` without marks, through the export composite. Any thread.
[[nodiscard]] StageRasterResult render_stage_raster(render::RenderCaches& caches,
                                                    const StageRasterRequest& request);

struct AppContext;

// Copies the finished picture as PNG: composed and encoded in the background, put on the clipboard on the
// main thread. Of several copies in flight (one window or many) only the newest reaches the clipboard; a
// failure notifies "Copy failed" with its text. The job needs no window: it finishes after one closes.
void start_editor_copy(AppContext& context, EditorExportSnapshot snapshot);

}  // namespace kestrova
