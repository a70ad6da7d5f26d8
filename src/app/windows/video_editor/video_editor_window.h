#pragma once
// The video editor window: one recording at a time (a ".kestrova" project folder, a file inside one, or a
// plain video), shown as its composed frame under the playhead, with playback, a timeline strip, undo and
// redo, and the side panel's tabs. Every edit goes through its `EditCycle`, which saves "state.json".
//
// Main thread only. The preview jobs run in the background on a copy of the state and report back with
// `post_to(this, ...)`; a report that arrives after a newer request is dropped by its generation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "app/shortcuts/accelerator.h"
#include "app/ui/menu_state.h"
#include "app/video/data_editor_document.h"
#include "app/windows/video_editor/edit_cycle.h"
#include "app/windows/video_editor/preview_session.h"
#include "app/windows/video_editor/timeline_operations.h"
#include "app/windows/video_editor/video_drawing.h"
#include "app/windows/video_editor/video_editor_model.h"

class QLabel;
class QAbstractButton;
class QSlider;

namespace kestrova {

struct AppContext;
class VideoEditorPreviewView;
class VideoEditorTimelineStrip;
class DataEditorDialog;

enum class ProjectLoad : std::uint8_t { Idle = 0, Loading = 1, Loaded = 2, Failed = 3 };

// The "Delete Video" answer for the project shown when it was asked: on confirmation the recording and its
// history entries go and the editor closes. Until the history's deletion is reachable from here it reports
// the step as unavailable.
void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project);

struct VideoEditorOptions {
  VideoOpener open_video = media_video_opener();
  std::function<void(AppContext&, bool confirmed, std::string project)> delete_recording =
      delete_recording_from_editor;
  std::int64_t now_ms = 0;  // for the automatic zoom plan; the system clock when 0
};

