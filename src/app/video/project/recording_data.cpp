/*
 * Ties the JSON names of the recording-data files to the members of their records and reads and
 * writes the records through those ties. Each `Table` specialisation describes one record;
 * `read_json_text` uses them to turn bytes into a record, and `write_value` to turn a record into
 * a JSON value, which `print_project_json` then prints. The tables stand before the functions
 * because a specialisation must be declared before the first use that would instantiate it. Camera
 * metadata alone has two accepted layouts, tried in turn by `read_camera_metadata`.
 */
#include "app/video/project/recording_data.h"

#include <tuple>

#include "app/video/project/project_json.h"
#include "common/json/json_record.h"

namespace kestrova {
namespace {

// The daemon's camera file seen from the application: only "meta" is read.
struct CameraFileEnvelope {
  // Optional so that a file without "meta" can be told from one whose "meta" is there but has no
  // members; only the first goes on to the bare layout.
  std::optional<CameraRecordingMeta> meta;
};

}  // namespace
}  // namespace kestrova

// Every member may be absent.
namespace kestrova::json_record {

template <>
struct Table<Size> {
  // The wording for error messages, as in "invalid type: null, expected struct CursorStyle". It is
  // plain text, not bound to the C++ type name.
  static constexpr std::string_view expecting = "struct Size";
  static constexpr auto fields = std::tuple{field("width", &Size::width), field("height", &Size::height)};
};

template <>
struct Table<ScrollDelta> {
  static constexpr std::string_view expecting = "struct ScrollDelta";
  static constexpr auto fields = std::tuple{field("x", &ScrollDelta::x), field("y", &ScrollDelta::y)};
};

template <>
struct Table<CursorEvent> {
  static constexpr std::string_view expecting = "struct CursorEvent";
  // The quoted names belong to the file format, the member pointers to the code. Renaming
  // `scroll_delta` changes no file, but changing "scrollDelta" would make existing files lose that
  // value without an error, since a member may be absent.
  static constexpr auto fields = std::tuple{
      field("timestamp", &CursorEvent::timestamp),
      field("x", &CursorEvent::x),
      field("y", &CursorEvent::y),
      field("type", &CursorEvent::type),
      field("button", &CursorEvent::button, OmitEmpty),
      field("scrollDelta", &CursorEvent::scroll_delta, OmitEmpty),
      field("cursor", &CursorEvent::cursor, OmitEmpty),
  };
};

template <>
struct Table<RecordingMeta> {
  static constexpr std::string_view expecting = "struct RecordingMeta";
  static constexpr auto fields = std::tuple{
      field("startTime", &RecordingMeta::start_time),
      field("duration", &RecordingMeta::duration),
      field("sampleRate", &RecordingMeta::sample_rate),
  };
};

template <>
struct Table<CursorData> {
  static constexpr std::string_view expecting = "struct CursorData";
  static constexpr auto fields = std::tuple{
      field("recordingArea", &CursorData::recording_area),
      field("events", &CursorData::events),
      field("meta", &CursorData::meta),
  };
};

template <>
struct Table<KeyboardKeyEvent> {
  static constexpr std::string_view expecting = "struct KeyboardKeyEvent";
  static constexpr auto fields = std::tuple{
      field("timestamp", &KeyboardKeyEvent::timestamp), field("key", &KeyboardKeyEvent::key),
      field("keyCode", &KeyboardKeyEvent::key_code),    field("modifiers", &KeyboardKeyEvent::modifiers),
      field("type", &KeyboardKeyEvent::type),
  };
};

template <>
struct Table<KeyboardMeta> {
  static constexpr std::string_view expecting = "struct KeyboardMeta";
  // Repeats the three names of `RecordingMeta` in a table of its own, so a change to a shared name
  // has to be made in both.
  static constexpr auto fields = std::tuple{
      field("startTime", &KeyboardMeta::start_time),
      field("duration", &KeyboardMeta::duration),
      field("sampleRate", &KeyboardMeta::sample_rate),
      field("platform", &KeyboardMeta::platform, OmitEmpty),
  };
};

template <>
struct Table<KeyboardData> {
  static constexpr std::string_view expecting = "struct KeyboardData";
  static constexpr auto fields =
      std::tuple{field("events", &KeyboardData::events), field("meta", &KeyboardData::meta)};
};

template <>
struct Table<CameraVisibleRange> {
  static constexpr std::string_view expecting = "struct CameraVisibleRange";
  static constexpr auto fields =
      std::tuple{field("start", &CameraVisibleRange::start), field("end", &CameraVisibleRange::end)};
};

// Describes the camera metadata in both places it may stand: under "meta" in `CameraFileEnvelope`,
// or as the whole file.
template <>
struct Table<CameraRecordingMeta> {
  static constexpr std::string_view expecting = "struct CameraRecordingMeta";
  static constexpr auto fields = std::tuple{
      field("deviceId", &CameraRecordingMeta::device_id),
      field("deviceName", &CameraRecordingMeta::device_name),
      field("width", &CameraRecordingMeta::width),
      field("height", &CameraRecordingMeta::height),
      field("duration", &CameraRecordingMeta::duration),
      field("startTime", &CameraRecordingMeta::start_time),
      field("frameRate", &CameraRecordingMeta::frame_rate),
      field("visibleRanges", &CameraRecordingMeta::visible_ranges, OmitEmpty),
  };
};

template <>
struct Table<CameraFileEnvelope> {
  // Differs from the C++ name `CameraFileEnvelope`; a rename of the struct need not touch it.
  static constexpr std::string_view expecting = "struct CameraDataFile";
  static constexpr auto fields = std::tuple{field("meta", &CameraFileEnvelope::meta, OptionalNull)};
};

template <>
struct Table<SubtitleWord> {
  static constexpr std::string_view expecting = "struct SubtitleWord";
  static constexpr auto fields = std::tuple{
      field("text", &SubtitleWord::text),
      field("start", &SubtitleWord::start),
      field("end", &SubtitleWord::end),
  };
};

template <>
struct Table<SubtitleSegment> {
  static constexpr std::string_view expecting = "struct SubtitleSegment";
  static constexpr auto fields = std::tuple{
      field("start", &SubtitleSegment::start),
      field("end", &SubtitleSegment::end),
      field("text", &SubtitleSegment::text),
      field("words", &SubtitleSegment::words, OmitEmpty),
  };
};

template <>
struct Table<SubtitleMeta> {
  static constexpr std::string_view expecting = "struct SubtitleMeta";
  static constexpr auto fields = std::tuple{
      field("generatedAt", &SubtitleMeta::generated_at),
      field("language", &SubtitleMeta::language),
      field("model", &SubtitleMeta::model),
      field("prompt", &SubtitleMeta::prompt, OmitEmpty),
  };
};

// Serves both directions, `deserialize_subtitle_data` and `serialize_subtitle_data`, so the names
// read and the names written cannot drift apart.
template <>
struct Table<SubtitleData> {
  static constexpr std::string_view expecting = "struct SubtitleData";
  static constexpr auto fields =
      std::tuple{field("segments", &SubtitleData::segments), field("meta", &SubtitleData::meta)};
};

}  // namespace kestrova::json_record

