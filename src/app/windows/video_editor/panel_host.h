#pragma once
// What the video editor's side panels (and the data editor dialog) see of their window: the project's state
// and selection, the facts and settings they show, and the edits and actions they ask for. The window
// implements it; the panels include this header, never the window's, so neither side rebuilds with the
// other's internals.
//
// Main thread only. A control keeps a `PanelHostRef`, which reads as null once the window has closed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "app/config/settings_config.h"
#include "app/video/data_editor_document.h"
#include "app/video/project/editor_state.h"
#include "app/video_jobs/export_run.h"
#include "app/windows/video_editor/panel_values.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/video_drawing.h"

namespace kestrova {

namespace render {
struct RenderCaches;
}

class PanelHost;

// One tab's panel: its rows, top to bottom, and how they follow a changed state (the window calls `sync`
// on every redraw of the same tab; a new tab builds its panel again).
struct SidePanelContent {
  std::vector<QWidget*> rows;
  std::function<void()> sync;
};
using PanelBuilder = std::function<SidePanelContent(PanelHost&, const PanelFacts&)>;

// Where the subtitle generation stands; the panel's button and message follow it.
struct TranscriptionStatus {
  enum class Kind : std::uint8_t { Idle, DownloadingModel, Generating, Failed };
  Kind kind = Kind::Idle;
  unsigned percent = 0;
  std::string message;  // Failed: why
  bool operator==(const TranscriptionStatus&) const = default;
};
// "Generate Subtitles", or "Downloading model ({}%)" / "Generating ({}%)" while a run goes.
[[nodiscard]] std::string transcription_button_label(const TranscriptionStatus& status);

// The side of the wallpaper tab's tiles, which the desktop wallpaper's thumbnail is loaded at.
inline constexpr float kWallpaperTile = 44.8f;

class PanelHost {
 public:
  enum class DesktopThumbnail : std::uint8_t { NotStarted, Loading, Loaded, Failed };
  enum class CloudUpload : std::uint8_t { Idle = 0, Uploading = 1, Uploaded = 2, Failed = 3 };

  // The window, as the parent of dialogs and the guard of `PanelHostRef`.
  [[nodiscard]] virtual QWidget& host_widget() = 0;

  // ---- what the panels read ----
  [[nodiscard]] virtual const VideoEditorState& state() const = 0;
  [[nodiscard]] virtual const std::optional<std::filesystem::path>& project_path() const = 0;
  // The timeline item the later edits act on, by id.
  [[nodiscard]] virtual const std::optional<std::string>& selected_item_id() const = 0;
  [[nodiscard]] virtual const std::shared_ptr<const QImage>& preview_image() const = 0;
  // Whether the recording has system sound; none until the video is open.
  [[nodiscard]] virtual std::optional<bool> has_system_audio() const = 0;
  // An editor dialog is open (the pickers then do nothing).
  [[nodiscard]] virtual bool dialog_open() const = 0;
  // "120 events, 12.5s duration", or what the data row offers when the file cannot be read.
  [[nodiscard]] virtual const std::string& cursor_summary() const = 0;
  [[nodiscard]] virtual const std::string& subtitle_summary() const = 0;
  [[nodiscard]] virtual std::size_t subtitle_segment_count() const = 0;
  // The user's own wallpaper pictures (the settings, read fresh each time).
  [[nodiscard]] virtual std::vector<CustomBackground> custom_backgrounds() const = 0;
  [[nodiscard]] virtual render::RenderCaches& render_caches() const = 0;

  // ---- edits: each is one undo step, or one per slider gesture ----
  // The change runs on a copy of the state; false when it changed nothing.
  virtual bool commit_edit(const std::function<void(VideoEditorState&)>& change) = 0;
  // A slider's press and release: the changes between them make one undo step.
  virtual void begin_slider_gesture() = 0;
  virtual void end_slider_gesture() = 0;
  [[nodiscard]] virtual bool gesture_in_progress() const = 0;
  // The panel a tab shows; the shown tab's panel built again.
  virtual void set_panel_builder(SidebarTab tab, PanelBuilder builder) = 0;
  virtual void rebuild_side_panel() = 0;

  // The value controls (panel_values.cpp), each through `commit_edit`.
  void set_panel_select(PanelSelect select, std::string_view option);
  // A slider's value reported with its step; the two zoom-item sliders act on the selected zoom item.
  void set_panel_slider(std::string_view id, double step, double value);
  void set_camera_position(std::string_view position);
  // Nothing without a selection.
  void set_zoom_target_mode(std::string_view mode);
  void choose_gradient(const GradientPreset& preset);
  void set_background_image(std::string path_text);
  void turn_wallpaper_off();
  void set_music_track_speed(const std::string& id, std::string_view option);
  void set_music_track_volume(const std::string& id, double step, double value);
  // The pieces with this id only; nothing without a project.
  void remove_music_track(const std::string& id);
  // The selected zoom item back to its default level (1.2), or to the project's transition time.
  void reset_zoom_level();
  void reset_zoom_speed();

