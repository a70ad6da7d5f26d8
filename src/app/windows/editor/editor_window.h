#pragma once
// The annotation editor window: a frameless titled window with our caption strip, the canvas area (the
// scrolling stage with the painted canvas, the zoom control and, while Ctrl is held, the edge targets) over
// an `EditorView` that holds the state. Any number may be open, also for one file; none is registered with
// the window registry. The window writes "window editor" to the trace at its first frame.
//
// Main thread only. `open` never reads a file: callers decode the image and read the document in the
// background first (`open_image_in_editor` in editor_open.h).

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/shortcuts/editor_keymap.h"
#include "app/windows/editor/editor_backgrounds.h"
#include "app/windows/editor/editor_view.h"
#include "app/windows/editor/stage/canvas_images.h"

class QAbstractButton;
class QScrollArea;

namespace kestrova {

struct AppContext;
class EditorCanvas;
class EditorToolbar;
class InlineTextInput;
class WallpaperSheet;

class EditorWindow : public QWidget {
 public:
  // Opens a window for `path` showing `image` with the document `restore` (none: the empty document). On an
  // image error it notifies "Unable to Open Screenshot" and opens nothing. The window deletes itself when
  // closed. Null when nothing opened. The file's whole picture is cut to the document's crop unless `picture`
  // says it is cut already.
  static EditorWindow* open(AppContext& context, std::string path,
                            std::expected<EditorImage, render::ImageDecodeError> image,
                            std::optional<PersistedEditorState> restore,
                            OpenedPicture picture = OpenedPicture::WholeFile);
  // The first half of an open whose picture still decodes: the window for a `width` × `height` picture with
  // the document `restore`, laid out and shown with its chrome around an empty stage, so that its building
  // overlaps the decode. `hand_in_picture` completes it. Null when nothing opened.
  static EditorWindow* open_pending(AppContext& context, std::string path, std::uint32_t width,
                                    std::uint32_t height, std::optional<PersistedEditorState> restore);
  // The decoded picture of a pending window, with its copy at the shown size when the opener made one
  // (`on_picture_place`). On an image error it notifies as `open` does and closes the window unseen again;
  // false then.
  bool hand_in_picture(std::expected<EditorImage, render::ImageDecodeError> image,
                       std::optional<ScaledCopies::Copy> copy = std::nullopt);
  // Where a pending window's frames draw the picture once it is in, and how.
  struct PicturePlace {
    QRectF target, source;
    double dpr = 1;
    QPainter::RenderHints hints;
  };
  // `hear` gets the place of each frame painted while the picture is pending: the opener can make the
  // picture's copy for it off the main thread (`ScaledCopies::make`), so the first frame with the picture
  // only draws it.
  void on_picture_place(std::function<void(const PicturePlace&)> hear) { hear_place_ = std::move(hear); }

  ~EditorWindow() override;

