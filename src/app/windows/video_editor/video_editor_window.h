#pragma once
// The video editor window: one recording at a time (a ".kestrova" project folder, a file inside one, or a
// plain video), shown as its composed frame under the playhead, with playback, a timeline strip, undo and
// redo, and the side panel's tabs. Every edit goes through its `EditCycle`, which saves "state.json".
//
// Main thread only. The preview jobs run in the background on a copy of the state and report back with
// `post_to(this, ...)`; a report that arrives after a newer request is dropped by its generation.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QWidget>

#include "app/shortcuts/accelerator.h"
#include "app/system/editor_preview_audio.h"
#include "app/system/keyboard_sound_preview.h"
#include "app/ui/menu_state.h"
#include "app/video/data_editor_document.h"
#include "app/video/edit_cycle.h"
#include "app/video/playback_clock.h"
#include "app/video/project_load.h"
#include "app/video/transcription.h"
#include "app/video_jobs/export_run.h"
#include "app/video_jobs/preview_session.h"
#include "app/windows/video_editor/music_import.h"
#include "app/windows/video_editor/panel_host.h"
#include "app/windows/video_editor/panel_values.h"
#include "app/windows/video_editor/side_panel.h"
#include "app/windows/video_editor/timeline_operations.h"
#include "app/windows/video_editor/video_drawing.h"
#include "app/windows/video_editor/video_editor_model.h"

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;
class QAbstractButton;
class QSlider;
class QVBoxLayout;

namespace kestrova {

struct AppContext;
class VideoEditorPreviewView;
class VideoEditorWindow;
class VideoEditorTimelineStrip;
class DataEditorDialog;

enum class ProjectLoad : std::uint8_t { Idle = 0, Loading = 1, Loaded = 2, Failed = 3 };

// The "Delete Video" answer for the project shown when it was asked: on confirmation the recording and its
// history entries go and the editor closes. Nothing happens when the editor is gone, shows another
// recording by now, or is exporting.
void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project);

struct VideoEditorOptions {
  VideoOpener open_video = media_video_opener();
  std::function<void(AppContext&, bool confirmed, std::string project)> delete_recording =
      delete_recording_from_editor;
  std::int64_t now_ms = 0;  // for the automatic zoom plan; the system clock when 0
  // The preview's sound; the audio module's output and the media module's mixer by default.
  std::function<std::unique_ptr<EditorPreviewAudio>()> make_preview_audio;
  // The speech-to-text run's tools; an empty `decode` is the media module's.
  TranscriptionTools transcription;
};

