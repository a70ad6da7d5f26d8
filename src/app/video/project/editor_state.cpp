/*
 * Converts the saved state of the video editor to and from JSON and answers a few questions about
 * it. Each record has one table pairing JSON names with members, used for reading and writing
 * alike, so a renamed key changes both directions at once. The state's table reaches the others
 * through its members. The tables have to stay ahead of the read and write functions, because C++
 * requires a template specialisation to be declared before the first use that would instantiate
 * it.
 */
#include "app/video/project/editor_state.h"

#include <bit>
#include <cmath>

#include "app/video/project/project_json.h"
#include "common/json/json_record.h"

namespace kestrova {
namespace {

// The annotations of a drawing segment, through the annotation reader, whose first failing element fails
// the list.
struct DrawingAnnotationsCodec {
  // An annotation is raw JSON, so only the list's shape and each "type" are checked; other members
  // pass unread. One bad item refuses the whole list: a second item of type "star" loses the first
  // as well. The plain message is wrapped by fail to become a record reader's error.
  static json_record::Read<std::vector<DrawingAnnotation>> read(const Json& v) {
    auto r = deserialize_drawing_annotations(v);
    if (!r) return std::unexpected(json_record::fail(std::move(r).error()));
    return std::move(*r);
  }
  static Json write(const std::vector<DrawingAnnotation>& v) {
    // Set up as an array so that an empty list is written as [] and not as null, which read would
    // refuse.
    Json out = Json::array();
    for (const DrawingAnnotation& a : v) out.push_back(serialize_drawing_annotation(a));
    return out;
  }
};

}  // namespace
}  // namespace kestrova

// Every member may be absent unless it says required. Style records also read from an array of their
// values in table order.
namespace kestrova::json_record {

// Row order is part of the format here, since a saved array carries no names. A row put between
// size and color would make the third value of an existing array land in the new member instead of
// color, and shift all that follow; a new one belongs at the end.
template <>
struct Table<CursorStyle> {
  static constexpr std::string_view expecting = "struct CursorStyle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &CursorStyle::enabled),
      field("size", &CursorStyle::size),
      field("color", &CursorStyle::color),
      field("borderColor", &CursorStyle::border_color),
      field("borderWidth", &CursorStyle::border_width),
      field("smoothing", &CursorStyle::smoothing),
      field("showClickHighlight", &CursorStyle::show_click_highlight),
      field("clickHighlightColor", &CursorStyle::click_highlight_color),
      field("clickHighlightRadius", &CursorStyle::click_highlight_radius),
      field("clickHighlightDuration", &CursorStyle::click_highlight_duration),
      field("hideOnIdle", &CursorStyle::hide_on_idle),
      field("hideOnIdleTimeout", &CursorStyle::hide_on_idle_timeout),
      field("showTrail", &CursorStyle::show_trail),
      field("trailLength", &CursorStyle::trail_length),
      field("trailOpacityDecay", &CursorStyle::trail_opacity_decay),
      field("motionBlur", &CursorStyle::motion_blur),
      field("motionBlurStrength", &CursorStyle::motion_blur_strength),
      field("customCursorImage", &CursorStyle::custom_cursor_image, OmitEmpty),
  };
};

template <>
struct Table<CameraStyle> {
  static constexpr std::string_view expecting = "struct CameraStyle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("visible", &CameraStyle::visible),
      field("position", &CameraStyle::position),
      field("shape", &CameraStyle::shape),
      field("size", &CameraStyle::size),
      field("borderRadius", &CameraStyle::border_radius),
      field("padding", &CameraStyle::padding),
      field("shadow", &CameraStyle::shadow),
      field("mirrored", &CameraStyle::mirrored),
  };
};

