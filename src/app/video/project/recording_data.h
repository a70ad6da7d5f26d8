#pragma once
// The application's records of the recording-data files of a project: "cursor.json" (`CursorData`),
// "keys.json" (`KeyboardData`), "camera.json" (`CameraRecordingMeta`) and "subtitle.json"
// (`SubtitleData`). The daemon writes the first three with records of its own in the same format.
//
// Reading: every member may be missing (numbers 0, texts empty, lists empty, optionals none); unknown
// members are skipped; a repeated member, a wrong JSON kind (null included, except in optional members),
// a fraction where an integer belongs, trailing text or broken JSON fail the whole file, and the error
// names the problem with its line and column. Times are seconds.
//
// Plain data; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct ScrollDelta {
  double x = 0;
  double y = 0;
  bool operator==(const ScrollDelta&) const = default;
};

struct CursorEvent {
  double timestamp = 0;
  double x = 0;  // fraction of the frame width, 0 to 1
  double y = 0;
  std::string type;  // "move", "down", "up", "scroll"
  std::optional<std::string> button;
  std::optional<ScrollDelta> scroll_delta;
  std::optional<std::string> cursor;  // the shape, written when it changed
  bool operator==(const CursorEvent&) const = default;
};

struct RecordingMeta {
  std::string start_time;
  double duration = 0;
  double sample_rate = 0;
  bool operator==(const RecordingMeta&) const = default;
};

struct CursorData {
  Size recording_area;
  std::vector<CursorEvent> events;
  RecordingMeta meta;
  bool operator==(const CursorData&) const = default;
};

struct KeyboardKeyEvent {
  double timestamp = 0;
  std::string key;
  std::int64_t key_code = 0;
  std::vector<std::string> modifiers;
  std::string type;  // "down", "up"
  bool operator==(const KeyboardKeyEvent&) const = default;
};

struct KeyboardMeta {
  std::string start_time;
  double duration = 0;
  double sample_rate = 0;
  std::optional<std::string> platform;
  bool operator==(const KeyboardMeta&) const = default;
};

struct KeyboardData {
  std::vector<KeyboardKeyEvent> events;
  KeyboardMeta meta;
  bool operator==(const KeyboardData&) const = default;
};

struct CameraVisibleRange {
  double start = 0;
  double end = 0;
  bool operator==(const CameraVisibleRange&) const = default;
};

struct CameraRecordingMeta {
  std::string device_id;
  std::string device_name;
  double width = 0;
  double height = 0;
  double duration = 0;
  std::string start_time;
  double frame_rate = 0;
  std::optional<std::vector<CameraVisibleRange>> visible_ranges;
  bool operator==(const CameraRecordingMeta&) const = default;
};

struct SubtitleWord {
  std::string text;
  double start = 0;
  double end = 0;
  bool operator==(const SubtitleWord&) const = default;
};

struct SubtitleSegment {
  double start = 0;
  double end = 0;
  std::string text;
  std::optional<std::vector<SubtitleWord>> words;
  bool operator==(const SubtitleSegment&) const = default;
};

struct SubtitleMeta {
  std::string generated_at;
  std::string language;
  std::string model;
  std::optional<std::string> prompt;
  bool operator==(const SubtitleMeta&) const = default;
};

struct SubtitleData {
  std::vector<SubtitleSegment> segments;
  SubtitleMeta meta;
  bool operator==(const SubtitleData&) const = default;
};

[[nodiscard]] std::expected<CursorData, std::string> deserialize_cursor_data(std::string_view bytes);
[[nodiscard]] std::expected<KeyboardData, std::string> deserialize_keyboard_data(std::string_view bytes);
[[nodiscard]] std::expected<SubtitleData, std::string> deserialize_subtitle_data(std::string_view bytes);
// The bare camera record.
[[nodiscard]] std::expected<CameraRecordingMeta, std::string> deserialize_camera_recording_meta(
    std::string_view bytes);
// "camera.json" in its two accepted forms: the daemon's object whose "meta" holds the record, else the
// bare record. nullopt when neither reads; nothing is logged.
[[nodiscard]] std::optional<CameraRecordingMeta> read_camera_metadata(std::string_view bytes);

// The files' text, two-space indented, members in file order ("words" and "prompt" only when present;
// the cursor writer's "button", "scrollDelta" and "cursor" likewise). Fails only on a number that is not
// finite or a text that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> serialize_subtitle_data(const SubtitleData& data);
[[nodiscard]] std::expected<std::string, std::string> serialize_cursor_data(const CursorData& data);

}  // namespace kestrova