class VideoEditorWindow : public QWidget, public PanelHost {
  friend void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project);

 public:
  // Opens the editor on `path` (none: an empty editor), or focuses the one that is open (which keeps its
  // recording). Refused with the notification "Could not open recording" when the project's music is
  // being cleaned up. The window, or none when none opened. Reads the project on the calling thread (tests
  // and benchmarks, which want the window at once); the application opens through `open_after_load`.
  static VideoEditorWindow* open(AppContext& context, std::optional<std::filesystem::path> path,
                                 VideoEditorOptions options = {});
  // The same open with the project read on a background job (its files, the music session and the music
  // sweep stay off the UI thread); the window opens or is focused when the load comes back to the main
  // thread. The shell's `open_video_editor` opens this way.
  static void open_after_load(AppContext& context, std::optional<std::filesystem::path> path);

  // Saves a changed state, then lets go of the project's music session and collects, in the background,
  // the music taken off the timeline. When that save fails the session file stays: collections keep away
  // from the music until this process has ended.
  ~VideoEditorWindow() override;

  // ---- the model, for the views and tests ----
  [[nodiscard]] const VideoEditorState& state() const override { return edits_->state(); }
  [[nodiscard]] EditCycle& edits() { return *edits_; }
  bool commit_edit(const std::function<void(VideoEditorState&)>& change) override {
    return edits_->commit_edit(change);
  }
  [[nodiscard]] bool gesture_in_progress() const override { return edits_->gesture_in_progress(); }
  [[nodiscard]] QWidget& host_widget() override { return *this; }
  [[nodiscard]] const std::optional<std::filesystem::path>& project_path() const override {
    return project_path_;
  }
  [[nodiscard]] const std::string& display_name() const { return display_name_; }
  [[nodiscard]] ProjectLoad load_state() const { return load_state_; }
  [[nodiscard]] const std::shared_ptr<const QImage>& preview_image() const override { return preview_image_; }
  // The capture history's thumbnail of the project, shown until the first frame; null when there is none.
  // Read once per project path.
  [[nodiscard]] const QImage* history_thumbnail();
  [[nodiscard]] double playhead() const { return playhead_; }
  [[nodiscard]] const std::optional<double>& hover_time() const { return hover_time_; }
  [[nodiscard]] const std::optional<std::string>& selected_item_id() const override {
    return selected_item_id_;
  }
  [[nodiscard]] bool playing() const { return playing_; }
  [[nodiscard]] float timeline_zoom() const { return timeline_zoom_; }
  [[nodiscard]] float timeline_height() const { return timeline_height_; }
  [[nodiscard]] std::size_t sidebar_tab() const { return sidebar_index(); }
  [[nodiscard]] double output_duration() const { return editor_output_duration(state()); }
  [[nodiscard]] std::uint64_t frames_shown() const { return frames_shown_; }
  [[nodiscard]] double preview_image_time() const { return preview_image_time_; }  // the time on show
  // The preview's jobs over the open recording; none before it has loaded.
  [[nodiscard]] const std::shared_ptr<PreviewSession>& preview_session() const { return session_; }
  // The preview painted its image: the first paint of each new frame is traced ("preview-frame {time}",
  // the output time it shows), so the delay behind the pointer that asked for it can be read.
  void preview_painted();
  [[nodiscard]] std::uint64_t playback_ticks() const { return playback_ticks_; }
  // Frames composed for ticks still to come (while paused: for play's first ticks).
  [[nodiscard]] std::size_t frames_ahead() const { return held_frames_.size(); }
  // The resolution governor's level for frames while playing (3: full size).
  [[nodiscard]] std::uint8_t preview_quality() const { return governor_.quality; }
  [[nodiscard]] const EditorPreviewAudio& preview_audio() const { return *preview_audio_; }
  // The recording has sound to scrub: its system sound (once known) or a microphone track.
  [[nodiscard]] bool scrub_audio_available() const;
  // Whether the recording has system sound; none until the video is open.
  [[nodiscard]] std::optional<bool> has_system_audio() const override { return has_system_audio_; }

  // ---- operations of the controls and keys ----
  void seek(double t);
  void seek_relative(double dt) { seek(playhead_ + dt); }
  // The time under the pointer on the timeline, shown in the preview without moving the playhead; none
  // when it leaves. Ignored while playing or dragging.
  void set_hover_time(std::optional<double> t);
  // The timeline item the later edits act on (a clip, zoom, camera or drawing item), by id.
  void select_timeline_item(std::optional<std::string> id);
  // The selected clip's speed to the neighbouring step (`direction` -1 or +1); the zoom, camera and
  // drawing items after it move with its new length.
  void step_segment_speed(int direction);
  // The selected zoom item aims where the pointer is in the focus picker laid out at `picker`.
  void set_zoom_focus_from_pointer(const QRectF& picker, QPointF pointer);
  // Follows a held left button over `picker` with the zoom focus, one undo step for each point stored.
  void follow_zoom_focus_drag(QWidget& picker) override;
  void toggle_playback();
  // Short snippets of sound while the playhead moves paused; saved with the project, no undo step.
  void set_scrub_audio(bool on);
  // Prepares the preview's sound again when what it depends on changed, and sets the volumes.
  void refresh_audio_mix();
  void undo();
  void redo();
  // Flips the sidebar; it slides in or out over 180 ms.
  void toggle_sidebar();
  // The side panel's width with its resize handle (240..560), not saved with the project.
  [[nodiscard]] float sidebar_width() const { return sidebar_width_; }
  void set_sidebar_width(float width);
  // The sidebar was closed less than 180 ms ago: its panel stays for the slide.
  [[nodiscard]] bool sidebar_closing() const { return sidebar_closing_; }
  // "Reset to Defaults" and "Delete Video": each asks first; nothing while a question is open. Delete is
  // refused with a notice while an export runs.
  void confirm_reset();
  void confirm_delete();
  // The reset prompt's answer for the project shown when it was asked.
  void reset_confirmed(bool confirmed, const std::optional<std::filesystem::path>& asked_for);
  [[nodiscard]] QWidget* confirmation() const;
  void select_sidebar_tab(SidebarTab tab);
  // The panel a tab shows; a tab without one names itself and says it has nothing to set yet.
  void set_panel_builder(SidebarTab tab, PanelBuilder builder) override;
  [[nodiscard]] SidePanelFrame* side_panel() const { return panel_frame_; }
  // A slider's press and release: the changes between them make one undo step.
  void begin_slider_gesture() override;
  void end_slider_gesture() override;
  void finish_clip_drag();
  // Turns every piece of one split music track on or off, as one edit.
  void set_music_group_enabled(std::string_view group_key, bool enabled) override;
  void set_timeline_zoom(float zoom);
  // The zoom that shows the whole edit in the timeline's width (100 when either is unknown).
  void fit_timeline();
  // The timeline's height (84..300); at the end of a drag it is stored in the state.
  enum class HeightChange : bool { Dragging, Done };
  void set_timeline_height(float height, HeightChange change);
  // Asks for the frame at the playhead (or the hover time) without flooding the frame job.
  void request_preview_frame();
  // The state changed: bring the preview session in line, then ask for the frame again.
  void request_preview_render();
  // Cancels the running frame request; its late answer is ignored.
  void abandon_frame_request();
  // The preview area's size in device pixels, measured by the preview element.
  void set_preview_pixel_size(PixelSize size);

  // ---- drawing on the preview (while the drawing tab is open and a tool other than select is chosen) ----
  [[nodiscard]] const std::optional<VideoDrawingTool>& drawing_tool() const { return drawing_tool_; }
  // A tool kind, or none to select.
  void set_drawing_tool(std::optional<AnnotationKind> kind) override;
  // The tool settings (kept while selecting too). Each control stores its value for the next mark, then
  // restyles the selected drawing in one undo step (number style and start only store).
  [[nodiscard]] const VideoDrawingTool& drawing_settings() const override { return last_tool_; }
  // The tool the panel shows: the selected drawing's first mark's kind, else the active tool; none: select.
  [[nodiscard]] std::optional<AnnotationKind> shown_drawing_kind() const override;
  // The colour of the highlight when the shown tool is the highlight, else the mark colour.
  void set_drawing_color(std::string color) override;
  void set_drawing_style(const AnnotationStyleChange& change) override;
  // Slider values are snapped to the step (when above 0) and rounded.
  void set_drawing_stroke_width(double step, double value) override;
  void set_redaction_intensity(double step, double value) override;
  void apply_drawing_style(const AnnotationStyleChange& change);
  // Every text mark of the selected drawing takes `text`.
  void set_drawing_text(const std::string& text) override;
  void delete_selected_drawing() override;
  // The pixels a pixelate or blur redaction will show while it is drawn.
  [[nodiscard]] const std::optional<RedactionPreview>& redaction_preview() const {
    return redaction_preview_;
  }
  // Canvas points (the composed frame's pixels); a press outside the frame, or while the tool is not
  // live, starts nothing.
  void drawing_press(QPointF canvas);
  void drawing_move(QPointF canvas, bool shift);
  void drawing_release();
  [[nodiscard]] const Annotation* drawing_stroke() const {
    return stroke_ && stroke_->mark ? &*stroke_->mark : nullptr;
  }
  // The drawing canvas: the composed frame's size (as the export makes it, whatever the window's size);
  // none before a frame is shown.
  [[nodiscard]] std::optional<QSizeF> frame_size() const;
  // The preview takes drawing presses only while the sidebar is open on the drawing tab with a frame
  // shown; elsewhere a chosen tool stays chosen but draws nothing.
  [[nodiscard]] bool drawing_overlay_shown() const;
  [[nodiscard]] bool drawing_tool_live() const;

  // ---- the data editor: the recording's subtitle or pointer data as JSON ----
  // Opens it with the file's text (the starter document when there is none); nothing without a project.
  void open_data_editor(DataEditorKind kind) override;
  void close_data_editor() override;
  void load_data_template() override;
  void load_data_example() override;
  // Checks the text and writes it in its normal form, replacing the file whole; the project then loads
  // again. On failure the dialog stays with the message.
  void save_data_editor() override;
  [[nodiscard]] DataEditorDialog* data_editor() const;

  // The editor's keys (while no text input has the focus); true when the key was used.
  bool handle_key_down(const RecordedKeystroke& key);
  // Deletes the selected clip or segment, from whichever lane holds it; nothing when none is selected.
  void delete_selected_item();

  // ---- the timeline's items (one undoable edit each) ----
  // The id becomes the selection, or the selection is cleared when it already is.
  void toggle_item_selection(const std::string& id);
  void delete_timeline_item(LaneKind lane, const std::string& id);
  void delete_selected_clip();
  void move_clip(std::size_t from, std::ptrdiff_t to);
  void move_selected_clip(int step);
  // Splits one lane, or all of them, at output second `x` and seeks there.
  void split_at(double x, std::optional<LaneKind> lane);
  [[nodiscard]] std::string next_item_id(std::string_view prefix);
  [[nodiscard]] bool split_tool() const { return split_tool_; }
  // The cut tool on or off ("C", the control bar's button); the selection is cleared.
  void toggle_split_tool();
  void timeline_zoom_in() { set_timeline_zoom(timeline_zoom_ * 1.25f); }
  void timeline_zoom_out() { set_timeline_zoom(timeline_zoom_ / 1.25f); }
  [[nodiscard]] std::vector<TimelineLane> timeline_lanes() const;

  // ---- timeline gestures: a press starts one, pointer moves carry it, the release ends it ----
  struct ClipReorder {
    std::string id;
    std::size_t target = 0;
    float press_x = 0;
    bool moving = false;  // past 5 px of horizontal movement
  };
  struct PendingRange {
    double start = 0, end = 0;
    LaneKind lane = LaneKind::Zoom;
  };
  void begin_lane_drag(LaneKind lane, double t);
  void begin_clip_drag(ClipDrag drag);
  void begin_clip_reorder(const std::string& id, float press_x);
  // The ruler's drag: the frame request of each step is dropped for the next one.
  void start_scrubbing();
  // A pointer move with the button held: `t` the unclamped pointer time, `x` the pointer in window pixels.
  void timeline_pointer_move(double t, float x);
  [[nodiscard]] bool timeline_drag_active() const {
    return clip_drag_.has_value() || pending_range_.has_value() || (reorder_ && reorder_->moving);
  }
  void pointer_released();
  [[nodiscard]] const std::optional<ClipDrag>& clip_drag() const { return clip_drag_; }
  [[nodiscard]] const std::optional<ClipReorder>& clip_reorder() const { return reorder_; }
  [[nodiscard]] const std::optional<PendingRange>& pending_range() const { return pending_range_; }

  // ---- the items' context menus ----
  // Opens the menu of a zoom, camera, drawing or music clip at `position` (window pixels).
  void open_clip_menu(const TimelineLane& lane, const TimelineClip& clip, QPointF position);
  [[nodiscard]] MenuState& clip_menu() { return clip_menu_; }
  void set_zoom_level(const std::string& id, double level);
  void apply_zoom_level_to_all(const std::string& id);
  void delete_other_zoom_segments(const std::string& id);
  void set_music_group_speed(const std::string& group_key, double speed);
  void remove_music_group(const std::string& group_key);

  // ---- the side panels' own controls ----
  // Starts the click-sound preview of the chosen sound type, or stops the running one.
  void toggle_keyboard_sound_preview() override;
  [[nodiscard]] bool keyboard_preview_running() const override;

  // ---- the project popover ----
  // Renames the project folder to `name` (cleaned); the failure shows in the popover.
  void rename_project(const std::string& name);
  void copy_project_path();
  void show_project_original();
  // Opening the popover fills the name field with the current name and clears the last error.
  void show_project_popover();
  [[nodiscard]] const std::optional<std::string>& rename_error() const { return rename_error_; }
  [[nodiscard]] bool path_recently_copied() const;

  // Plans zoom items from the pointer track; the manual ones stay. Tells why when there is nothing to plan.
  void auto_zoom() override;

  // ---- file pickers: one editor dialog at a time; its completion runs once, when it closes ----
  [[nodiscard]] bool dialog_open() const override { return dialog_open_; }
  // Each opens the image dialog (nothing while another editor dialog is open); the chosen file's path is
  // stored where it lies, not copied.
  void pick_wallpaper_image() override;
  void pick_first_frame_image() override;
  void pick_custom_cursor() override;
  // "Import Cursor Data": a checked pointer track replaces "cursor.json".
  void pick_cursor_data() override;
  // "Add Music": the chosen file is copied into the project and becomes a track at the playhead of when
  // the dialog opened (one undo step). Copied and decoded in the background; the dialog guard holds until
  // the track is in.
  void pick_music() override;
  void add_music(double start, const std::optional<std::filesystem::path>& picked);
  // The image a picker's dialog answered, for the wallpaper, the first-frame card or the pointer; none: it
  // was cancelled. A path that is not UTF-8 is refused.
  enum class PickedImage : std::uint8_t { Wallpaper, FirstFrame, CustomCursor };
  void image_picked(PickedImage target, const std::optional<std::filesystem::path>& picked);
  // The first-frame card shows the image (and is on); the pointer is drawn as the image.
  void set_first_frame_image(std::string path_text);
  void set_custom_cursor_image(std::string path_text);
  // The file is read and parsed in the background first (the dialog guard holds meanwhile): one that is not
  // a regular pointer track of at most `kMaxProjectRecordBytes` is refused in a notice and "cursor.json"
  // stays as it was.
  void import_cursor_file(const std::optional<std::filesystem::path>& picked);
  void remove_custom_cursor() override;
  void remove_first_frame() override;
  // "120 events, 12.5s duration", or what the data row offers when the file cannot be read.
  [[nodiscard]] const std::string& cursor_summary() const override { return cursor_summary_; }

  // ---- the desktop wallpaper, for the wallpaper tab's desktop tile ----
  [[nodiscard]] DesktopThumbnail desktop_thumbnail_state() const override { return desktop_thumbnail_state_; }
  [[nodiscard]] const std::optional<QImage>& desktop_thumbnail() const override { return desktop_thumbnail_; }
  // The background text of the loaded wallpaper (a path or a data URL).
  [[nodiscard]] const std::optional<std::string>& desktop_wallpaper_text() const override {
    return desktop_wallpaper_;
  }
  // Loads it in the background where the platform offers it. `apply`: it becomes the background when it
  // arrives, unless the wallpaper settings changed meanwhile.
  void start_desktop_wallpaper_load(bool apply) override;
  // The loaded desktop wallpaper becomes the background; nothing before one is loaded.
  void apply_desktop_wallpaper() override;
  [[nodiscard]] AppContext& context() const { return context_; }
  [[nodiscard]] std::vector<CustomBackground> custom_backgrounds() const override;
  [[nodiscard]] render::RenderCaches& render_caches() const override;

  // ---- subtitles ----
  // Asks for a SubRip or JSON file and makes it the recording's subtitles.
  void pick_subtitle_data() override;
  // The import's completion: `picked` (none: the dialog was cancelled) replaces the subtitles. Read in the
  // background, the dialog guard held until the outcome's notice.
  void import_subtitles(const std::optional<std::filesystem::path>& picked);
  [[nodiscard]] const std::string& subtitle_summary() const override { return subtitle_summary_; }
  [[nodiscard]] std::size_t subtitle_segment_count() const override { return subtitle_segments_; }
  // Speech to subtitles with the chosen model and prompt; nothing while a run goes. Without the program
  // only the notice "Whisper not installed" (nothing is downloaded first).
  void generate_subtitles() override;
  // Ends a running transcription: its program is killed and its folder removed, and the status goes back
  // to idle without a notice. Also when the window goes and when the application quits.
  void cancel_transcription() override;
  // One report of the run: the status follows it; the end reloads the project with its subtitles.
  void apply_transcription_message(const TranscriptionUpdate& update);
  [[nodiscard]] const TranscriptionStatus& transcription_status() const override {
    return transcription_status_;
  }
  [[nodiscard]] bool transcribing() const override;
  [[nodiscard]] const std::string& transcription_model() const override { return transcription_model_; }
  // Ignored while a run goes; otherwise a previous failure is dropped.
  void set_transcription_model(std::string model) override;
  [[nodiscard]] const std::string& transcription_prompt() const override { return transcription_prompt_; }
  void set_transcription_prompt(std::string prompt) override { transcription_prompt_ = std::move(prompt); }
  // Removes the subtitle file; the panel goes back to making them.
  void delete_subtitles() override;
  // The shown tab's panel built again (a panel whose layout depends on what it shows).
  void rebuild_side_panel() override;

  // ---- export ----
  // Asks where to write (the save dialog), then exports there.
  void export_dialog() override;
  // Exports the edit as it is now to `output`; nothing while an export runs.
  void start_export(std::filesystem::path output);
  void cancel_export() override;
  [[nodiscard]] bool exporting() const override { return exporting_; }
  [[nodiscard]] const ExportProgressView& export_progress() const override { return export_view_; }
  [[nodiscard]] const std::optional<std::string>& export_message() const override { return export_message_; }
  [[nodiscard]] bool export_recently_finished() const { return export_finished_; }
  [[nodiscard]] bool export_cancelling() const override { return export_cancel_ && export_cancel_->load(); }
  [[nodiscard]] double export_elapsed() const override;
  // Cloud storage is set up in the settings (read fresh each time).
  [[nodiscard]] bool cloud_upload_configured() const override;
  // An export option of the export panel: a new format takes its defaults; saved, no undo step.
  void update_export_setting(const std::function<void(ExportSettings&)>& change) override;

  // ---- the upload of a finished export ----
  // The wish to upload each exported file; it turns on only while cloud storage is set up. Not saved.
  void set_upload_after_export(bool on) override;
  [[nodiscard]] bool upload_after_export() const override { return upload_after_export_; }
  [[nodiscard]] CloudUpload cloud_upload_state() const override { return cloud_upload_; }
  [[nodiscard]] const std::optional<std::string>& cloud_link() const override { return cloud_link_; }
  // The cloud "Cancel": the running upload ends and its result is dropped.
  void cancel_cloud_upload() override;
  // The uploaded file's link to the clipboard ("Copied" for two seconds), or to the browser.
  void copy_cloud_link() override;
  void open_cloud_link() override;
  [[nodiscard]] bool cloud_link_recently_copied() const override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // `open` once its project is loaded (or refused).
  static VideoEditorWindow* open_loaded(AppContext& context,
                                        std::expected<OpenedVideoProject, std::string> project,
                                        std::optional<std::filesystem::path> path,
                                        VideoEditorOptions options);
  VideoEditorWindow(AppContext& context, OpenedVideoProject project,
                    std::optional<std::filesystem::path> path, VideoEditorOptions options);
  void build_widgets();
  void build_header(QVBoxLayout& root, const QFont& base);
  QWidget* build_control_bar(QWidget* parent, const QFont& base);
  QWidget* build_speed_group(QWidget* bar, const QFont& base);
  QWidget* build_tab_strip(QWidget* body, const QPalette& surface);
  void sync_widgets();  // the render: widgets from the fields
  enum class ScrollPanel : bool { Keep, ToTop };
  void build_side_panel(ScrollPanel scroll);
  // The panels this window builds itself; a later `set_panel_builder` replaces one.
  void install_side_panels();
  [[nodiscard]] PanelFacts panel_facts() const;
  void start_project_load();
  // A load's answer; one started for another path, or before a later load began, is dropped.
  void project_loaded(std::uint64_t load, const std::filesystem::path& path,
                      std::shared_ptr<PreviewSession> session);
  // `image` is the result's frame as the preview draws it (none when the result has none).
  void preview_frame_ready(std::uint64_t generation, PreviewMode mode, double time, FrameResult result,
                           std::shared_ptr<const QImage> image);
  // Starts the frame job for output time `t`; the caller checked that none is in flight.
  void start_frame_job(double t, PreviewMode mode);
  void show_preview_image(std::shared_ptr<const QImage> image, double time);
  // A frame composed ahead, waiting for its tick.
  struct HeldFrame {
    std::int64_t tick = 0;
    std::shared_ptr<const QImage> image;
    double time = 0;  // the output time it shows
  };
  // Playback composes its frames ahead of their ticks: the next tick's frame is asked for as soon as the
  // request before it lands, waits for its tick and shows then, so a composition that takes most of a
  // period still shows on time. `ask_ahead` asks for the next one (none while a request is in flight or
  // `kFramesAhead` wait); `show_tick_frame` shows the frame of the tick under way when it waits.
  // `drop_frames_ahead` forgets them all, for a seek, an edit or a stop: they show old times or states.
  // Paused with the playhead's frame on show, `ask_ahead` composes play's first ticks (`prime_playback`):
  // play then starts with them in hand instead of racing its first ticks with a composition that, on a
  // busy machine, takes about a period.
  void ask_ahead();
  void prime_playback();
  void show_tick_frame();
  void drop_frames_ahead();
  [[nodiscard]] std::int64_t current_tick() const;  // playback's tick under way
  // One tick of playback; false once it ended (or none runs).
  bool playback_tick();
  bool export_progress_tick();
  void after_export(std::expected<std::filesystem::path, std::string> outcome);
  void show_export_popover();
  void start_cloud_upload(const std::filesystem::path& file);
  void refresh_data_summaries();
  // The media is dropped and the project loads again (new pointer or subtitle data).
  void restart_project_load();
  // Opens the image dialog for `target`.
  void pick_image(PickedImage target);
  void music_stored(double start, const std::expected<StoredMusic, std::string>& stored);
  // A background import of pointer or subtitle data ended (the notice is already shown): the guard is
  // freed and the project loads again with the new data.
  void data_imported(bool replaced);
  // Minimised or unmapped: no frames are asked for, playback keeps time, the decoders let go.
  void set_preview_hidden(bool hidden);
  // Lets the decoders drop their frames while nothing will ask for the next one soon.
  void release_preview_caches();
  // Playing with nothing to show or hear: the tick task then sleeps to the end of the timeline.
  [[nodiscard]] bool needs_silent_clock() const;
  // Replaces the tick task with one that takes the silent-clock condition and the length as they are now.
  void restart_tick_task();
  void schedule_tick();
  // `primed`: frames composed while paused for the ticks of a clock starting at the playhead.
  void start_playback_clock(std::deque<HeldFrame> primed = {});
  void stop_playback_clock();
  // The sound with the picture: the playhead less the first-frame card, where the audio timeline starts.
  void resync_audio();
  [[nodiscard]] double audio_time() const { return playhead_ - state().first_frame_duration(); }
  [[nodiscard]] std::size_t sidebar_index() const;
  [[nodiscard]] std::optional<Size> decoded_video_size() const;
  void repaint_preview();  // none before the video is open
  [[nodiscard]] double clock_position() const;

  AppContext& context_;
  std::optional<std::filesystem::path> project_path_;
  std::string display_name_;
  std::optional<MusicSession> music_session_;
  std::shared_ptr<platform::UniqueFd> editor_lock_;  // held while this window edits the project
  VideoEditorOptions options_;
  std::unique_ptr<EditCycle> edits_;

  // Preview (main thread; the session itself is shared with the jobs and locked by them).
  ProjectLoad load_state_ = ProjectLoad::Idle;
  std::uint64_t load_generation_ = 0;  // the latest load started; a rename or an import starts another
  std::shared_ptr<PreviewSession> session_;
  std::shared_ptr<const QImage> preview_image_;
  std::optional<PixelSize> preview_pixel_size_;
  PreviewGovernor governor_;  // the fast-mode frame size
  bool frame_request_in_flight_ = false;
  // When the frame in flight was asked for (a scrub's: when the playhead got to its place).
  std::chrono::steady_clock::time_point frame_requested_at_{};
  std::chrono::steady_clock::time_point playhead_moved_at_{};
  std::optional<double> queued_frame_time_;
  std::optional<CancelSource> frame_request_sender_;
  static constexpr std::size_t kFramesAhead = 2;
  std::deque<HeldFrame> held_frames_;            // composed ahead, waiting for their ticks, oldest first
  std::optional<std::int64_t> ahead_tick_;       // the tick the request in flight was asked ahead for
  std::optional<std::int64_t> last_ahead_tick_;  // the last tick asked ahead for since the clock started
  // Ends playback's read-ons: the next request starts as soon as one lands, so a read-on cut off with its
  // request would leave the decoder to seek back. Dropped with the frames ahead.
  std::optional<CancelSource> read_on_sender_;
  std::uint64_t frame_request_generation_ = 0;
  bool render_in_flight_ = false, render_again_ = false, render_pending_ = false;
  bool preview_suspended_ = false, frame_request_deferred_ = false;
  bool window_active_ = false;
  bool decoders_released_ = false;  // a release let the decoders go since the last frame request
  std::pair<float, float> remembered_size_{0, 0};  // the last size stored under "video-editor"
  std::uint64_t frames_shown_ = 0;
  std::uint64_t frames_painted_ = 0;  // frames_shown_ at the last traced paint
  double preview_image_time_ = 0;     // the output time preview_image_ shows
  // The history thumbnail read for this project path (a null image: none there).
  std::optional<std::pair<std::filesystem::path, QImage>> history_thumbnail_;

  // Playback.
  double playhead_ = 0;
  std::optional<double> hover_time_;
  std::optional<std::string> selected_item_id_;
  bool playing_ = false;
  std::optional<PlaybackClock> playback_clock_;
  bool tick_silent_ = false;  // the running tick task's silent-clock flag
  double tick_duration_ = 0;  // and the output length it sleeps to
  std::uint64_t playback_ticks_ = 0;
  double preview_frame_rate_ = 60;
  QTimer tick_timer_;

  // Sound.
  std::unique_ptr<EditorPreviewAudio> preview_audio_;
  std::uint64_t audio_generation_ = 0;
  std::uint64_t scrub_generation_ = 0;  // a newer seek or play ends the older snippet
  std::optional<bool> has_system_audio_;
  bool has_mic_audio_ = false;

  // Timeline and side panel.
  float timeline_zoom_ = 100;
  float timeline_height_ = 132;
  float sidebar_width_ = 288;
  std::uint64_t sidebar_slides_ = 0;      // each toggle slides anew; none yet: no slide
  std::uint64_t sidebar_generation_ = 0;  // a later toggle outdates an earlier close's wait
  bool sidebar_closing_ = false;
  QVariantAnimation* sidebar_slide_ = nullptr;
  QGraphicsOpacityEffect* sidebar_opacity_ = nullptr;
  // The sidebar's shown width and opacity from the slide's progress.
  void place_sidebar();
  void slide_sidebar();
  bool split_tool_ = false;  // a click on a clip splits it
  bool has_camera_video_ = false;
  std::uint64_t id_counter_ = 0;  // suffix of the last id made
  bool scrubbing_ = false;
  std::optional<ClipDrag> clip_drag_;
  std::optional<VideoEditorState> drag_snapshot_;  // the state at the clip drag's press
  std::optional<ClipReorder> reorder_;
  std::optional<PendingRange> pending_range_;
  MenuState clip_menu_;
  QPointer<DataEditorDialog> data_editor_;
  std::optional<VideoDrawingTool> drawing_tool_;  // none: select
  VideoDrawingTool last_tool_;
  struct Stroke {
    QPointF press;
    std::string id;
    std::optional<Annotation> mark;  // none until the pointer has moved 5 px
  };
  std::optional<Stroke> stroke_;
  std::optional<RedactionPreview> redaction_preview_;
  void commit_drawing_mark(const Annotation& mark);
  void refresh_redaction_preview();

  QPointer<QWidget> confirmation_;  // the open question, if any

  std::optional<std::string> rename_error_;
  std::string subtitle_summary_;
  std::size_t subtitle_segments_ = 0;
  TranscriptionStatus transcription_status_;
  std::shared_ptr<platform::WakeEvent> transcription_cancel_;  // the running transcription's; UI thread
  std::string transcription_model_ = "base";
  std::string transcription_prompt_;
  std::string cursor_summary_;
  std::optional<std::chrono::steady_clock::time_point> path_copied_at_;

  // Export: the job shares the two cells; the window polls the first and sets the second.
  bool exporting_ = false;
  std::shared_ptr<std::atomic<std::uint32_t>> export_counter_;
  std::shared_ptr<std::atomic<bool>> export_cancel_;
  std::optional<std::chrono::steady_clock::time_point> export_started_at_;
  ExportProgressView export_view_;
  std::optional<std::string> export_message_;
  bool export_finished_ = false;  // shown for 3 s after a success

  DesktopThumbnail desktop_thumbnail_state_ = DesktopThumbnail::NotStarted;
  std::optional<QImage> desktop_thumbnail_;
  std::optional<std::string> desktop_wallpaper_;
  QTimer export_ticker_, export_finished_timer_;
  bool upload_after_export_ = false;
  CloudUpload cloud_upload_ = CloudUpload::Idle;
  std::optional<std::string> cloud_link_;
  std::optional<std::chrono::steady_clock::time_point> cloud_link_copied_at_;
  std::shared_ptr<std::atomic<bool>> upload_cancel_;  // the running upload's; a new one each upload

  std::unique_ptr<KeyboardSoundPreview> keyboard_preview_;  // made at the first press

  // Closing.
  bool close_error_shown_ = false;
  bool recording_deleted_ = false;  // nothing left to save into
  bool dialog_open_ = false;

  // Widgets (children of this window).
  QLabel* title_ = nullptr;
  QAbstractButton* undo_button_ = nullptr;
  QAbstractButton* redo_button_ = nullptr;
  QAbstractButton* sidebar_button_ = nullptr;
  QAbstractButton* play_button_ = nullptr;
  QLabel* time_label_ = nullptr;
  QAbstractButton* scrub_switch_ = nullptr;
  QAbstractButton* help_button_ = nullptr;
  QAbstractButton* cut_button_ = nullptr;
  QWidget* speed_group_ = nullptr;
  QWidget* delete_segment_group_ = nullptr;
  QAbstractButton* speed_down_button_ = nullptr;
  QAbstractButton* speed_up_button_ = nullptr;
  QLabel* speed_label_ = nullptr;
  QAbstractButton* zoom_out_button_ = nullptr;
  QAbstractButton* zoom_in_button_ = nullptr;
  QSlider* zoom_slider_ = nullptr;
  QWidget* panel_host_ = nullptr;
  SidePanelFrame* panel_frame_ = nullptr;
  std::optional<std::size_t> shown_panel_;  // the tab whose panel is built
  std::array<PanelBuilder, kSidebarTabs.size()> panel_builders_;
  std::function<void()> panel_sync_;
  QWidget* timeline_section_ = nullptr;
  VideoEditorPreviewView* preview_ = nullptr;
  VideoEditorTimelineStrip* timeline_ = nullptr;
  std::vector<QAbstractButton*> tab_buttons_;
  QAbstractButton* export_indicator_ = nullptr;
  QPointer<QWidget> export_popover_;
  QAbstractButton* project_button_ = nullptr;
  QPointer<QWidget> project_popover_;
};

}  // namespace kestrova
