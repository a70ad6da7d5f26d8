#include "app/video/project/recording_data.h"

#include "app/video/project/project_json.h"

namespace kestrova::project_json {

using K = Key;

template <>
struct RecordSpec<Size> {
  static constexpr std::string_view name = "Size";
  static constexpr auto fields = std::tuple{field("width", &Size::width), field("height", &Size::height)};
};

template <>
struct RecordSpec<ScrollDelta> {
  static constexpr std::string_view name = "ScrollDelta";
  static constexpr auto fields = std::tuple{field("x", &ScrollDelta::x), field("y", &ScrollDelta::y)};
};

template <>
struct RecordSpec<CursorEvent> {
  static constexpr std::string_view name = "CursorEvent";
  static constexpr auto fields = std::tuple{
      field("timestamp", &CursorEvent::timestamp),
      field("x", &CursorEvent::x),
      field("y", &CursorEvent::y),
      field("type", &CursorEvent::type),
      field("button", &CursorEvent::button, K::OmitEmpty),
      field("scrollDelta", &CursorEvent::scroll_delta, K::OmitEmpty),
      field("cursor", &CursorEvent::cursor, K::OmitEmpty),
  };
};

template <>
struct RecordSpec<RecordingMeta> {
  static constexpr std::string_view name = "RecordingMeta";
  static constexpr auto fields = std::tuple{
      field("startTime", &RecordingMeta::start_time),
      field("duration", &RecordingMeta::duration),
      field("sampleRate", &RecordingMeta::sample_rate),
  };
};

template <>
struct RecordSpec<CursorData> {
  static constexpr std::string_view name = "CursorData";
  static constexpr auto fields = std::tuple{
      field("recordingArea", &CursorData::recording_area),
      field("events", &CursorData::events),
      field("meta", &CursorData::meta),
  };
};

template <>
struct RecordSpec<KeyboardKeyEvent> {
  static constexpr std::string_view name = "KeyboardKeyEvent";
  static constexpr auto fields = std::tuple{
      field("timestamp", &KeyboardKeyEvent::timestamp), field("key", &KeyboardKeyEvent::key),
      field("keyCode", &KeyboardKeyEvent::key_code),    field("modifiers", &KeyboardKeyEvent::modifiers),
      field("type", &KeyboardKeyEvent::type),
  };
};

template <>
struct RecordSpec<KeyboardMeta> {
  static constexpr std::string_view name = "KeyboardMeta";
  static constexpr auto fields = std::tuple{
      field("startTime", &KeyboardMeta::start_time),
      field("duration", &KeyboardMeta::duration),
      field("sampleRate", &KeyboardMeta::sample_rate),
      field("platform", &KeyboardMeta::platform, K::OmitEmpty),
  };
};

template <>
struct RecordSpec<KeyboardData> {
  static constexpr std::string_view name = "KeyboardData";
  static constexpr auto fields =
      std::tuple{field("events", &KeyboardData::events), field("meta", &KeyboardData::meta)};
};

template <>
struct RecordSpec<CameraVisibleRange> {
  static constexpr std::string_view name = "CameraVisibleRange";
  static constexpr auto fields =
      std::tuple{field("start", &CameraVisibleRange::start), field("end", &CameraVisibleRange::end)};
};

template <>
struct RecordSpec<CameraRecordingMeta> {
  static constexpr std::string_view name = "CameraRecordingMeta";
  static constexpr auto fields = std::tuple{
      field("deviceId", &CameraRecordingMeta::device_id),
      field("deviceName", &CameraRecordingMeta::device_name),
      field("width", &CameraRecordingMeta::width),
      field("height", &CameraRecordingMeta::height),
      field("duration", &CameraRecordingMeta::duration),
      field("startTime", &CameraRecordingMeta::start_time),
      field("frameRate", &CameraRecordingMeta::frame_rate),
      field("visibleRanges", &CameraRecordingMeta::visible_ranges, K::OmitEmpty),
  };
};

// The daemon's camera file seen from the application: only "meta" is read.
struct CameraFileEnvelope {
  std::optional<CameraRecordingMeta> meta;
};

template <>
struct RecordSpec<CameraFileEnvelope> {
  static constexpr std::string_view name = "CameraDataFile";
  static constexpr auto fields = std::tuple{field("meta", &CameraFileEnvelope::meta)};
};

template <>
struct RecordSpec<SubtitleWord> {
  static constexpr std::string_view name = "SubtitleWord";
  static constexpr auto fields = std::tuple{
      field("text", &SubtitleWord::text),
      field("start", &SubtitleWord::start),
      field("end", &SubtitleWord::end),
  };
};

template <>
struct RecordSpec<SubtitleSegment> {
  static constexpr std::string_view name = "SubtitleSegment";
  static constexpr auto fields = std::tuple{
      field("start", &SubtitleSegment::start),
      field("end", &SubtitleSegment::end),
      field("text", &SubtitleSegment::text),
      field("words", &SubtitleSegment::words, K::OmitEmpty),
  };
};

template <>
struct RecordSpec<SubtitleMeta> {
  static constexpr std::string_view name = "SubtitleMeta";
  static constexpr auto fields = std::tuple{
      field("generatedAt", &SubtitleMeta::generated_at),
      field("language", &SubtitleMeta::language),
      field("model", &SubtitleMeta::model),
      field("prompt", &SubtitleMeta::prompt, K::OmitEmpty),
  };
};

template <>
struct RecordSpec<SubtitleData> {
  static constexpr std::string_view name = "SubtitleData";
  static constexpr auto fields =
      std::tuple{field("segments", &SubtitleData::segments), field("meta", &SubtitleData::meta)};
};

}  // namespace kestrova::project_json

namespace kestrova {

using project_json::read_text;

std::expected<CursorData, std::string> deserialize_cursor_data(std::string_view bytes) {
  return read_text<CursorData>(bytes);
}

std::expected<KeyboardData, std::string> deserialize_keyboard_data(std::string_view bytes) {
  return read_text<KeyboardData>(bytes);
}

std::expected<SubtitleData, std::string> deserialize_subtitle_data(std::string_view bytes) {
  return read_text<SubtitleData>(bytes);
}

std::expected<CameraRecordingMeta, std::string> deserialize_camera_recording_meta(std::string_view bytes) {
  return read_text<CameraRecordingMeta>(bytes);
}

std::optional<CameraRecordingMeta> read_camera_metadata(std::string_view bytes) {
  if (auto envelope = read_text<project_json::CameraFileEnvelope>(bytes); envelope && envelope->meta) {
    return std::move(envelope->meta);
  }
  if (auto bare = deserialize_camera_recording_meta(bytes)) return std::move(*bare);
  return std::nullopt;
}

std::expected<std::string, std::string> serialize_subtitle_data(const SubtitleData& data) {
  return project_json::print_project_json(project_json::to_json(data));
}

std::expected<std::string, std::string> serialize_cursor_data(const CursorData& data) {
  return project_json::print_project_json(project_json::to_json(data));
}

}  // namespace kestrova