// Two rows share a line, and their order runs left to right, then down: visible, displayDuration,
// position, fontSize, opacity.
template <>
struct Table<KeyboardStyle> {
  static constexpr std::string_view expecting = "struct KeyboardStyle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("visible", &KeyboardStyle::visible),   field("displayDuration", &KeyboardStyle::display_duration),
      field("position", &KeyboardStyle::position), field("fontSize", &KeyboardStyle::font_size),
      field("opacity", &KeyboardStyle::opacity),
  };
};

// Resembles the keyboard table but is ordered differently: the second value is fontSize here and
// displayDuration there, so arrays of the two cannot be swapped.
template <>
struct Table<SubtitleStyle> {
  static constexpr std::string_view expecting = "struct SubtitleStyle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("visible", &SubtitleStyle::visible),   field("fontSize", &SubtitleStyle::font_size),
      field("position", &SubtitleStyle::position), field("backgroundColor", &SubtitleStyle::background_color),
      field("opacity", &SubtitleStyle::opacity),
  };
};

// The system and microphone switches come first, then their two volumes, then the three keyboard
// values, so the third place is systemAudioVolume and not a microphone setting.
template <>
struct Table<AudioStyle> {
  static constexpr std::string_view expecting = "struct AudioStyle";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("systemAudioEnabled", &AudioStyle::system_audio_enabled),
      field("micAudioEnabled", &AudioStyle::mic_audio_enabled),
      field("systemAudioVolume", &AudioStyle::system_audio_volume),
      field("micAudioVolume", &AudioStyle::mic_audio_volume),
      field("keyboardSoundEnabled", &AudioStyle::keyboard_sound_enabled),
      field("keyboardSoundVolume", &AudioStyle::keyboard_sound_volume),
      field("keyboardSoundType", &AudioStyle::keyboard_sound_type),
  };
};

template <>
struct Table<ZoomSettings> {
  static constexpr std::string_view expecting = "struct ZoomSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("transitionInDuration", &ZoomSettings::transition_in_duration),
      field("transitionOutDuration", &ZoomSettings::transition_out_duration),
      field("easing", &ZoomSettings::easing),
      field("followSmoothness", &ZoomSettings::follow_smoothness),
      field("lookAhead", &ZoomSettings::look_ahead),
  };
};

// The members marked OptionalNull still take up a place in an array: padding is the fourth value
// with or without a gradient.
template <>
struct Table<VideoWallpaperSettings> {
  static constexpr std::string_view expecting = "struct VideoWallpaperSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &VideoWallpaperSettings::enabled),
      field("gradient", &VideoWallpaperSettings::gradient, OptionalNull),
      field("backgroundImage", &VideoWallpaperSettings::background_image, OptionalNull),
      field("padding", &VideoWallpaperSettings::padding),
      field("corners", &VideoWallpaperSettings::corners),
      field("shadow", &VideoWallpaperSettings::shadow),
      field("aspectRatio", &VideoWallpaperSettings::aspect_ratio, OptionalNull),
      field("deviceFrame", &VideoWallpaperSettings::device_frame),
  };
};

// enabled and imageData work together: first_frame_duration gives 0 unless the first is true and
// the second holds a value.
template <>
struct Table<FirstFrameSettings> {
  static constexpr std::string_view expecting = "struct FirstFrameSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("enabled", &FirstFrameSettings::enabled),
      field("imageData", &FirstFrameSettings::image_data, OptionalNull),
      field("fit", &FirstFrameSettings::fit),
  };
};

// frameRate stays in its saved form here; VideoEditorState::first_frame_duration turns it into a
// number with parse_frame_rate at each call.
template <>
struct Table<ExportSettings> {
  static constexpr std::string_view expecting = "struct ExportSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("format", &ExportSettings::format),
      field("resolution", &ExportSettings::resolution),
      field("qualityPreset", &ExportSettings::quality_preset),
      field("frameRate", &ExportSettings::frame_rate),
      field("openInFinder", &ExportSettings::open_in_finder),
  };
};