  // Turns every piece of one split music track on or off, as one edit.
  virtual void set_music_group_enabled(std::string_view group_key, bool enabled) = 0;
  // Plans zoom items from the pointer track; the manual ones stay. Tells why when there is nothing to plan.
  virtual void auto_zoom() = 0;
  // Follows a held left button over `picker` with the zoom focus; one drag is one undo step.
  virtual void follow_zoom_focus_drag(QWidget& picker) = 0;
  // Starts the click-sound preview of the chosen sound type, or stops the running one.
  virtual void toggle_keyboard_sound_preview() = 0;
  [[nodiscard]] virtual bool keyboard_preview_running() const = 0;

  // ---- drawing ----
  // The tool settings; the tool the panel shows (the selected drawing's first mark's kind, else the active
  // tool; none: select).
  [[nodiscard]] virtual const VideoDrawingTool& drawing_settings() const = 0;
  [[nodiscard]] virtual std::optional<AnnotationKind> shown_drawing_kind() const = 0;
  // A tool kind, or none to select.
  virtual void set_drawing_tool(std::optional<AnnotationKind> kind) = 0;
  virtual void set_drawing_color(std::string color) = 0;
  virtual void set_drawing_style(const AnnotationStyleChange& change) = 0;
  virtual void set_drawing_stroke_width(double step, double value) = 0;
  virtual void set_redaction_intensity(double step, double value) = 0;
  virtual void set_drawing_text(const std::string& text) = 0;
  virtual void delete_selected_drawing() = 0;

  // ---- pickers and data (nothing while another editor dialog is open) ----
  virtual void pick_wallpaper_image() = 0;
  virtual void pick_first_frame_image() = 0;
  virtual void pick_custom_cursor() = 0;
  virtual void pick_cursor_data() = 0;
  virtual void pick_music() = 0;
  virtual void pick_subtitle_data() = 0;
  virtual void remove_custom_cursor() = 0;
  virtual void remove_first_frame() = 0;
  // The data editor: opened with the file's text; its buttons' actions.
  virtual void open_data_editor(DataEditorKind kind) = 0;
  virtual void close_data_editor() = 0;
  virtual void load_data_template() = 0;
  virtual void load_data_example() = 0;
  virtual void save_data_editor() = 0;

  // ---- the desktop wallpaper, for the wallpaper tab's desktop tile ----
  [[nodiscard]] virtual DesktopThumbnail desktop_thumbnail_state() const = 0;
  [[nodiscard]] virtual const std::optional<QImage>& desktop_thumbnail() const = 0;
  // The background text of the loaded wallpaper (a path or a data URL).
  [[nodiscard]] virtual const std::optional<std::string>& desktop_wallpaper_text() const = 0;
  // Loads it in the background; `apply`: it becomes the background when it arrives, unless the wallpaper
  // settings changed meanwhile.
  virtual void start_desktop_wallpaper_load(bool apply) = 0;
  virtual void apply_desktop_wallpaper() = 0;

  // ---- subtitles ----
  [[nodiscard]] virtual const TranscriptionStatus& transcription_status() const = 0;
  [[nodiscard]] virtual bool transcribing() const = 0;
  [[nodiscard]] virtual const std::string& transcription_model() const = 0;
  virtual void set_transcription_model(std::string model) = 0;
  [[nodiscard]] virtual const std::string& transcription_prompt() const = 0;
  virtual void set_transcription_prompt(std::string prompt) = 0;
  virtual void generate_subtitles() = 0;
  virtual void cancel_transcription() = 0;
  virtual void delete_subtitles() = 0;

  // ---- export and upload ----
  virtual void export_dialog() = 0;
  virtual void cancel_export() = 0;
  [[nodiscard]] virtual bool exporting() const = 0;
  [[nodiscard]] virtual const ExportProgressView& export_progress() const = 0;
  [[nodiscard]] virtual const std::optional<std::string>& export_message() const = 0;
  [[nodiscard]] virtual bool export_cancelling() const = 0;
  [[nodiscard]] virtual double export_elapsed() const = 0;
  [[nodiscard]] virtual bool cloud_upload_configured() const = 0;
  // An export option: a new format takes its defaults; saved, no undo step.
  virtual void update_export_setting(const std::function<void(ExportSettings&)>& change) = 0;
  virtual void set_upload_after_export(bool on) = 0;
  [[nodiscard]] virtual bool upload_after_export() const = 0;
  [[nodiscard]] virtual CloudUpload cloud_upload_state() const = 0;
  [[nodiscard]] virtual const std::optional<std::string>& cloud_link() const = 0;
  virtual void cancel_cloud_upload() = 0;
  virtual void copy_cloud_link() = 0;
  virtual void open_cloud_link() = 0;
  [[nodiscard]] virtual bool cloud_link_recently_copied() const = 0;

 protected:
  PanelHost() = default;
  ~PanelHost() = default;
  PanelHost(const PanelHost&) = delete;
  PanelHost& operator=(const PanelHost&) = delete;
};

// A control's hold on the host: null once the window has gone, so a late signal does nothing.
class PanelHostRef {
 public:
  explicit PanelHostRef(PanelHost& host) : host_(&host), alive_(&host.host_widget()) {}
  explicit operator bool() const { return !alive_.isNull(); }
  PanelHost* operator->() const { return host_; }
  PanelHost& operator*() const { return *host_; }

 private:
  PanelHost* host_;
  QPointer<QWidget> alive_;
};

}  // namespace kestrova