  [[nodiscard]] EditorView& view() { return *view_; }
  // The bounds of the image area painted last, window pixels; none before the first frame.
  [[nodiscard]] const std::optional<QRectF>& image_bounds() const { return image_bounds_; }
  // Applies a zoom (the zoom control and Ctrl + wheel) and lays the canvas out again.
  void set_zoom(float zoom);
  // Rebuilds the key bindings from the settings now (a changed keymap), logging an invalid key once.
  void rebind_keys();
  // Runs an editor command as its key does.
  void run_action(EditorAction action);
  // The toolbar's commands: 1 undo, 2 redo, 3 copy the picture, 4 save, 5 upload, 6 pin; any other code
  // toggles capture-and-attach.
  void run_toolbar_command(int code);
  // One change from the option controls: restyles, stores the styles as the user's defaults, changes the
  // tool, the wallpaper, the layers or the zoom, then brings the canvas and the toolbar up to date.
  void handle_option_event(const EditorOptionEvent& event);
  // The wallpaper sheet's state and the run's context, for the sheet's events (editor_backgrounds.h).
  [[nodiscard]] WallpaperSheetState& sheet_state() { return sheet_state_; }
  [[nodiscard]] AppContext& app_context() { return context_; }
  // The wallpaper changed: the content bounds, the stage raster, the canvas and the sheet follow.
  void wallpaper_changed();
  // The sheet shows the window's state again (while it is on screen).
  void refresh_sheet();
  // The delete confirmation while it is open.
  [[nodiscard]] QWidget* delete_confirmation() const { return delete_confirmation_.data(); }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class EditorCanvas;
  EditorWindow(AppContext& context, EditorOpenState state);
  // The constructor's parts, in order: the view with its saves and stage raster jobs; the title bar with
  // the toolbar, the sheet and the canvas area; the stage with the canvas and its text box; the zoom control
  // and drop highlight; the edge targets. `background`: the window's colour.
  void bind_view(EditorOpenState state);
  void build_chrome(const QColor& background);
  void build_stage(const QColor& background);
  void build_zoom_control();
  void build_edge_targets();
  // Builds, places and shows the window around `image` (a pending window: its size and no pixels).
  static EditorWindow* create(AppContext& context, std::string path, EditorImage image,
                              std::optional<PersistedEditorState> restore,
                              OpenedPicture picture = OpenedPicture::WholeFile);
  void render();  // brings the view up to date with the viewport, then lays out and repaints
  // The canvas painted a frame in `took`: each is traced "editor-paint {microseconds}" while tracing is on,
  // and the first then "window editor" (the picture is on screen).
  void canvas_painted(std::chrono::nanoseconds took);
  void layout_canvas();
  void set_pan_modifier(bool held);
  void place_overlays();
  void load_background(BackgroundSource source);
  // The zoom control's backdrop follows the image under it; called once the canvas painted.
  void refresh_zoom_backdrop();
  // Hides the window and asks for the next area capture to be attached at `edge`.
  void start_capture_and_attach(LayerEdge edge);
  // Runs the command bound to the key where focus is; false when none applies here.
  bool run_key_binding(const QKeyEvent& event);
  void expire_key_sequence();
  void after_edit();      // the canvas follows the document, which is written back after the burst
  void render_toolbar();  // the toolbar follows the tool, the styles, the history and the busy commands
  // Ends the text being typed, keeping it, so that a command reading the document (undo, copy, save, ...)
  // sees what the user typed even without Enter.
  void commit_typed_text();
  // Copies the finished picture; a second copy while one runs is ignored. With "close on copy" set the
  // window closes once the clipboard holds it.
  void copy_image();
  // The sheet slides in while the wallpaper tool is on and out when another is chosen.
  void sync_sheet();
  // Commands that leave the editor; each ignores a second request while its own is running.
  void save_screenshot();
  void cloud_upload();
  void print_screenshot();
  void pin_screenshot();
  void confirm_delete_screenshot();
  // Closes the window once the event loop is back (the command's own callback may still be running).
  void close_later();
  // The canvas area's pointer: pans with Ctrl, else feeds the gestures; true when the event was used.
  bool canvas_pointer_event(QWidget& source, QEvent& event);
  // Applies the moves queued since the last frame (at most once a frame).
  void apply_queued_moves();
  // The tool's cursor, or the crop overlay's under `canvas_point` (canvas pixels) when one is given.
  void follow_tool_cursor(std::optional<QPointF> canvas_point = std::nullopt);
  // A file drag over the canvas area: the edge it would attach at, the drop, the highlight.
  bool canvas_drag_event(QEvent& event);
  void set_drag_edge(std::optional<LayerEdge> edge);
  void attach_image_file(const std::vector<std::filesystem::path>& paths);
  void paint_drop_highlight();
  // Shows the inline text box over the text being typed, or hides it once the edit ended.
  void sync_text_box();

  AppContext& context_;
  QWidget* canvas_area_ = nullptr;
  QScrollArea* stage_ = nullptr;
  EditorCanvas* canvas_ = nullptr;
  QWidget* zoom_control_ = nullptr;
  QAbstractButton* zoom_out_ = nullptr;
  QAbstractButton* zoom_reset_ = nullptr;
  QAbstractButton* zoom_in_ = nullptr;
  std::array<QWidget*, 4> edge_targets_{};  // top, bottom, left, right
  std::optional<QRectF> image_bounds_;
  struct Pan {
    QPointF press;
    QPoint offset;
  };
  std::optional<Pan> pan_;
  InlineTextInput* text_box_ = nullptr;
  QWidget* drop_highlight_ = nullptr;
  std::optional<std::string> text_box_id_;  // the mark the box was opened on
  QTimer persist_timer_;
  QTimer size_timer_;  // coalesces a resize burst into one stored size
  bool first_frame_traced_ = false;
  bool picture_pending_ = false;                         // opened ahead of its decoded picture
  std::function<void(const PicturePlace&)> hear_place_;  // while the picture is pending
  // Rebuilt when the settings' shortcuts differ from the ones they were built from.
  std::optional<std::vector<KeyBinding>> key_bindings_;
  PendingKeys pending_keys_;   // a keystroke sequence typed part way
  QTimer pending_keys_timer_;  // ends it when no further key comes
  static constexpr int kPendingKeysMs = 1000;
  ShortcutsConfig key_shortcuts_;
  std::vector<Annotation> mark_clipboard_;
  bool saving_ = false;
  bool pinning_ = false;
  bool copying_ = false, copied_ = false;
  EditorToolbar* toolbar_ = nullptr;
  std::uint8_t upload_state_ = 0;  // 0 idle, 1 uploading, 2 uploaded, 3 failed
  QPointer<QWidget> delete_confirmation_;
  WallpaperSheet* sheet_ = nullptr;
  WallpaperSheetState sheet_state_;
  bool sheet_open_ = false;  // the wallpaper tool is on (the sheet may still be sliding)
  // Last, so it goes first: its persistence cancels through the timers above.
  std::unique_ptr<EditorView> view_;
};

}  // namespace kestrova