namespace kestrova {

using json_record::read_json_text;

// `load_cursor_data` passes this function by pointer to `load_sidecar`, as its keyboard and
// subtitle siblings do with theirs, so all three must keep the same form: bytes in, record or
// error text out. The size limit is applied there before the bytes arrive, not here.
std::expected<CursorData, std::string> deserialize_cursor_data(std::string_view bytes) {
  return read_json_text<CursorData>(bytes);
}

std::expected<KeyboardData, std::string> deserialize_keyboard_data(std::string_view bytes) {
  return read_json_text<KeyboardData>(bytes);
}

std::expected<SubtitleData, std::string> deserialize_subtitle_data(std::string_view bytes) {
  return read_json_text<SubtitleData>(bytes);
}

// Reads the bare layout only. A wrapped file has none of these members at its top level, so
// callers that may meet either layout need `read_camera_metadata`.
std::expected<CameraRecordingMeta, std::string> deserialize_camera_recording_meta(std::string_view bytes) {
  return read_json_text<CameraRecordingMeta>(bytes);
}

std::optional<CameraRecordingMeta> read_camera_metadata(std::string_view bytes) {
  // The wrapped layout has to come first. As every member may be absent, a wrapped file read as
  // the bare record would pass with nothing but defaults. The other way round the test works:
  // {"width": 1280} reads as an envelope without "meta" and goes on to the bare reader.
  if (auto envelope = read_json_text<CameraFileEnvelope>(bytes); envelope && envelope->meta) {
    return std::move(envelope->meta);
  }
  // Parses the same bytes a second time. Neither attempt's error text is kept; the caller learns
  // only that there is no metadata. An empty object still gives a record, made up of defaults.
  if (auto bare = deserialize_camera_recording_meta(bytes)) return std::move(*bare);
  return std::nullopt;
}

// The error comes from the printing step: a number that is not finite or a text that is not valid
// UTF-8 makes the whole call fail, and no partial text is returned.
std::expected<std::string, std::string> serialize_subtitle_data(const SubtitleData& data) {
  return project_json::print_project_json(json_record::write_value(data));
}

// Fails in the same cases as `serialize_subtitle_data`. The whole text is built in memory, as this
// form of the printer takes no writer.
std::expected<std::string, std::string> serialize_cursor_data(const CursorData& data) {
  return project_json::print_project_json(json_record::write_value(data));
}

}  // namespace kestrova
