/*
 * Builds and checks the JSON text that the data editor shows for subtitles and pointer tracks.
 * Starter and example documents are assembled as Json values and printed by to_pretty_json_text,
 * where an empty string stands for a failed print. The user's text takes another path: it is
 * parsed into the typed record, checked for content and serialized from that record, so the user's
 * own layout is not kept. No function here keeps state between calls.
 */
#include "app/video/data_editor_document.h"

#include <cmath>
#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "app/video/project/project_folder.h"
#include "app/video/project/project_json.h"

namespace kestrova {
namespace {

constexpr Size kUnknownVideoSize{1920, 1080};

// RFC 3339 in UTC with milliseconds: "2024-05-01T09:30:00.250Z".
std::string utc_time_text(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
  // Integer division rounds toward zero, so negative times are shifted first to round down. For ms
  // = -1, (-1 - 999) / 1000 gives second -1 and the fraction below is -1 + 1000 = 999; plain
  // division would give second 0 and a fraction of -1.
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  // The three-digit padding matters: 7 ms must print as ".007", since ".7" would read as 700 ms.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(seconds), ms - std::int64_t{seconds} * 1000);
}

Json subtitle_template(double duration, const std::string& now) {
  Json segment = Json::object();
  segment["start"] = 0.0;
  // A 2 s video gives 2.0 and a 10 s video 3.0. fmin returns its other operand when one is NaN, so
  // a NaN duration also gives 3.0.
  segment["end"] = std::fmin(duration, 3.0);
  segment["text"] = "Your subtitle text here";
  Json doc = Json::object();
  doc["segments"] = Json::array({std::move(segment)});
  doc["meta"] = Json{{"generatedAt", now}, {"language", "en"}, {"model", "manual"}};
  return doc;
}

Json cursor_template(Size video, double duration, const std::string& now) {
  Json doc = Json::object();
  doc["recordingArea"] = Json{{"width", video.width}, {"height", video.height}};
  // The position is a fraction of the recording area, not pixels, so 0.5 is the middle at whatever
  // size was passed.
  doc["events"] =
      Json::array({Json{{"timestamp", 0.0}, {"x", 0.5}, {"y", 0.5}, {"type", "move"}, {"cursor", "arrow"}}});
  doc["meta"] = Json{{"startTime", now}, {"duration", duration}, {"sampleRate", 60}};
  return doc;
}

}  // namespace

std::filesystem::path data_editor_file_path(DataEditorKind kind,
                                            const std::filesystem::path& recording_path) {
  return kind == DataEditorKind::Subtitles ? subtitle_data_path(recording_path)
                                           : cursor_data_path(recording_path);
}

std::expected<std::string, std::string> to_pretty_json_text(const Json& value) {
  return project_json::print_project_json(value);
}

std::string data_editor_template(DataEditorKind kind, std::optional<Size> video_size, double duration,
                                 std::chrono::system_clock::time_point now) {
  const std::string time = utc_time_text(now);
  const Json doc = kind == DataEditorKind::Subtitles
                       ? subtitle_template(duration, time)
                       : cursor_template(video_size.value_or(kUnknownVideoSize), duration, time);
  // The reason for a failed print is dropped here; the caller can tell failure by the empty text
  // alone.
  return to_pretty_json_text(doc).value_or(std::string());
}

std::string data_editor_example(DataEditorKind kind) {
  Json doc;
  if (kind == DataEditorKind::Subtitles) {
    doc = Json{
        {"segments",
         Json::array(
             {Json{{"start", 0.0}, {"end", 2.5}, {"text", "Hello, welcome to this video."}},
              Json{{"start", 2.5}, {"end", 5.0}, {"text", "Today we will learn about subtitles."}},
              Json{{"start", 5.0}, {"end", 8.0}, {"text", "Each segment has a start and end time."}}})},
        {"meta", Json{{"generatedAt", "2024-01-01T00:00:00.000Z"}, {"language", "en"}, {"model", "manual"}}}};
  } else {
    // The last two events form one click: "down" at 2.0 and "up" at 2.1 at the same position.
    // "cursor" and "button" appear on just the events they concern.
    doc = Json{
        {"recordingArea", Json{{"width", 1920}, {"height", 1080}}},
        {"events",
         Json::array({Json{{"timestamp", 0.0}, {"x", 0.5}, {"y", 0.5}, {"type", "move"}, {"cursor", "arrow"}},
                      Json{{"timestamp", 1.0}, {"x", 0.6}, {"y", 0.4}, {"type", "move"}},
                      Json{{"timestamp", 2.0}, {"x", 0.7}, {"y", 0.3}, {"type", "down"}, {"button", "left"}},
                      Json{{"timestamp", 2.1}, {"x", 0.7}, {"y", 0.3}, {"type", "up"}, {"button", "left"}}})},
        {"meta", Json{{"startTime", "2024-01-01T00:00:00.000Z"}, {"duration", 10.0}, {"sampleRate", 60}}}};
  }
  return to_pretty_json_text(doc).value_or(std::string());
}

std::expected<std::string, std::string> data_editor_saved_text(DataEditorKind kind, std::string_view text) {
  if (kind == DataEditorKind::Subtitles) {
    const auto fail = [](std::string_view reason) {
      return fmt::format("Invalid subtitle data: {}", reason);
    };
    auto data = deserialize_subtitle_data(text);
    if (!data) return std::unexpected(fail(data.error()));
    // Text can parse and still hold nothing to show, so an empty list is refused before anything
    // is written.
    if (data->segments.empty()) return std::unexpected(fail("no segments"));
    auto written = serialize_subtitle_data(*data);
    // A record that was read can still fail to be written; that error gets the same prefix as a
    // parse error.
    if (!written) return std::unexpected(fail(written.error()));
    return written;
  }
  const auto fail = [](std::string_view reason) { return fmt::format("Invalid cursor data: {}", reason); };
  auto data = deserialize_cursor_data(text);
  if (!data) return std::unexpected(fail(data.error()));
  if (data->events.empty()) return std::unexpected(fail("no events"));
  auto written = serialize_cursor_data(*data);
  if (!written) return std::unexpected(fail(written.error()));
  return written;
}

}  // namespace kestrova
