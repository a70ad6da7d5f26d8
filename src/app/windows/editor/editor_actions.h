#pragma once
// The editor's keyboard commands where focus is: the focus chain read as the key contexts of the bindings,
// and the commands that act on the view alone (tools, undo and redo, zoom, selection).
//
// Main thread only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shortcuts/editor_keymap.h"
#include "app/windows/editor/editor_output.h"
#include "app/windows/editor/editor_view.h"

class QImage;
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

// The mark clipboard (copies of marks, one per window). Each edit is one undo step, so the next undo takes
// back the edit and no longer a crop before it; all false when nothing changed.
// Copies the selected marks in list order; false (clipboard unchanged) when none of them is in the list.
bool copy_selection(const EditorView& view, std::vector<Annotation>& clipboard);
// Appends copies with fresh ids, 12 px right and down of the copied ones, and selects them.
bool paste_annotations(EditorView& view, const std::vector<Annotation>& clipboard);
// Badges count on from `start` in `style` after the selected marks are gone, so no number is missing.
bool delete_selected_annotations(EditorView& view, double number_start, std::string_view number_style);
// Escape ends the innermost thing in progress, in this order: the crop rectangle; the text being typed
// (dropped, not kept); the mark being drawn; else a half-done drag is made final and the selection ends.
void cancel_editing(EditorView& view);

// A copy of the view's document for an output job; the screenshot's pixels are shared.
[[nodiscard]] EditorExportSnapshot export_snapshot(const EditorView& view);

// The composition of `request` without marks, through the export composite. Any thread. `stage`: what the
// window's earlier jobs kept (the premultiplied screenshot, finished backgrounds); none makes everything
// anew. A raster `superseded` by the time it is composed (a slider on the way) is handed over as made,
// RGBA8888_Premultiplied, which the painter converts as it draws: it shows only until the next lands, so
// the pass into the display order is spent on the one that stays.
[[nodiscard]] StageRasterResult render_stage_raster(render::RenderCaches& caches, StageRasterCaches* stage,
                                                    const StageRasterRequest& request,
                                                    const std::atomic<bool>* superseded = nullptr);
[[nodiscard]] inline StageRasterResult render_stage_raster(render::RenderCaches& caches,
                                                           const StageRasterRequest& request) {
  return render_stage_raster(caches, nullptr, request);
}
// The background of `request` alone, blurred and grained, for a composition of width × height: at most
// 1024 pixels a side, its blur scaled with it, for the canvas to stretch while no raster shows. Any
// thread; none without a gradient or picture, or when no canvas can be made.
[[nodiscard]] std::optional<render::DisplayImage> render_stage_background(render::RenderCaches& caches,
                                                                          const StageRasterRequest& request,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height);

struct AppContext;

// Copies the finished picture as PNG: composed and encoded in the background, put on the clipboard on the
// main thread. Of several copies in flight (one window or many) only the newest reaches the clipboard; a
// failure notifies "Copy failed" with its text. The job needs no window: it finishes after one closes.
// `finished(copied)` runs last, on the main thread.
void start_editor_copy(AppContext& context, EditorExportSnapshot snapshot,
                       std::function<void(bool copied)> finished = {});

// The start folder of the save dialog: the configured screenshot folder when it exists, else Pictures,
// else ".".
[[nodiscard]] std::filesystem::path save_dialog_folder(const std::string& configured,
                                                       const std::filesystem::path& pictures);

// Writes the picture to `destination` in the background (a typed .png/.jpg/.jpeg decides the format, else
// the setting). The user hears of a failure or a leftover note, and the folder becomes the next start
// folder, also when the window has gone by then; `finished(saved)` runs last, on the main thread.
void start_editor_save(AppContext& context, EditorExportSnapshot snapshot, std::filesystem::path destination,
                       bool jpeg_setting, std::function<void(bool saved)> finished);

// Uploads the picture as PNG named `name`; the link goes to the clipboard with its toast even when the window
// has gone. `finished(uploaded)` runs last, on the main thread.
void start_editor_upload(AppContext& context, EditorExportSnapshot snapshot, CloudConfig cloud,
                         std::string name, std::function<void(bool uploaded)> finished);

// Sends the picture to the daemon's print dialog; a failure notifies "Printing failed".
void start_editor_print(AppContext& context, EditorExportSnapshot snapshot);

// Composes the picture for a pin in the background; `done` gets it on the main thread (a null image when
// it could not be made).
void start_editor_pin(AppContext& context, EditorExportSnapshot snapshot,
                      std::function<void(QImage picture)> done);

}  // namespace kestrova