// Has no positional flag, unlike the tables above, so its members are found by name. A segment
// must bring its id and both original bounds; trim limits and speed may be missing.
template <>
struct Table<Segment> {
  static constexpr std::string_view expecting = "struct Segment";
  static constexpr auto fields = std::tuple{
      field("id", &Segment::id, Required),
      field("originalStart", &Segment::original_start, Required),
      field("originalEnd", &Segment::original_end, Required),
      field("trimMinStart", &Segment::trim_min_start),
      field("trimMaxEnd", &Segment::trim_max_end),
      field("speed", &Segment::speed, OmitEmpty),
  };
};

// Both coordinates are required, so half a point is refused; a zoom segment with no point at all
// leaves out focusPoint.
template <>
struct Table<FocusPoint> {
  static constexpr std::string_view expecting = "struct FocusPoint";
  static constexpr auto fields =
      std::tuple{field("x", &FocusPoint::x, Required), field("y", &FocusPoint::y, Required)};
};

template <>
struct Table<ZoomSegment> {
  static constexpr std::string_view expecting = "struct ZoomSegment";
  static constexpr auto fields = std::tuple{
      field("id", &ZoomSegment::id, Required),
      field("startTime", &ZoomSegment::start_time, Required),
      field("endTime", &ZoomSegment::end_time, Required),
      field("zoomLevel", &ZoomSegment::zoom_level),
      field("transitionInDuration", &ZoomSegment::transition_in_duration, OmitEmpty),
      field("transitionOutDuration", &ZoomSegment::transition_out_duration, OmitEmpty),
      field("targetMode", &ZoomSegment::target_mode, OmitEmpty),
      field("focusPoint", &ZoomSegment::focus_point, OmitEmpty),
  };
};

// clamp_camera_segments measures and cuts by start and end, so neither may be missing.
template <>
struct Table<CameraSegment> {
  static constexpr std::string_view expecting = "struct CameraSegment";
  static constexpr auto fields = std::tuple{
      field("id", &CameraSegment::id, Required),
      field("startTime", &CameraSegment::start_time, Required),
      field("endTime", &CameraSegment::end_time, Required),
  };
};

// The annotations row names its codec explicitly: an annotation is just JSON to the type system,
// so without the codec entries of an unknown kind would not be caught.
template <>
struct Table<DrawingSegment> {
  static constexpr std::string_view expecting = "struct DrawingSegment";
  static constexpr auto fields = std::tuple{
      field("id", &DrawingSegment::id, Required),
      field("startTime", &DrawingSegment::start_time, Required),
      field("endTime", &DrawingSegment::end_time, Required),
      field("canvasWidth", &DrawingSegment::canvas_width),
      field("canvasHeight", &DrawingSegment::canvas_height),
      field<DrawingAnnotationsCodec>("annotations", &DrawingSegment::annotations),
  };
};

// Only id is required. fileName deserves care: the music retention store deletes noted files that
// the saved state no longer names, so a changed key could cost a project its music.
template <>
struct Table<MusicTrack> {
  static constexpr std::string_view expecting = "struct MusicTrack";
  static constexpr auto fields = std::tuple{
      field("id", &MusicTrack::id, Required),
      field("groupId", &MusicTrack::group_id),
      field("name", &MusicTrack::name),
      field("source", &MusicTrack::source),
      field("fileName", &MusicTrack::file_name),
      field("volume", &MusicTrack::volume),
      field("enabled", &MusicTrack::enabled),
      field("startTime", &MusicTrack::start_time),
      field("endTime", &MusicTrack::end_time),
      field("originalDuration", &MusicTrack::original_duration),
      field("trimStart", &MusicTrack::trim_start),
      field("trimEnd", &MusicTrack::trim_end),
      field("speed", &MusicTrack::speed),
  };
};

