#pragma once
// `VideoEditorState`: everything kept about one recording project besides its media and recording-data
// files (the edit, the styles, the timed zoom, camera and drawing segments, the music tracks and the
// editor's panel layout), and its JSON form ("state.json"; loading and saving are in state_file.h).
//
// Plain data, copied between the editor and the tasks that save or export it; no locks. Times are
// seconds: segments in source time, zoom, camera and drawing segments and music tracks in output time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/video/project/drawing_annotation.h"
#include "app/video/project/style_records.h"
#include "common/json/json.h"

namespace kestrova {

// One stretch of the source video.
struct Segment {
  std::string id;
  double original_start = 0;
  double original_end = 0;
  double trim_min_start = 0;
  double trim_max_end = 0;
  std::optional<double> speed;  // none plays at 1

  // The whole source of length `source_length`; its id is "segment-" and the double's bits in decimal.
  [[nodiscard]] static Segment full(double source_length);
  bool operator==(const Segment&) const = default;
};

struct FocusPoint {
  double x = 0;  // fractions of the frame
  double y = 0;
  bool operator==(const FocusPoint&) const = default;
};

struct ZoomSegment {
  std::string id;
  double start_time = 0;
  double end_time = 0;
  double zoom_level = 1.2;
  std::optional<double> transition_in_duration;
  std::optional<double> transition_out_duration;
  std::optional<std::string> target_mode;  // "manual" aims at `focus_point`
  std::optional<FocusPoint> focus_point;
  bool operator==(const ZoomSegment&) const = default;
};

struct CameraSegment {
  std::string id;
  double start_time = 0;
  double end_time = 0;
  bool operator==(const CameraSegment&) const = default;
};

struct DrawingSegment {
  std::string id;
  double start_time = 0;
  double end_time = 0;
  double canvas_width = 0;
  double canvas_height = 0;
  std::vector<DrawingAnnotation> annotations;
  bool operator==(const DrawingSegment&) const = default;
};

struct MusicTrack {
  std::string id;
  std::string group_id;
  std::string name;
  std::string source = "music";  // "music", "mic", "system"
  std::string file_name;
  double volume = 0.8;
  bool enabled = true;
  double start_time = 0;
  double end_time = 0;
  double original_duration = 0;
  double trim_start = 0;
  double trim_end = 0;
  double speed = 1;

  // The pieces of one split track share this key: the group id, else the id.
  [[nodiscard]] const std::string& group_key() const { return group_id.empty() ? id : group_id; }
  bool operator==(const MusicTrack&) const = default;
};

struct EditorUiState {
  bool sidebar_open = true;
  std::string sidebar_tab = "cursor";
  bool scrub_audio_enabled = false;
  std::optional<double> timeline_height;
  bool operator==(const EditorUiState&) const = default;
};

struct VideoEditorState {
  std::uint32_t version = 2;
  std::string saved_at;
  std::optional<std::string> recording_type;  // "ios-device" or none
  std::optional<double> source_duration;
  std::vector<Segment> segments;
  CursorStyle cursor_style;
  CameraStyle camera_style;
  KeyboardStyle keyboard_style;
  SubtitleStyle subtitle_style;
  AudioStyle audio_style;
  ZoomSettings zoom_settings;
  VideoWallpaperSettings wallpaper;
  FirstFrameSettings first_frame;
  ExportSettings export_settings;
  std::vector<ZoomSegment> zoom_segments;
  std::vector<CameraSegment> camera_segments;
  std::vector<DrawingSegment> drawing_segments;
  std::vector<MusicTrack> music_tracks;
  std::optional<double> timeline_zoom;
  EditorUiState ui;

  // The first-frame card's length: 1 / the export frame rate when a first-frame image is on, else 0.
  [[nodiscard]] double first_frame_duration() const;
  bool operator==(const VideoEditorState&) const = default;
};

// How long the first-frame card stands before the video: one frame (1 / max(frame_rate, 1) s) when the
// card is on and has an image, else 0. Content time is output time less this.
[[nodiscard]] double first_frame_duration(const FirstFrameSettings& first_frame, double frame_rate);

// The state as a JSON object in file order; optional members of the state, segments, zoom segments and
// "ui" are left out when empty, those of the style records written as null. Numbers that are not finite
// stay in the value (the printer refuses them).
[[nodiscard]] Json serialize_editor_state(const VideoEditorState& state);

// A failed read: the reader's text ("missing field `originalEnd`", "invalid type: null, expected struct
// CursorStyle") and the JSON pointer of the value that failed.
struct EditorStateReadError {
  std::string message;
  std::string pointer;
};

// Reads a state from a parsed value; members in any order, unknown ones skipped, absent ones defaulted.
[[nodiscard]] std::expected<VideoEditorState, EditorStateReadError> deserialize_editor_state(
    const Json& value);

// Element-by-element equality (numbers by value, so NaN equals nothing); lists of different lengths differ.
[[nodiscard]] bool segments_eq(const std::vector<Segment>& a, const std::vector<Segment>& b);
[[nodiscard]] bool music_tracks_eq(const std::vector<MusicTrack>& a, const std::vector<MusicTrack>& b);
[[nodiscard]] bool camera_segments_eq(const std::vector<CameraSegment>& a,
                                      const std::vector<CameraSegment>& b);

}  // namespace kestrova
