#pragma once
// The video editor's rules that need no window: where and how large it opens, the timeline's starting zoom
// and height, the side-panel tabs, the size a preview frame is asked at, the project as the editor opens
// it, and the edit history.
//
// Pure functions, except `load_video_editor_project` (reads the project's files and registers this
// process with its music: not on a UI thread). `EditHistory` is a plain value of the window's thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QRectF>
#include <QSizeF>

#include "app/context/window_sizes.h"
#include "app/video/music_retention.h"
#include "app/video/playback_clock.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/project_audio.h"
#include "app/video/project/recording_data.h"

namespace kestrova {

inline constexpr std::string_view kVideoEditorWindowKey = "video-editor";

// ---- opening ----

struct VideoEditorBounds {
  QRectF frame;  // logical pixels of the desktop
  QSizeF minimum;
};

// The remembered size (when both sides are finite and positive, else 1280 × 800), each side capped to the
// work area's less 40 (at least 1), centred in the work area; the minimum is that size capped to
// 1200 × 750. Without a work area: (0, 0, 1280, 800).
[[nodiscard]] VideoEditorBounds video_editor_bounds(std::optional<QRectF> work_area,
                                                    std::optional<WindowSize> remembered);

// The state's `timelineZoom` clamped to 10..500 (100 when absent or not a number).
[[nodiscard]] float initial_timeline_zoom(const VideoEditorState& state);
// The state's `ui.timelineHeight` clamped to 84..300 (132 when absent or not a number).
[[nodiscard]] float initial_timeline_height(const VideoEditorState& state);
inline constexpr float kTimelineHeightMin = 84, kTimelineHeightMax = 300;

// ---- side panel tabs ----

struct SidebarTabInfo {
  std::string_view name;   // what `ui.sidebarTab` stores
  std::string_view label;  // the button's description
  std::string_view icon;
};
inline constexpr std::array<SidebarTabInfo, 10> kSidebarTabs = {{
    {"cursor", "Cursor", "mouse-pointer-2"},
    {"zoom", "Zoom", "zoom-in"},
    {"drawing", "Drawing", "pen-line"},
    {"camera", "Camera", "camera"},
    {"audio", "Audio", "volume-2"},
    {"wallpaper", "Wallpaper", "wallpaper"},
    {"keyboard", "Keyboard", "keyboard"},
    {"subtitle", "Subtitles", "subtitles"},
    {"first-frame", "First Frame", "frame"},
    {"export", "Export", "download"},
}};
// The tab's index; 0 (cursor) for a name that is none of them.
[[nodiscard]] std::size_t sidebar_tab_index(std::string_view name);
// The tab's name; "cursor" past the table.
[[nodiscard]] std::string_view sidebar_tab_name(std::size_t index);

// The control bar's time: "{playhead} / {duration}" in minutes and seconds, then "({n} clips)" past one clip.
[[nodiscard]] std::string control_bar_time(double playhead, double duration, std::size_t clips);

// ---- preview requests ----

// The scale of a frame asked for at `quality` 0..2; 1 from 3 on.
[[nodiscard]] double preview_quality_scale(std::uint8_t quality);

struct PixelSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

enum class PreviewMode : bool { Still, Fast };

// The largest size a preview frame is asked at: each side of the preview area but at least 320; in fast
// mode an unknown area counts as 1920 × 1080 and quality 0..2 scales each side (rounded, at least 320,
// never above the unscaled side). Still with an unknown area: none (full size).
[[nodiscard]] std::optional<PixelSize> preview_target_size(std::optional<PixelSize> area, PreviewMode mode,
                                                           std::uint8_t quality);

// The resolution governor of fast-mode frames: a frame slower than 3/4 of the frame period lowers the
// quality one level; 30 frames in a row faster than 0.65 of that budget raise it one level.
struct PreviewGovernor {
  std::uint8_t quality = 3;
  std::uint16_t fast_streak = 0;
};
void govern_preview(PreviewGovernor& governor, double frame_rate, std::chrono::nanoseconds elapsed);

// A frame job's answer as the governor sees it. An answer to an abandoned request (a newer request or a
// seek made it void) says nothing about the frames asked for now, so it leaves the governor alone.
enum class FrameAnswer : std::uint8_t { Abandoned, Current };
struct CompletedFrame {
  FrameAnswer answer = FrameAnswer::Current;
  PreviewMode mode = PreviewMode::Still;
  bool has_frame = false;
  std::chrono::nanoseconds elapsed{0};
};
// Fast-mode answers only: one with a frame runs `govern_preview`, one without ends the fast streak.
void govern_completed_frame(PreviewGovernor& governor, double frame_rate, const CompletedFrame& frame);

// The period of playback ticks (`frame_interval` of the rate) in whole nanoseconds.
[[nodiscard]] std::chrono::nanoseconds tick_period(double frame_rate);
// How long until the next tick, so that ticks stay on whole periods counted from the start of playback
// whatever a late tick did.
[[nodiscard]] std::chrono::nanoseconds next_tick_delay(std::chrono::nanoseconds period,
                                                       std::chrono::nanoseconds since_start);

// The tick under way at `now`: whole periods since the clock started (0 before its first tick).
[[nodiscard]] std::int64_t playback_tick_index(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                               std::chrono::steady_clock::time_point now);
// The output time tick `index` shows: the clock's start position plus `index` whole periods.
[[nodiscard]] double playback_tick_time(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                        std::int64_t index);
// The tick whose frame playback composes next, ahead of its time: the one after the last asked for, or,
// when frames fell behind, the one after the tick under way `now`: a frame for the tick under way would
// show late, and the next one asked for behind it again, so playback would stay a tick behind.
[[nodiscard]] std::int64_t tick_to_compose_ahead(std::optional<std::int64_t> last_asked, std::int64_t now);

// How long the playback tick task sleeps before its next tick. With `silent` (nothing to show and nothing
// to hear) it sleeps to the end of the timeline, where playback stops, when that wait is a duration at all;
// otherwise to the next whole period counted from the start of playback.
[[nodiscard]] std::chrono::nanoseconds tick_sleep(std::chrono::nanoseconds period, bool silent,
                                                  double output_duration, const PlaybackClock& clock,
                                                  std::chrono::steady_clock::time_point now);

// What the preview lets go of while it waits: the decoders' queued frames only, or with them the two frames
// the session keeps for an unchanged time (dropped only while nothing is shown, so the next request after a
// plain pause still answers without decoding).
enum class PreviewRelease : std::uint8_t { Nothing, Decoders, Everything };
struct PreviewActivity {
  bool request_in_flight = false;
  bool active = false;  // the window has the focus
  bool playing = false, scrubbing = false, gesture = false;
  bool suspended = false;  // minimised or unmapped
};
[[nodiscard]] PreviewRelease preview_cache_release(const PreviewActivity& activity);

// ---- the recording's own sound as rows of the audio lane ----

inline constexpr std::string_view kSystemAudioRowId = "system-audio";
inline constexpr std::string_view kMicAudioRowId = "mic-audio";

// Inserts the system row ("system-audio", source "system") and the microphone row ("mic-audio", source
// "mic") as music tracks over the whole source, each only when its file exists and no track has its source
// yet; the system row only when `force_system` or its sound is not the video file's own track. Nothing
// without a source length (`sourceDuration`, else the clips' largest `originalEnd`). True when one was added.
bool add_audio_rows(VideoEditorState& state, const ProjectAudioSources& audio, bool force_system);

// What the video's load found, beside the state it is reconciled with.
struct LoadedVideoFacts {
  double duration = 0;  // seconds; 0 when the stream did not say
  bool has_sound = false;
  bool camera_segments_edited = false;  // camera segments are then kept, not derived
  bool state_file_exists = false;       // "state.json" is there now
};
// What the window does after a load changed its state.
struct LoadedStateEffects {
  bool autosave = false;
  bool refresh = false;  // compose again, rebuild the sound, redraw
};
// Brings `state` in line with the loaded video (its length, the clips, the camera's ranges) and adds the
// audio rows it lacks; a state saved with a usable length is not saved again for rows alone. None when the
// video's length is unusable: the state is untouched and camera segments keep their edited flag; otherwise
// they count as edited from now on.
[[nodiscard]] std::optional<LoadedStateEffects> reconcile_loaded_state(VideoEditorState& state,
                                                                       const std::filesystem::path& recording,
                                                                       const ProjectAudioSources& audio,
                                                                       const LoadedVideoFacts& facts);

// ---- the project as opened ----

struct OpenedVideoProject {
  VideoEditorState state;
  bool camera_segments_edited = false;  // "state.json" held "cameraSegments"
  bool had_state_file = false;
  std::string display_name = "Untitled";
  std::optional<MusicSession> music_session;
};

// Without a path: the default state. With one: its music session (refused: "The recording's music files
// are in use: {}"), unreferenced music collected, "state.json" or the default state, for a new project with
// `auto_zoom` the planned zoom items (sidebar open on "zoom"), the export settings normalised.
[[nodiscard]] std::expected<OpenedVideoProject, std::string> load_video_editor_project(
    const std::optional<std::filesystem::path>& path, bool auto_zoom, std::int64_t now_ms);

// The state of "Reset to Defaults": the default state keeping `sourceDuration` (one clip over the whole
// source when it is above 0) and `recordingType`, with the zoom planned from `cursor` when given.
[[nodiscard]] VideoEditorState reset_editor_state(const VideoEditorState& current,
                                                  const std::optional<CursorData>& cursor,
                                                  std::int64_t now_ms);

// ---- edit history ----

// Snapshots of the editor state, newest last, at most `kUndoLimit` in the undo list. The large picture
// texts (`firstFrame.imageData`, `backgroundImage`: data URLs of several megabytes) are held once and
// shared by every snapshot that carries the same text, so a hundred snapshots cost about one state.
class EditHistory {
 public:
  static constexpr std::size_t kUndoLimit = 100;

  // Pushes `before` onto the undo list (dropping the oldest past the limit) and empties the redo list.
  void record(const VideoEditorState& before);
  // The state to show instead of `current`, which goes onto the other list; none when the list is empty.
  [[nodiscard]] std::optional<VideoEditorState> undo(const VideoEditorState& current);
  [[nodiscard]] std::optional<VideoEditorState> redo(const VideoEditorState& current);
  void clear();

  [[nodiscard]] std::size_t undo_size() const { return undo_.size(); }
  [[nodiscard]] std::size_t redo_size() const { return redo_.size(); }
  // Bytes held by the distinct large texts (tests and benchmarks).
  [[nodiscard]] std::size_t shared_text_bytes() const;

 private:
  struct Snapshot {
    VideoEditorState state;  // with the large texts taken out
    std::shared_ptr<const std::string> first_frame_image, background_image;
  };
  [[nodiscard]] Snapshot pack(const VideoEditorState& state) const;
  [[nodiscard]] static VideoEditorState unpack(const Snapshot& snapshot);
  [[nodiscard]] std::shared_ptr<const std::string> share(const std::optional<std::string>& text,
                                                         bool first_frame) const;

  std::deque<Snapshot> undo_, redo_;
};

}  // namespace kestrova