template <>
struct Table<EditorUiState> {
  static constexpr std::string_view expecting = "struct EditorUiState";
  static constexpr auto fields = std::tuple{
      field("sidebarOpen", &EditorUiState::sidebar_open),
      field("sidebarTab", &EditorUiState::sidebar_tab),
      field("scrubAudioEnabled", &EditorUiState::scrub_audio_enabled),
      field("timelineHeight", &EditorUiState::timeline_height, OmitEmpty),
  };
};

// No row is required, so {} reads as a state of defaults, yet a record inside a list must still
// bring its own required members: {"segments":[{}]} is refused.
template <>
struct Table<VideoEditorState> {
  static constexpr std::string_view expecting = "struct VideoEditorState";
  static constexpr auto fields = std::tuple{
      field("version", &VideoEditorState::version),
      field("savedAt", &VideoEditorState::saved_at),
      field("recordingType", &VideoEditorState::recording_type, OmitEmpty),
      field("sourceDuration", &VideoEditorState::source_duration, OmitEmpty),
      field("segments", &VideoEditorState::segments),
      field("cursorStyle", &VideoEditorState::cursor_style),
      field("cameraStyle", &VideoEditorState::camera_style),
      field("keyboardStyle", &VideoEditorState::keyboard_style),
      field("subtitleStyle", &VideoEditorState::subtitle_style),
      field("audioStyle", &VideoEditorState::audio_style),
      field("zoomSettings", &VideoEditorState::zoom_settings),
      field("wallpaper", &VideoEditorState::wallpaper),
      field("firstFrame", &VideoEditorState::first_frame),
      field("exportSettings", &VideoEditorState::export_settings),
      field("zoomSegments", &VideoEditorState::zoom_segments),
      field("cameraSegments", &VideoEditorState::camera_segments),
      field("drawingSegments", &VideoEditorState::drawing_segments),
      field("musicTracks", &VideoEditorState::music_tracks),
      field("timelineZoom", &VideoEditorState::timeline_zoom, OmitEmpty),
      field("ui", &VideoEditorState::ui),
  };
};

}  // namespace kestrova::json_record

namespace kestrova {

Segment Segment::full(double source_length) {
  return Segment{.id = fmt::format("segment-{}", std::bit_cast<std::uint64_t>(source_length)),
                 .original_start = 0,
                 .original_end = source_length,
                 .trim_min_start = 0,
                 .trim_max_end = source_length,
                 .speed = std::nullopt};
}

double first_frame_duration(const FirstFrameSettings& first_frame, double frame_rate) {
  if (!first_frame.enabled || !first_frame.image_data) return 0;
  // A rate of 25 gives 0.04 s. Rates below 1 count as 1, so the result never exceeds a second and
  // 0 does not divide; fmax also turns a NaN rate into 1, which std::max(frame_rate, 1.0) would
  // let through.
  return 1.0 / std::fmax(frame_rate, 1.0);
}

double VideoEditorState::first_frame_duration() const {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  return kestrova::first_frame_duration(first_frame, parse_frame_rate(export_settings.frame_rate));
}

Json serialize_editor_state(const VideoEditorState& state) {
  return json_record::write_value(state);
}

std::expected<VideoEditorState, EditorStateReadError> deserialize_editor_state(const Json& value) {
  // The state comes back whole or not at all; on failure the message and pointer are moved out of
  // the local result, which is not used again.
  auto r = json_record::read_value<VideoEditorState>(value);
  if (!r)
    return std::unexpected(EditorStateReadError{std::move(r.error().message), std::move(r.error().pointer)});
  return std::move(*r);
}

bool segments_eq(const std::vector<Segment>& a, const std::vector<Segment>& b) {
  // Elements are compared in order, so the same segments in another order are unequal.
  return a == b;
}
bool music_tracks_eq(const std::vector<MusicTrack>& a, const std::vector<MusicTrack>& b) {
  return a == b;
}
bool camera_segments_eq(const std::vector<CameraSegment>& a, const std::vector<CameraSegment>& b) {
  return a == b;
}

}  // namespace kestrova
