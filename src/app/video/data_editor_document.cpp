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
  const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", fmt::gmtime(seconds), ms - std::int64_t{seconds} * 1000);
}

Json subtitle_template(double duration, const std::string& now) {
  Json segment = Json::object();
  segment["start"] = 0.0;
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
  return to_pretty_json_text(doc).value_or(std::string());
}

}  // namespace kestrova