class VideoEditorWindow : public QWidget {
  friend void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project);

 public:
  // Opens the editor on `path` (none: an empty editor), or focuses the one that is open (which keeps its
  // recording). Refused with the notification "Could not open recording" when the project's music is
  // being cleaned up. The window, or none when none opened.
  static VideoEditorWindow* open(AppContext& context, std::optional<std::filesystem::path> path,
                                 VideoEditorOptions options = {});

  ~VideoEditorWindow() override;

  // ---- the model, for the views and tests ----
  [[nodiscard]] const VideoEditorState& state() const { return edits_->state(); }
  [[nodiscard]] EditCycle& edits() { return *edits_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& project_path() const { return project_path_; }
  [[nodiscard]] const std::string& display_name() const { return display_name_; }
  [[nodiscard]] ProjectLoad load_state() const { return load_state_; }
  [[nodiscard]] const std::shared_ptr<const QImage>& preview_image() const { return preview_image_; }
  [[nodiscard]] double playhead() const { return playhead_; }
  [[nodiscard]] bool playing() const { return playing_; }
  [[nodiscard]] float timeline_zoom() const { return timeline_zoom_; }
  [[nodiscard]] float timeline_height() const { return timeline_height_; }
  [[nodiscard]] std::size_t sidebar_tab() const { return sidebar_index(); }
  [[nodiscard]] double output_duration() const { return editor_output_duration(state()); }
  [[nodiscard]] std::uint64_t frames_shown() const { return frames_shown_; }

  // ---- operations of the controls and keys ----
  void seek(double t);
  void seek_relative(double dt) { seek(playhead_ + dt); }
  void toggle_playback();
  void undo();
  void redo();
  void toggle_sidebar();
  // "Reset to Defaults" and "Delete Video": each asks first; nothing while a question is open.
  void confirm_reset();
  void confirm_delete();
  // The reset prompt's answer for the project shown when it was asked.
  void reset_confirmed(bool confirmed, const std::optional<std::filesystem::path>& asked_for);
  [[nodiscard]] QWidget* confirmation() const;
  void select_sidebar_tab(std::size_t index);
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
  void set_drawing_tool(std::optional<AnnotationKind> kind);
  void set_drawing_color(std::string color);
  // Canvas points (the preview frame's pixels); a press outside the frame starts nothing.
  void drawing_press(QPointF canvas);
  void drawing_move(QPointF canvas, bool shift);
  void drawing_release();
  [[nodiscard]] const Annotation* drawing_stroke() const {
    return stroke_ && stroke_->mark ? &*stroke_->mark : nullptr;
  }
  [[nodiscard]] std::optional<QSizeF> frame_size() const;

  // ---- the data editor: the recording's subtitle or pointer data as JSON ----
  // Opens it with the file's text (the starter document when there is none); nothing without a project.
  void open_data_editor(DataEditorKind kind);
  void close_data_editor();
  void load_data_template();
  void load_data_example();
  // Checks the text and writes it in its normal form, replacing the file whole; the project then loads
  // again. On failure the dialog stays with the message.
  void save_data_editor();
  [[nodiscard]] DataEditorDialog* data_editor() const;

  // The editor's keys (while no text input has the focus); true when the key was used.
  bool handle_key_down(const RecordedKeystroke& key);

  // ---- the timeline's items (one undoable edit each) ----
  [[nodiscard]] const std::optional<std::string>& selected_item_id() const { return selected_item_id_; }
  // The id becomes the selection, or the selection is cleared when it already is.
  void toggle_item_selection(const std::string& id);
  void clear_selection();
  void delete_timeline_item(LaneKind lane, const std::string& id);
  void delete_selected_clip();
  void move_clip(std::size_t from, std::ptrdiff_t to);
  void move_selected_clip(int step);
  void step_clip_speed(int steps);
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
  // Hover scrubbing: the preview shows `t` while the pointer hovers the tracks; refused while playing or
  // during a gesture. Off returns to the playhead.
  void scrub(bool active, double t);
  [[nodiscard]] std::optional<double> hover_time() const { return hover_time_; }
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  VideoEditorWindow(AppContext& context, OpenedVideoProject project,
                    std::optional<std::filesystem::path> path, VideoEditorOptions options);
  void build_widgets();
  void sync_widgets();  // the render: widgets from the fields
  void start_project_load();
  void project_loaded(std::shared_ptr<PreviewSession> session);
  void preview_frame_ready(std::uint64_t generation, PreviewMode mode, FrameResult result);
  void playback_tick();
  void schedule_tick();
  void stop_playback_clock();
  [[nodiscard]] std::size_t sidebar_index() const;
  [[nodiscard]] std::optional<Size> decoded_video_size() const;
  void repaint_preview();  // none before the video is open
  [[nodiscard]] double clock_position() const;

  AppContext& context_;
  std::optional<std::filesystem::path> project_path_;
  std::string display_name_;
  std::optional<MusicSession> music_session_;
  VideoEditorOptions options_;
  std::unique_ptr<EditCycle> edits_;

  // Preview (main thread; the session itself is shared with the jobs and locked by them).
  ProjectLoad load_state_ = ProjectLoad::Idle;
  std::shared_ptr<PreviewSession> session_;
  std::shared_ptr<const QImage> preview_image_;
  std::optional<PixelSize> preview_pixel_size_;
  PreviewGovernor governor_;  // the fast-mode frame size
  bool frame_request_in_flight_ = false;
  std::optional<double> queued_frame_time_;
  std::optional<CancelSource> frame_request_sender_;
  std::uint64_t frame_request_generation_ = 0;
  bool render_in_flight_ = false, render_again_ = false, render_pending_ = false;
  bool preview_suspended_ = false, frame_request_deferred_ = false;
  std::uint64_t frames_shown_ = 0;

  // Playback.
  double playhead_ = 0;
  bool playing_ = false;
  std::optional<std::pair<double, QElapsedTimer>> playback_clock_;  // start position, started
  double preview_frame_rate_ = 60;
  QTimer tick_timer_;

  // Timeline and side panel.
  float timeline_zoom_ = 100;
  float timeline_height_ = 132;
  float sidebar_width_ = 288;
  bool split_tool_ = false;  // a click on a clip splits it
  bool has_camera_video_ = false;
  std::optional<std::string> selected_item_id_;
  std::uint64_t id_counter_ = 0;  // suffix of the last id made
  std::optional<double> hover_time_;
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

  QPointer<QWidget> confirmation_;  // the open question, if any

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
  QAbstractButton* cut_button_ = nullptr;
  QAbstractButton* zoom_out_button_ = nullptr;
  QAbstractButton* zoom_in_button_ = nullptr;
  QSlider* zoom_slider_ = nullptr;
  QLabel* panel_title_ = nullptr;
  QLabel* panel_body_ = nullptr;
  QWidget* panel_host_ = nullptr;
  QAbstractButton* data_button_ = nullptr;
  QWidget* drawing_panel_ = nullptr;
  std::vector<QAbstractButton*> drawing_tool_buttons_;
  QWidget* timeline_section_ = nullptr;
  VideoEditorPreviewView* preview_ = nullptr;
  VideoEditorTimelineStrip* timeline_ = nullptr;
  std::vector<QAbstractButton*> tab_buttons_;
};

}  // namespace kestrova
