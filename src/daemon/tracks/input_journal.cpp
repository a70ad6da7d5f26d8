/*
 * Turns recorded input events into the two event documents, either from parts held in memory or by
 * replaying journal text. The replay reads line by line: the first JSON object becomes the head,
 * later ones are sorted into pointer and key lists, and the head's fields then feed the shared
 * assembler.
 */
#include "daemon/tracks/input_journal.h"

#include <cmath>
#include <cstdint>

namespace kestrova {
namespace {

// Whole events per second, rounded down: 125 events in 2 s give 62. The negated test also turns a
// NaN duration into 0.
std::uint64_t sample_rate(std::size_t count, double duration) {
  if (!(duration > 0) || count == 0) return 0;
  return static_cast<std::uint64_t>(std::floor(double(count) / duration));
}

Json event_meta(const std::string& start_time, double duration, std::uint64_t rate) {
  Json m = Json::object();
  m["startTime"] = start_time;
  m["duration"] = duration;
  m["sampleRate"] = rate;
  return m;
}

}  // namespace

TrackFiles assemble_track_files(Json area, Json pointer_events, std::optional<Json> key_events,
                                const std::string& start_time, double duration) {
  TrackFiles files;
  // Counted before the move below, which gives the events away.
  const std::size_t pointer_count = pointer_events.size();
  files.cursor = Json::object();
  files.cursor["recordingArea"] = std::move(area);
  files.cursor["events"] = std::move(pointer_events);
  files.cursor["meta"] = event_meta(start_time, duration, sample_rate(pointer_count, duration));
  if (key_events) {
    Json meta = event_meta(start_time, duration, sample_rate(key_events->size(), duration));
    meta["platform"] = "linux";
    files.keys = Json::object();
    (*files.keys)["events"] = std::move(*key_events);
    (*files.keys)["meta"] = std::move(meta);
  }
  return files;
}

std::optional<TrackFiles> track_files_from_journal(std::string_view journal, double duration) {
  std::optional<Json> head;
  Json pointer = Json::array(), keys = Json::array();
  for (std::size_t at = 0; at < journal.size();) {
    const std::size_t end = journal.find('\n', at);
    if (end == std::string_view::npos) break;
    auto value = parse_json(journal.substr(at, end - at));
    at = end + 1;
    // `at` has already moved on, so skipping a damaged or blank line cannot loop forever.
    if (!value || !value->value.is_object()) continue;
    Json& object = value->value;
    if (!head) {
      // The first object decides: lacking either field, it voids the whole journal, even if good
      // events follow.
      if (!object.contains("recordingArea") || !object.contains("startTime")) return std::nullopt;
      head = std::move(object);
    } else if (object.contains("cursor") && object["cursor"].is_object()) {
      pointer.push_back(std::move(object["cursor"]));
    } else if (object.contains("key") && object["key"].is_object()) {
      keys.push_back(std::move(object["key"]));
    }
  }
  if (!head) return std::nullopt;
  std::optional<Json> key_events;
  const Json& keyboard = (*head)["keyboard"];
  // Key lines count only if the head says true; true without key lines still gives a keys
  // document, with no events.
  if (keyboard.is_boolean() && keyboard.get<bool>()) key_events = std::move(keys);
  const Json& start = (*head)["startTime"];
  return assemble_track_files(std::move((*head)["recordingArea"]), std::move(pointer), std::move(key_events),
                              start.is_string() ? start.get<std::string>() : std::string(), duration);
}

}  // namespace kestrova
